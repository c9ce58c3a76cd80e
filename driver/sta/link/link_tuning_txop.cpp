// Link-up tuning of the best-effort EDCA word (MAC 0x1300) and the transmit fallback registers,
// by chip and by what the access point is. The rows below are tried in order; the first
// whose chip and condition match decides the EDCA word.
#include "driver/sta/link/link_tuning.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"

#include <iterator>
#include "driver/include/ht_elements.h"

namespace {

enum class ChipMatch : UCHAR { C8F1, D4BC, E1A4, JX4X, JX4X_OR_E1F6, ANY };

enum class VendorCondition : UCHAR {
    NONE,
    FLAG1,             // peer-vendor flag 1
    FLAG3,             // peer-vendor flag 3
    FLAG3_AND_MCS16,   // peer-vendor flag 3 and the link offers MCS 16-23
    FLAG4,             // peer-vendor flag 4
};

// The EDCA fields a row sets; a KEEP row reads the register and changes only these, a WRITE
// row stores them with every other bit 0.
constexpr UCHAR F_TXOP = 0x1, F_AIFSN = 0x2, F_CWMIN = 0x4, F_CWMAX = 0x8;
enum class EdcaWrite : UCHAR { KEEP, WRITE };

constexpr SHORT TX_QUEUE_UNCHANGED = -1;

struct TxopRow {
    ChipMatch Chip;
    VendorCondition Condition;
    EdcaWrite Mode;
    UCHAR Fields;
    UCHAR Txop, Aifsn, CwMin, CwMax;
    SHORT TxQueueByte;   // bits 0-7 of the TX-queue register, TX_QUEUE_UNCHANGED: untouched
};

// The rows of a link that uses WMM parameters.
constexpr TxopRow WMM_ROWS[] = {
    {ChipMatch::C8F1, VendorCondition::FLAG1, EdcaWrite::KEEP, F_TXOP | F_CWMIN | F_CWMAX, 0x60, 0, 6, 10, 2},
    {ChipMatch::C8F1, VendorCondition::FLAG3_AND_MCS16, EdcaWrite::WRITE, F_TXOP | F_AIFSN | F_CWMIN | F_CWMAX, 0, 3, 4,
     10, TX_QUEUE_UNCHANGED},
    {ChipMatch::C8F1, VendorCondition::NONE, EdcaWrite::WRITE, F_TXOP | F_AIFSN | F_CWMIN | F_CWMAX, 0x60, 2, 4, 10,
     0x80},
    {ChipMatch::D4BC, VendorCondition::FLAG4, EdcaWrite::WRITE, F_TXOP | F_AIFSN | F_CWMIN | F_CWMAX, 0x60, 2, 6, 8,
     TX_QUEUE_UNCHANGED},
    {ChipMatch::D4BC, VendorCondition::NONE, EdcaWrite::WRITE, F_TXOP | F_AIFSN | F_CWMIN | F_CWMAX, 0x60, 2, 4, 10,
     TX_QUEUE_UNCHANGED},
    {ChipMatch::E1A4, VendorCondition::FLAG4, EdcaWrite::WRITE, F_TXOP | F_AIFSN | F_CWMIN | F_CWMAX, 0x60, 2, 2, 7,
     TX_QUEUE_UNCHANGED},
    {ChipMatch::JX4X, VendorCondition::FLAG3, EdcaWrite::KEEP, F_TXOP, 0, 0, 0, 0, TX_QUEUE_UNCHANGED},
    {ChipMatch::JX4X_OR_E1F6, VendorCondition::NONE, EdcaWrite::KEEP, F_TXOP, 0x20, 0, 0, 0, TX_QUEUE_UNCHANGED},
    {ChipMatch::ANY, VendorCondition::NONE, EdcaWrite::KEEP, F_TXOP, 0x60, 0, 0, 0, TX_QUEUE_UNCHANGED},
};

// Without WMM (or with block ack refused on an HT link): the TXOP is cleared, nothing else.
constexpr TxopRow PLAIN_ROW = {ChipMatch::ANY, VendorCondition::NONE, EdcaWrite::KEEP, F_TXOP, 0, 0, 0, 0,
                               TX_QUEUE_UNCHANGED};

// The fallback words written after the EDCA word, per chip group; 0 leaves a register alone.
struct FallbackRow {
    ChipGroup Group;
    ULONG PlainE1xx, PlainSecond;   // MAC_REG_TX_FALLBACK_CFG_E1XX, MAC_REG_TX_FALLBACK_CFG_2
    ULONG WmmE1xx, WmmSecond;
};
constexpr FallbackRow FALLBACK_ROWS[] = {
    {CHIP_GROUP_E1F6, 0x1FBF1F1F, 0, 0x1FD01F1F, 0},
    {CHIP_GROUP_JX4X, 0x1FBF1F1F, 0, 0x1FBF1F1F, 0},
    {CHIP_GROUP_E1A4, 0x1FBF1F1F, 0x9F, 0x1FBF1F1F, 0x9F},
    {CHIP_GROUP_LEGACY, 0, 0x1F3F7F9F, 0, 0x1F3FBF9F},
};

constexpr ULONG HT_BA_POLICY_SHIFT = 17;   // bits 17-18 of HtBaConfig
constexpr ULONG HT_BA_POLICY_MASK = 0x3;
constexpr ULONG HT_BA_POLICY_NONE = 2;
constexpr ULONG TX_QUEUE_BYTE_MASK = 0xFF;

bool ChipMatches(const QXMPAdapter* pAd, ChipMatch match) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    const bool legacy = group == CHIP_GROUP_LEGACY;
    switch (match) {
    case ChipMatch::C8F1: return legacy && CHIP_ID_OF(pAd) == CHIP_ID_C8F1;
    case ChipMatch::D4BC: return legacy && CHIP_ID_OF(pAd) == CHIP_ID_D4BC;
    case ChipMatch::E1A4: return group == CHIP_GROUP_E1A4;
    case ChipMatch::JX4X: return group == CHIP_GROUP_JX4X;
    case ChipMatch::JX4X_OR_E1F6: return group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6;
    case ChipMatch::ANY: return true;
    }
    return false;
}

bool ConditionHolds(const QXMPAdapter* pAd, VendorCondition condition) {
    switch (condition) {
    case VendorCondition::NONE: return true;
    case VendorCondition::FLAG1: return pAd->Sta.HtLimit != 0;
    case VendorCondition::FLAG3: return pAd->Sta.VendorApQuirk != 0;
    case VendorCondition::FLAG3_AND_MCS16:
        return pAd->Sta.VendorApQuirk != 0 && pAd->Sta.CurrentLinkParams.Ht.McsSet[MCS_SET_BYTE_16_23] != 0;
    case VendorCondition::FLAG4: return pAd->Sta.PeerVendor.Flag4 != 0;
    }
    return false;
}

bool PlainLink(const QXMPAdapter* pAd) {
    const bool apHt = pAd->Sta.CurrentLinkParams.Ht.Enabled != 0;
    const bool wmmInUse = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_WMM_IN_USE) != 0;
    const ULONG baPolicy = (pAd->Mlme.Cfg.HtBaConfig >> HT_BA_POLICY_SHIFT) & HT_BA_POLICY_MASK;
    return (!apHt && wmmInUse && CHIP_GROUP_OF(pAd) == CHIP_GROUP_LEGACY) || (apHt && baPolicy == HT_BA_POLICY_NONE) ||
           pAd->Ext.WmmCapable == 0;
}

const TxopRow& ChooseRow(const QXMPAdapter* pAd) {
    if (PlainLink(pAd)) return PLAIN_ROW;
    for (const TxopRow& row : WMM_ROWS)
        if (ChipMatches(pAd, row.Chip) && ConditionHolds(pAd, row.Condition)) return row;
    return WMM_ROWS[std::size(WMM_ROWS) - 1];
}

ULONG FieldMask(UCHAR fields) {
    ULONG mask = 0;
    if (fields & F_TXOP) mask |= EDCA_TXOP_MASK;
    if (fields & F_AIFSN) mask |= EDCA_AIFSN_MASK;
    if (fields & F_CWMIN) mask |= EDCA_NIBBLE_MASK << EDCA_CWMIN_SHIFT;
    if (fields & F_CWMAX) mask |= EDCA_NIBBLE_MASK << EDCA_CWMAX_SHIFT;
    return mask;
}

ULONG FieldValues(const TxopRow& row) {
    return ULONG{row.Txop} | ULONG{row.Aifsn} << EDCA_AIFSN_SHIFT | ULONG{row.CwMin} << EDCA_CWMIN_SHIFT |
           ULONG{row.CwMax} << EDCA_CWMAX_SHIFT;
}

void WriteEdcaWord(QXMPAdapter* pAd, const TxopRow& row) {
    const ULONG set = FieldValues(row) & FieldMask(row.Fields);
    if (row.Mode == EdcaWrite::WRITE)
        QXUSBWriteMACRegister(pAd, MAC_REG_EDCA_AC0, set);
    else
        AsicMacUpdate(pAd, MAC_REG_EDCA_AC0, ~FieldMask(row.Fields), set);
}

void WriteFallback(QXMPAdapter* pAd, bool plain) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    for (const FallbackRow& row : FALLBACK_ROWS) {
        if (row.Group != group) continue;
        const ULONG e1xx = plain ? row.PlainE1xx : row.WmmE1xx;
        const ULONG second = plain ? row.PlainSecond : row.WmmSecond;
        if (e1xx != 0) QXUSBWriteMACRegister(pAd, MAC_REG_TX_FALLBACK_CFG_E1XX, e1xx);
        if (second != 0) QXUSBWriteMACRegister(pAd, MAC_REG_TX_FALLBACK_CFG_2, second);
        return;
    }
}

}  // namespace

void LinkTuneAc0Txop(QXMPAdapter* pAd) {
    const TxopRow& row = ChooseRow(pAd);
    WriteEdcaWord(pAd, row);
    if (row.TxQueueByte != TX_QUEUE_UNCHANGED)
        AsicMacUpdate(pAd, MacRegisterMapOf(pAd).UsbDmaCfg, ~TX_QUEUE_BYTE_MASK, static_cast<ULONG>(row.TxQueueByte));
    WriteFallback(pAd, &row == &PLAIN_ROW);
}
