// WAPI (SMS4) done by the driver on chips without the cipher: the header with the key index
// and packet number before the body, then, once the body is copied, the MIC over a pseudo
// header and the body, and the encryption of body and MIC.
#include "driver/data/tx_security_parts.h"

#include "driver/ap/mac_table.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/pending/security.h"
#include "driver/security/wapi_pn.h"

namespace {

constexpr ULONG WAPI_KEY_LEN = 16;           // each half of a key pair
constexpr ULONG WAPI_BLOCK_LEN = 16;
constexpr ULONG WAPI_MIC_HEADER_LEN = 32;
constexpr UCHAR WAPI_FC0_MASK = 0x8F;        // subtype bits 4-6 cleared
constexpr UCHAR WAPI_FC1_MASK = 0xC7;        // retry, power management and more data cleared
constexpr ULONG UNICAST_PN_STEP = 2;
constexpr ULONG GROUP_PN_STEP = 1;

MacTableEntry& PeerOf(QXMPAdapter* pAd, const TxSecFrameInput& in) { return pAd->Ap.MacTab.Content[in.PeerWcid]; }

// The key pair of the frame: the peer's unicast pair, or the group pair of the network type.
const UCHAR* KeyPairOf(QXMPAdapter* pAd, const TxSecFrameInput& in) {
    const MacTableEntry& peer = PeerOf(pAd, in);
    if (!in.UseGroupKey) return peer.WapiPeer.Usk[WAPI_USK_SLOT_1] + WAPI_USK_UEK;
    return (ReadShared(pAd->Mlme.OpStatusFlags) & OP_STATUS_ADHOC_ON) ? peer.WapiPeer.AdhocMulticastKey
                                                                      : peer.WapiPeer.MulticastKey;
}

}  // namespace

ULONG TxSecWapiMicHeader(const TxSecFrameInput& in, const UCHAR* header, UCHAR keyIndex, ULONG dataLength,
                         UCHAR out[TX_WAPI_MIC_HEADER_MAX]) {
    NdisZeroMemory(out, TX_WAPI_MIC_HEADER_MAX);
    out[0] = header[HDR_FRAME_CONTROL] & WAPI_FC0_MASK;
    out[1] = header[HDR_FRAME_CONTROL + 1] & WAPI_FC1_MASK;
    NdisMoveMemory(out + 2, header + HDR_ADDR1, MAC_ADDR_LEN);
    NdisMoveMemory(out + 8, header + HDR_ADDR2, MAC_ADDR_LEN);
    out[14] = static_cast<UCHAR>(GetLe16(header + HDR_SEQ_CTRL) & SEQ_FRAGMENT_MASK);
    NdisMoveMemory(out + 16, header + HDR_ADDR3, MAC_ADDR_LEN);
    ULONG at = 22;
    if (in.QosFrame) {
        at += MAC_ADDR_LEN;                  // no fourth address: zeros
        out[at] = in.Tid;
        at += 2;
    }
    out[at] = keyIndex;
    PutBe16(out + at + 2, static_cast<USHORT>(dataLength));
    return in.QosFrame ? TX_WAPI_MIC_HEADER_MAX : WAPI_MIC_HEADER_LEN;
}

bool TxSecSoftWapiApplies(const QXMPAdapter* pAd, const TxSecFrameInput& in) {
    if (TxSecHardwareWapiChip(pAd) || pAd->Security.Cfg.EncryptionStatus != ENCRYPTION_SMS4_ENABLED || in.IsWai ||
        in.PeerWcid >= MAX_MAC_TABLE_ENTRIES)
        return false;
    return pAd->Ap.MacTab.Content[in.PeerWcid].PortSecured == WPA_802_1X_PORT_SECURED;
}

void TxSecWriteWapiHeader(QXMPAdapter* pAd, const TxSecFrameInput& in, PUCHAR cursor) {
    MacTableEntry& peer = PeerOf(pAd, in);
    UCHAR* pn = in.UseGroupKey ? peer.WapiPeer.KeyAnnounceId : peer.WapiPeer.UnicastTxPn;
    WpiIncreasePn(pn, in.UseGroupKey ? GROUP_PN_STEP : UNICAST_PN_STEP);
    cursor[0] = peer.WapiPeer.Uskid;
    cursor[1] = 0;
    NdisMoveMemory(cursor + 2, pn, WAPI_PN_LEN);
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
    const UCHAR* pn = data - WAPI_PN_LEN;
    UCHAR iv[WAPI_PN_LEN];
    for (ULONG i = 0; i < WAPI_PN_LEN; ++i) iv[i] = pn[WAPI_PN_LEN - 1 - i];
    const UCHAR* keyPair = KeyPairOf(pAd, in);

    // The MIC runs over the pseudo header laid just before the body and the body padded with
    // zeros to whole blocks; the bytes under the pseudo header are put back afterwards.
    UCHAR micHeader[TX_WAPI_MIC_HEADER_MAX];
    const ULONG micHeaderLength = TxSecWapiMicHeader(in, header, PeerOf(pAd, in).WapiPeer.Uskid, dataLength, micHeader);
    UCHAR saved[TX_WAPI_MIC_HEADER_MAX];
    PUCHAR micStart = data - micHeaderLength;
    NdisMoveMemory(saved, micStart, micHeaderLength);
    NdisMoveMemory(micStart, micHeader, micHeaderLength);
    const ULONG padded = (dataLength + WAPI_BLOCK_LEN - 1) & ~(WAPI_BLOCK_LEN - 1);
    NdisZeroMemory(data + dataLength, padded - dataLength);
    UCHAR mic[TX_WAPI_MIC_LEN];
    const BOOLEAN micDone =
        WpiComputeMic(iv, micStart, (micHeaderLength + padded) / WAPI_BLOCK_LEN, keyPair + WAPI_KEY_LEN, mic);
    NdisMoveMemory(micStart, saved, micHeaderLength);
    if (!micDone) return TxSecDrop(pAd, "WAPI MIC");

    NdisMoveMemory(data + dataLength, mic, TX_WAPI_MIC_LEN);
    *mpduLength += TX_WAPI_MIC_LEN;
    *cursorAdvance = TX_WAPI_MIC_LEN;
    if (!WpiOfbCrypt(iv, data, dataLength + TX_WAPI_MIC_LEN, keyPair, data)) return TxSecDrop(pAd, "WAPI encryption");
    return TX_SEC_CONTINUE;
}
