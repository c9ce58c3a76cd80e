// The E1F6-class calibration request (low-16 address 0xA7F8): bits 0-7 select a calibration
// (0xFF: all of them in table order), bits 8-23 say how often each runs. After each run the
// result registers are read for the trace and the thread waits 10 ms.
#include <array>

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/debug_actions.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT CALIBRATION_REQUEST_ADDRESS = 0xA7F8;
constexpr UCHAR SELECT_ALL = 0xFF;
constexpr ULONG CALIBRATION_GAP_US = 10000;
constexpr ULONG ED_BITS = 0x0000000C;   // bits 2-3 of the MAC system control, off around a calibration

// A result register: a MAC register, or an indirect RF register of bank 0 or 1.
enum class ResultSpace : UCHAR { MAC, RF0, RF1 };
struct ResultRead {
    ResultSpace Space;
    USHORT Register;
};

// One selectable calibration. The order of the rows is the order of execution when the selector is
// 0xFF.
struct CalibrationRow {
    UCHAR Selector;
    void (*Run)(QXMPAdapter* pAd);
    bool EdOff;                        // bits 2-3 of MAC 0x1004 cleared around the runs
    std::array<ResultRead, 12> Results;
    // Must equal the number of registers listed in the row and never exceed 12. Unused entries of
    // Results are zero-filled, which reads as MAC register 0, so a count that is too high would
    // trace that register as a result.
    UCHAR ResultCount;
};

// Gives the band argument of the calibrations: channel 6 yields 0, channel 36 yields 1.
UCHAR BandOf(UCHAR channel) { return channel > LAST_2G_CHANNEL ? 1 : 0; }

void RunRxDcoc(QXMPAdapter* pAd) { PerformRxDCOCCalibrationE1F6(pAd, pAd->Sta.Cfg.CentralChannel); }
void RunRc(QXMPAdapter* pAd) { PerformRCCalibrationE1F6(pAd, 1); }
void RunLc(QXMPAdapter* pAd) { PerformLCCalibrationE1F6(pAd); }
// This one and RunTxIq take the band from the central channel, while RunTssi, RunDpd and RunRxIqFi
// go by Cfg.Channel. The two fields are separate, so keep each wrapper on its own source.
void RunLoft(QXMPAdapter* pAd) { PerformLOFTCalibrationE1F6(pAd, BandOf(pAd->Sta.Cfg.CentralChannel)); }
void RunTxIq(QXMPAdapter* pAd) { PerformTXIQCalibrationE1F6(pAd, BandOf(pAd->Sta.Cfg.CentralChannel)); }
void RunTssi(QXMPAdapter* pAd) { PerformTSSICalibrationE1F6(pAd, BandOf(pAd->Sta.Cfg.Channel.Read()), 0); }
void RunDpd(QXMPAdapter* pAd) { PerformDPDCalibrationE1F6(pAd, pAd->Sta.Cfg.Channel.Read()); }
// Above the 2.4 GHz channels one run makes two calls, with argument 1 and then 0; otherwise it
// makes the call with 0 alone.
void RunRxIqFi(QXMPAdapter* pAd) {
    if (BandOf(pAd->Sta.Cfg.Channel.Read())) PerformRXIQCFIE1F6(pAd, 1);
    PerformRXIQCFIE1F6(pAd, 0);
}
void RunRxIqFd(QXMPAdapter* pAd) { PerformRXIQCFDE1F6(pAd); }

constexpr ResultRead M(USHORT reg) { return {ResultSpace::MAC, reg}; }
constexpr ResultRead R0(USHORT reg) { return {ResultSpace::RF0, reg}; }
constexpr ResultRead R1(USHORT reg) { return {ResultSpace::RF1, reg}; }

// clang-format off
const CalibrationRow CALIBRATIONS[] = {
    {3, RunRxDcoc, false, {R0(0x214), R0(0x218), R0(0x21C), R0(0x220), R0(0x224), R0(0x228),
                           R1(0x214), R1(0x218), R1(0x21C), R1(0x220), R1(0x224), R1(0x228)}, 12},
    {4, RunRc, false, {R0(0x24C), R0(0x250), R0(0x24C), R0(0x264), R0(0x278),
                       R1(0x24C), R1(0x250), R1(0x264), R1(0x278)}, 9},
    {6, RunLc, true, {M(0x2774)}, 1},
    {7, RunLoft, true, {M(0x2780), M(0x2784), M(0x2788), M(0x278C), M(0x2790), M(0x2794),
                        M(0x27A8), M(0x27AC), M(0x27B0), M(0x27B4), M(0x27B8), M(0x27BC)}, 12},
    {8, RunTxIq, true, {M(0x2798), M(0x279C), M(0x27A0), M(0x27A4), M(0x27C0), M(0x27C4), M(0x27C8), M(0x27CC)}, 8},
    {9, RunTssi, false, {M(0x208C)}, 1},
    {0x11, RunDpd, false, {M(0x2720)}, 1},
    {0x12, RunRxIqFi, true, {M(0x2C60), M(0x2C64), M(0x2C70), M(0x2C74)}, 4},
    {0x13, RunRxIqFd, false, {M(0x2818), M(0x281C), M(0x2820), M(0x2824), M(0x2828), M(0x282C)}, 6},
};
// clang-format on

void TraceResults(QXMPAdapter* pAd, const CalibrationRow& row) {
    for (UCHAR i = 0; i < row.ResultCount; ++i) {
        const ResultRead& read = row.Results[i];
        // Set anew for each register, so that a read that stores nothing shows up as 0 and not as
        // the previous register's result.
        ULONG value = 0;
        if (read.Space == ResultSpace::MAC)
            QXUSBReadMACRegister(pAd, read.Register, &value);
        else
            QXUSBReadJx4xRfReg(pAd, read.Space == ResultSpace::RF1 ? 1 : 0, read.Register, &value);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "calibration 0x%02x result 0x%04x = 0x%08x", row.Selector,
                 read.Register, value);
    }
}

// Read-modify-write that keeps the other bits of the register. Switching on sets both bits
// whatever their state was before the calibration.
void ChangeEdBits(QXMPAdapter* pAd, bool on) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_SYS_CTRL, &value);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, on ? value | ED_BITS : value & ~ED_BITS);
}

}  // namespace

bool DebugIsE1F6CalibrationRequest(const QXMPAdapter* pAd, const HwRegisterAccess& access) {
    return IS_E1F6_CLASS_CHIP(pAd) && (access.Address & HW_REG_LOW16_MASK) == CALIBRATION_REQUEST_ADDRESS;
}

// Runs in the calling thread and returns when all runs are finished. With the largest count,
// 65535, the 10 ms gaps alone hold that thread for about 11 minutes per selected row.
void DebugE1F6Calibration(QXMPAdapter* pAd, const HwRegisterAccess& access) {
    if (!DebugIsE1F6CalibrationRequest(pAd, access)) return;
    const UCHAR selector = static_cast<UCHAR>(access.Value);
    // Value 0x00000206 gives selector 6 and count 2, so RunLc runs twice. Value 0x000003FF runs
    // each row three times before moving on to the next. Bits 24-31 are ignored.
    const ULONG count = (access.Value >> 8) & 0xFFFF;
    for (const CalibrationRow& row : CALIBRATIONS) {
        // A selector that no row carries skips the whole table, so nothing is run or written.
        if (selector != SELECT_ALL && selector != row.Selector) continue;
        // The bits are cleared once before the row's first run and set once after its last, so
        // they stay off during the repeats, the result reads and the gaps as well.
        if (row.EdOff) ChangeEdBits(pAd, false);
        for (ULONG n = 0; n < count; ++n) {
            row.Run(pAd);
            TraceResults(pAd, row);
            QXMPusecDelay(CALIBRATION_GAP_US);
        }
        if (row.EdOff) ChangeEdBits(pAd, true);
    }
}
