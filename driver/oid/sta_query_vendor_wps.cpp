// WPS queries of a configuration utility: status, profile, push-button event, PBC choice,
// channel, version, options, the registration peer and the SSID of a WPS connection.
#include "driver/oid/sta_query_vendor.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"
#include "driver/pending/wps.h"

NDIS_STATUS QueryWscStatus(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    // Read once, so the value reported and the value that decides on the reset below are the same.
    const ULONG status = pAd->Wps.Cfg.WscStatus;
    // The mode sits in the top four bits and the status below them: status 0x101 with a mode word
    // of 0x20000084 gives 0x20000101.
    answer->Value = status | (pAd->Wps.Ctl.ConfigModeWord & WSC_STATUS_MODE_MASK);
    // A session overlap is reported once.
    if (status == WSC_STATUS_PBC_OVERLAP) WscResetState(pAd);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWscProfile(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    // The length must match exactly; a larger buffer is refused as well.
    if (request->Length != WSC_PROFILE_LEN) return NDIS_STATUS_INVALID_LENGTH;
    answer->Data = pAd->Wps.Cfg.WscProfile;
    answer->Length = answer->BytesNeeded = WSC_PROFILE_LEN;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWscHwPbc(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    // Read and clear are one step, so a press recorded at that moment is not lost between them.
    // This comes before polling is enabled again; the other way round, a fresh press could be
    // wiped unreported.
    answer->Value = pAd->Wps.Cfg.WpsButtonPressed.Exchange(0);
    pAd->Cmd.Periodic.WpsButtonPollEnable.Write(1);  // the command thread looks at the button again
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWscPbcMode(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length != sizeof(ULONG)) {
        *request->BytesNeeded = sizeof(ULONG);
        return NDIS_STATUS_INVALID_LENGTH;
    }
    answer->Value = pAd->Wps.Cfg.WscPbcApSelectMode;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWscApChannel(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    // Exactly one 32-bit word is accepted, as for the PBC mode.
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    answer->Value = pAd->Wps.ApChoice.WscApChannel;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWscVersion(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = pAd->Wps.Cfg.WscVersion2Setting;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryWscOptions(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    answer->Value = pAd->Wps.Cfg.WscOptions;
    return NDIS_STATUS_SUCCESS;
}

// 16 bytes: u16 count (0 or 1), the address itself at byte 8.
NDIS_STATUS QueryWscPeerAddress(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    if (OidAnswerTakePool(answer, WSC_PEER_ADDRESS_REPORT_LEN, QX_TAG_VENDOR_ANSWER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    auto* p = static_cast<UCHAR*>(answer->Pool);
    const UCHAR* peer = pAd->Wps.Cfg.WscPeerAddress;
    // An all-zero address means no peer is known. Nothing is written then, so the count of 0 has
    // to come from the memory OidAnswerTakePool hands out.
    if (MacAddressIsZero(peer)) return NDIS_STATUS_SUCCESS;
    PutLe16(p, 1);
    NdisMoveMemory(p + WSC_PEER_ADDRESS_AT, peer, MAC_ADDR_LEN);
    return NDIS_STATUS_SUCCESS;
}

// The current SSID once a WPS run has its link, else u32 0.
NDIS_STATUS QueryWscSsid(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    // Any length from 1 to 36 passes here, although the full report takes 36 bytes.
    if (request->Length == 0 || request->Length > WSC_SSID_REPORT_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const bool linked = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
    // Returning before pool memory is taken leaves the answer's value untouched, which is the u32
    // 0. The comparison relies on the order of the WPS states: those from WSC_STATE_LINK_UP upward
    // count as linked.
    if (!linked || pAd->Wps.Cfg.WscState < WSC_STATE_LINK_UP) return NDIS_STATUS_SUCCESS;
    if (OidAnswerTakePool(answer, WSC_SSID_REPORT_LEN, QX_TAG_VENDOR_ANSWER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    auto* p = static_cast<UCHAR*>(answer->Pool);
    const StaBlock& sta = pAd->Sta;
    // The cap bounds both the reported length and the copy, so a larger stored length cannot run
    // past the block.
    const ULONG ssidLen = sta.CurrentSsidLen <= MAX_SSID_LEN ? sta.CurrentSsidLen : MAX_SSID_LEN;
    PutLe32(p, ssidLen);
    // A 5-byte SSID fills bytes 4 to 8; the block taken is 36 bytes whatever the SSID's length.
    NdisMoveMemory(p + sizeof(ULONG), sta.CurrentSsid, ssidLen);
    return NDIS_STATUS_SUCCESS;
}
