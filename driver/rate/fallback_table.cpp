/*
 * Builds the MAC's fallback words in memory, then writes them to the registers. The words start
 * from fixed defaults, WalkTable overwrites fields for rates the table names, and
 * AsicUpdateAutoFallBackTable patches single fields by table format, channel and VHT capability.
 * The order matters because later steps override earlier ones; on the E1F6 class, constants
 * finally replace the four HT and legacy words. Rates the table does not name keep their defaults.
 */
#include "driver/rate/fallback_table.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/vht_elements.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/usb/register_access.h"

namespace {

// Each rate falls to the next lower one of its kind, the lowest to itself, MCS 16 to 15.
constexpr ULONG HT_FBK0_START = 0x65432100;
constexpr ULONG HT_FBK1_START = 0xEDCBA988;
constexpr ULONG LG_FBK0_START = 0xEDCBA988;
constexpr ULONG LG_FBK1_START = 0x00002100;
// One byte per MCS from 16 up, lowest byte first: 0x0F sends MCS 16 to 15.
constexpr ULONG HT_FBK_3SS0_START = 0x1211100F;
constexpr ULONG HT_FBK_3SS1_START = 0x16151413;

// The E1F6 class ignores the table.
constexpr ULONG E1F6_HT_FBK0 = 0x65432100;
constexpr ULONG E1F6_HT_FBK1 = 0xEDCBA980;
constexpr ULONG E1F6_LG_FBK0 = 0xEDCBA988;
constexpr ULONG E1F6_LG_FBK1 = 0x87872100;

constexpr ULONG OFDM_CODE_BASE = 8;       // legacy code of OFDM rate 0
constexpr ULONG HT_3SS_FIELD_MASK = 0x1F;
constexpr ULONG TX_TIMEOUT_E1F6_ENABLES = (1u << 4) | (1u << 12);

struct FallbackWords {
    ULONG Ht0 = HT_FBK0_START;
    ULONG Ht1 = HT_FBK1_START;
    ULONG Lg0 = LG_FBK0_START;
    ULONG Lg1 = LG_FBK1_START;
    ULONG Ht3ss0 = HT_FBK_3SS0_START;
    ULONG Ht3ss1 = HT_FBK_3SS1_START;
};

// `k` must be 0-7. SetNibble(0xEDCBA988, 0, 0) gives 0xEDCBA980.
void SetNibble(ULONG& word, ULONG k, ULONG value) { word = (word & ~(0xFu << (4 * k))) | ((value & 0xF) << (4 * k)); }

// The fallback field of HT MCS 0-23; larger MCS have none.
void SetHtFallback(FallbackWords& w, ULONG mcs, ULONG to) {
    if (mcs < 8) {
        SetNibble(w.Ht0, mcs, to);
    } else if (mcs < 16) {
        SetNibble(w.Ht1, mcs - 8, to);
    } else if (mcs < 24) {
        // Targets above 15 do not fit a nibble, so these fields are a byte apart: MCS 18 is in
        // Ht3ss0 at shift 16.
        ULONG& word = mcs < 20 ? w.Ht3ss0 : w.Ht3ss1;
        const ULONG shift = 8 * ((mcs - 16) % 4);
        word = (word & ~(HT_3SS_FIELD_MASK << shift)) | ((to & HT_3SS_FIELD_MASK) << shift);
    }
}

// Different rows can share an index: MCS 9 with stream field 0 and MCS 1 with field 1 both give 9.
ULONG VhtIndex(const UCHAR* row) { return RateRowMcs(row) + 8 * RateRowNss(row); }

// Each row falls back to the row before it of a kind the registers can name.
void WalkTable(FallbackWords& w, const UCHAR* table, ULONG rowSize) {
    const ULONG count = RateTableRowCount(table);
    if (count == 0) return;
    // Row 0 has no row before it, so it only serves as the first target and sets no field.
    const UCHAR* prev = RateRow(table, rowSize, 0);
    for (ULONG n = 1; n < count; ++n) {
        const UCHAR* row = RateRow(table, rowSize, n);
        const ULONG mcs = RateRowMcs(row);
        switch (RateRowMode(row)) {
        case PHYCFG_MODE_CCK:
            prev = row;
            break;
        case PHYCFG_MODE_OFDM:
            if (mcs < 8) {
                // Legacy codes below 8 are CCK: OFDM 0 after CCK MCS 3 gets 3, OFDM 1 after OFDM 0
                // gets 8.
                const ULONG code = RateRowMode(prev) == PHYCFG_MODE_OFDM ? RateRowMcs(prev) + OFDM_CODE_BASE : RateRowMcs(prev);
                SetNibble(w.Lg0, mcs, code);
            }
            prev = row;
            break;
        case PHYCFG_MODE_HTMIX:
        case PHYCFG_MODE_HTGF:
            // An HT field can only name an MCS, so the first HT row after a legacy row keeps its
            // default.
            if (RateRowMode(prev) >= PHYCFG_MODE_HTMIX && mcs != RateRowMcs(prev)) SetHtFallback(w, mcs, RateRowMcs(prev));
            prev = row;
            break;
        case PHYCFG_MODE_VHT:
            // A row with the same index would fall back to itself, so it is skipped and `prev`
            // stays.
            if (VhtIndex(row) != VhtIndex(prev)) {
                if (VhtIndex(row) < 16) SetHtFallback(w, VhtIndex(row), VhtIndex(prev));
                prev = row;
            }
            break;
        default:
            break;
        }
    }
}

}  // namespace

void AsicUpdateAutoFallBackTable(QXMPAdapter* pAd, const UCHAR* table, MacTableEntry*) {
    if (table == nullptr) return;
    const bool e1xx = IS_E1XX_CHIP(pAd);
    const bool agsFormat = (e1xx || CHIP_ID_OF(pAd) == CHIP_ID_C8F1) && IsAgsRateTable(table);
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();

    // Rows are walked in the table's own format, so an AGS table on any chip is read right.
    FallbackWords w;
    WalkTable(w, table, RateTableRowSize(table));

    // Must follow the walk, whose entries it overrides: MCS 16 drops to 8 and MCS 8 to 0, the same
    // MCS with fewer streams. The CCK targets are set only on 2.4 GHz, as 5 GHz has no CCK.
    if (agsFormat) {
        SetHtFallback(w, 16, 8);
        SetNibble(w.Ht1, 0, 0);
        if (channel <= LAST_2G_CHANNEL) {
            SetNibble(w.Lg0, 0, 2);
            SetNibble(w.Lg0, 1, 2);
            SetNibble(w.Lg0, 2, 3);
        }
    }
    // WalkTable never touches Lg1, so this turns its default 0x00002100 into 0x00872100.
    if (pAd->Mlme.Cfg.VhtEnabled == 1 && VhtMcsMapField(pAd->Mlme.Cfg.OwnVhtCapability.TxMcsMap, 1) == VHT_MCS_0_9) {
        SetNibble(w.Lg1, 4, 7);
        SetNibble(w.Lg1, 5, 8);
    }
    const bool e1f6 = IS_E1F6_CLASS_CHIP(pAd);
    if (e1f6) {
        w.Ht0 = E1F6_HT_FBK0;
        w.Ht1 = E1F6_HT_FBK1;
        w.Lg0 = E1F6_LG_FBK0;
        w.Lg1 = E1F6_LG_FBK1;
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_HT_FBK_CFG0, w.Ht0);
    QXUSBWriteMACRegister(pAd, MAC_REG_HT_FBK_CFG1, w.Ht1);
    QXUSBWriteMACRegister(pAd, MAC_REG_LG_FBK_CFG0, w.Lg0);
    QXUSBWriteMACRegister(pAd, MAC_REG_LG_FBK_CFG1, w.Lg1);

    if (e1f6) {
        ULONG timeout = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_TX_TIMEOUT_CFG_E1F6, &timeout);
        // Bits 4 and 12 lie outside nibbles 0 and 2, so the SetNibble calls below keep them.
        timeout |= TX_TIMEOUT_E1F6_ENABLES;
        const bool high = channel > LAST_2G_CHANNEL;
        SetNibble(timeout, 0, high ? 8 : 2);
        SetNibble(timeout, 2, high ? 8 : 0);
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_TIMEOUT_CFG_E1F6, timeout);
    }
    // Only C8F1 with an AGS table passes this test; otherwise the three-stream words are dropped.
    if (!e1xx && agsFormat) {
        QXUSBWriteMACRegister(pAd, MAC_REG_HT_FBK_3SS_CFG0, w.Ht3ss0);
        QXUSBWriteMACRegister(pAd, MAC_REG_HT_FBK_3SS_CFG1, w.Ht3ss1);
    }
}
