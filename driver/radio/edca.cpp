// EDCA parameters of the four access classes: the per-class registers 0x1300-0x130C and the
// WMM registers 0x214-0x224, from a WMM record or the non-WMM defaults.
#include "driver/radio/mac_setters.h"

#include "driver/chip/chip_eeprom_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/sta_settings.h"
#include "driver/usb/register_access.h"

namespace {

// One class's values before packing. The window limits are exponents: a Cwmin of 4 means 2^4 - 1 =
// 15 slots, a Cwmax of 10 means 1023.
struct EdcaClass {
    ULONG Txop;
    ULONG Aifsn;
    ULONG Cwmin;
    ULONG Cwmax;
};

// Each field is masked before its shift, so an oversized value loses its high bits and cannot
// spill into the neighbouring field.
ULONG EdcaClassWord(const EdcaClass& c) {
    return (c.Txop & EDCA_TXOP_MASK) | (c.Aifsn & EDCA_NIBBLE_MASK) << EDCA_AIFSN_SHIFT |
           (c.Cwmin & EDCA_NIBBLE_MASK) << EDCA_CWMIN_SHIFT | (c.Cwmax & EDCA_NIBBLE_MASK) << EDCA_CWMAX_SHIFT;
}

// Four values of the access classes, one nibble each (AC0 lowest).
ULONG Nibbles(ULONG ac0, ULONG ac1, ULONG ac2, ULONG ac3) {
    // Four CWmin values of 4 pack to 0x4444. The mask also trims callers' arithmetic to one
    // nibble.
    return (ac0 & WMM_NIBBLE_MASK) | (ac1 & WMM_NIBBLE_MASK) << WMM_NIBBLE_BITS |
           (ac2 & WMM_NIBBLE_MASK) << (2 * WMM_NIBBLE_BITS) | (ac3 & WMM_NIBBLE_MASK) << (3 * WMM_NIBBLE_BITS);
}

// Two 16-bit TXOP limits share a register, the lower-numbered class in the low half.
ULONG TxopPair(ULONG low, ULONG high) { return (low & 0xFFFF) | (high & 0xFFFF) << WMM_TXOP_HIGH_SHIFT; }

void WriteClass(QXMPAdapter* pAd, ULONG ac, const EdcaClass& c) {
    // The class registers are evenly spaced from 0x1300, so class 3 is written at 0x130C. The
    // index must stay below EDCA_AC_COUNT.
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(MAC_REG_EDCA_AC0 + EDCA_AC_REG_STEP * ac), EdcaClassWord(c));
}

// Non-WMM defaults: AIFSN 2, CWmin 4, CWmax 10 everywhere; TXOPs 0, 0 and, for video and
// voice, 192 and 96 in 802.11b-only mode, 94 and 47 otherwise.
constexpr ULONG DEFAULT_AIFSN = 2;
constexpr ULONG DEFAULT_CWMIN = 4;
constexpr ULONG DEFAULT_CWMAX = 10;
constexpr ULONG DEFAULT_TXOP_VI_CCK = 192;
constexpr ULONG DEFAULT_TXOP_VO_CCK = 96;
// TXOP limits count units of 32 microseconds, so 94 is 3.008 ms and 47 is 1.504 ms.
constexpr ULONG DEFAULT_TXOP_VI = 94;
constexpr ULONG DEFAULT_TXOP_VO = 47;

// Record adjustments of the per-class registers (AC_BE's CWmin floor, AC_VI's AIFSN + 1 and
// 60 percent TXOP) and of the WMM registers (AC_VO's CWmin - 1 and AIFSN - 1, one transmit
// path's AC_BK AIFSN + 2).
constexpr ULONG BE_CWMIN_FLOOR = 3;
constexpr ULONG VI_TXOP_NUMERATOR = 6;
constexpr ULONG VI_TXOP_DENOMINATOR = 10;
constexpr ULONG SINGLE_PATH_BK_AIFSN_EXTRA = 2;

// Used when there is no valid record. Both register sets get the same unadjusted values here,
// unlike in ProgramRecord.
void ProgramDefaults(QXMPAdapter* pAd) {
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_WMM_IN_USE);
    const bool cckOnly = pAd->Sta.Cfg.PhyMode == PHYMODE_B;
    const ULONG txopVi = cckOnly ? DEFAULT_TXOP_VI_CCK : DEFAULT_TXOP_VI;
    const ULONG txopVo = cckOnly ? DEFAULT_TXOP_VO_CCK : DEFAULT_TXOP_VO;
    // Indexed by access class: best effort, background, video, voice. A limit of 0 allows one
    // frame exchange per channel access.
    const ULONG txop[EDCA_AC_COUNT] = {0, 0, txopVi, txopVo};
    for (ULONG ac = 0; ac < EDCA_AC_COUNT; ++ac)
        WriteClass(pAd, ac, {txop[ac], DEFAULT_AIFSN, DEFAULT_CWMIN, DEFAULT_CWMAX});

    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_TXOP0_CFG, TxopPair(0, 0));
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_TXOP1_CFG, TxopPair(txopVi, txopVo));
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_CWMIN_CFG, Nibbles(DEFAULT_CWMIN, DEFAULT_CWMIN, DEFAULT_CWMIN, DEFAULT_CWMIN));
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_CWMAX_CFG, Nibbles(DEFAULT_CWMAX, DEFAULT_CWMAX, DEFAULT_CWMAX, DEFAULT_CWMAX));
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_AIFSN_CFG, Nibbles(DEFAULT_AIFSN, DEFAULT_AIFSN, DEFAULT_AIFSN, DEFAULT_AIFSN));
    // Clears the saved record, so values of an earlier WMM record do not outlast the switch to the
    // defaults.
    pAd->Radio.Mac.ActiveEdcaParm = EdcaParm{};
}

bool SingleTxPath(const QXMPAdapter* pAd) {
    const USHORT antenna = pAd->Chip.EepromSettings.AntennaWord;
    return ((antenna & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT) == 1;
}

// Writes one record to both register sets, with different adjustments in each, so a change to one
// set must not be copied blindly to the other. With markWmm FALSE the WMM flag keeps its present
// state; it is not cleared.
void ProgramRecord(QXMPAdapter* pAd, const EdcaParm& e, BOOLEAN markWmm) {
    if (markWmm) pAd->Mlme.OpStatusFlags.Or(OP_STATUS_WMM_IN_USE);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "EDCA parameter set %u", e.ParameterSetCount);
    // Copies of the packed u16 fields, read by value.
    const USHORT txop[EDCA_AC_COUNT] = {e.Txop[0], e.Txop[1], e.Txop[2], e.Txop[3]};
    // Byte arrays need no alignment, so these can stay pointers into the packed record while the
    // 16-bit TXOPs are copied.
    const UCHAR* aifsn = e.Aifsn;
    const UCHAR* cwmin = e.Cwmin;
    const UCHAR* cwmax = e.Cwmax;

    // The floor applies to the per-class register only: a CWmin of 2 is written as 3 there, while
    // the WMM register below still gets 2.
    const ULONG beCwmin = cwmin[EDCA_AC_BE] < BE_CWMIN_FLOOR ? BE_CWMIN_FLOOR : cwmin[EDCA_AC_BE];
    WriteClass(pAd, EDCA_AC_BE, {txop[EDCA_AC_BE], aifsn[EDCA_AC_BE], beCwmin, cwmax[EDCA_AC_BE]});
    WriteClass(pAd, EDCA_AC_BK, {txop[EDCA_AC_BK], aifsn[EDCA_AC_BK], cwmin[EDCA_AC_BK], cwmax[EDCA_AC_BK]});
    // A TXOP of 94 gives 94 * 6 / 10 = 56, rounded down, and an AIFSN of 2 becomes 3. The WMM
    // registers get the record's own 94 and 2.
    WriteClass(pAd, EDCA_AC_VI,
               {ULONG(txop[EDCA_AC_VI]) * VI_TXOP_NUMERATOR / VI_TXOP_DENOMINATOR, ULONG(aifsn[EDCA_AC_VI]) + 1,
                cwmin[EDCA_AC_VI], cwmax[EDCA_AC_VI]});
    WriteClass(pAd, EDCA_AC_VO, {txop[EDCA_AC_VO], aifsn[EDCA_AC_VO], cwmin[EDCA_AC_VO], cwmax[EDCA_AC_VO]});

    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_TXOP0_CFG, TxopPair(txop[EDCA_AC_BE], txop[EDCA_AC_BK]));
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_TXOP1_CFG, TxopPair(txop[EDCA_AC_VI], txop[EDCA_AC_VO]));
    // Voice alone is lowered here: a CWmin of 2 goes out as 1, while its per-class register keeps
    // 2.
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_CWMIN_CFG,
                          Nibbles(cwmin[EDCA_AC_BE], cwmin[EDCA_AC_BK], cwmin[EDCA_AC_VI], cwmin[EDCA_AC_VO] - 1u));
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_CWMAX_CFG,
                          Nibbles(cwmax[EDCA_AC_BE], cwmax[EDCA_AC_BK], cwmax[EDCA_AC_VI], cwmax[EDCA_AC_VO]));
    // A background AIFSN of 7 is written as 9 with one transmit path and as 7 otherwise.
    const ULONG bkAifsn = aifsn[EDCA_AC_BK] + (SingleTxPath(pAd) ? SINGLE_PATH_BK_AIFSN_EXTRA : 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_WMM_AIFSN_CFG,
                          Nibbles(aifsn[EDCA_AC_BE], bkAifsn, aifsn[EDCA_AC_VI], aifsn[EDCA_AC_VO] - 1u));

    // The caller may pass the saved record itself to program it again; the address test then skips
    // a copy onto itself.
    if (&e != &pAd->Radio.Mac.ActiveEdcaParm) pAd->Radio.Mac.ActiveEdcaParm = e;
}

}  // namespace

// A null record and one with Valid 0 are treated alike: the defaults are written and markWmm has
// no effect.
void AsicSetEdcaParm(QXMPAdapter* pAd, const EdcaParm* edca, BOOLEAN markWmm) {
    if (edca == nullptr || edca->Valid == 0) {
        ProgramDefaults(pAd);
        return;
    }
    ProgramRecord(pAd, *edca, markWmm);
}
