// The per-peer key: the peer's record, then its pairwise entry, the shared slot of the key
// index, the IV/EIV entry and the attribute word.
#include "driver/security/key_install_wcid.h"

#include <algorithm>
#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/key_table_layout.h"
#include "driver/radio/key_tables.h"
#include "driver/security/key_install.h"
#include "driver/security/key_install_request.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG WCID_KEY_INDEX_MAX = 4;
constexpr ULONG IV_EIV_BYTES = 8;
constexpr ULONG IV_KEY_ID_OCTET = 3;
constexpr UCHAR IV_EXTENDED = 0x20;

// These ciphers carry an extended IV, which the key-id octet has to announce.
bool ExtendedIvCipher(UCHAR cipher) {
    return cipher == CIPHER_TKIP || cipher == CIPHER_TKIP_NO_MIC || cipher == CIPHER_AES;
}

// While fast-roaming keys are in use on an infrastructure link, each table entry goes in
// one vendor transfer.
bool SingleTransfers(const QXMPAdapter* pAd) {
    // Read once, so both comparisons below judge the same value even if the status changes
    // meanwhile.
    const ULONG wep = pAd->Security.Cfg.EncryptionStatus.Read();
    return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0 &&
           (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0 &&
           (wep == ENCRYPTION_TKIP_ENABLED || wep == ENCRYPTION_AES_ENABLED);
}

void WriteTable(QXMPAdapter* pAd, bool single, USHORT address, const UCHAR* bytes, ULONG length) {
    if (single)
        QXUSBMultiWriteBlock(pAd, address, bytes, static_cast<USHORT>(length));
    else
        QXUSBMultiWrite(pAd, address, bytes, static_cast<USHORT>(length));
}

}  // namespace

// The peer's CipherAlg must be set before the call: it is read here for the IV and the attribute
// word but never written. The caller also holds the install lock for the whole sequence of
// register transfers.
void SetWcidKeyLocked(QXMPAdapter* pAd, UCHAR wcid, const AddKeyRequest& r, bool keepCounters) {
    if (r.Index > WCID_KEY_INDEX_MAX || wcid >= MAX_MAC_TABLE_ENTRIES) return;
    CipherKey& key = pAd->Ap.MacTab.Content[wcid].PairwiseKey;

    // Key, receive MIC key and transmit MIC key follow one another in the material.
    const ULONG length = std::min(r.KeyLength, KEY_MATERIAL_MAX);
    UCHAR material[KEY_MATERIAL_MAX] = {};
    std::memcpy(material, r.Material, length);
    key.KeyLen = static_cast<UCHAR>(r.KeyLength);
    // The split of the material by length: 32 bytes give 16 of key, 8 of receive MIC and 8 of
    // transmit MIC; 24 bytes give 16, 8 and 0; 13 bytes give 13, 0 and 0. The guards before each
    // subtraction keep a short key from wrapping the unsigned lengths.
    const ULONG keyBytes = std::min(length, CIPHER_KEY_LEN);
    const ULONG rxBytes = length > CIPHER_KEY_LEN ? std::min<ULONG>(length - CIPHER_KEY_LEN, sizeof(key.RxMic)) : 0;
    const ULONG txStart = CIPHER_KEY_LEN + sizeof(key.RxMic);
    const ULONG txBytes = length > txStart ? length - txStart : 0;
    std::memcpy(key.Key, material, keyBytes);
    std::memcpy(key.RxMic, material + CIPHER_KEY_LEN, rxBytes);
    std::memcpy(key.TxMic, material + txStart, txBytes);
    // A new key starts receiving from the six low bytes of KeyRSC, or from 0 without the flag, and
    // transmits from 1. A re-installed key must skip this: restarting its transmit counter would
    // use packet numbers again under the same key, and restarting the receive counter would let
    // old frames pass as new.
    if (!keepCounters) {
        NdisZeroMemory(key.RxTsc, sizeof(key.RxTsc));
        if (r.RscValid) std::memcpy(key.RxTsc, r.Rsc, KEY_RSC_BYTES);
        NdisZeroMemory(key.TxTsc, sizeof(key.TxTsc));
        key.TxTsc[0] = 1;
    }

    const UCHAR cipher = key.CipherAlg;
    const bool single = SingleTransfers(pAd);
    // The chip takes key and MIC keys as one block in material order, so both tables are written
    // from the contiguous copy and not from the separate record fields.
    WriteTable(pAd, single, PairwiseKeyAddress(pAd, wcid), material, length);
    WriteTable(pAd, single, SharedKeyAddress(pAd, 0, r.Index), material, length);
    // The stack copy holds the key in clear, so it is wiped right after its last use.
    NdisZeroMemory(material, sizeof(material));
    // The IV/EIV entry holds the hardware's transmit counter: a key installed again keeps it.
    if (!keepCounters) {
        UCHAR iv[IV_EIV_BYTES] = {};
        // TKIP and AES entries get only the extended-IV bit, which leaves the key id at 0; any
        // other cipher gets the key index in the key-id bits.
        iv[IV_KEY_ID_OCTET] = ExtendedIvCipher(cipher) ? IV_EXTENDED : static_cast<UCHAR>(r.Index << IV_KEY_ID_SHIFT);
        WriteTable(pAd, single, IvEivAddress(pAd, wcid), iv, IV_EIV_BYTES);
    }
    // The attribute word is left alone while a roam is in progress. The read-back serves the trace
    // only.
    if (pAd->Sta.Connect.RoamingInProgress.Read() != 1) {
        AsicUpdateWcidAttribute(pAd, wcid, 0, cipher, 0);
        ULONG attribute = 0;
        QXUSBReadMACRegister(pAd, WcidAttributeAddress(pAd, wcid), &attribute);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "WCID %u attribute 0x%08x", wcid, attribute);
    }
}

// Decoding comes before the lock, so a malformed record is refused without waiting. This path
// always restarts the counters and the IV/EIV entry, so it suits a new key, not the same key
// handed over again.
void QXMPSetWcidKey(QXMPAdapter* pAd, UCHAR wcid, const void* key, ULONG length) {
    AddKeyRequest request;
    if (!AddKeyRequestDecode(key, length, &request)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "key for WCID %u: record of %u bytes refused", wcid, length);
        return;
    }
    KeyOperationGuard guard(pAd);
    SetWcidKeyLocked(pAd, wcid, request, false);
}
