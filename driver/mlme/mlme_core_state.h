// Run-time records of the MLME core that start-up and halt touch: the timers MlmeInit
// creates (two of them, the tick and the media-disconnect timer, armed at the end of
// initialise), the force-sleep retry counter, the MLME buffer pool and the shift register
// of the jitter byte source. Two timers of the table live with their subsystems: the soft
// access point's group power-save flush (Ap.Thread.McastPsFlushTimer) and the USB speed
// switch's (Usb.Mcu.UsbSwitchTimer).
#pragma once

#include "driver/core/mlme_pool.h"
#include "driver/include/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct MlmeCoreState {
    QXMPTimer PeriodicTimer;          // the 100 ms tick (periodic)
    QXMPTimer AutoWakeupTimer;        // the chip's timed sleep has ended
    QXMPTimer ForceSleepTimer;        // 20 ms after a wake-up: back to sleep
    QXMPTimer ScanResumeTimer;        // armed by Wi-Fi Direct: the paused scan goes on
    QXMPTimer RxAntEvalTimer;         // end of a receive-antenna evaluation
    QXMPTimer CarrierDetectTimer;     // periodic; armed while carrier detection is enabled
    QXMPTimer LinkUpTimer;            // after link up or access-point start
    QXMPTimer MediaDisconnectTimer;   // deferred media-disconnect indication (100 ms after start)
    QXMPTimer UsbV1ConnectTimer;      // end of the USB 1.1 connect period
    QXMPTimer P2pStopGoTimer;
    QXMPTimer P2pCtWindowTimer;
    QXMPTimer P2pConnectTimeoutTimer;
    QXMPTimer P2pWpsTimeoutTimer;
    QXMPTimer P2pNoaSwitchTimer;      // start or end of a notice-of-absence period
    QXMPTimer P2pPreAbsenceTimer;     // 10 ms before it: hold the frames
    QXMPTimer PmfSaQueryRetryTimer;   // periodic while an SA Query runs
    QXMPTimer PmfSaQueryTimer;        // periodic while an SA Query runs
    Shared<USHORT> ForceSleepRetryCount;      // set by the beacon handler, counted up by ForceSleepTimeOut
    MlmeMemoryPool Pool;
    Shared<ULONG> LfsrState;                  // shift register of LfsrRandomByte; never 0 once seeded
    UCHAR Initialized;                // MlmeInit succeeded and MlmeHalt has not run
};
