// WAPI (SMS4) done by the driver on chips without the cipher: the header with the key index
// and packet number before the body, then, once the body is copied, the MIC over a pseudo
// header and the body, and the encryption of body and MIC.
#include "driver/data/tx_security_parts.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wapi_pn.h"
#include "driver/security/wpi.h"

namespace {

constexpr ULONG UNICAST_PN_STEP = 2;
constexpr ULONG GROUP_PN_STEP = 1;

MacTableEntry& PeerOf(QXMPAdapter* pAd, const TxSecFrameInput& in) { return pAd->Ap.MacTab.Content[in.PeerWcid]; }

// The key pair of the frame: the peer's unicast pair (in an infrastructure network every frame
// goes to the access point under it: the path sets UseGroupKey only in ad hoc and as group
// owner), or the group pair of the network type.
const UCHAR* KeyPairOf(QXMPAdapter* pAd, const TxSecFrameInput& in) {
    const MacTableEntry& peer = PeerOf(pAd, in);
    if (!in.UseGroupKey) return peer.WapiPeer.Usk[WAPI_USK_SLOT_1];
    return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) ? peer.WapiPeer.AdhocMulticastKey
                                                                      : peer.WapiPeer.MulticastKey;
}

}  // namespace

bool TxSecSoftWapiApplies(const QXMPAdapter* pAd, const TxSecFrameInput& in) {
    if (TxSecHardwareWapiChip(pAd) || pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_SMS4_ENABLED || in.IsWai ||
        in.PeerWcid >= MAX_MAC_TABLE_ENTRIES)
        return false;
    return pAd->Ap.MacTab.Content[in.PeerWcid].PortSecured == WPA_802_1X_PORT_SECURED;
}

void TxSecWriteWapiHeader(QXMPAdapter* pAd, const TxSecFrameInput& in, PUCHAR cursor) {
    MacTableEntry& peer = PeerOf(pAd, in);
    UCHAR* pn = in.UseGroupKey ? peer.WapiPeer.KeyAnnounceId : peer.WapiPeer.UnicastTxPn;
    WpiIncreasePn(pn, in.UseGroupKey ? GROUP_PN_STEP : UNICAST_PN_STEP);
    cursor[WPI_KEY_INDEX_BYTE] = peer.WapiPeer.Uskid;
    cursor[WPI_KEY_INDEX_BYTE + 1] = 0;
    NdisMoveMemory(cursor + WPI_PN_OFFSET, pn, WAPI_PN_LEN);
}

TxSecResult TxSecProtectWapi(QXMPAdapter* pAd, const TxSecFrameInput& in, PUCHAR header, ULONG headerLength,
                             ULONG headerPad, ULONG payloadCopied, BOOLEAN firstFragment, BOOLEAN moreFragments,
                             ULONG* mpduLength, ULONG* cursorAdvance) {
    const ULONG encap = (firstFragment && in.SnapHeader != nullptr) ? TX_SNAP_ENCAP_LEN : 0;
    *mpduLength = headerLength + payloadCopied + encap;
    const USHORT fc = GetLe16(header + HDR_FRAME_CONTROL);
    PutLe16(header + HDR_FRAME_CONTROL,
            static_cast<USHORT>(moreFragments ? fc | FC_MORE_FRAGMENTS : fc & ~FC_MORE_FRAGMENTS));

    const ULONG dataLength = *mpduLength - headerLength;
    PUCHAR data = header + headerLength + headerPad;
    const UCHAR* wpiHeader = data - WPI_HEADER_LEN;
    UCHAR iv[WAPI_PN_LEN];
    WpiIvOfPn(wpiHeader + WPI_PN_OFFSET, iv);
    const UCHAR* keyPair = KeyPairOf(pAd, in);

    UCHAR micHeader[WPI_MIC_HEADER_QOS_LEN];
    const ULONG micHeaderLength =
        WpiBuildMicHeader(header, in.Tid, wpiHeader[WPI_KEY_INDEX_BYTE], dataLength, micHeader);
    UCHAR mic[WPI_MIC_LEN];
    if (!WpiComputeFrameMic(iv, micHeader, micHeaderLength, data, dataLength, keyPair + WAPI_USK_UCK, mic))
        return TxSecDrop(pAd, "WAPI MIC");

    NdisMoveMemory(data + dataLength, mic, WPI_MIC_LEN);
    *mpduLength += WPI_MIC_LEN;
    *cursorAdvance = WPI_MIC_LEN;
    if (!WpiOfbCrypt(iv, data, dataLength + WPI_MIC_LEN, keyPair + WAPI_USK_UEK, data))
        return TxSecDrop(pAd, "WAPI encryption");
    return TX_SEC_CONTINUE;
}
