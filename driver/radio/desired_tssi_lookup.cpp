// The desired TSSI of a sent frame's rate, and the detector's measurement of it: the
// baseband reports through BBP R49 what R47 bits 0-1 select; R47 bit 2 starts a measurement
// and reads 1 until it is done.
#include "driver/chip/asic_access.h"
#include "driver/include/chip_group.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/adapter.h"
#include "driver/radio/desired_tssi.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR BBP_R47 = 47;
constexpr UCHAR BBP_R49 = 49;
constexpr UCHAR R47_SELECT_MASK = 0x03;
constexpr UCHAR R47_SELECT_TYPE_RATE = 1;
constexpr UCHAR R47_SELECT_HT_MCS = 2;
constexpr UCHAR R47_MEASURE = 0x04;
constexpr UCHAR TX_POWER_GEN_NO_TSSI = 2;
constexpr LONG TSSI_MAX = 124;

constexpr UCHAR FRAME_CCK = 0;
constexpr UCHAR FRAME_OFDM = 1;
constexpr UCHAR OFDM_CODE_FIRST = 8;
// Column of each OFDM SIGNAL-field RATE code 8..15 (R1 in bit 0), 6 Mb/s first.
constexpr UCHAR OFDM_COLUMN_OF_CODE[8] = {6, 4, 2, 0, 7, 5, 3, 1};
constexpr UCHAR HT_REPORT_REDUCED = 0x80;
constexpr UCHAR HT_MCS_MASK = 0x7F;
constexpr UCHAR HT_REDUCED_FIRST_MCS = 5;
constexpr UCHAR LAST_SINGLE_STREAM_MCS = 7;

constexpr ULONG C6B8_FIRST_OFDM = 4;
constexpr ULONG C6B8_FIRST_HT = 12;
constexpr ULONG C6B8_FIRST_HT_STBC = 20;
constexpr ULONG CCK_SHORT_FIRST = 8;   // CCK MCS 8-11: 1-11 Mb/s with the short preamble
constexpr ULONG CCK_SHORT_LAST = 11;

// Bounds a table value to 0..124, the range the built entries hold, so that the later cast to CHAR
// cannot change its sign.
LONG ClampTssi(LONG value) { return value < 0 ? 0 : value > TSSI_MAX ? TSSI_MAX : value; }

// The value starts at 0, so a register read that leaves its output alone counts as 0 and not as
// stack contents.
UCHAR ReadBbp(QXMPAdapter* pAd, UCHAR id) {
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, id, &value);
    return value;
}

// keepMask names the R47 bits that survive and bits is then ORed in, so a change of report can
// leave the measure bit as it was.
void SelectReport(QXMPAdapter* pAd, UCHAR keepMask, UCHAR bits) { AsicBbpUpdate(pAd, BBP_R47, keepMask, bits); }

}  // namespace

BOOLEAN GetDesiredTssiAndCurrentTssi(QXMPAdapter* pAd, CHAR* desired, CHAR* current) {
    if (pAd->Chip.HwVersion.TxPowerGen == TX_POWER_GEN_NO_TSSI) return FALSE;
    if (!AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC})) return TRUE;
    // While the bit reads 1 the detector is still working, so the caller gets FALSE and both
    // outputs stay unwritten.
    if (ReadBbp(pAd, BBP_R47) & R47_MEASURE) return FALSE;

    // The reading has to be taken before the selection changes, because R49 then shows a different
    // report. As a signed byte, 0x80 and up is negative and becomes 0, and so do 125 to 127.
    const CHAR measured = static_cast<CHAR>(ReadBbp(pAd, BBP_R49));
    *current = static_cast<CHAR>(measured < 0 || measured > TSSI_MAX ? 0 : measured);
    SelectReport(pAd, static_cast<UCHAR>(~R47_SELECT_MASK), R47_SELECT_TYPE_RATE);
    const UCHAR info = ReadBbp(pAd, BBP_R49);
    const UCHAR central = pAd->Sta.Cfg.CentralChannel;
    // Channel 0 and channels above 14 have no row of their own and use the row of channel 1.
    const ULONG row = central >= 1 && central < TSSI_TABLE_ROWS ? central : 1;
    const DesiredTssiTables& t = pAd->Radio.Tssi;

    LONG want = 0;
    switch (info & 0x03) {
    case FRAME_CCK: want = t.Cck[row][(info >> 4) & 0x03]; break;
    case FRAME_OFDM: {
        // An info byte of 0xB1 has type 1 and code 11, so index 3 of the column table gives column
        // 0, 6 Mb/s. Codes below 8 would index before that table.
        const UCHAR code = static_cast<UCHAR>((info >> 4) & 0x0F);
        if (code < OFDM_CODE_FIRST) return FALSE;
        want = t.Ofdm[row][OFDM_COLUMN_OF_CODE[code - OFDM_CODE_FIRST]];
        break;
    }
    // Types 2 and 3 both land here. The type report carries no MCS for them, so a second report is
    // selected and read.
    default: {
        SelectReport(pAd, static_cast<UCHAR>(~R47_SELECT_MASK), R47_SELECT_HT_MCS);
        const UCHAR ht = ReadBbp(pAd, BBP_R49);
        const UCHAR mcs = ht & HT_MCS_MASK;
        if (mcs > LAST_SINGLE_STREAM_MCS) return FALSE;
        // Only columns 5 to 7 of HtReduced are ever filled, so lower MCS values use Ht even with
        // the flag set. A report of 0x86 is MCS 6 from the reduced table.
        const bool reduced = (ht & HT_REPORT_REDUCED) && mcs >= HT_REDUCED_FIRST_MCS;
        want = reduced ? t.HtReduced[row][mcs] : t.Ht[row][mcs];
        break;
    }
    }
    *desired = static_cast<CHAR>(ClampTssi(want));
    // One write puts the selection back to 0 and starts the next measurement, so the next call's
    // first R49 read is the detector reading again.
    SelectReport(pAd, static_cast<UCHAR>(~(R47_SELECT_MASK | R47_MEASURE)), R47_MEASURE);
    return TRUE;
}

// Turns mode and MCS into an index of the flat C6b8 array. An MCS outside the mode's range falls
// back to the first entry of its group, which keeps the index within 0..27.
CHAR GetDesiredTSSI(QXMPAdapter* pAd) {
    const PhyCfg* phy = &pAd->Rate.Cfg.HtTxPhy;
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, phy);
    const DesiredTssiTables& t = pAd->Radio.Tssi;
    switch (READ_PHY_CFG_MODE(pAd, phy)) {
    case PHYCFG_MODE_CCK: {
        ULONG i = mcs;
        // MCS 9 becomes entry 1, the same 2 Mb/s entry as the long preamble; 4 to 7 and anything
        // above 11 use entry 0.
        if (i >= CCK_SHORT_FIRST && i <= CCK_SHORT_LAST)
            i -= CCK_SHORT_FIRST;
        else if (i > 3)
            i = 0;
        return t.C6b8[i];
    }
    case PHYCFG_MODE_OFDM: return t.C6b8[C6B8_FIRST_OFDM + (mcs > 7 ? 0 : mcs)];
    case PHYCFG_MODE_HTMIX:
    case PHYCFG_MODE_HTGF: {
        const ULONG i = mcs > LAST_SINGLE_STREAM_MCS ? 0 : mcs;
        const ULONG first = READ_PHY_CFG_STBC(pAd, phy) == 0 ? C6B8_FIRST_HT : C6B8_FIRST_HT_STBC;
        CHAR value = t.C6b8[first + i];
        // Tests the original MCS and not the index i, so an MCS above 7 that fell back to entry 0
        // is not lowered. An entry of 0 gives -1 here.
        if (READ_PHY_CFG_BW(pAd, phy) == 1 && mcs == LAST_SINGLE_STREAM_MCS) value = static_cast<CHAR>(value - 1);
        return value;
    }
    default: return 0;
    }
}
