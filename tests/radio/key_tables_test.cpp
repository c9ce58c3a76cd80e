// The hardware key and WCID tables as the driver writes them, on both MAC maps: every entry at
// its table's address, the attribute words per cipher, the IV/EIV entries a key record gives,
// the shared-key mode nibbles, the SMS4 rule, the raw key-entry writer, and the requests that
// must be refused with the device's memory left as it was. Addresses and words are written
// here from the tables' layout, not taken from the driver.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/include/byte_order.h"
#include "driver/radio/key_tables.h"
#include "sim/device/key_tables.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Table bases of the two MAC maps.
struct MapBases {
    // Strides as the tests index them: pairwise 32 bytes per WCID, ivEiv and ivSecondHalf 8 per
    // WCID, attribute 4 per WCID, shared 32 per key slot with four slots to a BSS, mode one 32-bit
    // word per two BSSs.
    uint16_t pairwise, ivEiv, ivSecondHalf, attribute, shared, mode;
};
// The first tables abut: 256 pairwise entries of 32 bytes fill 0x8000 to 0x9FFF and the IV/EIV
// table starts at 0xA000. An index one past the end therefore lands in the next table, which is
// why the range tests matter.
constexpr MapBases NEW_MAP = {0x8000, 0xA000, 0xB800, 0xA800, 0xAC00, 0xB000};
// The same layout as the newer map, moved down by 0x4000.
constexpr MapBases LEGACY_MAP = {0x4000, 0x6000, 0x7800, 0x6800, 0x6C00, 0x7000};
// Shared by both maps; each entry takes 8 bytes, so WCID 31 is at 0x18F8.
constexpr uint16_t RX_WCID_BASE = 0x1800;

struct ChipCase {
    const char* chip;
    MapBases bases;
    // Bounds the receive WCID table and the raw key writer. The attribute and IV tests still go up
    // to WCID 255 on each chip, E1A4 included.
    uint16_t rxWcidEntries;
};
// Lets gtest name the chip in a failure message instead of dumping the struct's bytes.
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.chip; }

const ChipCase kChips[] = {
    {"C3E4", LEGACY_MAP, 256},
    {"D6BC", LEGACY_MAP, 256},
    {"E1B3", NEW_MAP, 256},
    {"E1F6", NEW_MAP, 256},
    {"E1A4", NEW_MAP, 128},
};

// Bytes step by 7 and wrap at 256, so seed 0x30 gives 0x30, 0x37, 0x3E. As 7 is odd, no value
// repeats within 256 bytes, and a shifted or swapped copy shows up in a comparison.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

// The three seeds lie 0x40 apart, which keeps the 32 key and MIC bytes distinct from one another,
// so a MIC written in the wrong half cannot pass. KeyLen is 16 for each cipher, WEP64 too, and the
// tests expect the full 16 bytes in the table.
CipherKey KeyRecord(UCHAR cipher, uint8_t seed, std::array<UCHAR, 6> tsc = {}) {
    CipherKey k{};
    const Bytes key = Pattern(16, seed), tx = Pattern(8, seed + 0x40), rx = Pattern(8, seed + 0x80);
    std::memcpy(k.Key, key.data(), 16);
    std::memcpy(k.TxMic, tx.data(), 8);
    std::memcpy(k.RxMic, rx.data(), 8);
    // The counter is stored low byte first: {0x34, 0x12} stands for 0x1234.
    std::memcpy(k.TxTsc, tsc.data(), 6);
    k.CipherAlg = cipher;
    k.KeyLen = 16;
    return k;
}

// The entry as it must lie in device memory: key at bytes 0-15, transmit MIC at 16-23, receive MIC
// at 24-31.
Bytes Entry(const CipherKey& k) {
    Bytes e(k.Key, k.Key + 16);
    e.insert(e.end(), k.TxMic, k.TxMic + 8);
    e.insert(e.end(), k.RxMic, k.RxMic + 8);
    return e;
}

// The same record in the form the simulator's decoder returns, so a test can compare what the
// device would use as well as the raw bytes.
qx::sim::SimKeyEntry SimEntryOf(const CipherKey& k) {
    qx::sim::SimKeyEntry e;
    std::memcpy(e.key.data(), k.Key, 16);
    std::memcpy(e.txMic.data(), k.TxMic, 8);
    std::memcpy(e.rxMic.data(), k.RxMic, 8);
    return e;
}

// Each test gets its own rig and so starts from a fresh device; within a test, state carries over
// between loop cases, which is why the cases preset the words they check.
class KeyTables : public testing::TestWithParam<ChipCase> {
protected:
    KeyTables() : rig_(GetParam().chip) {}

    QXMPAdapter* Ad() { return rig_.Ad(); }
    qx::sim::SimUsbDevice& Device() { return rig_.Device(); }
    const MapBases& Bases() const { return GetParam().bases; }
    // Reads the simulated memory directly, not through the driver, so an error in the driver's own
    // register access cannot hide a wrong write.
    Bytes Mem(uint32_t address, uint32_t length) { return Device().ReadMacBytes(static_cast<uint16_t>(address), length); }
    uint32_t Word(uint32_t address) { return Device().ReadMac32(static_cast<uint16_t>(address)); }
    // Presets memory with a known byte, so that a partial write or a write past the entry can be
    // told from the old contents.
    void Fill(uint32_t address, uint32_t length, uint8_t value) {
        Device().WriteMacBytes(static_cast<uint16_t>(address), Bytes(length, value));
    }
    // Call it before installing a key: the cipher is replaced while the table words are being
    // written, not afterwards.
    void EnableSms4() {
        Ad()->Security.Cfg.WapiEnable = WAPI_ENABLE_ON;
        Ad()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
    }

    AsicRig rig_;
};

TEST_P(KeyTables, ReceiveWcidEntriesHoldThePeerAddress) {
    const uint8_t address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (uint16_t wcid : {0, 1, 31, 127, 255}) {
        SCOPED_TRACE(wcid);
        // On E1A4 this drops WCID 255 and leaves 127 as the last valid entry.
        if (wcid >= GetParam().rxWcidEntries) continue;
        const uint32_t entry = RX_WCID_BASE + 8u * wcid;
        Fill(entry, 8, 0xFF);
        AsicUpdateRxWcidTable(Ad(), wcid, address);
        // The address goes in low byte first: 02 11 22 33 reads back as 0x33221102.
        EXPECT_EQ(0x33221102u, Word(entry));
        EXPECT_EQ(0x00005544u, Word(entry + 4)) << "bits 16-31 are written as 0";
    }
}

TEST_P(KeyTables, AttributeWordsPerCipher) {
    struct Case {
        uint16_t wcid;
        UCHAR bss, cipher, pairwise;
        // For TKIP, code 3, on BSS 1 as pairwise: 1 << 4 is 0x10, 3 << 1 is 0x06 and the pairwise
        // bit is 1, together 0x17.
        uint32_t word;  // bssIndex << 4 | cipher << 1 | pairwise
    };
    const Case cases[] = {
        {1, 0, CIPHER_WEP64, 0, 0x02},      {2, 0, CIPHER_WEP128, 1, 0x05},
        {3, 1, CIPHER_TKIP, 1, 0x17},       {4, 3, CIPHER_AES, 1, 0x39},
        {5, 7, CIPHER_CKIP64, 0, 0x7A},     {6, 2, CIPHER_CKIP104, 1, 0x2D},
        {7, 0, CIPHER_CKIP128, 0, 0x0E},    {255, 7, CIPHER_NONE, 1, 0x71},
        // TKIP with software MIC is TKIP to the hardware: the code 9 would reach the BSS bits.
        {8, 2, CIPHER_TKIP_NO_MIC, 1, 0x27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wcid);
        const uint32_t at = Bases().attribute + 4u * c.wcid;
        // Covers this word and the one after it. For WCID 255 the following word is already the
        // start of the shared key table.
        Fill(at, 8, 0xFF);
        AsicUpdateWcidAttribute(Ad(), c.wcid, c.bss, c.cipher, c.pairwise);
        EXPECT_EQ(c.word, Word(at));
        EXPECT_EQ(0xFFFFFFFFu, Word(at + 4)) << "the next WCID's word is untouched";
    }
}

TEST_P(KeyTables, RemovedAttributeIsOneAndKeyBytesStay) {
    for (uint16_t wcid : {0, 1, 200, 255}) {
        SCOPED_TRACE(wcid);
        // Starting from both all zeros and all ones shows that the whole word is replaced, not
        // just some of its bits.
        for (uint8_t before : {0x00, 0xFF}) {
            Fill(Bases().attribute + 4u * wcid, 4, before);
            Fill(Bases().pairwise + 32u * wcid, 32, 0x5C);
            AsicRemoveWcidAttribute(Ad(), wcid);
            // The value 1 means pairwise table with cipher 0, so the key bytes left behind are no
            // longer used for decryption.
            EXPECT_EQ(1u, Word(Bases().attribute + 4u * wcid));
            EXPECT_EQ(Bytes(32, 0x5C), Mem(Bases().pairwise + 32u * wcid, 32));
        }
    }
}

TEST_P(KeyTables, IvEivEntries) {
    for (uint16_t wcid : {0, 9, 255}) {
        AsicUpdateWcidIvEiv(Ad(), wcid, 0x60000102u, 0x0A0B0C0Du);
        EXPECT_EQ(0x60000102u, Word(Bases().ivEiv + 8u * wcid));
        EXPECT_EQ(0x0A0B0C0Du, Word(Bases().ivEiv + 8u * wcid + 4));
    }
}

// A key record installed as a pairwise key: the 32-byte entry, the IV/EIV entry it composes
// and the attribute word.
TEST_P(KeyTables, PairwiseKeyEntryIvAndAttribute) {
    struct Case {
        const char* name;
        uint16_t wcid;
        UCHAR bss, keyIndex, cipher;
        std::array<UCHAR, 6> tsc;
        // Bytes 0 and 2 are counter bytes 1 and 0; byte 1 is counter byte 1 with bit 5 set and bit
        // 7 cleared; byte 3 is the key index in bits 6-7 plus 0x20 for an extended IV. In the aes
        // row, counter byte 0x80 gives (0x80 | 0x20) & 0x7F = 0x20. Bytes 4-7 are 0 even though
        // that row's third counter byte is 5.
        Bytes iv;          // IV/EIV entry, 8 bytes
        uint32_t attribute;
    };
    const Case cases[] = {
        // TKIP, key index 1, transmit counter 1: byte 1 = 0x20, byte 3 = key id 1 + extended IV.
        {"tkip", 1, 0, 1, CIPHER_TKIP, {1, 0, 0, 0, 0, 0}, {0x00, 0x20, 0x01, 0x60, 0, 0, 0, 0}, 0x07},
        {"aes", 2, 1, 0, CIPHER_AES, {0xFF, 0x80, 5, 0, 0, 0}, {0x80, 0x20, 0xFF, 0x20, 0, 0, 0, 0}, 0x19},
        {"wep128", 30, 0, 2, CIPHER_WEP128, {0x34, 0x12, 0, 0, 0, 0}, {0x12, 0x32, 0x34, 0x80, 0, 0, 0, 0}, 0x05},
        {"tkip software MIC", 255, 2, 3, CIPHER_TKIP_NO_MIC, {0, 0x7F, 0, 0, 0, 0},
         {0x7F, 0x7F, 0x00, 0xE0, 0, 0, 0, 0}, 0x27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding from the WCID gives each case different key bytes, so an entry left by an
        // earlier case cannot satisfy a later one.
        const CipherKey key = KeyRecord(c.cipher, static_cast<uint8_t>(c.wcid), c.tsc);
        const uint32_t modeBefore = Word(Bases().mode);
        // The first TRUE selects the pairwise table, so the key index reaches only the IV entry
        // here and not the entry's address.
        AsicAddSharedKeyEntry(Ad(), c.wcid, c.bss, c.keyIndex, &key, TRUE, TRUE);
        EXPECT_EQ(Entry(key), Mem(Bases().pairwise + 32u * c.wcid, 32));
        EXPECT_EQ(c.iv, Mem(Bases().ivEiv + 8u * c.wcid, 8));
        EXPECT_EQ(c.attribute, Word(Bases().attribute + 4u * c.wcid));
        EXPECT_EQ(modeBefore, Word(Bases().mode)) << "a pairwise key leaves the mode words";

        // The device's decoder reads the same key back for the WCID.
        qx::sim::SimKeyTables tables(Device());
        const qx::sim::SimWcidAttribute a = tables.Attribute(c.wcid);
        EXPECT_TRUE(a.pairwiseTable);
        EXPECT_EQ(c.bss, a.bssIndex);
        EXPECT_EQ(SimEntryOf(key), tables.PairwiseKey(c.wcid));
    }
}

// A group key: the shared entry (BSS, key index), its mode nibble; the rest of the mode word
// and the other entries stay.
TEST_P(KeyTables, SharedKeyEntryAndModeNibble) {
    struct Case {
        UCHAR bss, keyIndex, cipher;
        // Two BSSs share a word, so the offset is bss / 2 * 4: BSS 7 gives 12. The nibble within
        // it starts at bit 4 * keyIndex, plus 16 for an odd BSS.
        uint32_t modeWord;   // offset of the BSS's mode word from the base
        uint32_t before, after;
    };
    const Case cases[] = {
        {1, 2, CIPHER_AES, 0, 0x12345678, 0x14345678},        // odd BSS: bits 16-31, key 2 at bits 24-27
        {2, 0, CIPHER_WEP64, 4, 0x9ABCDEF0, 0x9ABCDEF1},      // BSS 2, key 0: bits 0-3 of the second word
        {7, 3, CIPHER_TKIP, 12, 0x00000000, 0x30000000},      // the last slot: bits 28-31 of the fourth word
        {0, 1, CIPHER_TKIP_NO_MIC, 0, 0xFFFFFFFF, 0xFFFFFF9F},  // the nibble takes the code's 4 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "BSS " << int(c.bss) << " key " << int(c.keyIndex));
        Device().WriteMac32(static_cast<uint16_t>(Bases().mode + c.modeWord), c.before);
        // Slots run through the keys of one BSS before the next: BSS 1, key 2 is slot 6, at offset
        // 0xC0.
        const uint32_t entry = Bases().shared + 32u * (4u * c.bss + c.keyIndex);
        const bool lastSlot = c.bss == 7 && c.keyIndex == 3;  // the mode words follow it
        // Filling past slot 31 would overwrite the mode words, including the one preset above for
        // this case.
        if (!lastSlot) Fill(entry + 32, 32, 0xA5);
        const CipherKey key = KeyRecord(c.cipher, static_cast<uint8_t>(0x30 + c.bss));
        AsicAddSharedKeyEntry(Ad(), 0, c.bss, c.keyIndex, &key, FALSE, TRUE);
        EXPECT_EQ(Entry(key), Mem(entry, 32));
        if (!lastSlot) EXPECT_EQ(Bytes(32, 0xA5), Mem(entry + 32, 32)) << "the next slot is untouched";
        EXPECT_EQ(c.after, Word(Bases().mode + c.modeWord));
        // WCID 0 selects the shared keys of the BSS.
        const uint32_t attributeCipher = c.cipher == CIPHER_TKIP_NO_MIC ? CIPHER_TKIP : c.cipher;
        EXPECT_EQ(uint32_t(c.bss) << 4 | attributeCipher << 1, Word(Bases().attribute));
        qx::sim::SimKeyTables tables(Device());
        EXPECT_EQ(SimEntryOf(key), tables.SharedKey(c.bss, c.keyIndex));
        EXPECT_EQ(c.cipher & 0xF, tables.SharedKeyMode(c.bss, c.keyIndex));
    }
}

TEST_P(KeyTables, RemovingASharedKeyClearsOnlyItsNibble) {
    Device().WriteMac32(static_cast<uint16_t>(Bases().mode + 4), 0xFFFFFFFF);
    // BSS 3, key 1 is slot 13, at offset 0x1A0.
    const uint32_t entry = Bases().shared + 32u * (4u * 3 + 1);
    Fill(entry, 32, 0x3C);
    AsicRemoveSharedKeyEntry(Ad(), 3, 1);  // odd BSS 3, key 1: bits 20-23 of the second word
    EXPECT_EQ(0xFF0FFFFFu, Word(Bases().mode + 4));
    EXPECT_EQ(Bytes(32, 0x3C), Mem(entry, 32)) << "the key bytes stay";
}

// With WAPI on and SMS4 encryption the hardware gets cipher 0, so it leaves the frames to software.
TEST_P(KeyTables, Sms4KeysAreBoundWithoutCipher) {
    EnableSms4();
    const CipherKey pairwise = KeyRecord(CIPHER_AES, 0x61);
    // The record says AES, yet the table words must carry cipher 0; the driver's encryption
    // settings decide, not the key record.
    AsicAddSharedKeyEntry(Ad(), 3, 0, 1, &pairwise, TRUE, TRUE);
    EXPECT_EQ(Entry(pairwise), Mem(Bases().pairwise + 32u * 3, 32)) << "the key bytes are written";
    EXPECT_EQ(1u, Word(Bases().attribute + 4u * 3)) << "pairwise table, cipher 0";
    // 0x40 is key index 1 in bits 6-7; with AES in force the 0x20 bit would be set too, giving
    // 0x60.
    EXPECT_EQ((Bytes{0x00, 0x20, 0x00, 0x40, 0, 0, 0, 0}), Mem(Bases().ivEiv + 8u * 3, 8))
        << "no extended IV without a cipher";

    // All ones beforehand make the cleared nibble visible: key 2 of BSS 0 occupies bits 8-11.
    Device().WriteMac32(Bases().mode, 0xFFFFFFFF);
    const CipherKey group = KeyRecord(CIPHER_AES, 0x71);
    AsicAddSharedKeyEntry(Ad(), 0, 0, 2, &group, FALSE, TRUE);
    EXPECT_EQ(0xFFFFF0FFu, Word(Bases().mode)) << "mode nibble 0";
    // A group key otherwise leaves bit 0 clear, as the shared key test above expects; under SMS4
    // the word becomes 1 even for WCID 0.
    EXPECT_EQ(1u, Word(Bases().attribute)) << "bit 0 forced to 1";

    // The rule also holds when the attribute is written directly: BSS 2 gives 0x20, TKIP is
    // dropped, and the pairwise argument 0 still ends up as 1.
    AsicUpdateWcidAttribute(Ad(), 7, 2, CIPHER_TKIP, 0);
    EXPECT_EQ(0x21u, Word(Bases().attribute + 4u * 7));
}

TEST_P(KeyTables, SharedKeyFromTheAdapterTable) {
    // A reference into the adapter's own table, so the pointers passed below are those of the
    // stored shared key and not of a local copy.
    CipherKey& key = Ad()->Security.Cfg.SharedKey[2];
    key = KeyRecord(CIPHER_WEP128, 0x90);
    const uint32_t entry = Bases().shared + 32u * (4u * 1 + 2);
    struct Case {
        const char* name;
        bool txMic, rxMic;
        // A null MIC pointer leaves that part of the entry as it was: with only the transmit MIC,
        // bytes 0-23 are written and 24-31 keep the fill value.
        size_t written;
    };
    const Case cases[] = {{"key only", false, false, 16}, {"transmit MIC", true, false, 24}, {"both MICs", true, true, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(entry, 32, 0xEE);
        Fill(Bases().attribute, 4, 0xFF);
        Device().WriteMac32(Bases().mode, 0);
        AsicAddSharedKeyEntryFromTable(Ad(), 1, 2, CIPHER_WEP128, key.Key, c.txMic ? key.TxMic : nullptr,
                                       c.rxMic ? key.RxMic : nullptr);
        Bytes expected = Entry(key);
        expected.resize(c.written);
        // The first resize cuts off the parts not written; this one pads back to 32 bytes with the
        // fill value expected there.
        expected.resize(32, 0xEE);
        EXPECT_EQ(expected, Mem(entry, 32));
        // The word holds only the cipher, 2 << 1 = 4; the key belongs to BSS 1, but the BSS bits
        // stay 0 on this path, unlike a group key installed from a key record.
        EXPECT_EQ(uint32_t(CIPHER_WEP128) << 1, Word(Bases().attribute)) << "WCID 0, written whole";
        // BSS 1, key 2 has its nibble at bits 24-27, and WEP128 is code 2.
        EXPECT_EQ(0x02000000u, Word(Bases().mode));
    }
}

TEST_P(KeyTables, SharedKeyFromTheTableGoesInOneTransferDuringARoam) {
    CipherKey& key = Ad()->Security.Cfg.SharedKey[0];
    key = KeyRecord(CIPHER_AES, 0x11);
    const uint16_t entry = static_cast<uint16_t>(Bases().shared);
    // Collects the payloads of the control transfers addressed to the start of the entry. An entry
    // sent in pieces would give a first payload shorter than 32 bytes and fail the comparison
    // below.
    auto blockWritesOfEntry = [&] {
        std::vector<Bytes> seen;
        for (const qx::sim::ControlLogEntry& e : Device().ControlLog())
            if (e.setup.request == 0x06 && e.setup.index == entry) seen.push_back(e.data);
        return seen;
    };
    // The flag must be up before the key is installed and is taken down right after, so the checks
    // below run outside the roaming state. The log is cleared after it is raised to keep earlier
    // transfers out.
    RoamingInProgressWrite(Ad()->Usb.Regs, 1);
    Device().ClearControlLog();
    AsicAddSharedKeyEntryFromTable(Ad(), 0, 0, CIPHER_AES, key.Key, key.TxMic, key.RxMic);
    RoamingInProgressWrite(Ad()->Usb.Regs, 0);
    // Exactly one transfer, carrying key and both MICs together.
    EXPECT_EQ(std::vector<Bytes>{Entry(key)}, blockWritesOfEntry());
    EXPECT_EQ(Entry(key), Mem(entry, 32));
}

// The vendor key-entry record's writer: key and MIC bytes of the given lengths, the 16-byte IV
// on the newer map, the composed attribute word.
TEST_P(KeyTables, RawKeyEntries) {
    // 127 on E1A4 and 255 on the other chips, so the limit itself is exercised as a valid request.
    const uint16_t lastWcid = static_cast<uint16_t>(GetParam().rxWcidEntries - 1);
    struct Case {
        const char* name;
        uint16_t wcid;
        UCHAR keyLength, micLength, high, mid, pairwise;
        // For the first row, 0xA5 << 24 is 0xA5000000, 0x3C << 15 is 0x001E0000, and 0x400 | 1
        // completes 0xA51E0401. The shared row has no 0x400, and the pairwise value 2 goes in
        // unchanged.
        uint32_t attribute;   // mid << 15 | high << 24, plus 0x400 | pairwise
    };
    const Case cases[] = {
        {"pairwise 16 + 16", 5, 16, 16, 0xA5, 0x3C, 1, 0xA51E0401},
        {"pairwise 5 + 27", 6, 5, 27, 0x00, 0xFF, 2, 0x007F8402},
        {"pairwise 32 at the last WCID", lastWcid, 32, 0, 0x7F, 0x01, 1, 0x7F008401},
        {"shared 13 + 8", 9, 13, 8, 0x01, 0x02, 0, 0x01010000},
    };
    const Bytes key = Pattern(32, 0x21), mic = Pattern(32, 0xB1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A shared entry goes to slot 0 whatever the WCID; the WCID still selects the attribute
        // word.
        const uint32_t entry = c.pairwise ? Bases().pairwise + 32u * c.wcid : Bases().shared;
        Fill(entry, 32, 0xEE);
        // WCID 255 has no following pairwise entry; the bytes after it belong to the IV/EIV table.
        if (c.wcid + 1u < 256) Fill(Bases().pairwise + 32u * (c.wcid + 1), 32, 0x77);
        // Only the lowest nibble is 0, so a mode of 8 written there shows, and so does damage to
        // its neighbours.
        Device().WriteMac32(Bases().mode, 0xFFFFFFF0);
        const Bytes ivBefore = Mem(Bases().ivEiv + 8u * c.wcid, 8);
        AsicAddKeyEntry(Ad(), c.wcid, key.data(), c.keyLength, mic.data(), c.micLength, nullptr, 0, c.high, c.mid,
                        c.pairwise);
        Bytes expected(key.begin(), key.begin() + c.keyLength);
        // The MIC follows the key directly, with no gap up to byte 16: a 13-byte key puts the MIC
        // at byte 13.
        expected.insert(expected.end(), mic.begin(), mic.begin() + c.micLength);
        EXPECT_EQ(expected, Mem(entry, static_cast<uint32_t>(expected.size())));
        // A block write is rounded up to its unit (at most 4 bytes); beyond that the entry stays.
        const uint32_t end = (static_cast<uint32_t>(expected.size()) + 3) & ~3u;
        EXPECT_EQ(Bytes(32 - end, 0xEE), Mem(entry + end, 32 - end));
        if (c.pairwise && c.wcid + 1u < 256)
            EXPECT_EQ(Bytes(32, 0x77), Mem(entry + 32, 32)) << "the next WCID's entry is untouched";
        EXPECT_EQ(c.pairwise ? 0xFFFFFFF0u : 0xFFFFFFF8u, Word(Bases().mode)) << "a shared entry gets mode 8";
        EXPECT_EQ(c.attribute, Word(Bases().attribute + 4u * c.wcid));
        EXPECT_EQ(ivBefore, Mem(Bases().ivEiv + 8u * c.wcid, 8)) << "no IV without a 16-byte one";
    }
}

TEST_P(KeyTables, RawKeyEntryWithSixteenByteIv) {
    if (Bases().pairwise == LEGACY_MAP.pairwise) GTEST_SKIP() << "refused on the legacy map (see below)";
    const Bytes key = Pattern(16, 1), iv = Pattern(16, 0x40);
    AsicAddKeyEntry(Ad(), 4, key.data(), 16, nullptr, 0, iv.data(), 16, 0, 0, 1);
    // The IV is split between two tables: the first 8 bytes go to the WCID's IV/EIV entry, the
    // other 8 to the separate second-half table.
    EXPECT_EQ(Bytes(iv.begin(), iv.begin() + 8), Mem(Bases().ivEiv + 8u * 4, 8));
    EXPECT_EQ(Bytes(iv.begin() + 8, iv.end()), Mem(Bases().ivSecondHalf + 8u * 4, 8));
}

// Requests outside the tables, or that would overrun an entry, change nothing in the device.
TEST_P(KeyTables, MalformedRequestsAreRefusedAndChangeNothing) {
    const bool legacyMap = Bases().pairwise == LEGACY_MAP.pairwise;
    const bool e1a4 = GetParam().rxWcidEntries == 128;
    // Static, because the requests below are plain function pointers: their lambdas cannot
    // capture, but may use static locals.
    static const Bytes big = Pattern(256, 3), iv = Pattern(16, 9);
    static const uint8_t address[6] = {2, 4, 6, 8, 10, 12};
    static CipherKey key = KeyRecord(CIPHER_AES, 0x55);
    struct Case {
        const char* name;
        // False where the request is valid on the chip under test, such as WCID 128 on a chip with
        // 256 entries.
        bool applies;
        void (*request)(QXMPAdapter*);
    };
    const Case cases[] = {
        {"key 17 + MIC 16", true,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 1, big.data(), 17, big.data(), 16, nullptr, 0, 1, 1, 1); }},
        {"key 32 + MIC 1", true,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 1, big.data(), 32, big.data(), 1, nullptr, 0, 1, 1, 1); }},
        {"key 255 + MIC 255", true,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 1, big.data(), 255, big.data(), 255, nullptr, 0, 1, 1, 0); }},
        {"MIC 33 alone", true,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 1, big.data(), 0, big.data(), 33, nullptr, 0, 1, 1, 1); }},
        {"key entry WCID 256", true,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 256, big.data(), 16, big.data(), 16, nullptr, 0, 1, 1, 1); }},
        {"key entry WCID 65535", true,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 0xFFFF, big.data(), 16, nullptr, 0, nullptr, 0, 1, 1, 0); }},
        {"key entry WCID 128 on E1A4", e1a4,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 128, big.data(), 16, nullptr, 0, nullptr, 0, 1, 1, 1); }},
        {"16-byte IV on the legacy map", legacyMap,
         [](QXMPAdapter* a) { AsicAddKeyEntry(a, 2, big.data(), 16, big.data(), 16, iv.data(), 16, 1, 1, 1); }},
        {"key record WCID 256", true, [](QXMPAdapter* a) { AsicAddSharedKeyEntry(a, 256, 0, 0, &key, TRUE, TRUE); }},
        {"key record BSS 8", true, [](QXMPAdapter* a) { AsicAddSharedKeyEntry(a, 0, 8, 0, &key, FALSE, TRUE); }},
        {"key record key index 4", true, [](QXMPAdapter* a) { AsicAddSharedKeyEntry(a, 0, 0, 4, &key, FALSE, TRUE); }},
        {"table key BSS 8", true,
         [](QXMPAdapter* a) { AsicAddSharedKeyEntryFromTable(a, 8, 0, CIPHER_WEP64, nullptr, nullptr, nullptr); }},
        {"table key index 4", true,
         [](QXMPAdapter* a) { AsicAddSharedKeyEntryFromTable(a, 0, 4, CIPHER_WEP64, nullptr, nullptr, nullptr); }},
        {"remove BSS 8", true, [](QXMPAdapter* a) { AsicRemoveSharedKeyEntry(a, 8, 0); }},
        {"remove key index 4", true, [](QXMPAdapter* a) { AsicRemoveSharedKeyEntry(a, 0, 4); }},
        {"attribute WCID 256", true, [](QXMPAdapter* a) { AsicUpdateWcidAttribute(a, 256, 0, CIPHER_AES, 1); }},
        {"attribute BSS 8", true, [](QXMPAdapter* a) { AsicUpdateWcidAttribute(a, 1, 8, CIPHER_AES, 1); }},
        {"IV WCID 256", true, [](QXMPAdapter* a) { AsicUpdateWcidIvEiv(a, 256, 1, 2); }},
        {"remove attribute WCID 256", true, [](QXMPAdapter* a) { AsicRemoveWcidAttribute(a, 256); }},
        {"receive WCID 256", true, [](QXMPAdapter* a) { AsicUpdateRxWcidTable(a, 256, address); }},
        {"receive WCID 128 on E1A4", e1a4, [](QXMPAdapter* a) { AsicUpdateRxWcidTable(a, 128, address); }},
    };
    for (const Case& c : cases) {
        if (!c.applies) continue;
        SCOPED_TRACE(c.name);
        // A snapshot of the whole MAC space, so a stray write far from the intended table is
        // caught too.
        const Bytes before = Mem(0, qx::sim::SimUsbDevice::MAC_SPACE_BYTES);
        rig_.Writes().Clear();
        c.request(Ad());
        // The write log catches what the memory comparison cannot: a write that happens to store
        // the value already there.
        EXPECT_TRUE(rig_.Writes().Of(Kind::MAC).empty()) << "a register was written";
        // Compared inside EXPECT_TRUE so that a failure does not print the entire memory twice.
        EXPECT_TRUE(before == Mem(0, qx::sim::SimUsbDevice::MAC_SPACE_BYTES)) << "the device's memory changed";
    }
}

// Which key the device's cipher engine takes for a received frame of a WCID.
TEST_P(KeyTables, DeviceFindsTheKeyOfAWcid) {
    // Created before any key is installed and used throughout, so it has to read the device's
    // memory at each lookup.
    qx::sim::SimKeyTables tables(Device());
    // WCID 1 uses the shared keys of BSS 0: a WEP key in slot 1.
    CipherKey& wep = Ad()->Security.Cfg.SharedKey[1];
    wep = KeyRecord(CIPHER_WEP128, 0x10);
    // Gives the other slots mode 0, on which the slot 0 check below depends.
    Device().WriteMac32(Bases().mode, 0);
    AsicAddSharedKeyEntryFromTable(Ad(), 0, 1, CIPHER_WEP128, wep.Key, nullptr, nullptr);
    // The table install writes only WCID 0's attribute, so WCID 1 needs its own word before the
    // lookup can reach the shared keys.
    AsicUpdateWcidAttribute(Ad(), 1, 0, CIPHER_WEP128, 0);
    auto viaShared = tables.ReceiveKey(1, 1, false);
    ASSERT_TRUE(viaShared.has_value());
    EXPECT_EQ(CIPHER_WEP128, viaShared->cipher);
    EXPECT_EQ(Bytes(wep.Key, wep.Key + 16), Bytes(viaShared->entry.key.begin(), viaShared->entry.key.end()));
    EXPECT_FALSE(tables.ReceiveKey(1, 0, false).has_value()) << "slot 0 has mode 0";

    // WCID 2 has a pairwise AES key; its group frames use the shared keys of its BSS.
    const CipherKey aes = KeyRecord(CIPHER_AES, 0x20);
    AsicAddSharedKeyEntry(Ad(), 2, 0, 0, &aes, TRUE, TRUE);
    auto viaPairwise = tables.ReceiveKey(2, 0, false);
    ASSERT_TRUE(viaPairwise.has_value());
    EXPECT_EQ(CIPHER_AES, viaPairwise->cipher);
    EXPECT_EQ(SimEntryOf(aes), viaPairwise->entry);
    // The last argument marks a group frame: the lookup passes over WCID 2's pairwise AES key and
    // finds the WEP key in slot 1 of BSS 0.
    auto group = tables.ReceiveKey(2, 1, true);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(CIPHER_WEP128, group->cipher);

    AsicRemoveWcidAttribute(Ad(), 2);
    EXPECT_FALSE(tables.ReceiveKey(2, 0, false).has_value()) << "a removed attribute has no cipher";
}

// Runs each test once per chip and puts the chip's name in the test name.
INSTANTIATE_TEST_SUITE_P(BothMaps, KeyTables, testing::ValuesIn(kChips),
                         [](const testing::TestParamInfo<ChipCase>& c) { return std::string(c.param.chip); });

}  // namespace
