/*
 * Turns a rate-table row into the transmit settings of one peer, and tells whether one more step
 * down would reach the configured lowest rate. MlmeSetTxRate picks one of three paths by ad hoc
 * state, WCID and operating mode. Each path merges the row with the peer's limits field by field
 * and keeps the old value where the row's is out of range; the access-point path completes the
 * adapter-wide setting first and then copies it to the entry. Order matters: the old bandwidth and
 * MCS are read before they are overwritten, and STBC is settled only after the MCS.
 */
#include "driver/rate/set_tx_rate.h"

#include "driver/chip/chip_id.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/gain_bytes.h"
#include "driver/rate/protection.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG ROW_MCS_LIMIT = 33;          // row MCS at or above this leaves the MCS field
constexpr ULONG ROW_NSS_APPLIED_MAX = 1;     // row NSS 2 or 3 leaves the stream field
constexpr ULONG STBC_MCS_MAX = 7;            // STBC only with one-stream MCS
// In VhtMaxNss or VhtMaxBw this means unlimited, so the value passes through uncapped.
constexpr UCHAR NO_PEER_LIMIT = 0xFF;

// Power steps of the E1F6 class on MAC 0x13B0 bytes 0 and 1.
constexpr LONG BW80_POWER_STEP = 3;
constexpr LONG LOW_MCS_POWER_STEP = 6;
constexpr LONG LOW_MCS_POWER_STEP_VHT40 = 8;
constexpr ULONG BW80_STEP_MCS_MAX = 2;
constexpr ULONG LOW_MCS_STEP_MCS_MAX = 7;
constexpr ULONG POWER_BYTES = 2;

// D6BC: RF register 55 follows CCK or not.
constexpr UCHAR RF_REG_D6BC_CCK_TUNE = 55;
constexpr UCHAR RF_D6BC_CCK = 0x47;
constexpr UCHAR RF_D6BC_OTHER = 0x43;

// MCS values whose protection differs from the rest.
bool LowProtectionMcs(ULONG mcs) { return mcs <= 3 || mcs == 8 || mcs == 9 || mcs == 16; }

// The count sits in bits 4-7: an antenna word of 0x0022 gives 2.
ULONG TxPathCount(const QXMPAdapter* pAd) { return (pAd->Chip.EepromSettings.AntennaWord >> 4) & 0xF; }

bool StbcCapable(QXMPAdapter* pAd, const UCHAR* row, const PhyCfg* maxSetting) {
    // STBC sends one stream over two antennas, so two transmit paths are needed besides the row's
    // request and support in the maximum setting.
    return RateRowStbc(row) && READ_PHY_CFG_STBC(pAd, maxSetting) == 1 && TxPathCount(pAd) >= 2;
}

bool NewChipVhtRow(QXMPAdapter* pAd, const UCHAR* table) {
    // Decides whether a path may take the bandwidth from the row; otherwise the row leaves the
    // bandwidth field alone.
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    return (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6) && IsVhtRateTable(table);
}

// Clears a short guard interval the peer cannot receive at `bw` (20 or 40 MHz).
void ShortGiCheck(QXMPAdapter* pAd, const MacTableEntry* entry, PhyCfg* word, ULONG bw) {
    // Has to run after the guard interval is written, since it only ever clears the bit. At 80 MHz
    // neither flag applies and the bit stays.
    if (READ_PHY_CFG_SHORT_GI(pAd, word) != 1) return;
    if ((bw == PHY_BW_20 && !(entry->ClientFlags.Read() & CLIENT_FLAG_SGI20)) ||
        (bw == PHY_BW_40 && !(entry->ClientFlags.Read() & CLIENT_FLAG_SGI40)))
        WRITE_PHY_CFG_SHORT_GI(pAd, word, 0);
}

// The change is relative to what the register holds, so a step applied twice counts twice; the
// step fields in the rate block prevent that.
void StepTxPower(QXMPAdapter* pAd, LONG delta) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_GAIN_CFG, &value);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_GAIN_CFG, StepGainBytes(value, delta, POWER_BYTES));
}

// E1F6 class: more power for the lowest rates; each step taken off is the one put on.
void TransmitPowerStep(QXMPAdapter* pAd, const UCHAR* row) {
    RateBlock& r = pAd->Rate;
    if (pAd->Sta.LinkEnd.TxPowerMode != 0 || r.TxGainAdjustActive != 0 || r.Cfg.PowerStepConfig != POWER_STEP_CONFIG_ON)
        return;
    const ULONG mode = RateRowMode(row), bw = RateRowBw(row), mcs = RateRowMcs(row);
    // On 2.4 GHz, and for VHT at 80 MHz, only the 80 MHz step is handled; the return keeps the
    // low-MCS step out of it.
    if ((mode >= PHYCFG_MODE_VHT && bw >= PHY_BW_80) || pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL) {
        if (bw != PHY_BW_80) return;
        // The stored step is also the mark that it is applied: MCS 2 adds 3 once, a following MCS
        // 1 adds nothing, and MCS 3 takes the 3 off again.
        if (mcs <= BW80_STEP_MCS_MAX && r.Bw80PowerStep == 0) {
            r.Bw80PowerStep = BW80_POWER_STEP;
            StepTxPower(pAd, BW80_POWER_STEP);
        } else if (mcs > BW80_STEP_MCS_MAX && r.Bw80PowerStep != 0) {
            StepTxPower(pAd, -static_cast<LONG>(r.Bw80PowerStep));
            r.Bw80PowerStep = 0;
        }
        return;
    }
    // The size depends on the row that puts the step on, so removal uses the stored amount: VHT
    // MCS 5 at 40 MHz adds 8, and a later MCS 8 row at 20 MHz takes off 8, not 6.
    const LONG step = (bw == PHY_BW_40 && mode == PHYCFG_MODE_VHT) ? LOW_MCS_POWER_STEP_VHT40 : LOW_MCS_POWER_STEP;
    if (mcs <= LOW_MCS_STEP_MCS_MAX && r.LowMcsPowerStep == 0) {
        r.LowMcsPowerStep = static_cast<UCHAR>(step);
        StepTxPower(pAd, step);
    } else if (mcs > LOW_MCS_STEP_MCS_MAX && r.LowMcsPowerStep != 0) {
        StepTxPower(pAd, -static_cast<LONG>(r.LowMcsPowerStep));
        r.LowMcsPowerStep = 0;
    }
}

// Access point's path: reprograms protection when the MCS enters or leaves the lowest rates.
void UpdateProtectionForMcs(QXMPAdapter* pAd, PhyCfg* peer, ULONG newMcs) {
    // The entry must still hold the old MCS here, so the caller copies the new one only
    // afterwards.
    const ULONG oldMcs = READ_PHY_CFG_MCS(pAd, peer);
    const USHORT opBits = pAd->Sta.CurrentLinkParams.Ht.OpBits;
    const UCHAR nonGf = (opBits & HT_REC_OP_NON_GF_PRESENT) ? 1 : 0;
    // Going from MCS 3 to 4 comes here, and so does a move between two low values such as 1 to 2;
    // an unchanged MCS writes no registers.
    if (LowProtectionMcs(oldMcs) && newMcs != oldMcs) {
        WRITE_PHY_CFG_MCS(pAd, peer, newMcs);
        // A station with a block-ack session we originate overrides the protection mode announced
        // by the access point.
        const USHORT mode = pAd->Ap.MacTab.AnyStationBaOriginator ? PROTECT_BA_PEER
                                                                   : static_cast<USHORT>(opBits & HT_REC_OP_MODE_MASK);
        AsicUpdateProtect(pAd, mode, PROTECT_REGISTER_MASK, 1, nonGf);
    } else if (!LowProtectionMcs(oldMcs) && LowProtectionMcs(newMcs)) {
        // Going from MCS 7 to 3 comes here; from 7 to 6 neither branch runs.
        AsicUpdateProtect(pAd, PROTECT_MODE_KEEP_CONTROLS, PROTECT_REGISTER_MASK, 1, nonGf);
    }
}

void AdhocPath(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, bool vhtRow) {
    PhyCfg* p = &entry->HTPhyMode;
    const PhyCfg* m = &entry->MaxHTPhyMode;
    // Read before the row's bandwidth can replace it: the short guard interval is checked against
    // the width the entry had on the way in.
    const ULONG peerBw = READ_PHY_CFG_BW(pAd, p);
    WRITE_PHY_CFG_STBC(pAd, p, StbcCapable(pAd, row, m) ? 1 : 0);
    if (RateRowMcs(row) < ROW_MCS_LIMIT) WRITE_PHY_CFG_MCS(pAd, p, RateRowMcs(row));
    // Tests the field and not the row, because a row MCS of 33 or more leaves the earlier MCS in
    // place. MCS 12 clears STBC again even when the row asks for it.
    if (READ_PHY_CFG_MCS(pAd, p) > STBC_MCS_MAX) WRITE_PHY_CFG_STBC(pAd, p, 0);
    // A peer set to greenfield stays there; otherwise the row's mode applies.
    if (READ_PHY_CFG_MODE(pAd, p) != PHYCFG_MODE_HTGF && RateRowMode(row) <= PHYCFG_MODE_VHT)
        WRITE_PHY_CFG_MODE(pAd, p, RateRowMode(row));
    WRITE_PHY_CFG_SHORT_GI(pAd, p, RateRowShortGi(row) && READ_PHY_CFG_SHORT_GI(pAd, m) != 0 ? 1 : 0);
    ShortGiCheck(pAd, entry, p, peerBw);
    if (RateRowNss(row) <= ROW_NSS_APPLIED_MAX) WRITE_PHY_CFG_NSS(pAd, p, RateRowNss(row));
    if (vhtRow) WRITE_PHY_CFG_BW(pAd, p, RateRowBw(row));
    // With automatic switching off, the adapter-wide mode is kept equal to the peer's.
    if (pAd->Rate.Cfg.AutoRateSwitch == 0)
        WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy, READ_PHY_CFG_MODE(pAd, p));
}

void AccessPointPath(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, bool vhtRow) {
    PhyCfg* x = &pAd->Rate.Cfg.HtTxPhy;
    const PhyCfg* xm = &pAd->Rate.MaxHtPhy;
    PhyCfg* p = &entry->HTPhyMode;
    const ULONG peerBw = READ_PHY_CFG_BW(pAd, p);
    const ULONG rowMode = RateRowMode(row);

    if (IS_E1F6_CLASS_CHIP(pAd)) TransmitPowerStep(pAd, row);
    WRITE_PHY_CFG_STBC(pAd, x, StbcCapable(pAd, row, xm) ? 1 : 0);
    if (RateRowMcs(row) < ROW_MCS_LIMIT) WRITE_PHY_CFG_MCS(pAd, x, RateRowMcs(row));
    if (READ_PHY_CFG_MCS(pAd, x) > STBC_MCS_MAX) WRITE_PHY_CFG_STBC(pAd, x, 0);
    // The test flag wins over the row: once greenfield is set here, the next line leaves it alone.
    WRITE_PHY_CFG_MODE(pAd, x, (pAd->Mlme.Cfg.CoexTestFlags.Read() & COEX_TEST_FORCE_GREENFIELD) ? PHYCFG_MODE_HTGF : rowMode);
    if (READ_PHY_CFG_MODE(pAd, x) != PHYCFG_MODE_HTGF && rowMode <= PHYCFG_MODE_VHT) WRITE_PHY_CFG_MODE(pAd, x, rowMode);
    WRITE_PHY_CFG_SHORT_GI(pAd, x, RateRowShortGi(row) && READ_PHY_CFG_SHORT_GI(pAd, xm) == 1 ? 1 : 0);
    ShortGiCheck(pAd, entry, x, peerBw);
    if (RateRowNss(row) <= ROW_NSS_APPLIED_MAX) WRITE_PHY_CFG_NSS(pAd, x, RateRowNss(row));
    // A row wider than the configured channel width leaves the bandwidth as it was, so an 80 MHz
    // row cannot widen a 40 MHz setup.
    if (vhtRow && pAd->Mlme.Cfg.ChannelWidth >= RateRowBw(row)) WRITE_PHY_CFG_BW(pAd, x, RateRowBw(row));
    // Has to come before the copy into the entry below, since the old MCS and mode are read from
    // there.
    if (READ_PHY_CFG_MODE(pAd, p) >= PHYCFG_MODE_HTMIX) UpdateProtectionForMcs(pAd, p, READ_PHY_CFG_MCS(pAd, x));

    WRITE_PHY_CFG_STBC(pAd, p, READ_PHY_CFG_STBC(pAd, x));
    // For these access points at 40 MHz the short guard interval is set in both words, whatever
    // the row and the check above decided.
    if (pAd->Rate.VendorApFlag == 1 && READ_PHY_CFG_BW(pAd, p) == PHY_BW_40) {
        WRITE_PHY_CFG_SHORT_GI(pAd, p, 1);
        WRITE_PHY_CFG_SHORT_GI(pAd, x, 1);
    } else {
        WRITE_PHY_CFG_SHORT_GI(pAd, p, READ_PHY_CFG_SHORT_GI(pAd, x));
    }
    WRITE_PHY_CFG_MCS(pAd, p, READ_PHY_CFG_MCS(pAd, x));
    WRITE_PHY_CFG_MODE(pAd, p, READ_PHY_CFG_MODE(pAd, x));
    if (vhtRow) {
        const ULONG nss = READ_PHY_CFG_NSS(pAd, x), bw = READ_PHY_CFG_BW(pAd, x);
        // The caps apply to the entry only; the adapter-wide setting keeps the uncapped values.
        // With a stream field of 1 and a limit of 0, the entry gets 0.
        const ULONG maxNss = entry->VhtMaxNss == NO_PEER_LIMIT ? nss : entry->VhtMaxNss;
        const ULONG maxBw = entry->VhtMaxBw == NO_PEER_LIMIT ? bw : entry->VhtMaxBw;
        WRITE_PHY_CFG_NSS(pAd, p, nss < maxNss ? nss : maxNss);
        WRITE_PHY_CFG_BW(pAd, p, bw < maxBw ? bw : maxBw);
    }
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        const ULONG mode = READ_PHY_CFG_MODE(pAd, x);
        // LDPC is enabled separately for HT and VHT, so the mode just settled selects the flag;
        // greenfield and legacy modes go without.
        const bool ldpc = (mode == PHYCFG_MODE_HTMIX && pAd->Data.TxDesc.HtLdpc) ||
                          (mode == PHYCFG_MODE_VHT && pAd->Data.TxDesc.VhtLdpc);
        // Written last, when all fields of the adapter-wide setting are final; the word is built
        // from that setting, not from the capped entry.
        QXUSBWriteMACRegister(pAd, MAC_REG_AP_TX_RATE_E1F6, PhyCfgCompactRateWord(pAd, x, ldpc));
    }
}

void DirectLinkPath(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, bool vhtRow) {
    PhyCfg* p = &entry->HTPhyMode;
    const PhyCfg* m = &entry->MaxHTPhyMode;
    const ULONG peerBw = READ_PHY_CFG_BW(pAd, p);
    const ULONG rowMode = RateRowMode(row);
    const ULONG debug = pAd->Mlme.Cfg.CoexTestFlags.Read();
    WRITE_PHY_CFG_STBC(pAd, p, StbcCapable(pAd, row, m) ? 1 : 0);
    if (RateRowMcs(row) < ROW_MCS_LIMIT) WRITE_PHY_CFG_MCS(pAd, p, RateRowMcs(row));
    if (READ_PHY_CFG_MCS(pAd, p) > STBC_MCS_MAX) WRITE_PHY_CFG_STBC(pAd, p, 0);
    // Only the mode goes to the adapter-wide setting; the other fields of a direct-link peer stay
    // in its own entry.
    WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy, (debug & COEX_TEST_FORCE_GREENFIELD) ? PHYCFG_MODE_HTGF : rowMode);
    // The test flag overrides the row and the peer's maximum, but ShortGiCheck below can still
    // clear the bit at 20 or 40 MHz.
    const bool sgi = (RateRowShortGi(row) && READ_PHY_CFG_SHORT_GI(pAd, m) == 1) || (debug & COEX_TEST_FORCE_SHORT_GI);
    WRITE_PHY_CFG_SHORT_GI(pAd, p, sgi ? 1 : 0);
    ShortGiCheck(pAd, entry, p, peerBw);
    if (rowMode <= PHYCFG_MODE_VHT) WRITE_PHY_CFG_MODE(pAd, p, rowMode);
    if (RateRowNss(row) <= ROW_NSS_APPLIED_MAX) WRITE_PHY_CFG_NSS(pAd, p, RateRowNss(row));
    if (vhtRow) WRITE_PHY_CFG_BW(pAd, p, RateRowBw(row));
}

// An index past the table yields 0, the lowest possible rate, instead of reading beyond its end.
USHORT HtRateAt(ULONG index) { return index < HT_RATE_TABLE_SIZE ? HtRateTable.Entry[index] : 0; }

}  // namespace

void MlmeSetTxRate(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* row, const UCHAR* table) {
    const bool vhtRow = NewChipVhtRow(pAd, table);
    // The subtraction is valid only for an entry inside the MAC table, which callers must ensure.
    const ULONG wcid = static_cast<ULONG>(entry - pAd->Ap.MacTab.Content);
    // Ad hoc is tested first, so even WCID 1 takes the ad hoc path there. Outside station mode
    // every WCID takes the access-point path.
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON)
        AdhocPath(pAd, entry, row, vhtRow);
    else if (wcid <= STATION_AP_WCID || pAd->Ap.OpMode.Read() != OP_MODE_STA)
        AccessPointPath(pAd, entry, row, vhtRow);
    else
        DirectLinkPath(pAd, entry, row, vhtRow);

    // Runs after the path because it depends on the mode just written to the entry.
    if (pAd->Ap.OpMode.Read() == OP_MODE_STA && CHIP_ID_OF(pAd) == CHIP_ID_D6BC)
        QXUSBWriteRFReg(pAd, RF_REG_D6BC_CCK_TUNE,
                        READ_PHY_CFG_MODE(pAd, &entry->HTPhyMode) == PHYCFG_MODE_CCK ? RF_D6BC_CCK : RF_D6BC_OTHER);
}

// Compares rates rather than row numbers: the rate one MCS below the peer's present one against
// the configured bound. The two row arguments serve only the trace.
BOOLEAN MlmeIsAtLowerRateBound(QXMPAdapter* pAd, MacTableEntry* entry, UCHAR rowMode, UCHAR currentRow, UCHAR downRow) {
    const USHORT bound = pAd->Rate.Cfg.LowerMcsRateBound;
    if (bound == LOWER_MCS_RATE_BOUND_NONE) return FALSE;
    const PhyCfg* p = &entry->HTPhyMode;
    const ULONG bw = READ_PHY_CFG_BW(pAd, p), nss = READ_PHY_CFG_NSS(pAd, p), mcs = READ_PHY_CFG_MCS(pAd, p);
    // Taken from the peer's maximum setting, not the present one, so the lower rate is worked out
    // with the short guard interval whenever the peer supports it.
    const ULONG sgi = READ_PHY_CFG_SHORT_GI(pAd, &entry->MaxHTPhyMode);
    const ULONG boundMcs = bound & LOWER_BOUND_MCS_MASK;
    const ULONG boundBw = (bound & LOWER_BOUND_BW_MASK) >> LOWER_BOUND_BW_SHIFT;
    const ULONG boundSgi = (bound & LOWER_BOUND_SGI) ? 1 : 0;
    ULONG lower = 0, boundRate = 0;
    if (rowMode == PHYCFG_MODE_VHT) {
        // The table index is lowered by one to get the next lower MCS; MCS 0 has none and is
        // compared as it stands.
        ULONG index = GetVhtRateTableIdx(pAd, bw, nss, sgi, mcs);
        if (mcs > 0 && index > 0) --index;
        lower = VhtRateTable.Entry[index];
        // The bound has no stream count of its own here, so the peer's present one is used for
        // both rates.
        boundRate = VhtRateTable.Entry[GetVhtRateTableIdx(pAd, boundBw, nss, boundSgi, boundMcs)];
    } else {
        const ULONG base = nss > 1 ? 64 : 16;
        // With stream field 0, bandwidth 1, short guard interval and MCS 5, the index is 16 + 16 +
        // 32 + 5 - 1 = 68. A bound of bandwidth 0, long guard interval and MCS 2 gives 16 + 2 =
        // 18.
        lower = HtRateAt(base + bw * 16 + sgi * 32 + mcs - (mcs > 0 ? 1 : 0));
        boundRate = HtRateAt(base + boundBw * 16 + boundSgi * 32 + boundMcs);
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "rows %u->%u: rate below %u, bound %u", currentRow, downRow, lower,
             boundRate);
    // Equality counts as being at the bound, so the answer is already TRUE when the next step
    // would land exactly on it.
    return lower <= boundRate ? TRUE : FALSE;
}
