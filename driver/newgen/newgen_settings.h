// Newer-generation bring-up configuration: calibration switches of the E1F6 class and the
// Jx4x chips, firmware channel switching and temperature-driven baseband updates.
#pragma once

#include "platform/kernel/nt_types.h"

struct NewGenSettings {
    UCHAR CalTssiCompSwitch;           // E1F6 TSSI compensation
    UCHAR CalRxDcocSwitch;
    UCHAR CalTxLoftSwitch;
    UCHAR CalTxIqSwitch;
    UCHAR CalRCalSwitch;               // R calibration
    UCHAR LcCalLinkFlag;               // LC calibration
    UCHAR E1F6LinkActive;
    UCHAR SuppressRfCalibration;
    UCHAR ManualCalibrationEnable;
    ULONG BurstTestValue;              // test mode: the value of the next burst-write test
    UCHAR FwChannelSwitch;             // channel switch by the firmware
    UCHAR SwitchChannelOffloadEnable;
    UCHAR FullCalSingleCmd;
    UCHAR TempSensorEnable;
    UCHAR BbTempUpdateAllRegs;
    ULONG CalibrationMaskJx4x;
    ULONG E1A4CalOptions;              // E1A4: bit 0 no DPD calibration, bit 4 no RX IQ calibration, bit 8 read by the power-on set
    UCHAR BwCalResultBw20;             // RF filter codes applied after a bandwidth switch
    UCHAR BwCalResultBw40;
    UCHAR BbpIdv;
    UCHAR SwChannel2G;
    UCHAR SwChannel5G;
    UCHAR BwCalResultEnable;           // non-zero: a bandwidth switch applies the stored bandwidth-calibration results
};
