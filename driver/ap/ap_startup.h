// Start-up and shut-down of the soft access point: APInitialize prepares its timers once;
// APStartUp configures the chip and the access point's state and starts beaconing; APStop
// ends its operation; APShutdown is the halt-time variant.
//
// All four run at passive level: APStartUp and APStop in the command thread (and the debug
// register request), APShutdown in halt, APInitialize in initialise before the threads run.
#pragma once

#include "driver/include/edca_parm.h"
#include "driver/include/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG GROUP_REKEY_PERIOD_MS = 10240;
constexpr ULONG REKEY_METHOD_TIME = 0;
constexpr ULONG REKEY_METHOD_PACKETS = 1;
constexpr ULONG REKEY_METHOD_OFF = 2;
constexpr ULONG AP_GMK_LEN = 32;

#pragma pack(push, 1)
// The body of the rekey OID, as stored.
struct ApRekeySettings {
    ULONG RekeyMethod;     // REKEY_METHOD_*
    ULONG RekeyInterval;   // 0: no rekeying
};
#pragma pack(pop)
static_assert(sizeof(ApRekeySettings) == 8);

struct ApStartState {
    QXMPTimer GroupRekeyTimer;             // repeating, GREKEYPeriodicExec
    Shared<UCHAR> GroupRekeyTimerRunning;  // set and cleared by the set request and the command thread
    ApRekeySettings Rekey;
    Shared<ULONG> GroupRekeyCounter;       // progress of the rekey interval
    QXMPTimer CounterMeasureTimer;         // one-shot, ApTkipCounterMeasureEndTimer
    UCHAR GMK[AP_GMK_LEN];
    UCHAR GNonce[AP_GMK_LEN];
    EdcaParm ApEdcaParm;                   // the access point's own EDCA parameters
};

NDIS_STATUS APInitialize(QXMPAdapter* pAd);
void APStartUp(QXMPAdapter* pAd);
void APStop(QXMPAdapter* pAd);
void APShutdown(QXMPAdapter* pAd);
