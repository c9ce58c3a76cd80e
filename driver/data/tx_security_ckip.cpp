// CKIP on the transmit side: the per-frame IV counter of key permutation, the encapsulation
// (header, MIC, sequence, EtherType) that replaces LLC/SNAP when the CKIP MIC is in use, and
// the MPDU length of a first fragment under CKIP.
#include "driver/data/tx_security_parts.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/shared_field.h"
#include "driver/security/ckip.h"

namespace {

constexpr ULONG CKIP_IV_COUNTER_LEN = 3;     // big-endian, before the key-id byte
constexpr ULONG CKIP_KEY_ID_SHIFT = 6;
constexpr ULONG CKIP_PERMUTATION_EXTRA = 8;  // counted after the payload under key permutation
constexpr ULONG ETHERTYPE_LEN = 2;
static_assert(CKIP_SNAP_HEADER_LEN + CKIP_MIC_LEN + CKIP_SEQUENCE_LEN + ETHERTYPE_LEN == TX_CKIP_ENCAP_LEN);

bool CkipNegotiated(const QXMPAdapter* pAd, UCHAR flag) {
    return (pAd->Ext.CkipFlags & flag) != 0 && pAd->Ext.CkipActive == 1;
}

bool ClientExtensionsOn(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0; }

}  // namespace

void TxSecAdvanceCkipIv(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (ClientExtensionsOn(pAd) && in.IsEapol && !in.IsEapolGroupKey) return;
    if (st->CipherAlg == CIPHER_WEP64 || st->CipherAlg == CIPHER_WEP128) return;
    // Every CKIP key size: a 13-byte key is CKIP104 from the key installer but CKIP128 from the
    // key commands, and each per-packet key needs its own IV.
    const bool ckipCipher =
        st->CipherAlg == CIPHER_CKIP64 || st->CipherAlg == CIPHER_CKIP104 || st->CipherAlg == CIPHER_CKIP128;
    const bool wepWithoutKey = st->CipherAlg == CIPHER_NONE && sec.EncryptionStatus.Read() == ENCRYPTION_WEP_ENABLED &&
                               ClientExtensionsOn(pAd) && sec.PortSecured.Read() == WPA_802_1X_PORT_SECURED;
    if (!(ckipCipher || wepWithoutKey) || !CkipNegotiated(pAd, CKIP_FLAG_KEY_PERMUTATION)) return;

    UCHAR* iv = pAd->Security.CkipIv;
    for (ULONG i = CKIP_IV_COUNTER_LEN; i-- > 0;)
        if (++iv[i] != 0) break;
    iv[CKIP_IV_COUNTER_LEN] = static_cast<UCHAR>(st->KeyIndex << CKIP_KEY_ID_SHIFT);
    st->IvSupplied = 1;
}

BOOLEAN TxSecCkipEncapsulates(const QXMPAdapter* pAd, const TxSecFrameInput& in) {
    return in.SnapHeader != nullptr && !in.IsEapol && CkipNegotiated(pAd, CKIP_FLAG_MIC);
}

TxSecResult TxSecWriteCkipEncapsulation(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState*,
                                        PUCHAR cursor) {
    SecurityBlock& security = pAd->Security;
    if (security.Cfg.DefaultKeyIndex >= SHARE_KEY_NUM) return TxSecDrop(pAd, "CKIP key");
    UCHAR sequence[CKIP_SEQUENCE_LEN];
    PutBe32(sequence, security.CkipSequence);
    security.CkipSequence += 2;

    NdisMoveMemory(cursor, CkipSnapHeader, CKIP_SNAP_HEADER_LEN);
    PUCHAR mic = cursor + CKIP_SNAP_HEADER_LEN;
    NdisMoveMemory(mic + CKIP_MIC_LEN, sequence, CKIP_SEQUENCE_LEN);
    NdisMoveMemory(mic + CKIP_MIC_LEN + CKIP_SEQUENCE_LEN, in.EthHeader + ETH_TYPE_OFFSET, ETHERTYPE_LEN);
    // Without its MIC the peer would refuse the frame: do not send it.
    if (!QXMPCkipCalCMIC(pAd, mic, in.EthHeader, pAd->Chip.Cfg.CurrentAddress, in.Packet,
                         &security.Cfg.SharedKey[security.Cfg.DefaultKeyIndex], CkipSnapHeader, sequence))
        return TxSecDrop(pAd, "CKIP MIC");
    return TX_SEC_CONTINUE;
}

void TxSecCkipFirstFragmentLength(QXMPAdapter* pAd, const TxSecFrameInput& in, const TxSecFrameState& st,
                                  PUCHAR header, ULONG headerLength, ULONG headerPad, ULONG payloadCopied,
                                  ULONG* mpduLength, ULONG* cursorAdvance) {
    const bool permutation = CkipNegotiated(pAd, CKIP_FLAG_KEY_PERMUTATION);
    const bool ckipMic = CkipNegotiated(pAd, CKIP_FLAG_MIC);
    const ULONG base = headerLength + payloadCopied;
    ULONG extra = 0;
    if (permutation && !in.IsEapol && st.CipherAlg == CIPHER_NONE) {
        *mpduLength = base + (ckipMic ? TX_CKIP_ENCAP_LEN : TX_SNAP_ENCAP_LEN);
        extra = CKIP_PERMUTATION_EXTRA;
    } else if (permutation && ClientExtensionsOn(pAd) && in.IsEapol && in.IsEapolGroupKey &&
               pAd->Security.Cfg.PortSecured.Read() == WPA_802_1X_PORT_SECURED) {
        // Counted from the header actually written, so a longer header loses no payload bytes.
        *mpduLength = base + TX_SNAP_ENCAP_LEN;
        extra = CKIP_PERMUTATION_EXTRA;
    } else if (ckipMic && !in.IsEapol) {
        *mpduLength = base + TX_CKIP_ENCAP_LEN;
    } else {
        *mpduLength = base + TX_SNAP_ENCAP_LEN;
    }
    if (extra == 0) return;
    // Bytes counted in the frame but not written by the copy: zeros, never stale ring bytes.
    NdisZeroMemory(header + headerPad + *mpduLength, extra);
    *mpduLength += extra;
    *cursorAdvance = extra;
}
