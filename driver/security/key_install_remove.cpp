// Removal of one key (by index, by peer, or an integrity group key) and of every key.
#include "driver/security/key_install_remove.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/key_tables.h"
#include "driver/security/key_install.h"
#include "driver/security/key_install_request.h"

namespace {

// KeyIndex follows the 4-byte Length at the start of the record.
constexpr ULONG REMOVE_KEY_INDEX_OFFSET = 4;
// Indexes 0 to 3 name shared-key slots, 4 and 5 the integrity group keys; 6 is the first value
// refused.
constexpr ULONG REMOVE_KEY_INDEX_LIMIT = 6;

// Length and cipher are cleared in the record as well as in the chip, so neither the software side
// nor the hardware goes on using the slot. The lock is not taken here: the caller must hold it.
void EmptySlot(QXMPAdapter* pAd, ULONG slot) {
    CipherKey& key = pAd->Security.Cfg.SharedKey[slot];
    key.KeyLen = 0;
    key.CipherAlg = CIPHER_NONE;
    AsicRemoveSharedKeyEntry(pAd, 0, static_cast<UCHAR>(slot));
}

void ForgetIntegrityGroupKey(QXMPAdapter* pAd, ULONG slot) {
    NdisZeroMemory(pAd->Security.Keys.Igtk[slot], IGTK_LEN);
    NdisZeroMemory(pAd->Security.Keys.IgtkIpn[slot], IGTK_IPN_LEN);
}

}  // namespace

NDIS_STATUS QXMPWPARemoveKey(QXMPAdapter* pAd, const void* request, ULONG length) {
    if (request == nullptr || length < REMOVE_KEY_RECORD_LEN) return NDIS_STATUS_INVALID_DATA;
    const auto* p = static_cast<const UCHAR*>(request);
    const ULONG keyIndex = GetLe32(p + REMOVE_KEY_INDEX_OFFSET);
    const ULONG index = keyIndex & KEY_INDEX_NUMBER_MASK;
    const UCHAR* bssid = p + REMOVE_KEY_BSSID_OFFSET;
    // Checked before the lock is taken, so a refused request never waits. The limit also keeps the
    // later subtraction in range: 5 - IGTK_FIRST_INDEX gives slot 1, the last of IGTK_SLOTS.
    if ((keyIndex & KEY_INDEX_TRANSMIT) != 0 || index >= REMOVE_KEY_INDEX_LIMIT) return NDIS_STATUS_INVALID_DATA;

    KeyOperationGuard guard(pAd);
    // This test has to come before the pairwise one: indexes 4 and 5 go to the integrity keys
    // whatever the pairwise flag says, and only 0 to 3 reach EmptySlot as a slot number.
    if (index >= IGTK_FIRST_INDEX) {
        ForgetIntegrityGroupKey(pAd, index - IGTK_FIRST_INDEX);
        return NDIS_STATUS_SUCCESS;
    }
    // Without the pairwise flag the index itself is the slot, and the BSSID of the record is not
    // looked at.
    if ((keyIndex & KEY_INDEX_PAIRWISE) == 0) {
        EmptySlot(pAd, index);
        return NDIS_STATUS_SUCCESS;
    }
    // A pairwise key is found by its peer: the first slot that names it.
    for (ULONG slot = 0; slot < SHARE_KEY_NUM; ++slot) {
        if (std::memcmp(pAd->Security.Cfg.SharedKey[slot].PeerAddr, bssid, MAC_ADDR_LEN) != 0) continue;
        EmptySlot(pAd, slot);
        return NDIS_STATUS_SUCCESS;
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "pairwise key removal: no key of that peer");
    return NDIS_STATUS_FAILURE;
}

// One guard spans both loops, so no other key operation under the same lock can install a key
// between the two halves.
void QXMPWPARemoveAllKeys(QXMPAdapter* pAd) {
    KeyOperationGuard guard(pAd);
    for (ULONG slot = 0; slot < SHARE_KEY_NUM; ++slot) EmptySlot(pAd, slot);
    for (ULONG slot = 0; slot < IGTK_SLOTS; ++slot) ForgetIntegrityGroupKey(pAd, slot);
}
