/*
 * Assembles the access point's beacon in one shared buffer, TxWI area first and frame behind it,
 * and copies it word by word into the chip's beacon memory. Two values carry state between the
 * three entry points: TimIeOffset, where the fixed part ends and the rebuilt part begins, and
 * BeaconFrameLength, the length of the template last written whole. While TimIeOffset is zero both
 * update routines return early, so APMakeBssBeacon has to succeed first. The element helpers at
 * the end take no lock and write only to the writer or buffer their caller passes.
 */
#include "driver/ap/ap_beacon.h"

#include "driver/ap/ap_beacon_elements.h"
#include "driver/ap/ap_protection.h"
#include "driver/core/frame_build.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vendor_ie.h"
#include "driver/radio/mac_setters.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR BROADCAST_ADDR[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr ULONG FRAME_ROOM = BEACON_BUFFER_BYTES - BEACON_BUFFER_TXWI_AREA;
constexpr UCHAR CAP_INFO_OFFSET = HDR_LEN_3ADDR + 8 + 2;   // after the timestamp and the interval
constexpr ULONG WORD_BYTES = 4;
constexpr ULONG TIM_PATCH_BYTES = 12;                      // the TIM patch writes three words
constexpr ULONG TIM_BITMAP_BYTES = 8;
constexpr ULONG TIM_FIXED_BODY = 3;                        // DTIM count, period, bitmap control
constexpr UCHAR TIM_GROUP_BIT = 0x01;
constexpr UCHAR BEACON_PACKET_ID = 5;
constexpr UCHAR BEACON_UPDATE_WCID = 255;
constexpr UCHAR CSA_MODE_NO_TX = 1;
constexpr UCHAR RADAR_MODE_SWITCHING = 1;
constexpr UCHAR CH14_B_ONLY_RATES = 4;
constexpr UCHAR FIVE_GHZ_RATES[] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR VENDOR_HT_CAP_TYPE = 0x33;
constexpr UCHAR VENDOR_HT_OP_TYPE = 0x34;
constexpr UCHAR WMM_ACI_SHIFT = 5;
constexpr UCHAR WMM_ACM_SHIFT = 4;
constexpr UCHAR WMM_NIBBLE = 0x0F;

PUCHAR BeaconFrame(QXMPAdapter* pAd) { return pAd->Radio.Mac.BeaconBuffer + BEACON_BUFFER_TXWI_AREA; }

UCHAR CurrentChannel(QXMPAdapter* pAd) { return pAd->Sta.Cfg.Channel.Read(); }

// 57 gives 60, and 60 stays 60; the mask works because WORD_BYTES is a power of two.
ULONG RoundUpToWord(ULONG bytes) { return (bytes + WORD_BYTES - 1) & ~(WORD_BYTES - 1); }

// TxWI and frame, and the three words the TIM patch may write, within the chip's slot.
bool FitsSlot(QXMPAdapter* pAd, ULONG frameLength, ULONG timOffset) {
    // The larger of the frame's end and the patch's end counts. For a fixed part of 100 bytes,
    // timOffset is also 100, so 112 bytes must fit although only 100 are written now.
    const ULONG reach = frameLength > timOffset + TIM_PATCH_BYTES ? frameLength : timOffset + TIM_PATCH_BYTES;
    // The reach is rounded up because WriteBytes stores whole words and may touch up to three
    // bytes past the frame's end.
    return pAd->Chip.TxWISize + RoundUpToWord(reach) <= AsicBeaconSlotBytes(pAd);
}

// Holds beacon generation (MAC 0x1114 bit 20) off for its scope when it was on, so the chip
// never sends a half-written template; leaves it as it found it.
class BeaconGenerationPause {
public:
    explicit BeaconGenerationPause(QXMPAdapter* pAd) : pAd_(pAd) {
        QXUSBReadMACRegister(pAd_, MAC_REG_TBTT_SYNC_CFG, &value_);
        if (value_ & TBTT_BEACON_GEN_BIT) QXUSBWriteMACRegister(pAd_, MAC_REG_TBTT_SYNC_CFG, value_ & ~TBTT_BEACON_GEN_BIT);
    }
    ~BeaconGenerationPause() {
        // Puts back the whole value the constructor read, so no other bit of this register may be
        // changed while the guard lives.
        if (value_ & TBTT_BEACON_GEN_BIT) QXUSBWriteMACRegister(pAd_, MAC_REG_TBTT_SYNC_CFG, value_);
    }
    BeaconGenerationPause(const BeaconGenerationPause&) = delete;
    BeaconGenerationPause& operator=(const BeaconGenerationPause&) = delete;

private:
    QXMPAdapter* pAd_;
    ULONG value_ = 0;
};

// Copies in whole little-endian words: a count of 10 writes at offsets 0, 4 and 8 and reads twelve
// source bytes, so the source must be readable up to the next word boundary.
void WriteBytes(QXMPAdapter* pAd, ULONG address, const UCHAR* bytes, ULONG count) {
    for (ULONG i = 0; i < count; i += WORD_BYTES)
        QXUSBWriteMACRegister(pAd, static_cast<USHORT>(address + i), GetLe32(bytes + i));
}

// The TxWI of a frame of `length` bytes, then TxWI and frame into the slot. FALSE (nothing
// written) when they would not fit.
bool WriteTemplate(QXMPAdapter* pAd, ULONG length, ULONG timOffset, UCHAR wcid, PhyCfg phy) {
    // Checked ahead of the TxWI and the register writes, so a refusal leaves the chip's template
    // as it was; the frame in the buffer has already changed by then.
    if (!FitsSlot(pAd, length, timOffset)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "beacon of %u bytes does not fit its %u-byte slot: not written", length,
                 AsicBeaconSlotBytes(pAd));
        return false;
    }
    PUCHAR txwi = pAd->Radio.Mac.BeaconBuffer;
    NdisZeroMemory(txwi, BEACON_BUFFER_TXWI_AREA);
    QXMPWriteTxWI(pAd, txwi, 0, 1, 0, 0, 1, 0, wcid, length, BEACON_PACKET_ID, 0, 0, 0, phy, 0, 1, 0);
    const ULONG base = AsicOwnBeaconSlotAddress(pAd);
    // Taken only once the TxWI is complete, which keeps the pause to the register writes; the
    // destructor ends it on return, after both writes.
    const BeaconGenerationPause pause(pAd);
    WriteBytes(pAd, base, txwi, pAd->Chip.TxWISize);
    WriteBytes(pAd, base + pAd->Chip.TxWISize, BeaconFrame(pAd), length);
    return true;
}

// The TIM element for TimBitmap: id, length, DTIM count and period, bitmap control (offset,
// group bit), the partial virtual bitmap from the first non-zero byte pair to the last
// non-zero byte (one zero byte when nothing is held). Returns the element's length.
ULONG MakeTimElement(QXMPAdapter* pAd, PUCHAR out) {
    const ULONG word0 = pAd->Ap.Cfg.TimBitmap[0].Read();
    const ULONG word1 = pAd->Ap.Cfg.TimBitmap[1].Read();
    UCHAR bitmap[TIM_BITMAP_BYTES];
    // Low byte first, whatever the CPU's order: bit 10 of word 0 becomes bit 2 of byte 1, and bit
    // 0 of word 1 becomes bit 0 of byte 4.
    for (ULONG k = 0; k < WORD_BYTES; ++k) {
        bitmap[k] = static_cast<UCHAR>(word0 >> (8 * k));
        bitmap[WORD_BYTES + k] = static_cast<UCHAR>(word1 >> (8 * k));
    }
    // Bit 0 stands for held group traffic and travels in the bitmap control byte; left here, it
    // would make byte 0 count as non-zero and lengthen the bitmap.
    bitmap[0] &= ~TIM_GROUP_BIT;
    ULONG first = TIM_BITMAP_BYTES;
    ULONG last = 0;
    // The start is rounded down to an even byte because the element's offset field counts byte
    // pairs. With only bit 26 set, byte 3 is non-zero, so first is 2, last is 3, two bytes are
    // sent and the element takes 7 bytes.
    for (ULONG i = 0; i < TIM_BITMAP_BYTES; ++i) {
        if (bitmap[i] == 0) continue;
        if (first == TIM_BITMAP_BYTES) first = i & ~1u;
        last = i;
    }
    // Nothing held for a station still needs one bitmap byte, which gives the shortest element, 6
    // bytes.
    if (first == TIM_BITMAP_BYTES) first = last = 0;
    const ULONG count = last - first + 1;
    out[0] = EID_TIM;
    out[1] = static_cast<UCHAR>(TIM_FIXED_BODY + count);
    out[2] = AP_DTIM_COUNT;
    out[3] = AP_DTIM_PERIOD;
    // The offset field sits in bits 1-7 and counts pairs, so an even byte index is already in
    // place without a shift and leaves bit 0 free. The group bit comes from word0, since it was
    // cleared in bitmap.
    out[4] = static_cast<UCHAR>(first | (word0 & TIM_GROUP_BIT));
    NdisMoveMemory(out + 5, bitmap + first, count);
    return 2 + TIM_FIXED_BODY + count;
}



// Items from the header to the WMM parameter element.
ULONG BuildFixedPart(QXMPAdapter* pAd, bool* overflow) {
    PUCHAR frame = BeaconFrame(pAd);
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    MgtMacHeaderInit(pAd, frame, SUBTYPE_BEACON, 0, BROADCAST_ADDR, bssid);
    // The writer starts behind the header and counts from the frame's first byte, so the length
    // returned below is also the offset at which the TIM will start.
    ApElementWriter w(frame, HDR_LEN_3ADDR, FRAME_ROOM);

    const StaSettings& cfg = pAd->Sta.Cfg;
    // The first eight bytes, the timestamp, stay zero. The capability field at offset 10 lands at
    // CAP_INFO_OFFSET, where later updates overwrite it.
    UCHAR fixed[12] = {};
    PutLe16(fixed + 8, cfg.BeaconPeriod);
    PutLe16(fixed + 10, pAd->Ap.Protection.ApCapabilityInfo.Read());
    w.Put({{sizeof(fixed), fixed}});

    // A hidden network still carries the SSID element, with length 0. A stored length above
    // MAX_SSID_LEN is cut to that limit.
    const UCHAR ssidLength = pAd->Ap.Thread.BeaconFlag ? 0 : static_cast<UCHAR>(cfg.SsidLen > MAX_SSID_LEN ? MAX_SSID_LEN : cfg.SsidLen);
    w.Element(EID_SSID, cfg.Ssid, ssidLength);

    const UCHAR channel = CurrentChannel(pAd);
    const ApRateSets rates = ApAdvertisedRates(pAd);
    w.Element(EID_SUPPORTED_RATES, rates.Supported, rates.SupportedLength);
    w.Element(EID_DS_PARAMS, &channel, 1);
    if (rates.ExtendedLength != 0) w.Element(EID_EXT_SUPPORTED_RATES, rates.Extended, rates.ExtendedLength);

    ApPutSecurityElements(pAd, &w);

    // HT stations rely on QoS, so an HT mode announces the WMM parameters even when WmmCapable is
    // zero.
    if (pAd->Ext.WmmCapable || PhyModeIsHt(cfg.PhyMode)) {
        UCHAR body[WMM_PARAM_BODY_LEN];
        ApMakeWmmParameterBody(pAd->Ap.Cfg.BssEdcaParm, FALSE, body);
        w.Element(EID_VENDOR_SPECIFIC, body, sizeof(body));
    }
    *overflow = w.Overflow();
    return w.Length();
}



// Capability field, TIM and the elements after it, into the frame; returns the whole length.
ULONG BuildDynamicPart(QXMPAdapter* pAd, bool* overflow) {
    PUCHAR frame = BeaconFrame(pAd);
    ApSettings& ap = pAd->Ap.Cfg;
    // This field lies inside the fixed part, so it is overwritten in place; the other bytes ahead
    // of the TIM are reused as APMakeBssBeacon left them.
    PutLe16(frame + ap.CapInfoOffset, pAd->Ap.Protection.ApCapabilityInfo.Read());

    // Starting at TimIeOffset again on each call drops the previous dynamic part instead of
    // appending to it.
    ApElementWriter w(frame, ap.TimIeOffset, FRAME_ROOM);
    UCHAR tim[2 + TIM_FIXED_BODY + TIM_BITMAP_BYTES];
    // MakeTimElement fills tim while the argument list is evaluated, so its length is known and
    // its bytes are ready when Put copies them.
    w.Put({{MakeTimElement(pAd, tim), tim}});

    const UCHAR channel = CurrentChannel(pAd);
    const ULONG phyMode = pAd->Sta.Cfg.PhyMode;
    // Mode 1 asks stations to stop sending until the switch. The count is sent as it stands in the
    // settings; nothing here lowers it.
    if (ApChannelSwitchAnnounced(pAd)) {
        const UCHAR csa[3] = {CSA_MODE_NO_TX, channel, ap.ChannelSwitchCount};
        w.Element(EID_CHANNEL_SWITCH, csa, sizeof(csa));
    }
    const bool cckOnly = ApChannel14CckOnly(pAd);
    // ERP information belongs to every 2.4 GHz beacon, whatever other bands the mode allows.
    const UCHAR erp = pAd->Ap.Protection.ErpIeContent.Read();
    if (channel <= LAST_2G_CHANNEL && !cckOnly) w.Element(EID_ERP, &erp, 1);

    const UCHAR peer[PEER_CAPABILITY_BODY_LEN] = {PEER_CAPABILITY_OUI[0], PEER_CAPABILITY_OUI[1],
                                                  PEER_CAPABILITY_OUI[2], ApPeerCapabilityByte(pAd), 0, 0, 0};
    w.Element(EID_VENDOR_SPECIFIC, peer, sizeof(peer));

    if (PhyModeIsHt(phyMode) && !cckOnly) {
        const MlmeSettings& mlme = pAd->Mlme.Cfg;
        UCHAR htOperation[HT_OPERATION_IE_LEN];
        // Built once and used for both the standard element and its vendor copy below, so the two
        // agree within one beacon.
        ApHtOperationBody(pAd, htOperation);
        w.Element(EID_HT_CAPABILITIES, &mlme.OwnHtCapability, sizeof(HtCapabilityIe));
        w.Element(EID_HT_OPERATION, htOperation, HT_OPERATION_IE_LEN);
        if (channel > LAST_2G_CHANNEL && phyMode == PHYMODE_A_B_G_N_AC) {
            w.Element(EID_VHT_CAPABILITIES, &mlme.ApVhtCapability, sizeof(VhtCapabilityIe));
            w.Element(EID_VHT_OPERATION, &mlme.ApVhtOperation, sizeof(VhtOperationIe));
        }
        ApPutPreStandardHt(pAd, &w, htOperation);
    }
    *overflow = w.Overflow();
    return w.Length();
}

// Rebuilds the dynamic part and writes the whole template with the update's TxWI: WCID 255,
// CCK on 2.4 GHz, OFDM above. The template stays unknown to the TIM patch unless written.
void WriteWholeBeacon(QXMPAdapter* pAd) {
    ApSettings& ap = pAd->Ap.Cfg;
    bool overflow = false;
    const ULONG length = BuildDynamicPart(pAd, &overflow);
    // Cleared before either failure can return: the buffer has changed and may no longer match the
    // chip, and a zero length makes the next TIM update try the whole template again.
    ap.BeaconFrameLength = 0;
    if (overflow) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "beacon does not fit its %u-byte buffer: not written", FRAME_ROOM);
        return;
    }
    PhyCfg phy{};
    WRITE_PHY_CFG_MODE(pAd, &phy, CurrentChannel(pAd) > LAST_2G_CHANNEL ? PHYCFG_MODE_OFDM : PHYCFG_MODE_CCK);
    if (WriteTemplate(pAd, length, ap.TimIeOffset, BEACON_UPDATE_WCID, phy)) ap.BeaconFrameLength = length;
}

}  // namespace

void APMakeBssBeacon(QXMPAdapter* pAd) {
    const BeaconLockGuard lock(pAd);
    ApSettings& ap = pAd->Ap.Cfg;
    // Cleared first, so that a failure below leaves both update routines idle instead of working
    // on a half-built frame.
    ap.TimIeOffset = 0;
    ap.BeaconFrameLength = 0;
    bool overflow = false;
    const ULONG length = BuildFixedPart(pAd, &overflow);
    if (overflow) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "beacon's fixed part does not fit its %u-byte buffer", FRAME_ROOM);
        return;
    }
    // The frame ends where the TIM will begin, so length serves as both arguments and the slot
    // check keeps room for the patch.
    if (!WriteTemplate(pAd, length, length, 0, PhyCfg{})) return;
    // Done only after the template is in the slot, so a build that was refused does not reach this
    // register write.
    AsicWriteOwnBeaconSlotOffset(pAd);
    ap.TimIeOffset = length;
    ap.CapInfoOffset = CAP_INFO_OFFSET;
    // Equal to TimIeOffset, which tells APUpdateTimIE that no TIM follows yet and that it must
    // build the whole dynamic part.
    ap.BeaconFrameLength = length;
}

void APUpdateBeaconFrame(QXMPAdapter* pAd) {
    const BeaconLockGuard lock(pAd);
    if (pAd->Ap.Cfg.TimIeOffset == 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no beacon fixed part: nothing to update");
        return;
    }
    WriteWholeBeacon(pAd);
}

void APUpdateTimIE(QXMPAdapter* pAd) {
    const BeaconLockGuard lock(pAd);
    ApSettings& ap = pAd->Ap.Cfg;
    if (ap.TimIeOffset == 0) return;
    PUCHAR element = BeaconFrame(pAd) + ap.TimIeOffset;
    UCHAR tim[2 + TIM_FIXED_BODY + TIM_BITMAP_BYTES];
    // Built aside so the old element can still be compared. If bit 3 was set and bit 5 joins it,
    // the bitmap stays one byte and is patched; if bit 9 joins instead, it grows to two bytes and
    // everything after it moves.
    const ULONG length = MakeTimElement(pAd, tim);
    // A TIM of another length moves the elements after it: the whole template is rewritten.
    if (ap.BeaconFrameLength < ap.TimIeOffset + 2 || element[0] != EID_TIM || element[1] != tim[1]) {
        WriteWholeBeacon(pAd);
        return;
    }
    // The buffer is updated first because the patch below is read from it, not from tim: behind a
    // 6-byte TIM, the twelve bytes also carry six bytes of the next elements, which must keep
    // their values.
    NdisMoveMemory(element, tim, length);
    const BeaconGenerationPause pause(pAd);
    WriteBytes(pAd, AsicOwnBeaconSlotAddress(pAd) + pAd->Chip.TxWISize + ap.TimIeOffset, element, TIM_PATCH_BYTES);
}

// ---- Elements the probe response shares ----

bool ApChannel14CckOnly(QXMPAdapter* pAd) { return pAd->Sta.Cfg.Ch14BOnly != 0 && CurrentChannel(pAd) == LAST_2G_CHANNEL; }

void ApMakeWmmParameterBody(const EdcaParm& edca, BOOLEAN uapsd, UCHAR* body) {
    NdisMoveMemory(body, WMM_PARAM_PREFIX, sizeof(WMM_PARAM_PREFIX));
    // The low bits carry the parameter set count, whose change tells stations to read the
    // parameters again.
    body[WMM_QOS_INFO] = static_cast<UCHAR>((edca.ParameterSetCount & WMM_QOS_INFO_COUNT_MASK) | (uapsd ? WMM_QOS_INFO_UAPSD : 0));
    body[WMM_QOS_INFO + 1] = 0;
    for (UCHAR aci = 0; aci < EDCA_AC_COUNT; ++aci) {
        UCHAR* record = body + WMM_AC_RECORDS + 4 * aci;
        // The loop index is itself the access category number. Category 2 with admission control
        // on and AIFSN 2 gives 0x40, 0x10 and 0x02, together 0x52.
        record[0] = static_cast<UCHAR>(aci << WMM_ACI_SHIFT | (edca.Acm[aci] ? 1 : 0) << WMM_ACM_SHIFT |
                                       (edca.Aifsn[aci] & WMM_NIBBLE));
        // Both windows are exponents of two, four bits each: a Cwmax of 4 and a Cwmin of 3 give
        // 0x43.
        record[1] = static_cast<UCHAR>(edca.Cwmax[aci] << 4 | (edca.Cwmin[aci] & WMM_NIBBLE));
        PutLe16(record + 2, edca.Txop[aci]);
    }
}

void ApPutSecurityElements(QXMPAdapter* pAd, ApElementWriter* w) {
    const ApSettings& ap = pAd->Ap.Cfg;
    const ULONG mode = pAd->Security.Cfg.AuthMode;
    // Relies on the numeric order of the modes: those below AUTH_MODE_WPA announce no security
    // element.
    if (mode < AUTH_MODE_WPA) return;
    const bool mixed = mode == AUTH_MODE_WPA1_WPA2 || mode == AUTH_MODE_WPA1_PSK_WPA2_PSK;
    // The stored bodies carry no element id, so the id of slot 0 is chosen here from the mode.
    const UCHAR firstId = mode == AUTH_MODE_WPA2 || mode == AUTH_MODE_WPA2_PSK ? EID_RSN : EID_VENDOR_SPECIFIC;
    // An element of length 0 is malformed: a body not built yet is left out.
    if (ap.ApRsnIeLen[0] != 0) w->Element(firstId, ap.ApRsnIe[0], ap.ApRsnIeLen[0]);
    if (mixed && ap.ApRsnIeLen[1] != 0) w->Element(EID_RSN, ap.ApRsnIe[1], ap.ApRsnIeLen[1]);
}

UCHAR ApPeerCapabilityByte(QXMPAdapter* pAd) {
    UCHAR capability = 0;
    if (pAd->Data.PiggyBackConfigured) capability |= PEER_CAPABILITY_AGGREGATION;
    if (pAd->Sta.Cfg.VendorCapEnable) capability |= PEER_CAPABILITY_PIGGYBACK;
    if (pAd->Mlme.Cfg.RdgSwitch) capability |= PEER_CAPABILITY_RDG;
    if (pAd->Mlme.Cfg.Vht24G256Qam == 1 && IS_E1F6_CLASS_CHIP(pAd)) capability |= PEER_CAPABILITY_VHT_24G;
    return capability;
}

bool ApChannelSwitchAnnounced(QXMPAdapter* pAd) {
    // The modes are listed one by one; a mode added elsewhere announces no switch until it is
    // added here.
    switch (pAd->Sta.Cfg.PhyMode) {
    case PHYMODE_A:
    case PHYMODE_A_B_G:
    case PHYMODE_A_B_G_N:
    case PHYMODE_A_N:
    case PHYMODE_A_G_N:
    case PHYMODE_A_B_G_N_AC:
    case PHYMODE_A_N_AC:
        return pAd->Radio.Cfg.DfsEnable == 1 && pAd->Radio.RadarDetectMode.Read() == RADAR_MODE_SWITCHING;
    default:
        return false;
    }
}

// The result points into the constant table or the station settings and copies nothing, so it
// follows later changes to those settings. Without extended rates the pointer is null and the
// length 0, so callers test the length.
ApRateSets ApAdvertisedRates(QXMPAdapter* pAd) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    if (CurrentChannel(pAd) > LAST_2G_CHANNEL) return {FIVE_GHZ_RATES, sizeof(FIVE_GHZ_RATES), nullptr, 0};
    const UCHAR supported = cfg.SupRateLen > BSS_RATE_LEN ? BSS_RATE_LEN : cfg.SupRateLen;
    // Keeps the first entries of SupRate, which therefore has to list the CCK rates ahead of the
    // others.
    if (ApChannel14CckOnly(pAd))
        return {cfg.SupRate, supported > CH14_B_ONLY_RATES ? CH14_B_ONLY_RATES : supported, nullptr, 0};
    const UCHAR extended = cfg.ExtRateLen > BSS_RATE_LEN ? BSS_RATE_LEN : cfg.ExtRateLen;
    return {cfg.SupRate, supported, cfg.ExtRate, extended};
}

void ApPutPreStandardHt(QXMPAdapter* pAd, ApElementWriter* w, const UCHAR htOperation[HT_OPERATION_IE_LEN]) {
    // The 4 in the length covers the three OUI bytes and the type byte that precede the body.
    const UCHAR htCapHeader[6] = {EID_VENDOR_SPECIFIC, UCHAR(4 + sizeof(HtCapabilityIe)), PRE_STANDARD_HT_OUI[0],
                                  PRE_STANDARD_HT_OUI[1], PRE_STANDARD_HT_OUI[2], VENDOR_HT_CAP_TYPE};
    // Header and body go in one Put, so a full buffer drops both and cannot leave a header without
    // its body.
    w->Put({{sizeof(htCapHeader), htCapHeader}, {sizeof(HtCapabilityIe), &pAd->Mlme.Cfg.OwnHtCapability}});
    const UCHAR htOpHeader[6] = {EID_VENDOR_SPECIFIC, UCHAR(4 + HT_OPERATION_IE_LEN), PRE_STANDARD_HT_OUI[0],
                                 PRE_STANDARD_HT_OUI[1], PRE_STANDARD_HT_OUI[2], VENDOR_HT_OP_TYPE};
    w->Put({{sizeof(htOpHeader), htOpHeader}, {HT_OPERATION_IE_LEN, htOperation}});
}
