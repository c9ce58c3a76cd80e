#include "driver/data/tx_security.h"

#include "driver/data/tx_security_parts.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/ccmp.h"
#include "driver/security/pmf.h"
#include "driver/security/tkip.h"
#include "driver/security/tx_pn.h"

namespace {

// Chips that are not E1xx but run SMS4 and take the IV from the TxWI.
constexpr USHORT kHardwareWapiOlderChips[] = {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_C8F1, CHIP_ID_D6BC};

struct CipherOverhead {
    UCHAR CipherAlg;
    ULONG Bytes;
};
// IV plus trailer that the chip (or a software cipher) adds to a frame.
constexpr CipherOverhead kCipherOverhead[] = {
    {CIPHER_WEP64, 8}, {CIPHER_WEP128, 8}, {CIPHER_TKIP_NO_MIC, 12}, {CIPHER_TKIP, 20}, {CIPHER_AES, 16},
};

constexpr UCHAR TXWI_IV_EXT_IV = 0x20;       // Extended IV bit of the key-id byte
constexpr ULONG TXWI_IV_OFFSET = 8;          // TxWI word 2: IV
constexpr ULONG TXWI_EIV_OFFSET = 12;        // TxWI word 3: extended IV

ULONG OverheadOf(UCHAR cipherAlg) {
    for (const CipherOverhead& c : kCipherOverhead)
        if (c.CipherAlg == cipherAlg) return c.Bytes;
    return 0;
}

UCHAR KeyIndexFor(const SecuritySettings& sec, const TxSecFrameInput& in) {
    if (in.IsEapol) {
        const CipherKey& k0 = sec.SharedKey[0];
        const bool secured = sec.PortSecured.Read() == 1 || sec.PortSecured.Read() == 2;
        return (k0.CipherAlg != CIPHER_NONE && k0.KeyLen != 0 && secured) ? 0 : TX_KEY_INDEX_NONE;
    }
    switch (in.FrameCipherSetting) {
    case ENCRYPTION_WEP_ENABLED:
        return sec.DefaultKeyIndex;
    case ENCRYPTION_TKIP_ENABLED:
    case ENCRYPTION_AES_ENABLED:
        if (in.GroupReceiver) return sec.DefaultKeyIndex;
        return sec.SharedKey[0].KeyLen != 0 ? 0 : sec.DefaultKeyIndex;
    default:
        return TX_KEY_INDEX_NONE;
    }
}

bool PmfOrClientMfp(const QXMPAdapter* pAd) { return PmfInForce(pAd) || pAd->Ext.CcxMfpEnabled != 0; }

// Unicast frames that a software cipher (or a driver-made IV) protects while management
// frames are protected.
bool SoftCipherApplies(const QXMPAdapter* pAd, const TxSecFrameInput& in, const TxSecFrameState& st) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    // An unprotected frame (no key behind the index) gets no cipher and no IV.
    return PmfOrClientMfp(pAd) && st.KeyIndex != TX_KEY_INDEX_NONE && st.Protected && sec.PortSecured.Read() == 1 &&
           (sec.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED || sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED) &&
           !in.UseGroupKey;
}

// Key of the Michael MIC: the peer's own key for unicast to a known direct or ad hoc peer.
const CipherKey* MicKeyFor(QXMPAdapter* pAd, const TxSecFrameInput& in, const TxSecFrameState& st) {
    if (in.PeerWcid > 1 && in.PeerWcid < MAX_MAC_TABLE_ENTRIES && !in.GroupReceiver) {
        const MacTableEntry& peer = pAd->Ap.MacTab.Content[in.PeerWcid];
        if (peer.ValidAsClient) return &peer.PairwiseKey;
    }
    return st.Key;
}

ULONG LowerLimit(ULONG limit, ULONG by) { return limit > by ? limit - by : 0; }

}  // namespace

TxSecResult TxSecDrop(QXMPAdapter* pAd, const char* what) {
    pAd->Data.TxSecurityDropCount.Add(1);
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "%s failed: frame dropped", what);
    return TX_SEC_DROP;
}

BOOLEAN TxSecHardwareWapiChip(const QXMPAdapter* pAd) {
    if (IS_E1XX_CHIP(pAd)) return TRUE;
    const USHORT id = CHIP_ID_OF(pAd);
    for (USHORT chip : kHardwareWapiOlderChips)
        if (chip == id) return TRUE;
    return FALSE;
}

void TxSecSelectKey(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st) {
    SecuritySettings& sec = pAd->Security.Cfg;
    UCHAR index = KeyIndexFor(sec, in);
    // A default key index out of range protects nothing rather than read past the table.
    if (index >= SHARE_KEY_NUM) index = TX_KEY_INDEX_NONE;
    const bool none = index == TX_KEY_INDEX_NONE || in.FrameCipherSetting == ENCRYPTION_DISABLED ||
                      sec.SharedKey[index].KeyLen == 0;
    TxSecUseKey(in, none ? nullptr : &sec.SharedKey[index], index, st);
}

void TxSecUseKey(const TxSecFrameInput& in, CipherKey* key, UCHAR keyIndex, TxSecFrameState* st) {
    *st = TxSecFrameState{};
    st->KeyIndex = keyIndex;
    st->CipherAlg = CIPHER_NONE;
    if (key == nullptr) return;
    st->Key = key;
    st->Protected = TRUE;
    st->CipherAlg = st->Key->CipherAlg;
    if (in.FragmentCount > 1 && st->CipherAlg == CIPHER_TKIP) {
        st->ExtraLength = TX_MIC_LEN;
        st->CipherAlg = CIPHER_TKIP_NO_MIC;
    }
    st->NoPairing = st->CipherAlg == CIPHER_TKIP_NO_MIC;
    st->SecurityOverhead = OverheadOf(st->CipherAlg);
}

void TxSecReserveRoom(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, ULONG* payloadLimit) {
    st->SoftCipher = SoftCipherApplies(pAd, in, *st);
    if (!st->SoftCipher) return;
    *payloadLimit = LowerLimit(*payloadLimit, st->SecurityOverhead);
}

TxSecResult TxSecPrepareMic(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, PNDIS_PACKET packet) {
    st->MicBytesWritten = 0;
    if (st->CipherAlg != CIPHER_TKIP_NO_MIC) return TX_SEC_CONTINUE;
    // A frame without its MIC would raise a MIC failure at the peer: never send one.
    // Michael's priority is the TID of a QoS frame and 0 otherwise, as the receiver reads it.
    if (!QXMPCalculateTxMic(pAd, packet, in.SnapHeader, MicKeyFor(pAd, in, *st), in.QosFrame ? in.Tid : 0, st->Mic))
        return TxSecDrop(pAd, "Michael MIC");
    return TX_SEC_CONTINUE;
}

BOOLEAN TxSecMicPending(const TxSecFrameState& st) {
    return st.CipherAlg == CIPHER_TKIP_NO_MIC && st.MicBytesWritten < TX_MIC_LEN;
}

ULONG TxSecAppendMic(QXMPAdapter* pAd, TxSecFrameState* st, PUCHAR cursor, ULONG room) {
    if (!TxSecMicPending(*st)) return 0;
    ULONG n = TX_MIC_LEN - st->MicBytesWritten;
    if (n > room) n = room;
    NdisMoveMemory(cursor, st->Mic + st->MicBytesWritten, n);
    st->MicBytesWritten = static_cast<UCHAR>(st->MicBytesWritten + n);
    return n;
}

ULONG TxSecWriteHeader(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, PUCHAR cursor,
                       ULONG* headerLength, ULONG* payloadLimit) {
    ULONG written = 0;
    st->SoftWapi = TxSecSoftWapiApplies(pAd, in) ? TRUE : FALSE;
    if (st->SoftWapi) {
        TxSecWriteWapiHeader(pAd, in, cursor);
        written = TX_WAPI_HEADER_LEN;
        *headerLength += TX_WAPI_HEADER_LEN;
        // The key index bytes, and room for the packet number and the MIC to come.
        *payloadLimit = LowerLimit(*payloadLimit, 2 + WAPI_PN_LEN + TX_WAPI_MIC_LEN);
    } else {
        TxSecReserveRoom(pAd, in, st, payloadLimit);
    }
    TxSecAdvanceCkipIv(pAd, in, st);
    return written;
}

TxSecResult TxSecFinishFragment(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, PUCHAR txwi,
                                PUCHAR header, ULONG headerLength, ULONG headerPad, ULONG payloadCopied,
                                BOOLEAN firstFragment, BOOLEAN moreFragments, ULONG* mpduLength,
                                ULONG* cursorAdvance) {
    *cursorAdvance = 0;
    if (st->SoftWapi)
        return TxSecProtectWapi(pAd, in, header, headerLength, headerPad, payloadCopied, firstFragment,
                                moreFragments, mpduLength, cursorAdvance);

    const bool snapWritten = firstFragment && in.SnapHeader != nullptr;
    *mpduLength = headerLength + payloadCopied + (snapWritten ? TX_SNAP_ENCAP_LEN : 0);
    if (!(st->SoftCipher && in.FragmentCount <= 1)) {
        if (snapWritten)
            TxSecCkipFirstFragmentLength(pAd, in, *st, header, headerLength, headerPad, payloadCopied, mpduLength,
                                         cursorAdvance);
        return TX_SEC_CONTINUE;
    }

    *mpduLength += st->SecurityOverhead;
    *cursorAdvance = st->SecurityOverhead;
    SecuritySettings& sec = pAd->Security.Cfg;
    if (TxSecHardwareWapiChip(pAd)) {
        // The chip encrypts; it takes the IV and extended IV from the TxWI.
        UCHAR tsc[6];
        TxPnBytes(TxPnNext(*st->Key), tsc);
        // The key id names the key the frame is sent with (the pairwise key for unicast).
        const UCHAR iv[4] = {tsc[0], tsc[1], 0, static_cast<UCHAR>(st->KeyIndex << 6 | TXWI_IV_EXT_IV)};
        NdisMoveMemory(txwi + TXWI_IV_OFFSET, iv, sizeof(iv));
        NdisMoveMemory(txwi + TXWI_EIV_OFFSET, tsc + 2, 4);
        st->IvSupplied = 1;
        return TX_SEC_CONTINUE;
    }
    PUCHAR payload = header + headerLength + headerPad;
    const ULONG length = *mpduLength - headerLength;
    const BOOLEAN ok = sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED
                           ? QXMPSoftEncryptCCMP(pAd, header, payload, length, st->KeyIndex, sec.SharedKey, FALSE)
                           : QXMPSoftEncryptTKIP(pAd, header, payload, length, in.Tid, st->KeyIndex, sec.SharedKey,
                                                 FALSE);
    // Sending it anyway would put plaintext on the air with the Protected bit set.
    if (!ok) return TxSecDrop(pAd, "software encryption");
    return TX_SEC_CONTINUE;
}
