// The register peek and poke against the simulated device: for a table of (chip, kind,
// address) the register the device shows read or written, at its width, or no request at
// all; refusals outside the chip's spaces; staleness before and during the read; failed
// reads; the flag-word override; short records.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "driver/cmd/cmd_thread.h"
#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/oid/hw_register_oids.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/rf_registers.h"
#include "tests/support/usb_device_adapter.h"

using namespace usbdev;

namespace {

// The places the test can inspect on the simulated device. RF_CONTROL stands for both byte-wide RF
// paths, the plain one of C8F1 and the banked one of E1A4, so it is narrower in meaning than the
// decoder's own spaces. NONE marks a row where the driver must send no request.
enum class Loc { NONE, MAC, EXT1, RF_CONTROL, RF_INDIRECT, BBP, EEPROM };

struct Place {
    // Selects which part of the simulated device Load and Store go to.
    Loc loc;
    // Used by the two RF places alone; the table rows for the other places give 0.
    uint8_t bank;
    // For the EEPROM this is a byte offset, not a word index. For RF_CONTROL and BBP it is cut to
    // 8 bits before use.
    uint16_t reg;
};

// What the device holds at a place (8-bit places in the low byte).
uint32_t Load(DeviceAdapter& ad, const Place& p) {
    switch (p.loc) {
    case Loc::MAC: return ad.device().ReadMac32(p.reg);
    case Loc::EXT1: return ad.device().ReadExt1_32(p.reg);
    // The bank comes from the row: 0 for C8F1, 3 for the banked E1A4 address 0x3000003F.
    case Loc::RF_CONTROL: return ad.Behaviour<qx::sim::SimRfControl>().Register(p.bank, static_cast<uint8_t>(p.reg));
    case Loc::RF_INDIRECT: return ad.Behaviour<qx::sim::SimIndirectRf>().Register(p.bank, p.reg);
    case Loc::BBP: return ad.Behaviour<qx::sim::SimBbpRegisters>().Register(static_cast<uint8_t>(p.reg));
    // Reads two bytes, low byte first, so offset 0x1FE covers bytes 0x1FE and 0x1FF.
    case Loc::EEPROM: return GetLe16(ad.device().Eeprom().data() + p.reg);
    case Loc::NONE: break;
    }
    // A NONE place has nothing to read, so the 0 says nothing about the device; the poke test
    // looks at the request log instead.
    return 0;
}

// Sets the place directly in the simulated device, without going through the driver. The value is
// cut to the width of the place: of 0x5A6B7C8D an RF_CONTROL or BBP register keeps 0x8D and an
// EEPROM word 0x7C8D.
void Store(DeviceAdapter& ad, const Place& p, uint32_t value) {
    switch (p.loc) {
    case Loc::MAC: ad.device().WriteMac32(p.reg, value); break;
    case Loc::EXT1: ad.device().WriteExt1_32(p.reg, value); break;
    case Loc::RF_CONTROL:
        ad.Behaviour<qx::sim::SimRfControl>().SetRegister(p.bank, static_cast<uint8_t>(p.reg), static_cast<uint8_t>(value));
        break;
    case Loc::RF_INDIRECT: ad.Behaviour<qx::sim::SimIndirectRf>().SetRegister(p.bank, p.reg, value); break;
    case Loc::BBP: ad.Behaviour<qx::sim::SimBbpRegisters>().SetRegister(static_cast<uint8_t>(p.reg), static_cast<uint8_t>(value)); break;
    case Loc::EEPROM: PutLe16(ad.device().Eeprom().data() + p.reg, static_cast<uint16_t>(value)); break;
    case Loc::NONE: break;
    }
}

// The 12-byte buffer the handlers take: kind at offset 0, address at 4, value at 8, each
// little-endian. It is built byte by byte so that the layout doesn't depend on the host's byte
// order or struct padding.
struct Record {
    uint8_t bytes[12];
    Record(ULONG kind, ULONG address, ULONG value) {
        PutLe32(bytes, kind);
        PutLe32(bytes + 4, address);
        PutLe32(bytes + 8, value);
    }
    // A peek answers in place, so this is SENT until the driver has written an answer.
    ULONG Value() const { return GetLe32(bytes + 8); }
};

// The earliest enqueue time the peek accepts. A time equal to the reset time counts as stale,
// hence the + 1.
ULONGLONG Fresh(DeviceAdapter& ad) { return ad->Cmd.CmdQueueResetTime.Read() + 1; }

// The record goes by reference because the driver writes the answer into its bytes. The enqueue
// time is taken before the call, so a reset during the read makes it stale.
NDIS_STATUS Peek(DeviceAdapter& ad, Record& r) { return QXUSBQueryHardWareRegister(ad.get(), Fresh(ad), r.bytes); }
NDIS_STATUS Poke(DeviceAdapter& ad, Record r) { return QXUSBSetHardWareRegister(ad.get(), r.bytes); }

// The device holds STORED at the place before a peek; a peek record carries SENT.
constexpr uint32_t STORED = 0x5A6B7C8D;
// Differs from STORED in every byte, so a partial answer shows which bytes were written: one byte
// over SENT gives 0xA5A5A58D.
constexpr uint32_t SENT = 0xA5A5A5A5;
// Four different bytes, so the stored result tells the width and byte order of the write: 0x44,
// 0x3344 or 0x11223344.
constexpr uint32_t POKED = 0x11223344;

// One row serves both directions: the peek test seeds the place with STORED, the poke test writes
// POKED to a new device.
struct AccessCase {
    const char* model;
    ULONG kind;
    ULONG address;
    Place place;
    // Narrow registers differ here. A BBP read clears the upper bytes and gives 0x0000008D, while
    // the banked RF read of E1A4 replaces the lowest byte alone and leaves 0xA5A5A5 above it.
    uint32_t peekAnswer;   // Value after the peek
    // Zero in the NONE rows is a filler; the poke test doesn't compare it.
    uint32_t pokeStored;   // what the place holds after the poke of POKED
};

// Address and place are written out separately so that the decoding is checked too. 0x00121234
// keeps its low 16 bits, 0x1234; 0x10000FFF has bank 1 in its top four bits and register 0xFFF
// below; 0x00F10123 takes bank 1 from bit 16 and register 0x123 from the low 12 bits.
const AccessCase kAccessCases[] = {
    // An older chip without an RF access path.
    {"C3E4", HW_REG_MAC, 0x00121234, {Loc::MAC, 0, 0x1234}, 0x5A6B7C8D, 0x11223344},
    {"C3E4", HW_REG_BBP, 0x00000042, {Loc::BBP, 0, 0x42}, 0x0000008D, 0x44},
    {"C3E4", HW_REG_RF, 0x00000005, {Loc::NONE, 0, 0}, SENT, 0},
    {"C3E4", HW_REG_EEPROM, 0x000001FE, {Loc::EEPROM, 0, 0x1FE}, 0x00007C8D, 0x3344},
    // C8F1: RF through the control register, 6-bit register field; 1 KiB of EEPROM.
    {"C8F1", HW_REG_RF, 0x0000003F, {Loc::RF_CONTROL, 0, 0x3F}, 0x0000008D, 0x44},
    {"C8F1", HW_REG_EEPROM, 0x000003FE, {Loc::EEPROM, 0, 0x3FE}, 0x00007C8D, 0x3344},
    {"C8F1", HW_REG_BBP, 0x00000010, {Loc::BBP, 0, 0x10}, 0x0000008D, 0x44},
    // E1A4: banked RF answers only the lowest byte; Ext1 through the tagged space.
    {"E1A4", HW_REG_RF, 0x3000003F, {Loc::RF_CONTROL, 3, 0x3F}, 0xA5A5A58D, 0x44},
    {"E1A4", HW_REG_MAC, 0xFF200040, {Loc::EXT1, 0, 0x40}, 0x5A6B7C8D, 0x11223344},
    {"E1A4", HW_REG_BBP, 0x00000042, {Loc::BBP, 0, 0x42}, 0x0000008D, 0x44},
    // E1F6 class: indirect RF from both kinds, Ext1 from both ranges, no BBP over USB.
    {"E1F6", HW_REG_MAC, 0x00F10123, {Loc::RF_INDIRECT, 1, 0x123}, 0x5A6B7C8D, 0x11223344},
    {"E1F6", HW_REG_MAC, 0x00F31000, {Loc::EXT1, 0, 0x1000}, 0x5A6B7C8D, 0x11223344},
    {"E1F6", HW_REG_MAC, 0xFF201234, {Loc::EXT1, 0, 0x1234}, 0x5A6B7C8D, 0x11223344},
    {"E1F6", HW_REG_RF, 0x10000FFF, {Loc::RF_INDIRECT, 1, 0xFFF}, 0x5A6B7C8D, 0x11223344},
    {"E1F6", HW_REG_RF, 0x00000123, {Loc::RF_INDIRECT, 0, 0x123}, 0x5A6B7C8D, 0x11223344},
    {"E1F6", HW_REG_BBP, 0x00000042, {Loc::NONE, 0, 0}, SENT, 0},
    {"E1F6", HW_REG_EEPROM, 0x00000020, {Loc::EEPROM, 0, 0x20}, 0x00007C8D, 0x3344},
};

// Labels a failing row. snprintf cuts a longer text at the buffer's end instead of writing past
// it.
std::string NameOf(const char* model, ULONG kind, ULONG address) {
    char name[80];
    std::snprintf(name, sizeof(name), "%s kind %u address 0x%08X", model, kind, address);
    return name;
}

TEST(HwRegisterPeek, ReadsExactlyTheDecodedRegisterAtItsWidth) {
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(NameOf(c.model, c.kind, c.address));
        // A new device for each row, so that no value or logged request carries over from the row
        // before.
        DeviceAdapter ad(c.model);
        Store(ad, c.place, STORED);
        // Cleared after the seeding and before the peek, so the check for an empty log below
        // concerns the peek alone.
        ad.device().ClearControlLog();
        Record r(c.kind, c.address, SENT);
        // A peek that reaches nothing also succeeds; what tells it apart is the unchanged value
        // and the empty log.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Peek(ad, r));
        EXPECT_EQ(c.peekAnswer, r.Value());
        if (c.place.loc == Loc::NONE) EXPECT_TRUE(Requests(ad.device()).empty());
    }
}

TEST(HwRegisterPoke, WritesExactlyTheDecodedRegisterAtItsWidth) {
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(NameOf(c.model, c.kind, c.address));
        DeviceAdapter ad(c.model);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad, Record(c.kind, c.address, POKED)));
        // Load gives 0 for NONE whatever the driver did, so here the absence of requests is the
        // test.
        if (c.place.loc == Loc::NONE)
            EXPECT_TRUE(Requests(ad.device()).empty());
        else
            EXPECT_EQ(c.pokeStored, Load(ad, c.place));
    }
}

// A row for an address that peek and poke must both turn down. Addresses the two directions treat
// differently have their own test below.
struct RefusedCase {
    const char* model;
    ULONG kind;
    ULONG address;
};
// Several rows sit just past a limit. An EEPROM word at 0x1FF would need byte 0x200, one past the
// 512 bytes of C3E4; a 32-bit MAC register at 0xFFFE would run to 0x10001.
const RefusedCase kRefusedCases[] = {
    {"C3E4", HW_REG_EEPROM, 0x00000200}, {"C3E4", HW_REG_EEPROM, 0x000001FF}, {"C8F1", HW_REG_EEPROM, 0x00000400},
    {"C8F1", HW_REG_RF, 0x00000040},     {"C5A1", HW_REG_RF, 0x00000020},     {"E1A4", HW_REG_RF, 0x00000040},
    {"E1B3", HW_REG_RF, 0x80000001},     {"E1F6", HW_REG_RF, 0x20000001},     {"E1F6", HW_REG_RF, 0x00001000},
    {"C3E4", HW_REG_BBP, 0x000000FF},    {"E1A4", HW_REG_BBP, 0x000000FF},    {"C3E4", HW_REG_MAC, 0xFF200040},
    {"C3E4", HW_REG_MAC, 0x0000FFFE},    {"E1F6", HW_REG_MAC, 0x00F0F000},
};

TEST(HwRegisterBounds, OutsideTheChipsSpaceNothingIsSentAndTheRequestIsRefused) {
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(NameOf(c.model, c.kind, c.address));
        DeviceAdapter ad(c.model);
        Record r(c.kind, c.address, SENT);
        EXPECT_EQ(NDIS_STATUS_INVALID_DATA, Peek(ad, r));
        // A refusal must leave the caller's value as it was, not zero it.
        EXPECT_EQ(SENT, r.Value());
        EXPECT_EQ(NDIS_STATUS_INVALID_DATA, Poke(ad, Record(c.kind, c.address, POKED)));
        // Checked once after both calls, so it covers the peek and the poke.
        EXPECT_TRUE(Requests(ad.device()).empty());
    }
}

TEST(HwRegisterPeek, TheScanCountNeedsNoDeviceAndTheNothingTagAnswersTheRecordAsSent) {
    DeviceAdapter ad("E1F6");
    // The count is set straight in the adapter's scan table; the peek has to return it without
    // asking the device.
    ad->Mlme.ScanTab.BssNr.Write(7);
    Record count(HW_REG_MAC, 0xFF000000, SENT);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Peek(ad, count));
    EXPECT_EQ(7u, count.Value());
    Record nothing(HW_REG_MAC, 0xFF100000, SENT);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Peek(ad, nothing));
    EXPECT_EQ(SENT, nothing.Value());
    // An unknown kind is refused, while the "nothing" tag above succeeds. Both leave the record
    // alone, so the status is the difference.
    Record unknown(4, 0, SENT);
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, Peek(ad, unknown));
    EXPECT_EQ(SENT, unknown.Value());
    EXPECT_TRUE(Requests(ad.device()).empty());
}

TEST(HwRegisterPeekPoke, TheSameAddressCanReachDifferentRegisters) {
    {
        SCOPED_TRACE("E1F6: the peek's bank is bit 16, the poke's is the range");
        DeviceAdapter ad("E1F6");
        // Bank 0 alone is seeded, so reading STORED back proves that the peek took bank 0. In
        // 0x00F20123 bit 16 is clear, although the poke's range rule gives bank 1 for the same
        // address.
        Store(ad, {Loc::RF_INDIRECT, 0, 0x123}, STORED);
        Record r(HW_REG_MAC, 0x00F20123, SENT);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Peek(ad, r));
        EXPECT_EQ(STORED, r.Value());
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad, Record(HW_REG_MAC, 0x00F20123, POKED)));
        EXPECT_EQ(POKED, Load(ad, {Loc::RF_INDIRECT, 1, 0x123}));
        // The seeded bank 0 must survive, which shows that the poke didn't reach both banks.
        EXPECT_EQ(STORED, Load(ad, {Loc::RF_INDIRECT, 0, 0x123}));
    }
    {
        SCOPED_TRACE("C3E4: the peek reads nothing, the poke writes the low 16 bits");
        DeviceAdapter ad("C3E4");
        Record r(HW_REG_MAC, 0x00F31000, SENT);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Peek(ad, r));
        EXPECT_EQ(SENT, r.Value());
        EXPECT_TRUE(Requests(ad.device()).empty());
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad, Record(HW_REG_MAC, 0x00F31000, POKED)));
        // 0x00F31000 keeps its low 16 bits, 0x1000, because C3E4 has no Ext1 space to send it to.
        EXPECT_EQ(POKED, ad.device().ReadMac32(0x1000));
    }
}

TEST(HwRegisterPoke, AddressAndValueZeroResetsTheDeviceThenWritesRegisterZero) {
    DeviceAdapter ad("C3E4");
    // All ones beforehand, so the zero found at the end has to come from the poke.
    ad.device().WriteMac32(0, 0xFFFFFFFF);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad, Record(HW_REG_MAC, 0, 0)));
    const std::vector<Request> requests = Requests(ad.device());
    // Stops the test here when nothing was sent, since front() on an empty vector is undefined.
    ASSERT_FALSE(requests.empty());
    // The reset has to come first, as a reset after the register write could undo it. Later
    // requests aren't pinned down.
    EXPECT_EQ((Request{0x40, 0x01, 0x0001, 0, 0}), requests.front());
    EXPECT_EQ(0u, ad.device().ReadMac32(0));
}

TEST(HwRegisterPoke, UnknownKindDoesNothing) {
    DeviceAdapter ad("C3E4");
    // Unlike the peek, which answers INVALID_DATA for kind 4, the poke reports success and sends
    // nothing.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad, Record(4, 0x1000, POKED)));
    EXPECT_TRUE(Requests(ad.device()).empty());
}

TEST(HwRegisterPoke, TheEfuseTakesTheWordInEfuseMode) {
    DeviceAdapter ad("E1F6");
    ad->Chip.EepromSettings.EfuseModeFlag = 1;
    // A copy, not a reference, so that a change to the device's EEPROM would show in the
    // comparison.
    const std::vector<uint8_t> eepromBefore = ad.device().Eeprom();
    // The EEPROM kind takes a 16-bit word, so 0xAAAA1234 stores 0x1234 and the upper half is
    // dropped.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad, Record(HW_REG_EEPROM, 0x24, 0xAAAA1234)));
    EXPECT_EQ(eepromBefore, ad.device().Eeprom());
    USHORT word = 0;
    EFuseReadWords(ad.get(), 0x24, &word, 2);
    EXPECT_EQ(0x1234, word);
    Record r(HW_REG_EEPROM, 0x24, SENT);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Peek(ad, r));
    // The peek follows the same mode flag to the efuse and clears the upper half, so none of
    // SENT's bytes remain.
    EXPECT_EQ(0x1234u, r.Value());
}

TEST(HwRegisterPoke, RefusedWhileTheDeviceIsGoneOrTheAdapterHalts) {
    // Each flag is tried alone, so each has to be enough for the refusal.
    for (ULONG flag : {ADAPTER_FLAG_NIC_NOT_EXIST, ADAPTER_FLAG_HALT_IN_PROGRESS}) {
        SCOPED_TRACE(flag);
        DeviceAdapter ad("C3E4");
        QXMPSetFlag(ad.get(), flag);
        EXPECT_EQ(NDIS_STATUS_INVALID_DATA, Poke(ad, Record(HW_REG_MAC, 0x2000, POKED)));
        EXPECT_EQ(0u, ad.device().ReadMac32(0x2000));
        EXPECT_TRUE(Requests(ad.device()).empty());
    }
}

// ---- The flag-word override at 0xA888 ----
struct FlagWordCase {
    const char* name;
    // The whole flag word before the poke, not bits added to it.
    ULONG before;
    ULONG address;
    ULONG value;
    NDIS_STATUS status;
    // The whole flag word afterwards, so an extra or a lost bit fails the row.
    ULONG after;
};
// The new word replaces the old one except for two bits: halting and queue-closed can't be set
// from outside, and a queue-closed bit that is already set stays. Writing halt, queue-closed and
// radio-off over 0 thus leaves radio-off. The address is compared by its low 16 bits, so
// 0x0012A888 counts as 0xA888.
const FlagWordCase kFlagWordCases[] = {
    {"clears the device-gone mark", ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_RADIO_OFF, 0xA888, 0,
     NDIS_STATUS_SUCCESS, 0},
    {"tested on the low 16 bits", ADAPTER_FLAG_NIC_NOT_EXIST, 0x0012A888, ADAPTER_FLAG_RADIO_OFF,
     NDIS_STATUS_SUCCESS, ADAPTER_FLAG_RADIO_OFF},
    {"all ones changes nothing", ADAPTER_FLAG_NIC_NOT_EXIST, 0xA888, 0xFFFFFFFF, NDIS_STATUS_SUCCESS,
     ADAPTER_FLAG_NIC_NOT_EXIST},
    {"refused while halting", ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST, 0xA888, 0,
     NDIS_STATUS_INVALID_DATA, ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST},
    {"the queue-closed bit stays set", ADAPTER_FLAG_CMDQ_CLOSED | ADAPTER_FLAG_NIC_NOT_EXIST, 0xA888, 0,
     NDIS_STATUS_SUCCESS, ADAPTER_FLAG_CMDQ_CLOSED},
    {"halting and queue-closed are never set", 0, 0xA888,
     ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_CMDQ_CLOSED | ADAPTER_FLAG_RADIO_OFF, NDIS_STATUS_SUCCESS,
     ADAPTER_FLAG_RADIO_OFF},
};

// Rows that start with the device-gone mark also show that this address still works when an
// ordinary poke is refused; a halt in progress refuses it too.
TEST(HwRegisterFlagWord, ReplacesTheFlagsButNeverHaltOrQueueClosed) {
    for (const FlagWordCase& c : kFlagWordCases) {
        SCOPED_TRACE(c.name);
        DeviceAdapter ad("E1F6");
        // Overwrites whatever flags the set-up left, so that the exact comparison below holds.
        ad->AdapterFlags.Write(c.before);
        EXPECT_EQ(c.status, Poke(ad, Record(HW_REG_MAC, c.address, c.value)));
        EXPECT_EQ(c.after, ad->AdapterFlags.Read());
        EXPECT_TRUE(Requests(ad.device()).empty());
    }
}

// ---- Staleness ----
// Finishes a reset drain (moves the reset time on) at the first control request it sees.
class ResetDuringTransfer final : public qx::sim::DeviceBehaviour {
public:
    // The adapter isn't owned here and has to outlive this object.
    explicit ResetDuringTransfer(QXMPAdapter* pAd) : pAd_(pAd) {}
    bool OnControlRequest(qx::sim::SimUsbDevice&, const qx::sim::ControlSetup&, uint8_t*, uint32_t&,
                          USBD_STATUS&) override {
        // Peek stamps its request with the reset time plus 1, so one step of 1000 makes it stale.
        // Each further control request moves the time on again.
        pAd_->Cmd.CmdQueueResetTime.Write(pAd_->Cmd.CmdQueueResetTime.Read() + 1000);
        return false;
    }

private:
    QXMPAdapter* pAd_;
};

TEST(HwRegisterPeekStale, QueuedNoLaterThanTheResetTouchesNothing) {
    DeviceAdapter ad("C3E4");
    ad->Cmd.CmdQueueResetTime.Write(500ull);
    Record r(HW_REG_MAC, 0x1234, SENT);
    // 500 against a reset time of 500: equal is already stale.
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, QXUSBQueryHardWareRegister(ad.get(), 500, r.bytes));
    EXPECT_EQ(SENT, r.Value());
    EXPECT_TRUE(Requests(ad.device()).empty());
    // One tick later the same record goes through, which fixes the boundary as strictly later.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXUSBQueryHardWareRegister(ad.get(), 501, r.bytes));
}

TEST(HwRegisterPeekStale, AResetDuringTheReadLeavesTheRecordAsSentForEveryKind) {
    struct Case {
        const char* model;
        ULONG kind;
        ULONG address;
    };
    // The rows go through each access path once or more: MAC, BBP, EEPROM, plain and banked RF,
    // Ext1, and indirect RF from both kinds. Each path needs its own check after the transfer.
    for (const Case& c : {Case{"C3E4", HW_REG_MAC, 0x1234}, Case{"C3E4", HW_REG_BBP, 0x42},
                          Case{"C3E4", HW_REG_EEPROM, 0x20}, Case{"C8F1", HW_REG_RF, 0x10},
                          Case{"E1A4", HW_REG_RF, 0x30000010}, Case{"E1A4", HW_REG_MAC, 0xFF200040},
                          Case{"E1F6", HW_REG_MAC, 0x00F10123}, Case{"E1F6", HW_REG_RF, 0x10000010}}) {
        SCOPED_TRACE(NameOf(c.model, c.kind, c.address));
        DeviceAdapter ad(c.model);
        ad.device().AddBehaviour(std::make_unique<ResetDuringTransfer>(ad.get()));
        Record r(c.kind, c.address, SENT);
        EXPECT_EQ(NDIS_STATUS_INVALID_DATA, Peek(ad, r));
        EXPECT_EQ(SENT, r.Value());
        // Requests were sent, so the refusal came from the check after the read and not from the
        // one before it.
        EXPECT_FALSE(Requests(ad.device()).empty());
    }
}

TEST(HwRegisterPeek, AFailedReadIsReportedAndLeavesTheRecordAsSent) {
    DeviceAdapter ad("C3E4");
    qx::sim::UsbFault fault = qx::sim::UsbFault::ControlRequest(0x07);
    fault.count = -1;
    ad.device().InjectFault(fault);
    Record r(HW_REG_MAC, 0x1234, SENT);
    // FAILURE, not INVALID_DATA, so that the caller can tell a broken transfer from a refused or
    // stale request.
    EXPECT_EQ(NDIS_STATUS_FAILURE, Peek(ad, r));
    EXPECT_EQ(SENT, r.Value());
}

// ---- The command thread's handlers: short records ----
TEST(HwRegisterCommand, ARecordShorterThanTwelveBytesGetsInvalidLength) {
    DeviceAdapter ad("C3E4");
    for (InternalCmdCode code : {OID_QX_HARDWARE_REGISTER, OID_QX_HARDWARE_REGISTER_SET}) {
        SCOPED_TRACE(code);
        // Both commands share one adapter, so the log of the first has to go before the second is
        // judged.
        ad.device().ClearControlLog();
        Record r(HW_REG_MAC, 0x1234, SENT);
        InternalCmdElem elem{};
        elem.Command = code;
        elem.Buffer = r.bytes;
        // One byte short of kind, address and value; the buffer itself does hold 12 bytes.
        elem.BufferLength = 11;
        // A fresh time keeps the staleness check from being the reason for a refusal.
        elem.EnqueueTime = Fresh(ad);
        elem.FromNdis = 1;
        // The status starts as success, so INVALID_LENGTH must have been set by the handler.
        CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
        QXUSBExecuteCmd(ad.get(), &work);
        EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, work.Status);
        EXPECT_EQ(SENT, r.Value());
        EXPECT_TRUE(Requests(ad.device()).empty());
        // The same element with the full length succeeds, so the length was the one thing wrong
        // with it.
        elem.BufferLength = 12;
        CmdWork whole{&elem, NDIS_STATUS_SUCCESS, 1, 0};
        QXUSBExecuteCmd(ad.get(), &whole);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, whole.Status);
    }
}

}  // namespace

namespace {

// ---- Block writes deferred from the query path keep to the same spaces ----
struct BlockWriteCase {
    const char* name;
    InternalCmdCode code;
    USHORT offset;
    USHORT length;
    // Whether any request may reach the device.
    bool sent;
};
// The end of a block, offset plus length, may equal the size of the space but not pass it: 0x1FC +
// 4 = 0x200 fits the 512-byte EEPROM, 0x1FE + 4 = 0x202 doesn't. For the MAC, 0xFFFE + 4 = 0x10002
// would wrap to 2 in 16 bits and look small, so the sum needs more than 16 bits.
const BlockWriteCase kBlockWriteCases[] = {
    {"EEPROM block ending at the last word", OID_QX_EEPROM_WRITE, 0x1FC, 4, true},
    {"EEPROM block past the end", OID_QX_EEPROM_WRITE, 0x1FE, 4, false},
    {"EEPROM block far outside", OID_QX_EEPROM_WRITE, 0xFFF0, 4, false},
    {"MAC block ending at the last byte", OID_QX_MAC_BLOCK_WRITE, 0xFFFC, 4, true},
    {"MAC block wrapping past the space", OID_QX_MAC_BLOCK_WRITE, 0xFFFE, 4, false},
};

TEST(HwRegisterCommand, BlockWritesOutsideTheirSpaceSendNothing) {
    for (const BlockWriteCase& c : kBlockWriteCases) {
        SCOPED_TRACE(c.name);
        DeviceAdapter ad("C3E4");
        // Offset in bytes 0 and 1, length in 2 and 3, then the data. With a length of 4 this fills
        // the buffer exactly, so the buffer length gives no reason to refuse.
        uint8_t argument[8] = {};
        PutLe16(argument, c.offset);
        PutLe16(argument + 2, c.length);
        PutLe32(argument + 4, 0x11223344);
        InternalCmdElem elem{};
        elem.Command = c.code;
        elem.Buffer = argument;
        elem.BufferLength = sizeof(argument);
        CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
        QXUSBExecuteCmd(ad.get(), &work);
        // The log alone decides; the status of a block write outside its space isn't checked here.
        EXPECT_EQ(c.sent, !Requests(ad.device()).empty());
    }
}

}  // namespace
