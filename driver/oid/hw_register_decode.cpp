// Address decoding of the register peek and poke, per chip, with the bounds of each space.
#include "driver/oid/hw_register_decode.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/hw_register_access.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR RF_GEN_BANKED = 2;         // HwVersionRecord RF generation of the banked 8-bit RF
constexpr ULONG RF_INDIRECT_BANKS = 2;     // the indirect access carries one bank bit

// NONE and REFUSED end differently: the peek and the poke report success for NONE and touch
// nothing, but trace REFUSED and return NDIS_STATUS_INVALID_DATA. Bank and Register are mere
// filler zeros in both, so callers must look at Space first.
constexpr HwRegTarget None() { return {HwRegSpace::NONE, 0, 0}; }
constexpr HwRegTarget Refused() { return {HwRegSpace::REFUSED, 0, 0}; }

bool HasExt1(const QXMPAdapter* pAd) { return IS_E1XX_CHIP(pAd); }

// Drops the upper address half, which has already served to choose the space, and bounds the rest
// so that all four bytes stay inside 64 KiB: 0xFFFC passes, 0xFFFD is refused.
HwRegTarget WordRegister(HwRegSpace space, ULONG address) {
    const ULONG offset = address & HW_REG_LOW16_MASK;
    if (offset > HW_REG_LAST_WORD_OFFSET) return Refused();
    return {space, 0, static_cast<USHORT>(offset)};
}

HwRegTarget Ext1Register(const QXMPAdapter* pAd, ULONG address) {
    if (!HasExt1(pAd)) return Refused();
    return WordRegister(HwRegSpace::EXT1, address);
}

// Both bounds are checked at full width before the casts; otherwise bank 256 would narrow to 0 and
// reach a real register.
HwRegTarget IndirectRf(ULONG bank, ULONG rfRegister) {
    if (bank >= RF_INDIRECT_BANKS || rfRegister > RF_INDIRECT_REG_MASK) return Refused();
    return {HwRegSpace::RF_INDIRECT, static_cast<UCHAR>(bank), static_cast<USHORT>(rfRegister)};
}

// The chips whose RF registers sit behind the RF control register in a legacy layout.
bool HasRfControl(USHORT chip) {
    switch (chip) {
    case CHIP_ID_C5A1:
    case CHIP_ID_C5A3:
    case CHIP_ID_C8D3:
    case CHIP_ID_C6B8:
    case CHIP_ID_D4B8:
    case CHIP_ID_D4BC:
    case CHIP_ID_C8F1:
    case CHIP_ID_D6BC:
        return true;
    default:
        return false;
    }
}

// The layout's masks serve as the highest valid bank and register. A number that is too large is
// refused rather than masked down, which would hit a different register.
HwRegTarget Field8(HwRegSpace space, const RfControlLayout& layout, ULONG bank, ULONG rfRegister) {
    if (bank > layout.BankMask || rfRegister > layout.RegisterMask) return Refused();
    return {space, static_cast<UCHAR>(bank), static_cast<USHORT>(rfRegister)};
}

// The order of the tests matters: the E1F6 group is settled before the RF generation is looked at,
// and a banked chip outside the two known groups gets NONE without being tried against the RF
// control list.
HwRegTarget DecodeRf(const QXMPAdapter* pAd, ULONG address) {
    const ULONG bank = address >> HW_REG_RF_BANK_SHIFT;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_E1F6) return IndirectRf(bank, address & HW_REG_RF_REGISTER_MASK);
    if (pAd->Chip.HwVersion.RfGen == RF_GEN_BANKED) {
        if (group == CHIP_GROUP_E1A4) return Field8(HwRegSpace::RF_BANKED, RF_LAYOUT_E1A4, bank, address & 0xFF);
        if (group == CHIP_GROUP_JX4X) return Field8(HwRegSpace::RF_BANKED, RF_LAYOUT_JX4X, bank, address & 0xFF);
        return None();
    }
    // Bank 0 is passed whatever the address says, so bank bits are ignored on these chips and the
    // low byte alone picks the register.
    if (HasRfControl(CHIP_ID_OF(pAd))) return Field8(HwRegSpace::RF_CONTROL, RfLegacyLayout(pAd), 0, address & 0xFF);
    return None();
}

HwRegTarget DecodeBbp(const QXMPAdapter* pAd, ULONG address) {
    // Only the older chips and E1A4 reach BBP registers over USB.
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group != CHIP_GROUP_LEGACY && group != CHIP_GROUP_E1A4) return None();
    // Upper bits are dropped before the bound is applied: 0x1FE becomes id 254 and passes, 0x1FF
    // becomes 255 and is refused.
    const ULONG id = address & 0xFF;
    if (id >= HW_REG_BBP_IDS) return Refused();
    return {HwRegSpace::BBP, 0, static_cast<USHORT>(id)};
}

HwRegTarget DecodeConfigWord(const QXMPAdapter* pAd, ULONG address) {
    const ULONG offset = address & HW_REG_LOW16_MASK;
    // The whole word must fit, not just its first byte: with 512 bytes, offset 510 passes (510 + 2
    // = 512) and 511 is refused.
    if (offset + sizeof(USHORT) > HwRegConfigMemoryBytes(pAd)) return Refused();
    return {HwRegSpace::CONFIG_WORD, 0, static_cast<USHORT>(offset)};
}

// Shared by peek and poke for everything but HW_REG_MAC, which both entry points take out first;
// passed here it would be refused like an unknown kind.
HwRegTarget DecodeOtherKinds(const QXMPAdapter* pAd, ULONG kind, ULONG address) {
    switch (kind) {
    case HW_REG_BBP: return DecodeBbp(pAd, address);
    case HW_REG_RF: return DecodeRf(pAd, address);
    case HW_REG_EEPROM: return DecodeConfigWord(pAd, address);
    default: return Refused();
    }
}

// Ranges are tested from the highest base down, and each comparison relies on the earlier ones
// having returned. The scan count is an exact match and must come first, or a range test would
// claim its address.
HwRegTarget DecodeMacPeek(const QXMPAdapter* pAd, ULONG address) {
    if (address == HW_REG_SCAN_COUNT_ADDRESS) return {HwRegSpace::SCAN_COUNT, 0, 0};
    if (address >= HW_REG_EXTENDED_BASE) {
        // A tag matches only when all its bits are set. This one is tested first, so an address
        // carrying both tags answers nothing instead of reading Ext1.
        if ((address & HW_REG_EXTENDED_NONE_TAG) == HW_REG_EXTENDED_NONE_TAG) return None();
        if ((address & HW_REG_EXTENDED_EXT1_TAG) == HW_REG_EXTENDED_EXT1_TAG) return Ext1Register(pAd, address);
        return None();
    }
    const bool e1f6 = CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6;
    if (address >= HW_REG_E1F6_EXT1_BASE) return e1f6 ? Ext1Register(pAd, address) : None();
    // Only bit 16 selects the bank; higher bits have no say. An upper half of 0x0003 gives bank 1,
    // 0x0002 gives bank 0.
    if (address >= HW_REG_E1F6_RF_BASE) return e1f6 ? IndirectRf((address >> 16) & 1, address & HW_REG_LOW16_MASK) : None();
    return WordRegister(HwRegSpace::MAC, address);
}

// Never yields NONE or SCAN_COUNT. Outside the E1F6 group, every address without the Ext1 tag
// falls through to the MAC space with its upper half dropped, where the peek would answer nothing
// for the high ranges.
HwRegTarget DecodeMacPoke(const QXMPAdapter* pAd, ULONG address) {
    if (address >= HW_REG_EXTENDED_BASE && (address & HW_REG_EXTENDED_EXT1_TAG) == HW_REG_EXTENDED_EXT1_TAG)
        return Ext1Register(pAd, address);
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6) {
        if (address >= HW_REG_E1F6_EXT1_BASE) return Ext1Register(pAd, address);
        if (address >= HW_REG_E1F6_RF_BASE)
            return IndirectRf(address >= HW_REG_E1F6_RF_BANK1_BASE ? 1 : 0, address & HW_REG_LOW16_MASK);
    }
    return WordRegister(HwRegSpace::MAC, address);
}

}  // namespace

// The bound behind DecodeConfigWord, so it also fixes the last word offset: 1022 on C8F1, 510 on
// the other chips.
USHORT HwRegConfigMemoryBytes(const QXMPAdapter* pAd) {
    return CHIP_ID_OF(pAd) == CHIP_ID_C8F1 ? CONFIG_MEMORY_BYTES_C8F1 : CONFIG_MEMORY_BYTES;
}

HwRegTarget HwRegDecodePeek(const QXMPAdapter* pAd, ULONG kind, ULONG address) {
    return kind == HW_REG_MAC ? DecodeMacPeek(pAd, address) : DecodeOtherKinds(pAd, kind, address);
}

HwRegTarget HwRegDecodePoke(const QXMPAdapter* pAd, ULONG kind, ULONG address) {
    return kind == HW_REG_MAC ? DecodeMacPoke(pAd, address) : DecodeOtherKinds(pAd, kind, address);
}
