/*
 * Builds and checks the EAPOL-Key frames of the WPA and WPA2 key handshakes. Each builder fills a
 * Message from the station's entry and the adapter's security settings, appends key data where the
 * message has any, and hands it to Finish, which encrypts the data when asked, lays out the frame
 * and writes the MIC last. Received frames pass ApEapolPacketTypeOf before ApEapolKeyOf parses
 * them. The builders leave the replay counter as it is, so a caller that needs a new value
 * increments it first.
 */
#include "driver/ap/ap_eapol_key.h"

#include <cstring>

#include "driver/ap/ap_wpa_keys.h"
#include "driver/ap/ap_wpa_state.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"
#include "driver/security/crypto/aes_key_wrap.h"
#include "driver/security/crypto/arc4.h"

namespace {

// A TKIP key is a 16-byte cipher key followed by two 8-byte MIC keys, hence 32; AES needs the
// 16-byte key alone.
constexpr ULONG KEY_LENGTH_TKIP = 32;
constexpr ULONG KEY_LENGTH_AES = 16;
constexpr ULONG GTK_KDE_BYTES = KDE_HEADER + KDE_GTK_FIXED;   // before the key
// The wrap makes its output longer than its input, so that overhead is held back here and the
// wrapped data still ends within AP_EAPOL_FRAME_MAX.
constexpr ULONG KEY_DATA_ROOM = AP_EAPOL_FRAME_MAX - EAPOL_KEY_DATA - AES_KEY_WRAP_OVERHEAD;
constexpr ULONG ARC4_KEY_LEN = EAPOL_KEY_IV_LEN + 16;   // key IV then KEK
constexpr ULONG WPA_GROUP_IV_NONCE = 16;                 // the GNonce's bytes 16-31
constexpr UCHAR WPA_GROUP_IV_ADD = 2;
constexpr ULONG RSC_TSC_LEN = 6;

bool AesStation(const MacTableEntry* entry) { return entry->WepStatus == ENCRYPTION_AES_ENABLED; }
bool GroupAes(const QXMPAdapter* pAd) { return pAd->Ap.Wpa.GroupCipher == ENCRYPTION_AES_ENABLED; }
bool ApOffersBoth(const QXMPAdapter* pAd) { return pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_TKIP_AES_MIX; }

// The frame before key-data encryption and the MIC.
struct Message {
    UCHAR DescriptorType;
    USHORT KeyInfo;
    USHORT KeyLength;
    // These pointers are borrowed and must stay valid until Finish has copied from them.
    const UCHAR* ReplayCounter;
    const UCHAR* Nonce;        // null: zero
    const UCHAR* KeyIv;        // null: zero (a fresh one is drawn for ARC4 key data)
    const UCHAR* Tsc;          // 6 bytes of the key RSC, null: zero
    bool Encrypt;              // key data encrypted with the KEK
    UCHAR KeyData[KEY_DATA_ROOM];
    ULONG KeyDataLength;
};

// A key IV for ARC4 key data: fresh for every frame and never zero, so no two frames share a
// key stream under one KEK.
bool FreshKeyIv(QXMPAdapter* pAd, UCHAR iv[EAPOL_KEY_IV_LEN]) {
    UCHAR random[32];
    if (!ApWpaGenRandom(pAd, random)) return false;
    std::memcpy(iv, random, EAPOL_KEY_IV_LEN);
    std::memset(random, 0, sizeof(random));
    UCHAR any = 0;
    for (ULONG i = 0; i < EAPOL_KEY_IV_LEN; ++i) any |= iv[i];
    if (any == 0) iv[EAPOL_KEY_IV_LEN - 1] = 1;
    return true;
}

// Encrypts the key data (AES key wrap with descriptor version 2, ARC4 keyed with IV || KEK
// otherwise), then writes the frame and its MIC. 0 when it does not fit or no IV could be had.
ULONG Finish(QXMPAdapter* pAd, Message& m, const UCHAR* ptk, UCHAR* out) {
    const USHORT version = EapolKeyDescVersion(m.KeyInfo);
    const UCHAR* kek = ptk + AP_PTK_KEK;
    // Clearing the fixed part gives each field whose pointer is null its zero value and leaves the
    // MIC field zero, the state in which the MIC is computed.
    std::memset(out, 0, EAPOL_KEY_DATA);
    UCHAR* data = out + EAPOL_KEY_DATA;
    ULONG dataLength = m.KeyDataLength;
    if (m.Nonce != nullptr) std::memcpy(out + EAPOL_KEY_NONCE, m.Nonce, EAPOL_KEY_NONCE_LEN);
    if (m.KeyIv != nullptr) std::memcpy(out + EAPOL_KEY_IV, m.KeyIv, EAPOL_KEY_IV_LEN);
    if (m.Tsc != nullptr) std::memcpy(out + EAPOL_KEY_RSC, m.Tsc, RSC_TSC_LEN);
    if (m.Encrypt && version == KEY_DESC_VERSION_SHA1_AES) {
        // Whole 64-bit blocks, at least two: the padding byte and zeros fill the last.
        ULONG padded = dataLength;
        // Key data of 22 bytes gets the padding byte and one zero to make 24, 5 bytes grow to the
        // minimum of 16, and 24 bytes go in as they are.
        if (padded % AES_KEY_WRAP_BLOCK_LEN != 0 || padded < 2 * AES_KEY_WRAP_BLOCK_LEN) {
            m.KeyData[padded++] = KEY_DATA_PADDING;
            while (padded % AES_KEY_WRAP_BLOCK_LEN != 0 || padded < 2 * AES_KEY_WRAP_BLOCK_LEN) m.KeyData[padded++] = 0;
        }
        if (padded > KEY_DATA_ROOM || !AesKeyWrap(kek, 16, m.KeyData, padded, data)) return 0;
        dataLength = padded + AES_KEY_WRAP_OVERHEAD;
    } else if (m.Encrypt) {
        UCHAR arc4Key[ARC4_KEY_LEN];
        // The IV is drawn straight into the frame, replacing whatever m.KeyIv put there, because
        // the station needs it to rebuild the same ARC4 key.
        if (!FreshKeyIv(pAd, out + EAPOL_KEY_IV)) return 0;
        std::memcpy(arc4Key, out + EAPOL_KEY_IV, EAPOL_KEY_IV_LEN);
        std::memcpy(arc4Key + EAPOL_KEY_IV_LEN, kek, 16);
        Arc4Context arc4;
        ARC4Init(&arc4, arc4Key, ARC4_KEY_LEN);
        ARC4CryptDrop256(&arc4, data, m.KeyData, dataLength);
        std::memset(arc4Key, 0, sizeof(arc4Key));
        std::memset(&arc4, 0, sizeof(arc4));
    } else {
        std::memcpy(data, m.KeyData, dataLength);
    }
    // The plain key data can hold the GTK, so it is wiped once the frame has its own copy.
    std::memset(m.KeyData, 0, sizeof(m.KeyData));

    out[0] = EAPOL_VERSION_1;
    out[EAPOL_PACKET_TYPE] = EAPOL_TYPE_KEY;
    PutBe16(out + EAPOL_BODY_LENGTH, static_cast<USHORT>(EAPOL_KEY_BODY_FIXED + dataLength));
    out[EAPOL_KEY_DESC_TYPE] = m.DescriptorType;
    PutBe16(out + EAPOL_KEY_INFO, m.KeyInfo);
    PutBe16(out + EAPOL_KEY_LENGTH, m.KeyLength);
    std::memcpy(out + EAPOL_KEY_REPLAY, m.ReplayCounter, EAPOL_KEY_REPLAY_LEN);
    PutBe16(out + EAPOL_KEY_DATA_LENGTH, static_cast<USHORT>(dataLength));
    const ULONG length = EAPOL_KEY_DATA + dataLength;
    // This has to stay the last write: the MIC covers the header fields and the key data as
    // encrypted, so a later change to either would make the station reject the frame.
    if ((m.KeyInfo & KEY_INFO_MIC) != 0) EapolKeyComputeMic(version, ptk + AP_PTK_KCK, out, length, out + EAPOL_KEY_MIC);
    return length;
}

// The caller keeps the running total within KEY_DATA_ROOM. The early return lets a null pointer go
// with a length of 0, as AppendElement's callers do with the prefix.
void Append(Message& m, const void* bytes, ULONG length) {
    if (length == 0) return;
    std::memcpy(m.KeyData + m.KeyDataLength, bytes, length);
    m.KeyDataLength += length;
}

void AppendElement(Message& m, UCHAR id, const UCHAR* prefix, ULONG prefixLength, const UCHAR* body, UCHAR length) {
    const UCHAR header[2] = {id, static_cast<UCHAR>(prefixLength + length)};
    Append(m, header, sizeof(header));
    Append(m, prefix, prefixLength);
    Append(m, body, length);
}

// The GTK KDE of `gtkLength` bytes and the padding element that follows it.
void AppendGtkKde(QXMPAdapter* pAd, Message& m, const UCHAR* gtk, ULONG gtkLength, bool pad) {
    // The KDE's length byte counts what follows it: 4 bytes of OUI and type, 2 of key ID and
    // reserved, then the key, which makes 22 for a 16-byte key and 38 for a 32-byte one.
    const UCHAR header[GTK_KDE_BYTES] = {KDE_ELEMENT_ID,
                                        static_cast<UCHAR>(SUITE_LEN + KDE_GTK_FIXED + gtkLength),
                                        RSN_OUI[0],
                                        RSN_OUI[1],
                                        RSN_OUI[2],
                                        KDE_TYPE_GTK,
                                        static_cast<UCHAR>(pAd->Security.Cfg.DefaultKeyIndex & KDE_GTK_KEY_ID_MASK),
                                        0};
    Append(m, header, sizeof(header));
    Append(m, gtk, gtkLength);
    if (!pad) return;
    // After a 16-byte key two bytes, after a 32-byte key six.
    const UCHAR padding[6] = {KDE_ELEMENT_ID, 0, 0, 0, 0, 0};
    Append(m, padding, gtkLength == KEY_LENGTH_AES ? 2 : 6);
}

USHORT StationKeyLength(const MacTableEntry* entry) {
    return static_cast<USHORT>(AesStation(entry) ? KEY_LENGTH_AES : KEY_LENGTH_TKIP);
}

UCHAR DescriptorType(const MacTableEntry* entry) {
    return ApStationIsWpa2(entry) ? EAPOL_KEY_DESC_RSN : EAPOL_KEY_DESC_WPA;
}

}  // namespace

bool ApStationIsWpa2(const MacTableEntry* entry) {
    return entry->AuthMode == AUTH_MODE_WPA2 || entry->AuthMode == AUTH_MODE_WPA2_PSK;
}

USHORT ApStationDescVersion(const MacTableEntry* entry) {
    return AesStation(entry) ? KEY_DESC_VERSION_SHA1_AES : KEY_DESC_VERSION_MD5_ARC4;
}

// The carry runs from the last byte up, so a counter ending in 00 FF then ends in 01 00; all ones
// wrap to zero.
void ApReplayCounterIncrement(UCHAR counter[EAPOL_KEY_REPLAY_LEN]) {
    PutBe64(counter, GetBe64(counter) + 1);
}

BOOLEAN ApEapolPacketTypeOf(const MlmeQueueElem* elem, UCHAR* type) {
    if (elem->MsgLen < 2) return FALSE;
    const ULONG header = DataHeaderLength(GetLe16(elem->Msg));
    if (elem->MsgLen < header + LLC_SNAP_BYTES + EAPOL_HEADER_BYTES) return FALSE;
    if (std::memcmp(elem->Msg + header, EAPOL_SNAP_HEADER, LLC_SNAP_BYTES) != 0) return FALSE;
    *type = elem->Msg[header + LLC_SNAP_BYTES + EAPOL_PACKET_TYPE];
    return TRUE;
}

BOOLEAN ApEapolKeyOf(const MlmeQueueElem* elem, ULONG workArea, EapolKeyView* view) {
    UCHAR type = 0;
    if (!ApEapolPacketTypeOf(elem, &type) || type != EAPOL_TYPE_KEY) return FALSE;
    // ApEapolPacketTypeOf has already shown that the element reaches past this offset, so the
    // subtraction below cannot underflow.
    const ULONG at = DataHeaderLength(GetLe16(elem->Msg)) + LLC_SNAP_BYTES;
    if (!EapolKeyParse(elem->Msg + at, elem->MsgLen - at, view)) return FALSE;
    return view->Length <= workArea ? TRUE : FALSE;
}

// Message 1 sets neither the MIC bit nor Encrypt, so Finish reads nothing from the PTK; both sides
// derive it from the nonces this message starts to exchange.
ULONG ApBuildPairMsg1(QXMPAdapter* pAd, const MacTableEntry* entry, UCHAR* out) {
    Message m{};
    m.DescriptorType = DescriptorType(entry);
    m.KeyInfo = static_cast<USHORT>(ApStationDescVersion(entry) | KEY_INFO_PAIRWISE | KEY_INFO_ACK);
    m.KeyLength = StationKeyLength(entry);
    m.ReplayCounter = entry->ReplayCounter;
    m.Nonce = entry->ANonce;
    return Finish(pAd, m, entry->PTK, out);
}

ULONG ApBuildPairMsg3(QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR gtk[32], UCHAR* out) {
    const bool wpa2 = ApStationIsWpa2(entry);
    const ApSettings& ap = pAd->Ap.Cfg;
    Message m{};
    m.DescriptorType = DescriptorType(entry);
    // An AES group cipher selects the AES descriptor here even for a TKIP station, unlike
    // ApStationDescVersion, which looks at the station alone.
    const USHORT version = AesStation(entry) || GroupAes(pAd) ? KEY_DESC_VERSION_SHA1_AES : KEY_DESC_VERSION_MD5_ARC4;
    m.KeyInfo = static_cast<USHORT>(version | KEY_INFO_MIC | KEY_INFO_PAIRWISE | KEY_INFO_INSTALL | KEY_INFO_ACK |
                                    (wpa2 ? KEY_INFO_SECURE | KEY_INFO_ENCRYPTED_DATA : 0));
    m.KeyLength = StationKeyLength(entry);
    m.ReplayCounter = entry->ReplayCounter;
    m.Nonce = entry->ANonce;
    if (!wpa2) {
        // WPA sends the element in the clear and no GTK; the key follows in group message 1.
        AppendElement(m, EID_VENDOR_SPECIFIC, nullptr, 0, ap.ApRsnIe[0], ap.ApRsnIeLen[0]);
        return Finish(pAd, m, entry->PTK, out);
    }
    // In the mixed PSK mode the RSN element sits in slot 1, behind the WPA element in slot 0;
    // otherwise slot 0 holds the one in use.
    const UCHAR slot = pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA1_PSK_WPA2_PSK ? 1 : 0;
    // The current transmit counter goes out with the key so that the station can tell older group
    // frames as replays.
    m.Tsc = pAd->Security.Cfg.SharedKey[pAd->Security.Cfg.DefaultKeyIndex % SHARE_KEY_NUM].TxTsc;
    m.Encrypt = true;
    AppendElement(m, EID_RSN, nullptr, 0, ap.ApRsnIe[slot], ap.ApRsnIeLen[slot]);
    AppendGtkKde(pAd, m, gtk, GroupAes(pAd) ? KEY_LENGTH_AES : KEY_LENGTH_TKIP, true);
    return Finish(pAd, m, entry->PTK, out);
}

ULONG ApBuildGroupMsg1(QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR gtk[32], UCHAR* out) {
    const bool wpa2 = ApStationIsWpa2(entry);
    const bool aes = AesStation(entry);
    Message m{};
    m.DescriptorType = DescriptorType(entry);
    // WPA stations learn the key index from the key info alone, since their key data is the bare
    // GTK; WPA2 stations get it in the KDE as well.
    const UCHAR index = pAd->Security.Cfg.DefaultKeyIndex;
    m.KeyInfo = static_cast<USHORT>(ApStationDescVersion(entry) | KEY_INFO_MIC | KEY_INFO_SECURE | KEY_INFO_ACK |
                                    ((index << KEY_INFO_INDEX_SHIFT) & KEY_INFO_INDEX_MASK) |
                                    (wpa2 ? KEY_INFO_ENCRYPTED_DATA : 0));
    // A WPA2 AES station gets 16 even beside a TKIP group key; a WPA AES station gets 16 only when
    // the group cipher is AES too.
    m.KeyLength = static_cast<USHORT>(aes && (wpa2 || GroupAes(pAd)) ? KEY_LENGTH_AES : KEY_LENGTH_TKIP);
    m.ReplayCounter = entry->ReplayCounter;
    m.Tsc = pAd->Security.Cfg.SharedKey[index % SHARE_KEY_NUM].TxTsc;
    m.Encrypt = true;
    UCHAR iv[EAPOL_KEY_IV_LEN];
    if (!wpa2) {
        const UCHAR* gNonce = pAd->Ap.Start.GNonce;
        std::memcpy(iv, gNonce + WPA_GROUP_IV_NONCE, EAPOL_KEY_IV_LEN);
        // The sum is cut to a byte, so 0xFF becomes 0x01 with no carry into the byte before it.
        // Finish keeps this IV with AES key wrap and replaces it with a random one for ARC4.
        iv[EAPOL_KEY_IV_LEN - 1] = static_cast<UCHAR>(iv[EAPOL_KEY_IV_LEN - 1] + WPA_GROUP_IV_ADD);
        m.Nonce = gNonce;
        m.KeyIv = iv;
        Append(m, gtk, GroupAes(pAd) && aes ? KEY_LENGTH_AES : KEY_LENGTH_TKIP);
        return Finish(pAd, m, entry->PTK, out);
    }
    const bool group16 = GroupAes(pAd);
    // The padding follows a TKIP group key, except to an AES station of an access point that
    // offers both ciphers.
    const bool pad = !group16 && !(aes && entry->AuthMode == AUTH_MODE_WPA2_PSK && ApOffersBoth(pAd));
    AppendGtkKde(pAd, m, gtk, group16 ? KEY_LENGTH_AES : KEY_LENGTH_TKIP, pad);
    return Finish(pAd, m, entry->PTK, out);
}
