// Radio and baseband configuration of the older generations: BBP tuning, receive-antenna
// evaluation, transmit power percentages, slot time, DFS, carrier detection, burst, traffic
// monitor, stream mode, explicit beamforming and calibration options.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG TX_POWER_PERCENT_AUTO = 0xFFFFFFFF;

// Software antenna diversity. The receive path (bulk-in completion) keeps the averages and
// counts; the command thread starts and ends evaluations.
struct RxAntDiversity {
    Shared<UCHAR> EvalInProgress;      // 1 while the auxiliary antenna is tried
    Shared<UCHAR> MainAnt;             // antenna in normal use (0 or 1)
    Shared<UCHAR> AuxAnt;              // the other one
    Shared<SHORT> AvgRssiX8[2];        // per antenna, eight times dBm; 0 or above: no sample yet
    SHORT LastAvgRssi;                 // main antenna's average at the last start (dBm)
    SHORT LastAvgRssi2;                // second reference (-99 with too few samples)
    Shared<ULONG> EvalRxCount;         // frames sampled on the auxiliary antenna this evaluation
    Shared<UCHAR> EvalFirstFrame;      // set by the receive path with the evaluation's first frame
};

// Crystal calibration state. The receive path records the report of the BSS's last beacon;
// the command thread's calibration reads it.
struct FreqTrackRecord {
    Shared<CHAR> LatestOffset;         // -128: none since the last reset
    Shared<UCHAR> LatestPhyMode;       // that beacon's PHYCFG_MODE_* (0 CCK)
    Shared<UCHAR> FirstRound;          // 1: the next paced run only clears it (link down sets it)
    Shared<UCHAR> Active;              // 1 while the trim is being moved
};

// Explicit transmit beamforming. The mode and the feedback kind change on the command thread
// (the sets) while the tick and the transmit path read them.
struct TxBfCtrl {
    Shared<ULONG> ETxBfEn;             // 0 off, 1 beamformer and beamformee, 2 beamformee only, 3 beamformer only
    ULONG ETxBfForceOff;               // E1F6 class: non-zero disables explicit beamforming
    ULONG ETxBfTimeout;                // at most 0xFFFF
    Shared<ULONG> ETxBfNonCompressedFeedback;  // 1 non-compressed, 0 compressed feedback requested
};

struct RadioSettings {
    UCHAR BbpTuningAllowed;
    UCHAR SavedBbpR66;                 // restored when data transmission resumes
    UCHAR BbpTuningTestSwitch;         // test switch of the BBP tuning and of the resumption after a scan
    RxAntDiversity RxAnt;
    UCHAR AntSwitchDuringScan;         // 1: the antenna may move while a scan suspends transmission
    UCHAR RxPathEvalEnable;            // receive-path evaluation allowed (1 by default)
    UCHAR RxPathEvalLong;              // the last receive-path evaluation was armed for 300 ms
    UCHAR RxPathCount;                 // receive paths the last evaluation wanted (traced, not applied)
    ULONG TxPowerPercentage;           // configured, at most 100; TX_POWER_PERCENT_AUTO
    ULONG TxPowerPercentageInEffect;
    UCHAR TxPowerState[3];
    UCHAR UseShortSlotTime;
    UCHAR DfsEnable;
    UCHAR CarrierDetectEnable;
    UCHAR TxBurstEnable;
    UCHAR TxBurstTimeTest;
    UCHAR TrafficMonitorRequest;
    ULONG TrafficMonitorConfig;
    ULONG TrafficMonitorWord;
    UCHAR StreamModeConfig;            // 0 off, 1 on, 2 or more by MCS
    TxBfCtrl TxBf;
    UCHAR PpadEnable;
    UCHAR RxGainTuningEnable;
    UCHAR GainProSpeed;
    ULONG RxAgcThresholdWord;          // 0: the built-in threshold
    UCHAR FreqCalOption;               // 1: frequency calibration wanted
    UCHAR FreqCalSwitch;               // the crystal calibration is enabled (set at chip initialisation)
    UCHAR FixedRfOption;               // no frequency calibration, no antenna selection
    ULONG TxAlcConfig;                 // bit 0 internal ALC allowed, bit 1 scaled TSSI reference
    ULONG TxAlcRefPercent;
    UCHAR Channel14Restrict;           // C5A3: narrower RF filter on channel 14
    ULONG ChipModeCfg;                 // C8F1: 1 selects the alternative 5 GHz BBP R82
    UCHAR InteropTweakEnable;          // registry byte: keeps the C8F1 AC0 TXOP with a listed access point
    UCHAR AlcRaiseLimited;             // 1: the D4B8/D4BC ALC raises its index only below 4
    UCHAR FixedBandPowerEnable;        // C8F1: one fixed per-rate value on channels 36-48 in stream mode
};
