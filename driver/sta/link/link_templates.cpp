// The PS-Poll, Null and ad hoc beacon templates.
#include "driver/sta/link/link_templates.h"

#include "driver/core/frame_build.h"
#include "driver/data/mgmt_queue_select.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/security_ie.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/tx_info.h"
#include "driver/include/usb_transfer.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/legacy_rate_phy.h"
#include "driver/security/wapi_ie.h"
#include "driver/sta/link/adhoc_ht_elements.h"
#include "driver/sta/scan/probe_request_frame.h"
#include "driver/sta/scan/sync_adhoc_templates.h"
#include "driver/usb/bulk_out.h"

namespace {

// Both templates go to the access point's MAC-table entry.
constexpr UCHAR LINK_TEMPLATE_WCID = STATION_AP_WCID;
// WCIDs of the ad hoc beacon: no entry (E1A4 keeps 127 as its last receive WCID).
constexpr UCHAR IBSS_BEACON_WCID = 255;
constexpr UCHAR IBSS_BEACON_WCID_E1A4 = 127;
// Also the least room past SINGLE_FRAME_OFFSET that ClaimTemplateContext accepts, so the clearing
// in WriteTemplateTransfer stays inside the transfer buffer.
constexpr ULONG TEMPLATE_CLEARED_BYTES = 100;   // from the TxInfo on
constexpr USHORT PS_POLL_FRAME_CONTROL = FrameControlOf(FC_TYPE_CONTROL, SUBTYPE_PS_POLL) | FC_POWER_MANAGEMENT;
constexpr USHORT NULL_FRAME_CONTROL = FrameControlOf(FC_TYPE_DATA, SUBTYPE_NULL) | FC_TO_DS;
// Offsets within the PS-Poll frame, which carries the AID where other frames carry the duration.
// The BSSID fills bytes 4 to 9, the transmitter bytes 10 to 15.
constexpr ULONG PS_POLL_AID = 2;
constexpr ULONG PS_POLL_BSSID = 4;
constexpr ULONG PS_POLL_TRANSMITTER = 10;

// ---- Ad hoc beacon rates, by the first row that applies ----
enum class BeaconBand : UCHAR { CCK_ONLY, FIVE_GHZ, MIXED_24 };

// The rate bytes are in the form the elements carry: units of 500 kb/s, with bit 7 marking a basic
// rate. 0x82 is 2 units, 1 Mb/s and basic; 0x0C is 12 units, 6 Mb/s and not basic. The lengths
// count the bytes in use, the rest of each array being zero.
struct BeaconRateRow {
    BeaconBand Band;
    UCHAR Sup[8];
    UCHAR SupLen;
    UCHAR Ext[8];
    UCHAR ExtLen;
    UCHAR MgmtRateIndex;        // LegacyRateIndex of management frames
    UCHAR GroupRateIndex;       // LegacyRateIndex of the group entry's PHY word
};

constexpr BeaconRateRow BEACON_RATE_ROWS[] = {
    // 1, 2, 5.5, 11 Mb/s, all basic.
    {BeaconBand::CCK_ONLY, {0x82, 0x84, 0x8B, 0x96}, 4, {}, 0, LEGACY_RATE_1M, LEGACY_RATE_1M},
    // 6, 12, 24 Mb/s basic; 9, 18, 36, 48, 54.
    {BeaconBand::FIVE_GHZ, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}, 8, {}, 0, LEGACY_RATE_6M, LEGACY_RATE_24M},
    // CCK basic, the OFDM rates extended and not basic.
    {BeaconBand::MIXED_24, {0x82, 0x84, 0x8B, 0x96}, 4, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}, 8,
     LEGACY_RATE_1M, LEGACY_RATE_1M},
};

// CCK_ONLY is tested first, so a channel 14 restricted to CCK gets it whatever AdhocMode says.
// AdhocMode 0 matters only up to LAST_2G_CHANNEL: on channel 36 that test fails and the result is
// FIVE_GHZ. MIXED_24 is what remains, a 2.4 GHz channel with a nonzero AdhocMode.
const BeaconRateRow& BeaconRatesFor(const QXMPAdapter* pAd, UCHAR channel) {
    BeaconBand band = BeaconBand::MIXED_24;
    if ((pAd->Sta.Cfg.AdhocMode == 0 && channel <= LAST_2G_CHANNEL) || Channel14CckOnly(pAd, channel))
        band = BeaconBand::CCK_ONLY;
    else if (channel > LAST_2G_CHANNEL)
        band = BeaconBand::FIVE_GHZ;
    // Finds the row by its Band field, so the order of the table does not matter, but a new
    // BeaconBand value needs a row of its own or it gets the CCK row below.
    for (const BeaconRateRow& row : BEACON_RATE_ROWS)
        if (row.Band == band) return row;
    return BEACON_RATE_ROWS[0];
}

// The largest beacon: header, fixed fields, SSID, 8 rates, DS, IBSS, ERP, 8 extended rates,
// the longest security element, HT capabilities and operation.
constexpr ULONG IBSS_BEACON_MAX_BYTES = HDR_LEN_3ADDR + BEACON_FIXED_BYTES + ELEMENT_HEADER_BYTES + MAX_SSID_LEN +
                                        ELEMENT_HEADER_BYTES + 8 + 3 + 4 + 3 + ELEMENT_HEADER_BYTES + 8 +
                                        sizeof(WPA_NONE_TKIP_IE) + ELEMENT_HEADER_BYTES + sizeof(HtCapabilityIe) +
                                        ELEMENT_HEADER_BYTES + HT_OPERATION_IE_LEN;
// IBSS_BEACON_MAX_BYTES counts the security element at the length of the TKIP one. If the RSN or
// the WAI-PSK template outgrew it, the buffer check below would pass on too small a sum.
static_assert(sizeof(WPA_NONE_TKIP_IE) >= sizeof(RSN_IE_TEMPLATE) && sizeof(WPA_NONE_TKIP_IE) >= sizeof(WapiIeTemplate));
static_assert(BEACON_BUFFER_TXWI_AREA + IBSS_BEACON_MAX_BYTES <= BEACON_BUFFER_BYTES);

bool Encrypted(ULONG status) {
    return status == ENCRYPTION_WEP_ENABLED || status == ENCRYPTION_TKIP_ENABLED || status == ENCRYPTION_AES_ENABLED ||
           status == ENCRYPTION_SMS4_ENABLED;
}

// The stored security element of the beacon (WAPI, WPA-None or RSN), or none.
FrameField BeaconSecurityElement(const QXMPAdapter* pAd) {
    // Authentication mode and cipher must both match for the WPA-None and RSN elements: WPA2-PSK
    // with TKIP, for example, falls through to the empty field. A WEP network gets no element
    // either and shows its encryption only by the privacy bit of the capability field.
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (sec.AuthMode == AUTH_MODE_WAI_PSK) return {sizeof(WapiIeTemplate), WapiIeTemplate};
    if (sec.AuthMode == AUTH_MODE_WAI_CERT) return {sizeof(WapiCertIeTemplate), WapiCertIeTemplate};
    if (sec.AuthMode == AUTH_MODE_WPA_NONE && sec.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED)
        return {sizeof(WPA_NONE_TKIP_IE), WPA_NONE_TKIP_IE};
    if (sec.AuthMode == AUTH_MODE_WPA_NONE && sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED)
        return {sizeof(WPA_NONE_AES_IE), WPA_NONE_AES_IE};
    if (sec.AuthMode == AUTH_MODE_WPA2_PSK && sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED)
        return {sizeof(RSN_IE_TEMPLATE), RSN_IE_TEMPLATE};
    return {0, nullptr};
}

// Takes the context for the builder, unless its last transfer is still out.
bool ClaimTemplateContext(TxContext* ctx, const char* what) {
    // The buffer is checked before the claim, so this failure leaves InUse untouched and there is
    // nothing to release.
    if (ctx->TransferBuffer == nullptr || ctx->TransferBufferSize < SINGLE_FRAME_OFFSET + TEMPLATE_CLEARED_BYTES) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "%s template: no context buffer", what);
        return false;
    }
    // Testing and setting InUse in one atomic step lets only one of two competing threads win.
    // After a true return the caller owns the context and must reach WriteTemplateTransfer, which
    // gives it back; a return in between would leave the context busy for good.
    if (ctx->InUse.CompareExchange(0, 1) != 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "%s template: context busy, transfer kept", what);
        return false;
    }
    return true;
}

// TxInfo, TxWI (acknowledged, to the access point's WCID, at MgmtPhyCfg), the frame and the
// zero tail, in a context the caller has claimed; frees the context again.
void WriteTemplateTransfer(QXMPAdapter* pAd, TxContext* ctx, const UCHAR* frame, ULONG frameBytes) {
    const ULONG txwiSize = pAd->Chip.TxWISize;
    PUCHAR txInfo = ctx->TransferBuffer + SINGLE_FRAME_OFFSET;
    PUCHAR txwi = txInfo + TXINFO_SIZE;
    // Clearing comes before the writers: it gives the frame its zero tail and removes what a
    // previous template left behind. Moved further down it would wipe the TxInfo and TxWI just
    // written.
    NdisZeroMemory(txInfo, TEMPLATE_CLEARED_BYTES);
    // The length in the TxInfo counts the TxWI and the frame, but neither the TxInfo itself nor
    // the tail, which TransferLength below does include. A 16-byte PS-Poll behind a 20-byte TxWI
    // gives 36 here.
    QXMPWriteTxInfo(pAd, txInfo, static_cast<USHORT>(txwiSize + frameBytes), 1, MgmtQueueSelectOf(pAd), 0, 0);
    QXMPWriteTxWI(pAd, txwi, 0, 0, 0, 1, 0, 0, LINK_TEMPLATE_WCID, frameBytes, 0, 0, 0, 0, pAd->Rate.MgmtPhyCfg, 0, 1,
                  0);
    NdisMoveMemory(txwi + txwiSize, frame, frameBytes);
    ctx->TransferLength = TXINFO_SIZE + txwiSize + frameBytes + TRANSFER_END_BYTES;
    // Must stay the last step: from here on another thread can claim the context, and the buffer
    // and TransferLength have to be complete by then.
    ctx->InUse.Write(0);
}

// Rate sets of the link, the management PHY setting and the group entry's PHY word.
void ApplyBeaconRates(QXMPAdapter* pAd, const BeaconRateRow& row) {
    LinkParams& link = pAd->Sta.CurrentLinkParams;
    // Both lists are cleared in full first, because a shorter row would otherwise leave old rates
    // behind its end: going from the 5 GHz row to the CCK row overwrites only 4 of 8 bytes.
    NdisZeroMemory(link.SupRate, sizeof(link.SupRate));
    NdisZeroMemory(link.ExtRate, sizeof(link.ExtRate));
    NdisMoveMemory(link.SupRate, row.Sup, row.SupLen);
    NdisMoveMemory(link.ExtRate, row.Ext, row.ExtLen);
    link.SupRateLen = row.SupLen;
    link.ExtRateLen = row.ExtLen;
    RateBlock& rate = pAd->Rate;
    rate.MgmtRateIndex = row.MgmtRateIndex;
    // Management frames and the group entry are set apart because their rates can differ: the 5
    // GHz row sends management frames at 6 Mb/s but gives the group entry 24 Mb/s, its highest
    // basic rate.
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.MgmtPhyCfg, LegacyRatePhyWord(pAd, row.MgmtRateIndex));
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Ap.MacTab.Content[0].HTPhyMode, LegacyRatePhyWord(pAd, row.GroupRateIndex));
}

}  // namespace

// Needs the link's Aid and the BSSID in place. The frame in the adapter is written before the
// claim and so is renewed even when the context is busy; MakeNullFrame claims first and then
// leaves its frame alone too.
void MakePsPollFrame(QXMPAdapter* pAd) {
    PUCHAR frame = pAd->Sta.Templates.PsPollFrame;
    NdisZeroMemory(frame, PS_POLL_FRAME_BYTES);
    PutLe16(frame + HDR_FRAME_CONTROL, PS_POLL_FRAME_CONTROL);
    // The two top bits are part of the field on the air: AID 5 becomes 0xC005, stored as the bytes
    // 05 C0.
    PutLe16(frame + PS_POLL_AID, static_cast<USHORT>(pAd->Sta.CurrentLinkParams.Aid | PS_POLL_AID_BITS));
    pAd->Sta.Bssid.CopyTo(frame + PS_POLL_BSSID);
    NdisMoveMemory(frame + PS_POLL_TRANSMITTER, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    if (ClaimTemplateContext(&pAd->Usb.PsPollTx, "PS-Poll"))
        WriteTemplateTransfer(pAd, &pAd->Usb.PsPollTx, frame, PS_POLL_FRAME_BYTES);
}

void MakeNullFrame(QXMPAdapter* pAd) {
    // The Null senders write the same frame under the same claim.
    if (!ClaimTemplateContext(&pAd->Usb.NullTx, "Null")) return;
    PUCHAR frame = pAd->Data.NullFrameHeader;
    NdisZeroMemory(frame, NULL_FRAME_HEADER_BYTES);
    // To DS fixes the meaning of the addresses: receiver, transmitter, then destination. The frame
    // ends at the access point itself, so the BSSID stands in both the first and the third.
    PutLe16(frame + HDR_FRAME_CONTROL, NULL_FRAME_CONTROL);
    pAd->Sta.Bssid.CopyTo(frame + HDR_ADDR1);
    NdisMoveMemory(frame + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    pAd->Sta.Bssid.CopyTo(frame + HDR_ADDR3);
    WriteTemplateTransfer(pAd, &pAd->Usb.NullTx, frame, NULL_FRAME_HEADER_BYTES);
}

ULONG MakeIbssBeacon(QXMPAdapter* pAd) {
    const BeaconLockGuard beaconLock(pAd);
    const StaSettings& sta = pAd->Sta.Cfg;
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    const UCHAR channel = sta.Channel.Read();
    const BeaconRateRow& rates = BeaconRatesFor(pAd, channel);
    // Has to come before the TxWI is written below, which on 5 GHz takes the MgmtPhyCfg set here.
    // It also means that each rebuild of the beacon resets the link's rate lists.
    ApplyBeaconRates(pAd, rates);

    UCHAR header[HDR_LEN_3ADDR];
    MgtMacHeaderInit(pAd, header, SUBTYPE_BEACON, 0, BROADCAST_ADDR, pAd->Sta.Bssid.Snapshot().data());
    const UCHAR timestamp[8] = {};   // the chip inserts it
    const USHORT interval = sta.BeaconPeriod;
    const USHORT capability = CAP_INFO_IBSS | (Encrypted(pAd->Security.Cfg.EncryptionStatus.Read()) ? CAP_INFO_PRIVACY : 0) |
                              (pAd->Data.Cfg.TxPreamble == PREAMBLE_SHORT ? CAP_INFO_SHORT_PREAMBLE : 0);
    // Both fixed fields go out low byte first, whatever the byte order of the processor: an
    // interval of 100 becomes 64 00 in hexadecimal.
    const UCHAR fixed[] = {UCHAR(interval), UCHAR(interval >> 8), UCHAR(capability), UCHAR(capability >> 8)};
    // The cap keeps the beacon within IBSS_BEACON_MAX_BYTES, which allows for MAX_SSID_LEN bytes
    // of SSID and no more. The same value serves as element length and copy length, so the two
    // cannot disagree.
    const UCHAR ssidLen = pAd->Sta.CurrentSsidLen <= MAX_SSID_LEN ? pAd->Sta.CurrentSsidLen : UCHAR(MAX_SSID_LEN);
    const UCHAR ssidHdr[] = {EID_SSID, ssidLen};
    const UCHAR supHdr[] = {EID_SUPPORTED_RATES, rates.SupLen};
    const UCHAR ds[] = {EID_DS_PARAMS, 1, channel};
    const USHORT atim = pAd->Sta.CurrentLinkParams.AtimWin;
    const UCHAR ibss[] = {EID_IBSS_PARAMS, 2, UCHAR(atim), UCHAR(atim >> 8)};
    // Only the mixed 2.4 GHz row has extended rates, so this one flag also decides on the ERP
    // element. CCK-only and 5 GHz beacons carry neither.
    const bool ext = rates.ExtLen != 0;
    const UCHAR erp[] = {EID_ERP, 1, 0};
    const UCHAR extHdr[] = {EID_EXT_SUPPORTED_RATES, rates.ExtLen};
    const FrameField security = BeaconSecurityElement(pAd);

    // Channel 14 under the CCK restriction rules HT out even with AdhocNMode 1 and an HT PHY mode,
    // in keeping with the CCK-only rate row chosen for it.
    const bool withHt = !Channel14CckOnly(pAd, channel) && sta.AdhocNMode == 1 && PhyModeIsHt(sta.PhyMode);
    const HtCapabilityIe htCap = withHt ? AdhocHtCapability(mlme) : HtCapabilityIe{};
    const UCHAR htCapHdr[] = {EID_HT_CAPABILITIES, UCHAR(sizeof(HtCapabilityIe))};
    const UCHAR htOpHdr[] = {EID_HT_OPERATION, UCHAR(HT_OPERATION_IE_LEN)};

    PUCHAR buffer = pAd->Radio.Mac.BeaconBuffer;
    ULONG length = 0;
    // The frame is laid down behind the space kept for the TxWI, which is filled afterwards
    // because it needs the finished length. An optional element has its header and its body
    // switched to length 0 together; a header left on alone would make a receiver misread the
    // elements after it.
    MakeOutgoingFrame(buffer + BEACON_BUFFER_TXWI_AREA, &length,
                      {{sizeof(header), header},
                       {sizeof(timestamp), timestamp},
                       {sizeof(fixed), fixed},
                       {sizeof(ssidHdr), ssidHdr},
                       {ssidLen, pAd->Sta.CurrentSsid},
                       {sizeof(supHdr), supHdr},
                       {rates.SupLen, rates.Sup},
                       {sizeof(ds), ds},
                       {sizeof(ibss), ibss},
                       {ext ? ULONG(sizeof(erp)) : 0, erp},
                       {ext ? ULONG(sizeof(extHdr)) : 0, extHdr},
                       {rates.ExtLen, rates.Ext},
                       security,
                       {withHt ? ULONG(sizeof(htCapHdr)) : 0, htCapHdr},
                       {withHt ? ULONG(sizeof(htCap)) : 0, &htCap},
                       {withHt ? ULONG(sizeof(htOpHdr)) : 0, htOpHdr},
                       {withHt ? HT_OPERATION_IE_LEN : 0, mlme.HtOperation}});

    // Timestamp inserted by the chip, no acknowledgement, no sequence number.
    const bool fiveGhz = channel > LAST_2G_CHANNEL;
    // The E1A4 value applies on 2.4 GHz channels only; on 5 GHz that chip group gets 255 like the
    // others.
    const UCHAR wcid = !fiveGhz && CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4 ? IBSS_BEACON_WCID_E1A4 : IBSS_BEACON_WCID;
    const PhyCfg phy = fiveGhz ? pAd->Rate.MgmtPhyCfg : PhyCfg{0};
    // Clears just the area in front of the frame, which is already in place behind it.
    NdisZeroMemory(buffer, BEACON_BUFFER_TXWI_AREA);
    QXMPWriteTxWI(pAd, buffer, 0, 1, 0, 0, 1, 0, wcid, length, 0, 0, 0, 0, phy, 0, 1, 0);
    return length;
}
