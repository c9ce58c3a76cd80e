/*
 * Checks received EAPOL-Key frames, computes and compares their MIC, and searches their key data.
 * EapolKeyParse comes first: it proves the lengths and fills a view whose pointers the other
 * routines can follow without checking again. The view points into the caller's frame, so that
 * buffer has to outlive it. KeyDataFindKde is a narrower search built on KeyDataFindElement.
 */
#include "driver/security/eapol_key.h"

#include <cstring>

#include "driver/core/mlme_queue.h"
#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"
#include "driver/security/crypto/md5.h"
#include "driver/security/wpa_kdf.h"

namespace {

constexpr ULONG EAPOL_FRAME_MAX = MLME_MSG_MAX_LEN;   // no EAPOL frame handled here is longer

}  // namespace

BOOLEAN EapolKeyParse(const UCHAR* eapol, ULONG available, EapolKeyView* view) {
    // The lower bound comes before any field is read, so all fixed fields, up to offset 98, lie
    // within the buffer.
    if (eapol == nullptr || available < EAPOL_KEY_DATA || available > EAPOL_FRAME_MAX) return FALSE;
    if (eapol[EAPOL_PACKET_TYPE] != EAPOL_TYPE_KEY) return FALSE;
    const ULONG body = GetBe16(eapol + EAPOL_BODY_LENGTH);
    // The smallest body, 95, makes a 99-byte frame. Bytes after the body are accepted but stay
    // outside the view.
    if (body < EAPOL_KEY_BODY_FIXED || EAPOL_HEADER_BYTES + body > available) return FALSE;
    const USHORT dataLength = GetBe16(eapol + EAPOL_KEY_DATA_LENGTH);
    // The subtraction cannot wrap, as body is at least 95 here. A body of 117 allows up to 22
    // bytes of key data.
    if (dataLength > body - EAPOL_KEY_BODY_FIXED) return FALSE;

    view->Frame = eapol;
    // Taken from the body length, not from available, so that trailing bytes do not enter the MIC.
    view->Length = EAPOL_HEADER_BYTES + body;
    view->ProtocolVersion = eapol[0];
    view->DescriptorType = eapol[EAPOL_KEY_DESC_TYPE];
    view->KeyInfo = GetBe16(eapol + EAPOL_KEY_INFO);
    view->KeyLength = GetBe16(eapol + EAPOL_KEY_LENGTH);
    view->ReplayCounter = eapol + EAPOL_KEY_REPLAY;
    view->Nonce = eapol + EAPOL_KEY_NONCE;
    view->KeyIv = eapol + EAPOL_KEY_IV;
    view->KeyRsc = eapol + EAPOL_KEY_RSC;
    view->Mic = eapol + EAPOL_KEY_MIC;
    view->KeyDataLength = dataLength;
    view->KeyData = eapol + EAPOL_KEY_DATA;
    return TRUE;
}

USHORT EapolKeyDescVersion(USHORT keyInfo) { return keyInfo & KEY_INFO_VERSION_MASK; }

void EapolKeyComputeMic(USHORT descVersion, const UCHAR kck[16], const UCHAR* frame, ULONG length,
                        UCHAR mic[EAPOL_KEY_MIC_LEN]) {
    std::memset(mic, 0, EAPOL_KEY_MIC_LEN);
    // A view filled by EapolKeyParse always meets these bounds; for another length the MIC stays
    // all zero.
    if (length < EAPOL_KEY_DATA || length > EAPOL_FRAME_MAX) return;
    UCHAR copy[EAPOL_FRAME_MAX];
    // The MIC is defined over a frame whose MIC field is zero, and the caller's frame is const, so
    // a copy is changed instead.
    std::memcpy(copy, frame, length);
    std::memset(copy + EAPOL_KEY_MIC, 0, EAPOL_KEY_MIC_LEN);
    if (descVersion == KEY_DESC_VERSION_SHA1_AES) {
        UCHAR digest[SHA1_DIGEST_LEN];
        HmacSha1(copy, length, kck, 16, digest);
        std::memcpy(mic, digest, EAPOL_KEY_MIC_LEN);
        std::memset(digest, 0, sizeof(digest));
    } else {
        HmacMd5(kck, 16, copy, length, mic);
    }
}

BOOLEAN EapolKeyMicValid(const EapolKeyView& view, const UCHAR kck[16]) {
    UCHAR mic[EAPOL_KEY_MIC_LEN];
    EapolKeyComputeMic(EapolKeyDescVersion(view.KeyInfo), kck, view.Frame, view.Length, mic);
    UCHAR diff = 0;
    for (ULONG i = 0; i < EAPOL_KEY_MIC_LEN; ++i) diff = static_cast<UCHAR>(diff | (mic[i] ^ view.Mic[i]));
    return diff == 0 ? TRUE : FALSE;
}

BOOLEAN ReplayCounterGreater(const UCHAR a[EAPOL_KEY_REPLAY_LEN], const UCHAR b[EAPOL_KEY_REPLAY_LEN]) {
    return GetBe64(a) > GetBe64(b) ? TRUE : FALSE;
}

BOOLEAN ReplayCounterIsZero(const UCHAR a[EAPOL_KEY_REPLAY_LEN]) { return GetBe64(a) == 0 ? TRUE : FALSE; }

const UCHAR* KeyDataFindElement(const UCHAR* data, ULONG length, UCHAR elementId, const UCHAR* bodyPrefix,
                                ULONG bodyPrefixLength) {
    ULONG at = 0;
    while (at + ELEMENT_HEADER_BYTES <= length) {
        const UCHAR id = data[at];
        const ULONG bodyLength = data[at + 1];
        // The padding byte 0xDD equals the KDE element id 221, so only a zero length tells them
        // apart: DD 00 ends the list, DD 16 starts a KDE with a 22-byte body.
        if (id == KEY_DATA_PADDING && bodyLength == 0) return nullptr;
        // The loop condition guarantees at + 2 <= length, so this subtraction cannot wrap.
        if (bodyLength > length - at - ELEMENT_HEADER_BYTES) return nullptr;
        const UCHAR* body = data + at + ELEMENT_HEADER_BYTES;
        // With a prefix length of 0 the id alone decides and bodyPrefix is not read.
        if (id == elementId && bodyLength >= bodyPrefixLength &&
            (bodyPrefixLength == 0 || std::memcmp(body, bodyPrefix, bodyPrefixLength) == 0))
            return data + at;
        at += ELEMENT_HEADER_BYTES + bodyLength;
    }
    return nullptr;
}

const UCHAR* KeyDataFindKde(const UCHAR* data, ULONG length, UCHAR type, ULONG* kdeLength) {
    const UCHAR prefix[SUITE_LEN] = {RSN_OUI[0], RSN_OUI[1], RSN_OUI[2], type};
    // A match has a body of at least the four prefix bytes, so taking SUITE_LEN off its length
    // cannot wrap. A length byte of 22 gives 18: 2 fixed bytes and a 16-byte GTK. Without a match
    // kdeLength is left unwritten.
    const UCHAR* element = KeyDataFindElement(data, length, KDE_ELEMENT_ID, prefix, sizeof(prefix));
    if (element == nullptr) return nullptr;
    *kdeLength = element[1] - SUITE_LEN;
    return element + KDE_HEADER;
}
