// Calibration commands of E1B3/E1D9 and E1A4: MCU command 31 carrying {u32 id, u32 parameter}.
// With CalWaitForDone 1 some of them are sent tagged and awaited (their done bit polled up to
// up to 3000 times, 100 microseconds apart; which chips and which bit is the family table's);
// otherwise they go untagged and TxPktCmd sleeps the calibration's fixed delay after sending.
// The R calibration and the receive DC-offset calibration also watch registers.
//
// Every routine takes the adapter first, runs at passive level, takes no lock, reports
// nothing, does nothing on a chip outside its chips and nothing while the device is gone.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

enum CalibrationIdJx4x : ULONG {
    JX4X_CAL_R = 1,
    JX4X_CAL_RXDCOC = 2,
    JX4X_CAL_LC = 3,
    JX4X_CAL_LOFT = 4,
    JX4X_CAL_TXIQ = 5,
    JX4X_CAL_BW = 6,
    JX4X_CAL_DPD = 7,
    JX4X_CAL_RXIQ = 8,
    JX4X_CAL_TXDCOC = 9,
    JX4X_CAL_RX_GROUP_DELAY = 10,
    JX4X_CAL_TX_GROUP_DELAY = 11,
    JX4X_CAL_VCO = 12,
};

constexpr ULONG JX4X_CAL_POLLS = 3000;

// E1A4CalOptions bits.
constexpr ULONG E1A4_CAL_OPTION_NO_DPD = 1u << 0;
constexpr ULONG E1A4_CAL_OPTION_NO_RXIQ = 1u << 4;
constexpr ULONG E1A4_CAL_OPTION_FUNCTION_SET = 1u << 8;   // the power-on set starts with PerformFunctionSet(8)

// E1A4, E1B3, E1D9: the command, then up to ten reads 100 us apart of the RF register that
// reflects the result (bank 0 R7 on E1A4, R14 on E1B3/E1D9) until it changes.
void PerformRCalibrationJx4x(QXMPAdapter* pAd);
// Every E1xx chip: keeps MAC 0x1004 and writes it back afterwards. E1A4 runs the register
// procedure (BBP R158/R159, up to ten polls for 0x0C); E1B3/E1D9 send the command; the E1F6
// class does only the keep and write-back. band: 1 5 GHz, otherwise 2.4 GHz.
void PerformRxDCOCCalibrationJx4x(QXMPAdapter* pAd, UCHAR band);
// Parameter 0 up to channel 14; above, 1 when PaConfig is above 2, else 2.
void PerformLCTankCalibrationJx4x(QXMPAdapter* pAd);
void PerformLOFTCalibrationJx4x(QXMPAdapter* pAd, UCHAR band);
// id JX4X_CAL_TXIQ or JX4X_CAL_RXIQ; on E1A4 the RX one is skipped with E1A4_CAL_OPTION_NO_RXIQ.
void PerformIQCalibrationJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band);
// id JX4X_CAL_RX_GROUP_DELAY or JX4X_CAL_TX_GROUP_DELAY.
void PerformGroupDelayJx4x(QXMPAdapter* pAd, ULONG id, UCHAR band);
// E1A4, E1B3, E1D9; never awaited.
void PerformTXDCOCCalibrationJx4x(QXMPAdapter* pAd, ULONG id);
// E1A4 only; never awaited.
void PerformBWCalibrationJx4x(QXMPAdapter* pAd, ULONG parameter);
// Every E1xx chip; on E1A4 skipped with E1A4_CAL_OPTION_NO_DPD. The parameter is the
// temperature delta the callers keep (TempDeltaE1A4).
void DPDCalibrationE1A4(QXMPAdapter* pAd, ULONG parameter);
// MCU command 1, untagged, payload {function, 1}; every E1xx chip.
void PerformFunctionSet(QXMPAdapter* pAd, ULONG function);
