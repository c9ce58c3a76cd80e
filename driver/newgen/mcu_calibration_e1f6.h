// The calibrations the Vorn microcontroller of the E1F6 class runs: MCU command 31 carrying
// {u32 id, u32 parameter} (TSSI compensation adds a third word), sent with the id as its
// sequence tag. Every member but TX shaping clears the tag's done bit, sends, and polls the
// bit every 100 microseconds (mcu_calibration_wait.h) until the answer sets it or the poll
// limit runs out; a time-out, like a refused send, is not reported and the caller goes on.
//
// Every member takes the adapter first, runs at passive level (the command and MLME threads,
// initialisation, OID handlers), takes no lock and does nothing on a chip outside the class.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

enum CalibrationIdE1F6 : ULONG {
    CAL_ID_R = 1,
    CAL_ID_TEMP_SENSOR = 2,
    CAL_ID_RXDCOC = 3,
    CAL_ID_RC = 4,
    CAL_ID_LC = 6,
    CAL_ID_LOFT = 7,
    CAL_ID_TXIQ = 8,
    CAL_ID_TSSI = 9,
    CAL_ID_TSSI_COMP = 10,
    CAL_ID_DPD = 11,
    CAL_ID_RXIQC_FI = 12,
    CAL_ID_RXIQC_FD = 13,
    CAL_ID_TX_SHAPING = 15,
};

constexpr ULONG E1F6_CAL_POLLS = 3000;             // 300 ms of 100-microsecond polls
constexpr ULONG E1F6_TSSI_COMP_POLLS = 1500;       // 150 ms
constexpr ULONG E1F6_TX_SHAPING_STALLS = 3000;     // always waited in full: no answer comes

// Sends nothing while NewGen.Cfg.ManualCalibrationEnable is 0.
void PerformRCalibrationE1F6(QXMPAdapter* pAd);
void PerformTempSensorCalibrationE1F6(QXMPAdapter* pAd);
// The parameter is the channel.
void PerformRxDCOCCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel);
// mode 0 from the power-up set, 1 from the debug request.
void PerformRCCalibrationE1F6(QXMPAdapter* pAd, UCHAR mode);
// Parameter 1 after link down (E1F6LinkActive 0) or while EDCCA holds transmission off, else 0.
void PerformLCCalibrationE1F6(QXMPAdapter* pAd);
// band: 0 2.4 GHz, 1 5 GHz.
void PerformLOFTCalibrationE1F6(QXMPAdapter* pAd, UCHAR band);
void PerformTXIQCalibrationE1F6(QXMPAdapter* pAd, UCHAR band);
// Parameter high * 256 + low (the calibration sets pass the band as low and 0 as high).
void PerformTSSICalibrationE1F6(QXMPAdapter* pAd, UCHAR low, UCHAR high);
// Parameter a * 256 + b; third word c | d << 8 | e << 16 | f << 24; at most 1500 polls.
// Sends nothing while TxPower.Cfg.TssiCompEnable is 0.
void PerformTSSICompensationE1F6(QXMPAdapter* pAd, UCHAR a, UCHAR b, UCHAR c, UCHAR d, UCHAR e, UCHAR f);
void PerformDPDCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel);
void PerformRXIQCFIE1F6(QXMPAdapter* pAd, UCHAR band);
void PerformRXIQCFDE1F6(QXMPAdapter* pAd);
// Sent untagged, then 300 ms of processor stalls whether or not the MCU answers.
void PerformTXSHAPINGE1F6(QXMPAdapter* pAd);
