/*
 * Turns the supplicant's decisions into frames and key requests, and received queue elements into
 * checked views. On the way in, SupplicantFrameOf bounds and parses a frame, and
 * SupplicantDecryptKeyData opens its key data once the handler has verified the MIC. On the way
 * out, SupplicantBuildFrame writes the MAC header, LLC/SNAP and EAPOL-Key fields and signs them
 * last; SupplicantSendFrame does this in an MLME buffer and passes it on. Mode and cipher are read
 * from the security settings at each call, so the descriptor type, version and fallback element
 * follow the current configuration. The shared state changed directly here is the EAPOL sequence
 * number.
 */
#include "driver/security/supplicant_frames.h"

#include <cstring>

#include "driver/core/cmd_args.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_build.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/crypto/aes_key_wrap.h"
#include "driver/security/crypto/arc4.h"
#include "driver/security/key_install.h"
#include "driver/security/supplicant.h"

namespace {

// The sequence number field of an 802.11 header has 12 bits.
constexpr ULONG EAPOL_SEQUENCE_MODULO = 4096;
constexpr ULONG ARC4_KEY_DATA_KEY_LEN = EAPOL_KEY_IV_LEN + 16;   // key IV, then the KEK

// The fixed elements of message 2 when the association request's element is not at hand:
// PSK key management with the cipher in question.
constexpr UCHAR WpaIeWith(ULONG at, UCHAR cipher) {
    // Only the last byte of the group and pairwise suite selectors changes; the OUI bytes before
    // it stay as in the template.
    return at == WPA_IE_GROUP_TYPE || at == WPA_IE_PAIRWISE_TYPE ? cipher : WPA_IE_TEMPLATE[at];
}
constexpr UCHAR RsnIeWith(ULONG at, UCHAR cipher) {
    return at == RSN_IE_GROUP_TYPE || at == RSN_IE_PAIRWISE_TYPE ? cipher : RSN_IE_TEMPLATE[at];
}
// Sized by the WPA template for both kinds. The table is built at compile time, so an RSN template
// too long for it would fail to compile; Length tells how many bytes count.
struct SupplicantIe {
    UCHAR Element[sizeof(WPA_IE_TEMPLATE)];
    ULONG Length;
};
template <typename F>
constexpr SupplicantIe MakeIe(F at, ULONG length) {
    SupplicantIe ie{};
    for (ULONG i = 0; i < length; ++i) ie.Element[i] = at(i);
    ie.Length = length;
    return ie;
}
// WPA with TKIP, WPA with AES, RSN with TKIP, RSN with AES.
constexpr SupplicantIe SUPPLICANT_IE[4] = {
    MakeIe([](ULONG i) { return WpaIeWith(i, CIPHER_SUITE_TKIP); }, sizeof(WPA_IE_TEMPLATE)),
    MakeIe([](ULONG i) { return WpaIeWith(i, CIPHER_SUITE_CCMP); }, sizeof(WPA_IE_TEMPLATE)),
    MakeIe([](ULONG i) { return RsnIeWith(i, CIPHER_SUITE_TKIP); }, sizeof(RSN_IE_TEMPLATE)),
    MakeIe([](ULONG i) { return RsnIeWith(i, CIPHER_SUITE_CCMP); }, sizeof(RSN_IE_TEMPLATE)),
};

// RSN has an element id of its own. WPA shares the vendor-specific id with other vendors'
// elements, so it must also match on OUI and type.
const UCHAR* FindSecurityElement(const UCHAR* ies, ULONG length, bool wpa2) {
    return wpa2 ? KeyDataFindElement(ies, length, EID_RSN, nullptr, 0)
                : KeyDataFindElement(ies, length, EID_VENDOR_SPECIFIC, WPA_OUI_TYPE, sizeof(WPA_OUI_TYPE));
}

const BssEntry* FindBss(const BssTable& table, const UCHAR* bssid) {
    // The count is read anew on each pass, and the second bound keeps the index inside the array
    // whatever the count says.
    for (ULONG i = 0; i < table.BssNr.Read() && i < MAX_LEN_OF_BSS_TABLE; ++i)
        if (std::memcmp(table.Entry[i].Bssid, bssid, MAC_ADDR_LEN) == 0) return &table.Entry[i];
    return nullptr;
}

}  // namespace

BOOLEAN SupplicantFrameOf(const MlmeQueueElem* elem, EapolKeyView* view) {
    // The lower bound keeps the subtraction below from wrapping: with a 24-byte header and 8 bytes
    // of LLC/SNAP, 31 bytes are refused and 32 give the parser a length of 0, which it has to
    // judge.
    if (elem->MsgLen > MLME_MSG_MAX_LEN || elem->MsgLen < SUPP_RX_EAPOL_OFFSET) return FALSE;
    if (std::memcmp(elem->Msg + HDR_LEN_3ADDR, EAPOL_SNAP_HEADER, LLC_SNAP_BYTES) != 0) return FALSE;
    return EapolKeyParse(elem->Msg + SUPP_RX_EAPOL_OFFSET, elem->MsgLen - SUPP_RX_EAPOL_OFFSET, view);
}

bool SupplicantIsWpa2(const QXMPAdapter* pAd) { return pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2_PSK; }

UCHAR SupplicantDescType(const QXMPAdapter* pAd) {
    return SupplicantIsWpa2(pAd) ? EAPOL_KEY_DESC_RSN : EAPOL_KEY_DESC_WPA;
}

USHORT SupplicantDescVersion(const QXMPAdapter* pAd) {
    // Any cipher setting other than AES gives the MD5/ARC4 version.
    return pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED ? KEY_DESC_VERSION_SHA1_AES
                                                                        : KEY_DESC_VERSION_MD5_ARC4;
}

void WpaMacHeaderInit(QXMPAdapter* pAd, PUCHAR header, UCHAR isProtected, const UCHAR* receiver) {
    SupplicantState& supp = pAd->Security.Supp;
    // Advanced for each header built, whether or not the frame is sent later; 4095 is followed by
    // 0.
    supp.EapolSequence = static_cast<USHORT>((supp.EapolSequence + 1) % EAPOL_SEQUENCE_MODULO);

    NdisZeroMemory(header, HDR_LEN_3ADDR);
    USHORT fc = FrameControlOf(FC_TYPE_DATA, SUBTYPE_DATA);
    if (isProtected) fc |= FC_PROTECTED;
    if (TxToDistributionSystem(pAd)) fc |= FC_TO_DS;
    PutLe16(header + HDR_FRAME_CONTROL, fc);
    const UCHAR txRate = McsToLegacyRateIndex[READ_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy)];
    // A transmit rate index beyond the legacy rates would read past the table, so it uses the
    // entry for 1 Mbit/s.
    const UCHAR ackRate = pAd->Rate.AckRateTable[txRate < LEGACY_RATE_COUNT ? txRate : LEGACY_RATE_1M].Read();
    PutLe16(header + HDR_DURATION,
            static_cast<USHORT>(pAd->Data.Cfg.Sifs + QXMPCalcDurationByStatus(pAd, ackRate, TX_ACK_FRAME_BYTES)));
    NdisMoveMemory(header + HDR_ADDR1, receiver, MAC_ADDR_LEN);
    NdisMoveMemory(header + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    pAd->Sta.Bssid.CopyTo(header + HDR_ADDR3);
    // The low four bits hold the fragment number, here 0: sequence 5 is written as 0050.
    PutLe16(header + HDR_SEQ_CTRL, static_cast<USHORT>(supp.EapolSequence << 4));
}

// The size of `out` is not checked. It must hold the two headers, the fixed EAPOL-Key part and
// KeyDataLength bytes; WpaGroupMsg1Action passes a buffer of just that size without key data.
ULONG SupplicantBuildFrame(QXMPAdapter* pAd, PUCHAR out, const EapolKeyOut& f, const UCHAR* kck, UCHAR isProtected) {
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    WpaMacHeaderInit(pAd, out, isProtected, bssid);
    NdisMoveMemory(out + HDR_LEN_3ADDR, EAPOL_SNAP_HEADER, LLC_SNAP_BYTES);

    PUCHAR eapol = out + HDR_LEN_3ADDR + LLC_SNAP_BYTES;
    const ULONG eapolLength = EAPOL_KEY_DATA + f.KeyDataLength;
    // Fields not set below, such as the key IV and RSC, go out as zero. The MIC field must also be
    // zero while the MIC is computed.
    NdisZeroMemory(eapol, eapolLength);
    eapol[0] = f.ProtocolVersion;
    eapol[EAPOL_PACKET_TYPE] = EAPOL_TYPE_KEY;
    // The body length leaves out the 4-byte EAPOL header. With a 22-byte element as key data the
    // body is 95 + 22 = 117 bytes, the EAPOL frame 121 and the whole frame 24 + 8 + 121 = 153.
    PutBe16(eapol + EAPOL_BODY_LENGTH, static_cast<USHORT>(EAPOL_KEY_BODY_FIXED + f.KeyDataLength));
    eapol[EAPOL_KEY_DESC_TYPE] = SupplicantDescType(pAd);
    PutBe16(eapol + EAPOL_KEY_INFO, f.KeyInfo);
    PutBe16(eapol + EAPOL_KEY_LENGTH, f.KeyLength);
    NdisMoveMemory(eapol + EAPOL_KEY_REPLAY, f.ReplayCounter, EAPOL_KEY_REPLAY_LEN);
    if (f.Nonce != nullptr) NdisMoveMemory(eapol + EAPOL_KEY_NONCE, f.Nonce, EAPOL_KEY_NONCE_LEN);
    PutBe16(eapol + EAPOL_KEY_DATA_LENGTH, static_cast<USHORT>(f.KeyDataLength));
    if (f.KeyDataLength != 0) NdisMoveMemory(eapol + EAPOL_KEY_DATA, f.KeyData, f.KeyDataLength);
    // Has to be the last write: the MIC covers the whole EAPOL frame, key data included, so a
    // later change to it would make the receiver reject the frame. The MAC and LLC/SNAP headers
    // are not covered.
    EapolKeyComputeMic(EapolKeyDescVersion(f.KeyInfo), kck, eapol, eapolLength, eapol + EAPOL_KEY_MIC);
    return HDR_LEN_3ADDR + LLC_SNAP_BYTES + eapolLength;
}

bool SupplicantSendFrame(QXMPAdapter* pAd, const EapolKeyOut& fields, const UCHAR* kck) {
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supplicant: no MLME buffer for an EAPOL-Key answer");
        return false;
    }
    const ULONG length = SupplicantBuildFrame(pAd, buffer, fields, kck, FALSE);
    // The buffer goes along with the request and is not freed here. True means that it was handed
    // over, not that the frame was sent.
    MiniportMMRequest(pAd, buffer, length);
    return true;
}

ULONG SupplicantOwnElement(const QXMPAdapter* pAd, UCHAR out[SUPP_ELEMENT_MAX]) {
    const bool wpa2 = SupplicantIsWpa2(pAd);
    const AssocIeBuffer& sent = pAd->Sta.AssocInfo.ReqIes;
    // A recorded length above the buffer's size counts as no elements, which leads to the fixed
    // element below.
    const UCHAR* element = FindSecurityElement(sent.Ies, sent.Length <= ASSOC_IES_MAX ? sent.Length : 0, wpa2);
    if (element != nullptr) {
        // The length byte is at most 255, so the copy fits SUPP_ELEMENT_MAX. The access point
        // compares this element with the one in the association request, so it is copied
        // unchanged.
        const ULONG length = ELEMENT_HEADER_BYTES + element[1];
        NdisMoveMemory(out, element, length);
        return length;
    }
    const bool aes = pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED;
    // WPA2 with AES gives 2 + 1 = 3, the last entry; WPA with TKIP gives 0.
    const SupplicantIe& ie = SUPPLICANT_IE[(wpa2 ? 2 : 0) + (aes ? 1 : 0)];
    NdisMoveMemory(out, ie.Element, ie.Length);
    return ie.Length;
}

const UCHAR* SupplicantBeaconElement(const QXMPAdapter* pAd) {
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    const bool wpa2 = SupplicantIsWpa2(pAd);
    // The join candidates come first. A table that lacks the BSS, or whose entry has no such
    // element, passes the search on to the next.
    for (const BssTable* table : {&pAd->Sta.MlmeAux.SsidBssTab, &pAd->Mlme.ScanTab}) {
        const BssEntry* bss = FindBss(*table, bssid);
        if (bss == nullptr) continue;
        const ULONG length = bss->VarIeLen <= BSS_VAR_IES_LEN ? bss->VarIeLen : 0;
        const UCHAR* element = FindSecurityElement(bss->VarIes, length, wpa2);
        // Points into the table entry and is no copy, so it is good only while that entry stays
        // unchanged.
        if (element != nullptr) return element;
    }
    return nullptr;
}

bool SupplicantDecryptKeyData(const EapolKeyView& view, const UCHAR kek[16], UCHAR plain[SUPP_KEY_DATA_MAX],
                              ULONG* plainLength) {
    const ULONG length = view.KeyDataLength;
    // The frame's own version selects the cipher, so the caller must have compared it with the
    // configured one beforehand.
    if (EapolKeyDescVersion(view.KeyInfo) == KEY_DESC_VERSION_SHA1_AES) {
        // Wrapped data is at least two 8-byte blocks of key plus one of overhead, in whole blocks:
        // 56 bytes unwrap to 48, while 16 or 50 are refused.
        if (length > SUPP_KEY_DATA_MAX || length < 3 * AES_KEY_WRAP_BLOCK_LEN || length % AES_KEY_WRAP_BLOCK_LEN != 0)
            return false;
        // The unwrap has a built-in integrity check, so a wrong KEK or altered data fails here.
        if (!AesKeyUnwrap(kek, 16, view.KeyData, length, plain)) return false;
        *plainLength = length - AES_KEY_WRAP_OVERHEAD;
        return true;
    }
    // ARC4 has no such check: any length up to the limit, even 0, succeeds, and a wrong KEK yields
    // garbage with TRUE. Only the MIC verified earlier vouches for the result.
    if (length > SUPP_KEY_DATA_MAX) return false;
    UCHAR key[ARC4_KEY_DATA_KEY_LEN];
    // The order is fixed by the protocol: IV first, then KEK. Swapped, the key stream would differ
    // from the access point's.
    NdisMoveMemory(key, view.KeyIv, EAPOL_KEY_IV_LEN);
    NdisMoveMemory(key + EAPOL_KEY_IV_LEN, kek, 16);
    Arc4Context ctx;
    ARC4Init(&ctx, key, sizeof(key));
    ARC4CryptDrop256(&ctx, plain, view.KeyData, length);
    // Both the key and the cipher state derived from it would otherwise stay on the stack.
    NdisZeroMemory(key, sizeof(key));
    NdisZeroMemory(&ctx, sizeof(ctx));
    *plainLength = length;
    return true;
}

NDIS_STATUS SupplicantAddKey(QXMPAdapter* pAd, ULONG keyIndex, const UCHAR* material, ULONG keyLength,
                             const UCHAR rsc[EAPOL_KEY_RSC_LEN]) {
    constexpr ULONG MATERIAL_MAX = 32;
    UCHAR record[sizeof(WpaKeyRecord) + MATERIAL_MAX] = {};
    // Checked before the copy below, which would otherwise run past the record.
    if (keyLength > MATERIAL_MAX) return NDIS_STATUS_INVALID_DATA;
    WpaKeyRecord head{};
    // The length covers header and key, so a 16-byte key gives sizeof(WpaKeyRecord) + 16; the same
    // number is passed as the size of the request.
    head.Length = sizeof(WpaKeyRecord) + keyLength;
    head.KeyIndex = keyIndex;
    head.KeyLength = keyLength;
    pAd->Sta.Bssid.CopyTo(head.Bssid);
    head.KeyRsc = GetLe64(rsc);   // the RSC travels low byte first
    // The header is copied into place because a byte array need not be aligned for the structure.
    NdisMoveMemory(record, &head, sizeof(head));
    NdisMoveMemory(record + sizeof(head), material, keyLength);
    const NDIS_STATUS status = QXMPWPAAddKeyProc(pAd, record, head.Length);
    // Wiped before the status is looked at, so the key leaves the stack on success and on refusal
    // alike.
    NdisZeroMemory(record, sizeof(record));
    if (status != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supplicant: key %08x (%u bytes) refused: %08x", keyIndex, keyLength,
                 static_cast<ULONG>(status));
    return status;
}

void SupplicantDisassociate(QXMPAdapter* pAd) {
    // Handed to connect control as a queued message without payload; when the queue does not take
    // it, a trace is the only sign, as the caller gets no result.
    if (!MlmeEnqueue(pAd, MACHINE_CNTL, OID_802_11_DISASSOCIATE, 0, nullptr))
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "supplicant: disassociation not queued");
}
