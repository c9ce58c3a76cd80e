/*
 * Turns WCIDs, BSS indices and key indices into MAC addresses of key-table entries, using the
 * table bases of the chip's register map. The address functions are plain arithmetic without range
 * checks, so callers test the index first with the two InTable functions. The mode-nibble writer
 * is the one routine here that touches the hardware. The last two functions decide how a cipher is
 * presented to it.
 */
#include "driver/radio/key_table_layout.h"

#include "driver/chip/asic_init.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/usb/register_access.h"

ULONG RxWcidTableEntries(const QXMPAdapter* pAd) {
    return CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? RX_WCID_TABLE_ENTRIES_E1A4 : WCID_TABLE_ENTRIES;
}

// Tests against the general table size, not the chip's. For the receive table on E1A4,
// RxWcidTableEntries has to be checked as well, as AsicAddKeyEntry does.
bool WcidInTable(ULONG wcid) { return wcid < WCID_TABLE_ENTRIES; }

bool SharedKeySlotInTable(ULONG bssIndex, ULONG keyIndex) {
    return bssIndex < SHARED_KEY_BSS_COUNT && keyIndex < SHARED_KEYS_PER_BSS;
}

USHORT RxWcidEntryAddress(ULONG wcid) { return static_cast<USHORT>(MAC_REG_RX_WCID_TABLE + RX_WCID_ENTRY_SIZE * wcid); }

USHORT PairwiseKeyAddress(const QXMPAdapter* pAd, ULONG wcid) {
    return static_cast<USHORT>(MacRegisterMapOf(pAd).PairwiseKeyTable + KEY_ENTRY_BYTES * wcid);
}

// Entries run by BSS, then by key: BSS 1, key 2 lies SHARED_KEYS_PER_BSS + 2 entries past the
// base.
USHORT SharedKeyAddress(const QXMPAdapter* pAd, ULONG bssIndex, ULONG keyIndex) {
    return static_cast<USHORT>(MacRegisterMapOf(pAd).SharedKeyTable +
                               KEY_ENTRY_BYTES * (SHARED_KEYS_PER_BSS * bssIndex + keyIndex));
}

USHORT IvEivAddress(const QXMPAdapter* pAd, ULONG wcid) {
    return static_cast<USHORT>(MacRegisterMapOf(pAd).IvEivTable + IV_EIV_ENTRY_BYTES * wcid);
}

USHORT IvSecondHalfAddress(const QXMPAdapter* pAd, ULONG wcid) {
    return static_cast<USHORT>(MacRegisterMapOf(pAd).IvSecondHalfTable + IV_SECOND_HALF_BYTES * wcid);
}

USHORT WcidAttributeAddress(const QXMPAdapter* pAd, ULONG wcid) {
    return static_cast<USHORT>(MacRegisterMapOf(pAd).WcidAttributeTable + WCID_ATTRIBUTE_BYTES * wcid);
}

// Several BSSs share one mode word, so the integer division gives neighbouring indices the same
// address.
USHORT SharedKeyModeAddress(const QXMPAdapter* pAd, ULONG bssIndex) {
    return static_cast<USHORT>(MacRegisterMapOf(pAd).SharedKeyModeTable +
                               WCID_ATTRIBUTE_BYTES * (bssIndex / SHARED_KEY_MODE_BSS_PER_WORD));
}

void SetSharedKeyModeNibble(QXMPAdapter* pAd, ULONG bssIndex, ULONG keyIndex, UCHAR cipher) {
    const USHORT reg = SharedKeyModeAddress(pAd, bssIndex);
    // The BSS's place within the word picks its group of nibbles and the key index the nibble in
    // it; BSS 0, key 0 gives shift 0, bits 0-3.
    const ULONG shift = (bssIndex % SHARED_KEY_MODE_BSS_PER_WORD) * SHARED_KEY_MODE_ODD_BSS_SHIFT +
                        SHARED_KEY_MODE_NIBBLE_BITS * keyIndex;
    ULONG mode = 0;
    QXUSBReadMACRegister(pAd, reg, &mode);
    // The cipher is masked before the shift, so a larger code cannot spill into the neighbouring
    // key's nibble.
    mode = (mode & ~(SHARED_KEY_MODE_NIBBLE_MASK << shift)) | (cipher & SHARED_KEY_MODE_NIBBLE_MASK) << shift;
    QXUSBWriteMACRegister(pAd, reg, mode);
}

ULONG AttributeCipherOf(UCHAR cipher) {
    // Must come before the range test, which would otherwise turn this code into CIPHER_NONE if it
    // exceeds the field.
    if (cipher == CIPHER_TKIP_NO_MIC) return CIPHER_TKIP;
    return cipher <= WCID_ATTR_CIPHER_MASK ? cipher : CIPHER_NONE;
}

bool Sms4RuleApplies(const QXMPAdapter* pAd) {
    const SecuritySettings& s = pAd->Security.Cfg;
    return (s.WapiEnable & WAPI_ENABLE_ON) != 0 && s.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED;
}
