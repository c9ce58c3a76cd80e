/*
 * Turns a frame's arguments, its PHY word and the adapter's transmit state into descriptor bits.
 * Two tables give the position of each TxWI field, so one writer body serves both layouts. The
 * TxWI writer first settles the PHY word, then writes the fields in passes; a later pass may read
 * back or replace what an earlier one wrote, so the order of the steps decides which setting wins.
 * On the E1F6 class it compares the frame's rate with CurrentTxPhyCfg, which has to be stored
 * before the call, and may hand a rate word to the command thread. The TxInfo writer can also
 * touch the TxWI behind it.
 */
#include "driver/data/tx_descriptors.h"

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/traffic_monitor.h"

namespace {

constexpr TxDescField NONE = TXDESC_FIELD_NONE;

// Each entry is word, lowest bit and mask, in the order TxWILayout declares its members, so a
// member moved there must move in both tables. {0, 16, 0x7F} puts the MCS in bits 16-22 of word 0.
// NONE marks a field this layout does not have.
constexpr TxWILayout TXWI_OLDER = {
    {0, 0, 1},  {0, 1, 1},  {0, 2, 1},  {0, 3, 1},  {0, 4, 1},    {0, 5, 7},  {0, 8, 3},
    {0, 10, 3}, {0, 12, 1}, {0, 28, 1}, NONE,       {0, 16, 0x7F}, NONE,      {0, 23, 1},
    {0, 24, 1}, {0, 25, 3}, {0, 27, 1}, {0, 29, 1}, {0, 30, 3},
    {1, 0, 1},  {1, 1, 1},  {1, 2, 0x3F}, {1, 8, 0xFF}, {1, 16, 0xFFF}, {1, 28, 0xF}, NONE,
    NONE,       NONE,
};
// The packet id moves to word 4 here, which leaves the MPDU length 14 bits (up to 16383, against
// 4095 in the older layout). The MCS gives up its seventh bit, and bit 22 carries LDPC instead.
constexpr TxWILayout TXWI_NEWER = {
    {0, 0, 1},  {0, 1, 1},  {0, 2, 1},  {0, 3, 1},  {0, 4, 1},     {0, 5, 7},  {0, 8, 3},
    {0, 10, 3}, {0, 12, 3}, {0, 14, 1}, {0, 15, 1}, {0, 16, 0x3F}, {0, 22, 1}, {0, 23, 3},
    {0, 25, 1}, {0, 26, 1}, {0, 27, 1}, {0, 28, 1}, {0, 29, 7},
    {1, 0, 1},  {1, 1, 1},  {1, 2, 0x3F}, {1, 8, 0xFF}, {1, 16, 0x3FFF}, {4, 24, 0xFF}, {1, 30, 1},
    {4, 8, 0xFF}, TXWI_SEGMENT_INDEX,
};

constexpr UCHAR QUEUE_SELECT_EXPECTED = 2;
constexpr UCHAR WCID_NONE = 255;
constexpr UCHAR WCID_WITH_ENTRY_LIMIT = 32;
constexpr UCHAR WCID_RATE_WORD_LIMIT = 128;
constexpr UCHAR MMPS_DYNAMIC_ENTRY = 2;   // the entry's MIMO power-save byte: dynamic
constexpr UCHAR SMPS_DYNAMIC = 1;
constexpr UCHAR BA_WINDOW_UNCAPPED_LIMIT = 31;
// Window values count from zero, as TxStepLengths prepares them (session size less one): 7 stands
// for 8 frames, 31 for 32.
constexpr UCHAR BA_WINDOW_ENCRYPTED_CAP = 7;
constexpr ULONG SINGLE_STREAM_MCS_MAX = 7;
constexpr USHORT TX_CHAIN_FIXED_REVISION = 0x33;
constexpr UCHAR TX_CHAIN_CCK = 0x83;
constexpr UCHAR TX_CHAIN_OFDM = 0x93;
constexpr UCHAR TX_CHAIN_FIXED = 0x13;
// Both flags of a pair must be set for the adjustment to act; the writer compares the masked value
// with the whole pair.
constexpr ULONG MONITOR_DENSITY_OPTIONS = TRAFFIC_MONITOR_CFG_ENABLE | TRAFFIC_MONITOR_CFG_TXWI_B;
constexpr ULONG MONITOR_WINDOW_OPTIONS = TRAFFIC_MONITOR_CFG_ENABLE | TRAFFIC_MONITOR_CFG_TXWI_A;
constexpr UCHAR SOUNDING_NDP = 1;
constexpr UCHAR SOUNDING_EXPLICIT = 2;

// Bits of the per-WCID rate word beyond the compact PHY encoding.
constexpr ULONG RATE_WORD_STBC = 1u << 10;
// PhyCfgCompactRateWord leaves bits 11 and 12 clear, so this flag can be added without disturbing
// the mode in bits 13-15.
constexpr ULONG RATE_WORD_BEAMFORMED = 1u << 11;

// The beamforming configuration the sets change on the command thread.
bool ExplicitBeamformingOn(const QXMPAdapter* pAd) { return pAd->Radio.Cfg.TxBf.ETxBfEn.Read() > 0; }
UCHAR SoundingCtrl(const QXMPAdapter* pAd) { return pAd->Radio.TxBfSoundingCtrl.Read(); }

bool IsE1A4(const QXMPAdapter* pAd) { return AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_E1A4; }

// Chips that do WAPI in hardware and want WIV clear while it is on.
bool ClearsWivForWapi(const QXMPAdapter* pAd) {
    const USHORT id = AsicChipId(pAd->Chip.AsicVersionId);
    return IS_E1XX_CHIP(pAd) || id == CHIP_ID_D4B8 || id == CHIP_ID_D4BC || id == CHIP_ID_C8F1 || id == CHIP_ID_D6BC;
}

bool BeamformingChip(const QXMPAdapter* pAd) {
    return IS_E1F6_CLASS_CHIP(pAd) || AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_C8F1;
}

// The MCS value of word 0 without VHT stream bits, and its stream field (HT MCS / 8, VHT
// NSS, CCK and OFDM 0).
ULONG DescMcs(const UCHAR* txwi, const TxWILayout& f) {
    // Reads the descriptor back, so it is meaningful only after WritePhyFields. A VHT field of
    // 0x19 (NSS 1, MCS 9) gives 9.
    const ULONG mcs = TxDescGet(txwi, f.Mcs);
    return TxDescGet(txwi, f.PhyMode) == PHYCFG_MODE_VHT ? (mcs & 0xF) : mcs;
}

// The result counts streams from zero: HT MCS 8-15 and VHT NSS 1 both give 1, which
// WriteTxChainControl takes as its two-stream case.
ULONG DescStreams(const UCHAR* txwi, const TxWILayout& f) {
    const ULONG mode = TxDescGet(txwi, f.PhyMode), mcs = TxDescGet(txwi, f.Mcs);
    if (mode == PHYCFG_MODE_VHT) return mcs >> 4 & 3;
    if (mode == PHYCFG_MODE_CCK || mode == PHYCFG_MODE_OFDM) return 0;
    return mcs >> 3 & 7;
}

// The MCS field of word 0 for a word: newer layout 6 bits, VHT (NSS << 4) | MCS.
ULONG DescMcsOf(const QXMPAdapter* pAd, const PhyCfg* phy, TxDescLayout layout) {
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, phy);
    if (layout == TXDESC_LAYOUT_OLDER) return mcs;
    // The stream value takes bits 4-5 above a four-bit MCS: NSS 1 with MCS 9 becomes 0x19. DescMcs
    // and DescStreams undo this packing and must change with it.
    if (READ_PHY_CFG_MODE(pAd, phy) == PHYCFG_MODE_VHT) return ((READ_PHY_CFG_NSS(pAd, phy) << 4) | mcs) & 0x3F;
    return mcs & 0x3F;
}

bool LdpcApplies(const QXMPAdapter* pAd, ULONG mode) {
    const TxDescriptorState& s = pAd->Data.TxDesc;
    return (mode == PHYCFG_MODE_HTMIX && s.HtLdpc) || (mode == PHYCFG_MODE_VHT && s.VhtLdpc);
}

// Later settings win: the fixed word first, then the test nibbles, then the forced bandwidth. The
// first two need the newer PHY word and a data frame; the forced bandwidth also reaches management
// frames and the older word.
void ApplyOverrides(QXMPAdapter* pAd, PhyCfg* phy, UCHAR dataFrame) {
    const TxDescriptorState& s = pAd->Data.TxDesc;
    if (PhyCfgNewerLayout(pAd) && dataFrame) {
        if (s.FixedTxPhyCfgOn.Read()) {
            const PhyCfg* fixed = &pAd->Rate.Cfg.FixedTxPhy;
            WRITE_PHY_CFG_STBC(pAd, phy, READ_PHY_CFG_STBC(pAd, fixed));
            WRITE_PHY_CFG_SHORT_GI(pAd, phy, READ_PHY_CFG_SHORT_GI(pAd, fixed));
            WRITE_PHY_CFG_MCS(pAd, phy, READ_PHY_CFG_MCS(pAd, fixed));
            WRITE_PHY_CFG_MODE(pAd, phy, READ_PHY_CFG_MODE(pAd, fixed));
            WRITE_PHY_CFG_BW(pAd, phy, READ_PHY_CFG_BW(pAd, fixed));
            WRITE_PHY_CFG_NSS(pAd, phy, READ_PHY_CFG_NSS(pAd, fixed));
        }
        // For example 0x41701 means STBC 1, short GI 0, MCS 7, NSS 1 and mode 4. The nibbles hold
        // no bandwidth, so the one already in the word stays. As 0 means off, a setting whose
        // nibbles are all 0 cannot be forced this way.
        if (const ULONG n = s.Test.PhyNibbles; n != 0) {
            WRITE_PHY_CFG_STBC(pAd, phy, n & 0xF);
            WRITE_PHY_CFG_SHORT_GI(pAd, phy, n >> 4 & 0xF);
            WRITE_PHY_CFG_MCS(pAd, phy, n >> 8 & 0xF);
            WRITE_PHY_CFG_NSS(pAd, phy, n >> 12 & 0xF);
            WRITE_PHY_CFG_MODE(pAd, phy, n >> 16 & 0xF);
        }
    }
    if (s.Test.ForcedBwOn && s.Test.ForcedBwSelector <= 2 && s.Test.ForcedBw <= PHY_BW_80)
        WRITE_PHY_CFG_BW(pAd, phy, s.Test.ForcedBw);
}

// Two caps in turn. With a window of 63 and a limit of 31 the first gives 31, which stands while
// the link is up. With the link down, or with any other limit, an encrypted link without station
// VHT is cut further to 7; a limit of 15 therefore ends at 7 there even when the link is up.
UCHAR CappedBaWindow(const QXMPAdapter* pAd, UCHAR baWindow) {
    const UCHAR limit = pAd->Data.TxDesc.BaWindowLimit;
    UCHAR w = baWindow < limit ? baWindow : limit;
    const bool linkUp = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) || pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP;
    if (!(linkUp && limit == BA_WINDOW_UNCAPPED_LIMIT) && w > BA_WINDOW_ENCRYPTED_CAP &&
        pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_DISABLED && pAd->Chip.Vht.StaVhtEnabled != 1)
        w = BA_WINDOW_ENCRYPTED_CAP;
    return w;
}

void WritePhyFields(const QXMPAdapter* pAd, PUCHAR txwi, const TxWILayout& f, TxDescLayout layout, const PhyCfg* phy) {
    TxDescSet(txwi, f.Mcs, DescMcsOf(pAd, phy, layout));
    TxDescSet(txwi, f.ShortGi, READ_PHY_CFG_SHORT_GI(pAd, phy));
    TxDescSet(txwi, f.Stbc, READ_PHY_CFG_STBC(pAd, phy));
    TxDescSet(txwi, f.PhyMode, READ_PHY_CFG_MODE(pAd, phy));
    TxDescSet(txwi, f.Bw, READ_PHY_CFG_BW(pAd, phy));
}

// The per-WCID rate word of an E1F6-class data frame; posted when the rate moved and rate
// adaptation asked for it.
void UpdateWcidRateWord(QXMPAdapter* pAd, PUCHAR txwi, const TxWILayout& f, const PhyCfg* phy, UCHAR wcid,
                        UCHAR sounding, UCHAR noBeamform) {
    TxDescriptorState& s = pAd->Data.TxDesc;
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) TxDescSet(txwi, f.InfraAckFlag, 1);
    ULONG word = PhyCfgCompactRateWord(pAd, phy, LdpcApplies(pAd, READ_PHY_CFG_MODE(pAd, phy)));
    // The same condition closes QXMPWriteTxWI, where it sets the Beamformed bit; keep the two
    // alike so that the rate word and the descriptor agree. STBC gives way to beamforming in the
    // word.
    if (ExplicitBeamformingOn(pAd) && (noBeamform || (sounding != SOUNDING_NDP && SoundingCtrl(pAd) != 1))) {
        word = (word | RATE_WORD_BEAMFORMED) & ~RATE_WORD_STBC;
        TxDescSet(txwi, f.BeamformedRateFlag, 1);
    }
    // Only MCS and NSS count as a moved rate. Returning here leaves WcidRateUpdatePending set, so
    // the request waits for a later frame whose rate does differ.
    const PhyCfg* current = &s.CurrentTxPhyCfg;
    if (READ_PHY_CFG_MCS(pAd, phy) == READ_PHY_CFG_MCS(pAd, current) &&
        READ_PHY_CFG_NSS(pAd, phy) == READ_PHY_CFG_NSS(pAd, current))
        return;
    bool post = false;
    // Testing and clearing the flag under one hold of the lock lets a single writer take each
    // request when several run at once. The command is queued after the release, which keeps this
    // lock a leaf.
    NdisAcquireSpinLock(&pAd->Locks.TxRateLock);
    if (s.WcidRateUpdatePending == 1) {
        s.WcidRateUpdatePending = 0;
        post = true;
    }
    NdisReleaseSpinLock(&pAd->Locks.TxRateLock);
    if (!post) return;
    const WcidWordRecord record = {1, wcid, word};
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_WRITE_WCID_WORD, &record, sizeof(record)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u rate word 0x%x not posted", wcid, word);
}

void WriteTxChainControl(QXMPAdapter* pAd, PUCHAR txwi, const TxWILayout& f, UCHAR dataFrame) {
    // Reads the mode and stream count back from the TxWI, so it has to follow WritePhyFields. It
    // must also follow the write of the caller's packet id, which a data frame replaces here.
    TxDescriptorState& s = pAd->Data.TxDesc;
    if (s.TxChainCtlFixed == 0) {
        if (dataFrame) {
            // Writers of different classes run at once: one id each.
            const UCHAR id = static_cast<UCHAR>(s.TxPacketIdCounter.Add(1) + 1);
            // The id is eight bits wide and wraps: after 255 comes 0.
            TxDescSet(txwi, f.PacketId, id);
            const ULONG mode = TxDescGet(txwi, f.PhyMode);
            if (mode == PHYCFG_MODE_CCK) TxDescSet(txwi, f.TxChainCtl, TX_CHAIN_CCK);
            else if (mode == PHYCFG_MODE_OFDM) TxDescSet(txwi, f.TxChainCtl, TX_CHAIN_OFDM);
        }
        // A two-stream frame gets 0 when the first average RSSI is the higher and 1 otherwise, a
        // tie included. CCK and OFDM count as stream value 0, so the chain values set above
        // survive.
        if (DescStreams(txwi, f) == 1) TxDescSet(txwi, f.TxChainCtl, pAd->Data.RxSignal.AvgRssi0.Read() > pAd->Data.RxSignal.AvgRssi1.Read() ? 0 : 1);
    } else if (AsicRevision(pAd->Chip.AsicVersionId) >= TX_CHAIN_FIXED_REVISION) {
        TxDescSet(txwi, f.TxChainCtl, TX_CHAIN_FIXED);
    }
}

}  // namespace

TxDescLayout TxInfoLayoutOf(const QXMPAdapter* pAd) { return TxInfoLayoutOfMacGen(pAd->Chip.HwVersion.MacGen); }

// E1A4 pairs the newer TxInfo with the older TxWI, so one layout must not be derived from the
// other.
TxDescLayout TxWILayoutOf(const QXMPAdapter* pAd) {
    return pAd->Chip.HwVersion.MacGen == 2 && !IsE1A4(pAd) ? TXDESC_LAYOUT_NEWER : TXDESC_LAYOUT_OLDER;
}

const TxWILayout& TxWIFields(TxDescLayout layout) { return layout == TXDESC_LAYOUT_NEWER ? TXWI_NEWER : TXWI_OLDER; }

// The length leaves out the TxInfo itself: TxStepWriteFragments passes the record length less
// TXINFO_SIZE.
void QXMPWriteTxInfo(QXMPAdapter* pAd, PUCHAR txInfo, USHORT length, UCHAR wiv, UCHAR queueSelect, UCHAR nextValid,
                     UCHAR burst) {
    const TxDescLayout layout = TxInfoLayoutOf(pAd);
    const TxInfoLayout& f = TxInfoFields(layout);
    TxDescSet(txInfo, f.Length, length);
    TxDescSet(txInfo, f.QueueSelect, queueSelect);
    if (queueSelect != QUEUE_SELECT_EXPECTED) QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "TxInfo queue select %u", queueSelect);
    TxDescSet(txInfo, f.NextValid, nextValid);
    TxDescSet(txInfo, f.Burst, burst);
    TxDescSet(txInfo, f.Wiv, wiv);
    // Has to come after the caller's WIV is written, since it overrides that value.
    if (ClearsWivForWapi(pAd) && pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED) TxDescSet(txInfo, f.Wiv, 0);
    if (IS_E1XX_CHIP(pAd)) {
        // This rewrites the whole word, so the port is set afterwards, where the set and clear
        // masks cannot alter it.
        PutLe32(txInfo, (GetLe32(txInfo) | TXINFO_E1XX_SET_BITS) & ~TXINFO_E1XX_CLEAR_BITS);
        TxDescSet(txInfo, f.Port, pAd->Data.TxDesc.Test.DebugPort);
    }
    TxDescSet(txInfo, f.SegmentEnd, 0);
    TxDescSet(txInfo, f.SegmentIndex, 0);
    // This write lands in the TxWI, so that memory must already belong to the record.
    // TxStepWriteFragments writes the TxWI first, and this changes just the segment index in it.
    if (layout == TXDESC_LAYOUT_NEWER) TxDescSet(txInfo + TXINFO_SIZE, TXWI_NEWER.SegmentIndex, 0);
}

ULONG PhyCfgCompactRateWord(const QXMPAdapter* pAd, const PhyCfg* phy, bool ldpc) {
    const ULONG mode = READ_PHY_CFG_MODE(pAd, phy);
    const ULONG nss = READ_PHY_CFG_NSS(pAd, phy), mcs = READ_PHY_CFG_MCS(pAd, phy);
    // VHT NSS 1 with MCS 9 gives 0x19, HT NSS 1 with MCS 7 gives 0x0F. Adding bandwidth 2 and
    // short GI to the VHT case makes 0x319 before the mode bits.
    const ULONG mcsBits = (mode == PHYCFG_MODE_VHT ? (nss << 4 | mcs) : (nss << 3 | mcs)) & 0x3F;
    return mcsBits | (ldpc ? 1u : 0u) << 6 | (READ_PHY_CFG_BW(pAd, phy) & 3) << 7 |
           (READ_PHY_CFG_SHORT_GI(pAd, phy) & 1) << 9 | (READ_PHY_CFG_STBC(pAd, phy) & 1) << 10 | (mode & 7) << 13;
}

void QXMPWriteTxWI(QXMPAdapter* pAd, PUCHAR txwi, UCHAR frag, UCHAR insertTimestamp, UCHAR ampdu, UCHAR ack,
                   UCHAR nseq, UCHAR baWindow, UCHAR wcid, ULONG mpduLength, UCHAR packetId, UCHAR smpsMode,
                   UCHAR txopMode, UCHAR cfAck, PhyCfg phy, UCHAR sounding, UCHAR noBeamform, UCHAR dataFrame) {
    TxDescriptorState& s = pAd->Data.TxDesc;
    const TxDescLayout layout = TxWILayoutOf(pAd);
    const TxWILayout& f = TxWIFields(layout);
    const bool e1f6 = IS_E1F6_CLASS_CHIP(pAd);
    const bool fixed = s.FixedTxPhyCfgOn.Read() != 0;
    // The peer's fields the descriptor copies, read under the MAC-table lock: a link down on
    // another thread may be clearing the entry while this frame (a DELBA, say) is built.
    const bool peer = wcid < WCID_WITH_ENTRY_LIMIT;
    // The values are copied out and the lock dropped before anything else is done, so it is never
    // held together with TxRateLock, which UpdateWcidRateWord takes later. The peer test also
    // guards the index: WCIDs of 32 and up do not read an entry of their own.
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    const bool dynamicMmps = peer && pAd->Ap.MacTab.Content[wcid].MmpsMode == MMPS_DYNAMIC_ENTRY;
    const UCHAR mpduDensity = peer ? pAd->Ap.MacTab.Content[wcid].MpduDensity : 0;
    const bool apSameVendor = (pAd->Ap.MacTab.Content[1].ClientFlags.Read() & CLIENT_FLAG_SAME_VENDOR) != 0;
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);

    ApplyOverrides(pAd, &phy, dataFrame);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_SHORT_PREAMBLE);

    TxDescSet(txwi, f.Frag, frag);
    TxDescSet(txwi, f.InsertTimestamp, insertTimestamp);
    TxDescSet(txwi, f.Ampdu, ampdu);
    if (peer) {
        TxDescSet(txwi, f.MimoPs, dynamicMmps ? 1 : 0);
        TxDescSet(txwi, f.MpduDensity, mpduDensity);
    }
    // The traffic monitor's adjustments: MPDU density from its bits 28-29, window from 30-31.
    const bool monitor = pAd->Chip.Asic.TrafficMonitorEnabled == 1;
    const ULONG monitorCfg = pAd->Radio.Cfg.TrafficMonitorConfig;
    // Replaces the peer's density with 1, 3, 5 or 7: bits 28-29 holding 2 give 5.
    if (monitor && peer && (monitorCfg & MONITOR_DENSITY_OPTIONS) == MONITOR_DENSITY_OPTIONS &&
        pAd->Radio.Traffic.TrafficTxWiAdjustB.Read() == 1)
        TxDescSet(txwi, f.MpduDensity, 2 * (monitorCfg >> 28 & 3) + 1);
    // Must run before the TXOP field is written below. A configured byte of 0 keeps the caller's
    // mode.
    if (IsE1A4(pAd) && !apSameVendor && s.E1A4PeerOuiFlag == 0 &&
        (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) && pAd->Data.Cfg.E1A4TxopByte != 0)
        txopMode = pAd->Data.Cfg.E1A4TxopByte;
    TxDescSet(txwi, f.Ack, ack);
    TxDescSet(txwi, f.TxopMode, txopMode);
    TxDescSet(txwi, f.Nseq, nseq);
    TxDescSet(txwi, f.BaWinSize, CappedBaWindow(pAd, baWindow));
    // Tests the window as already capped, so a frame with window 0 is left alone. Settings 0 to 3
    // become 1, 3, 5 and 7, and the result is not capped again.
    if (monitor && TxDescGet(txwi, f.BaWinSize) != 0 &&
        (monitorCfg & MONITOR_WINDOW_OPTIONS) == MONITOR_WINDOW_OPTIONS &&
        pAd->Radio.Traffic.TrafficTxWiAdjustA.Read() == 1) {
        const ULONG v = monitorCfg >> 30 & 3;
        TxDescSet(txwi, f.BaWinSize, v == 0 ? 1 : 2 * v + 1);
    }
    TxDescSet(txwi, f.Wcid, wcid);
    TxDescSet(txwi, f.MpduLength, mpduLength);
    TxDescSet(txwi, f.PacketId, packetId);

    // Without a fixed word, CCK and OFDM are held to 20 MHz and STBC is kept only for stream value
    // 0. A fixed word skips these corrections, though the MCS 32 rule and the later MCS check
    // still apply to it.
    if (!fixed) {
        const ULONG mode = READ_PHY_CFG_MODE(pAd, &phy);
        if (mode == PHYCFG_MODE_CCK || mode == PHYCFG_MODE_OFDM) WRITE_PHY_CFG_BW(pAd, &phy, PHY_BW_20);
        if (READ_PHY_CFG_NSS(pAd, &phy) != 0) WRITE_PHY_CFG_STBC(pAd, &phy, 0);
    }
    if (READ_PHY_CFG_MCS(pAd, &phy) == HT_MCS_32) WRITE_PHY_CFG_STBC(pAd, &phy, 0);
    WritePhyFields(pAd, txwi, f, layout, &phy);

    // Such a frame carries the fixed word rather than the peer's adapted rate, so it must not
    // drive the peer's rate word.
    const bool skipRateWord = PhyCfgNewerLayout(pAd) && fixed && dataFrame;
    if (e1f6 && !skipRateWord && dataFrame == 1 && wcid < WCID_RATE_WORD_LIMIT && ack == 1)
        UpdateWcidRateWord(pAd, txwi, f, &phy, wcid, sounding, noBeamform);

    // Can only add the bit: what the peer's entry set earlier stays, and a WCID without an entry
    // gets it here alone.
    if (smpsMode == SMPS_DYNAMIC && DescMcs(txwi, f) > SINGLE_STREAM_MCS_MAX) TxDescSet(txwi, f.MimoPs, 1);
    TxDescSet(txwi, f.CfAck, cfAck);
    if (DescMcs(txwi, f) > SINGLE_STREAM_MCS_MAX) TxDescSet(txwi, f.Stbc, 0);
    if (e1f6) WriteTxChainControl(pAd, txwi, f, dataFrame);

    // On the E1F6 class the sounding block further down runs for the same NDP frame and replaces
    // the Sounding and Beamformed values written here; the cleared aggregation and the WCID of 255
    // remain. On the other beamforming chip these values are final.
    if (BeamformingChip(pAd) && ExplicitBeamformingOn(pAd) && noBeamform == 0) {
        if (sounding == SOUNDING_NDP) {
            TxDescSet(txwi, f.Sounding, SOUNDING_EXPLICIT);
            TxDescSet(txwi, f.SoundingBw, READ_PHY_CFG_BW(pAd, &phy));
            TxDescSet(txwi, f.SoundingOption, 0);
            TxDescSet(txwi, f.NoSoundingFlag, 0);
            TxDescSet(txwi, f.Beamformed, 0);
            TxDescSet(txwi, f.Ampdu, 0);
            TxDescSet(txwi, f.Wcid, WCID_NONE);
            if (!fixed) {
                TxDescSet(txwi, f.Stbc, 0);
                TxDescSet(txwi, f.PhyMode, READ_PHY_CFG_MODE(pAd, &phy));
                TxDescSet(txwi, f.Mcs, DescMcsOf(pAd, &phy, layout));
            }
        } else if (READ_PHY_CFG_ETX_BF_PACKET(pAd, &phy) == 1) {
            TxDescSet(txwi, f.Beamformed, 1);
            TxDescSet(txwi, f.Stbc, 0);
        }
    }

    // Placed after the beamforming fields so that the test word overrides them; the E1F6 sounding
    // block below can still replace its STBC, mode and bandwidth.
    if (IS_E1XX_CHIP(pAd) && s.Test.TxWIPhyOn) {
        const ULONG w = s.Test.TxWIPhyWord;
        TxDescSet(txwi, f.PhyMode, w >> 29 & 7);
        TxDescSet(txwi, f.Stbc, w >> 26 & 1);
        TxDescSet(txwi, f.ShortGi, w >> 25 & 1);
        TxDescSet(txwi, f.Bw, w >> 23 & 3);
        // Replaces six MCS bits and keeps the seventh, which exists only in the older layout.
        TxDescSet(txwi, f.Mcs, (TxDescGet(txwi, f.Mcs) & ~0x3Fu) | (w >> 16 & 0x3F));
        TxDescSet(txwi, f.BaWinSize, s.Test.TxWIWindowWord & 0x3F);
    }

    // A sounding control of 1 turns ordinary frames into sounding ones too, not just those asked
    // for as NDP.
    if (e1f6 && noBeamform == 0 && (sounding == SOUNDING_NDP || SoundingCtrl(pAd) == 1)) {
        TxDescSet(txwi, f.Sounding, SOUNDING_NDP);
        TxDescSet(txwi, f.SoundingBw, READ_PHY_CFG_BW(pAd, &phy));
        TxDescSet(txwi, f.SoundingOption, SoundingCtrl(pAd) == 1 ? 1 : 0);
        TxDescSet(txwi, f.NoSoundingFlag, 0);
        TxDescSet(txwi, f.Beamformed, 1);
        if (!fixed) {
            // Mode, and for VHT the bandwidth, come from the adapter's own HT word here, while the
            // MCS written earlier stays.
            const PhyCfg* own = &pAd->Rate.Cfg.HtTxPhy;
            TxDescSet(txwi, f.Stbc, 0);
            if (READ_PHY_CFG_MODE(pAd, own) == PHYCFG_MODE_VHT) TxDescSet(txwi, f.Bw, READ_PHY_CFG_BW(pAd, own));
            TxDescSet(txwi, f.PhyMode, READ_PHY_CFG_MODE(pAd, own));
        }
        TxDescSet(txwi, f.Ampdu, 0);
    }
    // Uses the same word and the same rule as bit 6 of the per-WCID rate word, so both name the
    // same coding.
    if (e1f6 && dataFrame && LdpcApplies(pAd, READ_PHY_CFG_MODE(pAd, &phy))) TxDescSet(txwi, f.Ldpc, 1);
    if (noBeamform == 1) {
        TxDescSet(txwi, f.NoSoundingFlag, 0);
        TxDescSet(txwi, f.Beamformed, 0);
        TxDescSet(txwi, f.SoundingOption, 0);
    }
    // Must stay last: with noBeamform 1 the block above has just cleared Beamformed, and this sets
    // it again on the E1F6 class while explicit beamforming is on.
    if (e1f6 && ExplicitBeamformingOn(pAd) && (noBeamform || (sounding != SOUNDING_NDP && SoundingCtrl(pAd) != 1)))
        TxDescSet(txwi, f.Beamformed, 1);
}
