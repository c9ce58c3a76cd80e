// RF register access: the requests of a write and a read in each RF layout (legacy 5-bit
// and 6-bit, E1A4 and Jx4x banked, the indirect registers of the E1F6 class), refusals,
// chips that stay busy, the serial RF word and the RF initialisation tables.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "driver/usb/register_access.h"
#include "tests/support/usb_device_adapter.h"

using namespace usbdev;

namespace {

// Runs the driver's RF register routines against simulated chips and compares the exact USB
// requests they send. Each row pairs a chip model with a write, a read and the request list
// expected of both; the parameterised test runs the write, checks the simulated register, clears
// the log and then runs the read. The plain tests cover arguments and chips that are refused, busy
// bits that never clear, and the serial word register. The last two check the initialisation
// tables, first for valid rows and then for which chip and settings cause them to be written.
struct RfCase {
    const char* name;
    const char* model;
    std::function<NTSTATUS(QXMPAdapter*)> write;
    std::function<NTSTATUS(QXMPAdapter*, ULONG*)> read;
    std::vector<Request> writeRequests;
    std::vector<Request> readRequests;
    std::function<ULONG(DeviceAdapter&)> stored;  // what the device holds afterwards
    ULONG value;
};

// Gives a reference, so it suits only models that have this behaviour; tests that may meet a model
// without it call FindBehaviour and check for null.
qx::sim::SimRfControl& RfControl(DeviceAdapter& ad) { return ad.Behaviour<qx::sim::SimRfControl>(); }

// In the 0x500 layouts a poll comes first, then the low half, then the high half with the command
// bits: 0x0003 is legacy busy (0x0002) plus write (0x0001), and a read sends busy alone. The E1F6
// row has no leading poll. Its data go out before the command, 0x00ABCDEF as 0xCDEF and 0x00AB;
// the command's low half is the register, 0x123, plus 0x1000 for a write, and its high half holds
// bank 1.
const RfCase kRfCases[] = {
    {"legacy 5-bit", "C3E4",
     [](QXMPAdapter* pAd) { return QXUSBWriteRFReg(pAd, 0x13, 0xA5); },
     [](QXMPAdapter* pAd, ULONG* v) {
         // The routine fills one byte while the row's signature takes a ULONG, so the value is
         // read into a local and widened. If the read fails, the caller sees 0.
         UCHAR b = 0;
         NTSTATUS s = QXUSBReadRFReg(pAd, 0x13, &b);
         *v = b;
         return s;
     },
     {MacRead(0x500), MacWrite16(0x500, 0x13A5), MacWrite16(0x502, 0x0003)},
     {MacRead(0x500), MacWrite16(0x500, 0x1300), MacWrite16(0x502, 0x0002), MacRead(0x500)},
     [](DeviceAdapter& ad) { return ULONG(RfControl(ad).Register(0, 0x13)); }, 0xA5},
    {"legacy 6-bit", "D4BC",
     [](QXMPAdapter* pAd) { return QXUSBWriteRFReg(pAd, 0x2A, 0x3C); },
     [](QXMPAdapter* pAd, ULONG* v) {
         // 0x2A is 42, too large for five bits, so this row fails if the register number is cut to
         // the 5-bit range.
         UCHAR b = 0;
         NTSTATUS s = QXUSBReadRFReg(pAd, 0x2A, &b);
         *v = b;
         return s;
     },
     {MacRead(0x500), MacWrite16(0x500, 0x2A3C), MacWrite16(0x502, 0x0003)},
     {MacRead(0x500), MacWrite16(0x500, 0x2A00), MacWrite16(0x502, 0x0002), MacRead(0x500)},
     [](DeviceAdapter& ad) { return ULONG(RfControl(ad).Register(0, 0x2A)); }, 0x3C},
    {"E1A4 banked", "E1A4",
     [](QXMPAdapter* pAd) { return WriteRfRegExt(pAd, 3, 0x21, 0x5C); },
     [](QXMPAdapter* pAd, ULONG* v) {
         // The bank shares the register's byte: bank 3 shifted left by six is 0xC0, and with
         // register 0x21 that gives 0xE1. In the high half 0x8000 is busy and 0x4000 is write,
         // hence 0xC000 for a write and 0x8000 for a read.
         UCHAR b = 0;
         NTSTATUS s = ReadRfRegExt(pAd, 3, 0x21, &b);
         *v = b;
         return s;
     },
     {MacRead(0x500), MacWrite16(0x500, 0xE15C), MacWrite16(0x502, 0xC000)},
     {MacRead(0x500), MacWrite16(0x500, 0xE100), MacWrite16(0x502, 0x8000), MacRead(0x500)},
     [](DeviceAdapter& ad) { return ULONG(RfControl(ad).Register(3, 0x21)); }, 0x5C},
    {"Jx4x banked", "E1B3",
     [](QXMPAdapter* pAd) { return WriteRfRegExt(pAd, 5, 0x61, 0x77); },
     [](QXMPAdapter* pAd, ULONG* v) {
         // This layout goes out as one four-byte block, and the expected request names only
         // address and length. The stored value is therefore what shows that bank, register and
         // data were packed correctly.
         UCHAR b = 0;
         NTSTATUS s = ReadRfRegExt(pAd, 5, 0x61, &b);
         *v = b;
         return s;
     },
     {MacRead(0x500), MacWriteBlock(0x500, 4)},
     {MacRead(0x500), MacWriteBlock(0x500, 4), MacRead(0x500)},
     [](DeviceAdapter& ad) { return ULONG(RfControl(ad).Register(5, 0x61)); }, 0x77},
    {"E1F6 indirect", "E1F6",
     [](QXMPAdapter* pAd) { return QXUSBWriteJx4xRfReg(pAd, 1, 0x123, 0x00ABCDEF); },
     [](QXMPAdapter* pAd, ULONG* v) { return QXUSBReadJx4xRfReg(pAd, 1, 0x123, v); },
     {MacWrite16(0x524, 0xCDEF), MacWrite16(0x526, 0x00AB), MacWrite16(0x528, 0x1123), MacWrite16(0x52A, 0x0001),
      MacRead(0x528)},
     {MacWrite16(0x528, 0x0123), MacWrite16(0x52A, 0x0001), MacRead(0x528), MacRead(0x52C)},
     [](DeviceAdapter& ad) { return ad.Behaviour<qx::sim::SimIndirectRf>().Register(1, 0x123); }, 0x00ABCDEF},
};

class RfAccess : public ::testing::TestWithParam<RfCase> {};

}  // namespace

TEST_P(RfAccess, WriteAndReadSendTheLayoutsRequests) {
    const RfCase& c = GetParam();
    DeviceAdapter ad(c.model);
    // The E1F6 row keeps its registers in SimIndirectRf, so a null result is accepted here. With
    // no busy reads, one poll after the command is enough and the request lists have a fixed
    // length.
    if (auto* rf = ad.device().FindBehaviour<qx::sim::SimRfControl>()) rf->SetBusyReads(0);  // finishes at once
    EXPECT_EQ(STATUS_SUCCESS, c.write(ad.get()));
    EXPECT_EQ(c.writeRequests, Requests(ad.device()));
    EXPECT_EQ(c.value, c.stored(ad));

    // Without this the write's requests would still be in the log when the read's list is
    // compared.
    ad.device().ClearControlLog();
    ULONG value = 0;
    EXPECT_EQ(STATUS_SUCCESS, c.read(ad.get(), &value));
    EXPECT_EQ(c.readRequests, Requests(ad.device()));
    EXPECT_EQ(c.value, value);
}

// GoogleTest accepts only letters, digits and underscores here, so "legacy 5-bit" becomes
// "legacy_5_bit". Row names must still differ after the replacement. The cast matters because
// isalnum is undefined for negative char values.
std::string RfCaseName(const ::testing::TestParamInfo<RfCase>& param) {
    std::string name = param.param.name;
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RfAccess, ::testing::ValuesIn(kRfCases), RfCaseName);

TEST(RfAccess, TheE1A4RoutineSendsTheE1A4LayoutOnAJx4xChip) {
    DeviceAdapter ad("E1D9");
    EXPECT_EQ(STATUS_SUCCESS, WriteQYE1A4RfReg(ad.get(), 3, 0x21, 0x5C));
    auto log = ad.device().ControlLog();
    ASSERT_EQ(2u, log.size());
    // Entry 0 is the poll. Entry 1 carries 0xC000E15C in little-endian order, the same word the
    // E1A4 row sends as two 16-bit writes, but here in a single transfer.
    EXPECT_EQ((std::vector<uint8_t>{0x5C, 0xE1, 0x00, 0xC0}), log[1].data);
}

TEST(RfAccess, RefusalsSendNothing) {
    struct Case {
        const char* model;
        std::function<NTSTATUS(QXMPAdapter*)> call;
        NTSTATUS expected;
    };
    // The last case captures this by reference. That read reports success without sending a
    // request, so the unchanged 0x5A shows that the caller's buffer was left alone.
    UCHAR untouched = 0x5A;
    // The first two rows go one past the limits of the Jx4x layout, bank 7 and register 127. The
    // others pair a routine with a chip group it does not serve.
    const Case cases[] = {
        {"E1B3", [](QXMPAdapter* p) { return WriteRfRegExt(p, 8, 1, 1); }, STATUS_UNSUCCESSFUL},
        {"E1B3", [](QXMPAdapter* p) { return WriteRfRegExt(p, 1, 128, 1); }, STATUS_UNSUCCESSFUL},
        {"E1F6", [](QXMPAdapter* p) { return WriteRfRegExt(p, 0, 0, 0); }, STATUS_UNSUCCESSFUL},
        {"C5A9", [](QXMPAdapter* p) { return WriteRfRegExt(p, 0, 0, 0); }, STATUS_UNSUCCESSFUL},
        {"E1F6", [](QXMPAdapter* p) { UCHAR v; return ReadRfRegExt(p, 0, 0, &v); }, STATUS_UNSUCCESSFUL},
        {"E1F6", [](QXMPAdapter* p) { return WriteQYE1A4RfReg(p, 0, 0, 0); }, STATUS_UNSUCCESSFUL},
        {"C3E4", [](QXMPAdapter* p) { return WriteQYE1A4RfReg(p, 0, 0, 0); }, STATUS_UNSUCCESSFUL},
        {"E1A4", [](QXMPAdapter* p) { return QXUSBWriteRFReg(p, 1, 1); }, STATUS_UNSUCCESSFUL},
        {"E1B3", [&](QXMPAdapter* p) { return QXUSBReadRFReg(p, 1, &untouched); }, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        DeviceAdapter ad(c.model);
        EXPECT_EQ(c.expected, c.call(ad.get()));
        EXPECT_TRUE(Requests(ad.device()).empty());
    }
    EXPECT_EQ(0x5A, untouched);
}

TEST(RfAccess, AControlRegisterThatStaysBusyIsNotWrittenAndReadsFail) {
    struct Case {
        const char* model;
        uint32_t busy;
        size_t writePolls;
    };
    for (const Case& c : {Case{"C3E4", 0x00020000u, 10}, Case{"C8F1", 0x00020000u, 20}, Case{"E1A4", 0x80000000u, 20},
                          Case{"E1B3", 0x80000000u, 20}}) {
        SCOPED_TRACE(c.model);
        DeviceAdapter ad(c.model);
        // Sets the busy bit directly in the device, which adds nothing to the control log. Bit 17
        // is 0x0002 in the high half at 0x502, and bit 31 is 0x8000 there.
        ad.device().WriteMac32(MAC_REG_RF_CONTROL, c.busy);
        const bool legacy = std::string(c.model) == "C3E4" || std::string(c.model) == "C8F1";
        EXPECT_EQ(STATUS_UNSUCCESSFUL, legacy ? QXUSBWriteRFReg(ad.get(), 1, 2) : WriteRfRegExt(ad.get(), 1, 1, 2));
        // The list holds polls alone, so giving up must leave the register unwritten. C3E4 stops
        // after 10 polls, the other models after 20.
        EXPECT_EQ(std::vector<Request>(c.writePolls, MacRead(0x500)), Requests(ad.device()));

        ad.device().ClearControlLog();
        UCHAR value = 0x11;
        EXPECT_EQ(STATUS_UNSUCCESSFUL, legacy ? QXUSBReadRFReg(ad.get(), 1, &value) : ReadRfRegExt(ad.get(), 1, 1, &value));
        EXPECT_EQ(std::vector<Request>(RF_READ_PASSES, MacRead(0x500)), Requests(ad.device()));
        // A failed read must not store anything in the caller's variable.
        EXPECT_EQ(0x11, value);
    }
}

TEST(RfIndirect, ACommandThatNeverCompletesFailsTheWriteButTheReadStillAnswers) {
    DeviceAdapter ad("E1F6");
    // Keeps the busy bit set however often the command register is polled, so the write can only
    // end by running out of polls.
    ad.device().AddBehaviour(std::make_unique<StuckBusy>(MAC_REG_RF_INDIRECT_CMD, RF_INDIRECT_BUSY));
    ad.Behaviour<qx::sim::SimIndirectRf>().SetRegister(0, 0x40, 0xDEAD1234);

    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBWriteJx4xRfReg(ad.get(), 1, 0x41, 7));
    // The low half of the command, then 20 polls.
    EXPECT_EQ(21u, RequestsAt(ad.device(), MAC_REG_RF_INDIRECT_CMD, MAC_REG_RF_INDIRECT_CMD).size());

    ULONG value = 0;
    EXPECT_EQ(STATUS_SUCCESS, QXUSBReadJx4xRfReg(ad.get(), 0, 0x40, &value));
    EXPECT_EQ(0xDEAD1234u, value);
}

// Each word is preceded by one poll and sent low half first: 0x9234ABCD goes out as 0xABCD to
// 0x1020, then 0x9234 to 0x1022.
TEST(RfSerialWord, WaitsForThePreviousWordAndHonoursTheBypass) {
    DeviceAdapter ad("C5A3");
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteRFSerialWord(ad.get(), 0x9234ABCD));
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteRFSerialWord(ad.get(), 0x00051234));
    EXPECT_EQ((std::vector<uint32_t>{0x9234ABCD, 0x00051234}), ad.Behaviour<qx::sim::SimSerialRf>().Words());
    auto requests = Requests(ad.device());
    EXPECT_EQ((std::vector<Request>{MacRead(0x1020), MacWrite16(0x1020, 0xABCD), MacWrite16(0x1022, 0x9234),
                                    MacRead(0x1020), MacWrite16(0x1020, 0x1234), MacWrite16(0x1022, 0x0005)}),
              requests);

    ad.device().ClearControlLog();
    // With the bypass flag set the routine reports success but sends nothing, not even the poll.
    ad->Usb.Regs.HwBypassFlag.Write(1);
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteRFSerialWord(ad.get(), 1));
    EXPECT_TRUE(Requests(ad.device()).empty());

    // The flag has to be cleared first, or the next call would succeed without looking at the busy
    // bit.
    ad->Usb.Regs.HwBypassFlag.Write(0);
    ad.device().WriteMac32(MAC_REG_RF_SERIAL, RF_SERIAL_BUSY);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBWriteRFSerialWord(ad.get(), 2));
    EXPECT_EQ(std::vector<Request>(10, MacRead(0x1020)), Requests(ad.device()));
}

// A register named twice with different values would also break the next test, which compares
// every row with what the register holds at the end.
TEST(RfInitTable, RowsFitTheLayoutOfTheirChipAndNameEachRegisterOnce) {
    std::set<std::pair<int, int>> seen;
    for (const RfInitRow& row : RF_INIT_TABLE_JX4X) {
        EXPECT_LE(row.Bank, 7);
        EXPECT_LE(row.Register, 127);
        EXPECT_TRUE(seen.insert({row.Bank, row.Register}).second);
    }
    // The two tables belong to different chips and may use the same bank and register pairs.
    seen.clear();
    for (const RfInitRow& row : RF_INIT_TABLE_E1A4) {
        EXPECT_LE(row.Bank, 15);
        EXPECT_LE(row.Register, 63);
        EXPECT_TRUE(seen.insert({row.Bank, row.Register}).second);
    }
}

TEST(RfInitTable, WrittenByChipGroupAndPowerAmplifierConfiguration) {
    struct Case {
        const char* model;
        USHORT paConfig;
        bool bypass;
        const RfInitRow* table;
        ULONG rows;
    };
    // A null table means that no RF write is expected. E1B3 is written with configuration 1 but
    // not under bypass, E1D9 is not written with 3 or 0, and E1A4 is written even with 0.
    const Case cases[] = {
        {"E1B3", 1, false, RF_INIT_TABLE_JX4X, RF_INIT_ROWS_JX4X},
        {"E1D9", 3, false, nullptr, 0},
        {"E1D9", 0, false, nullptr, 0},
        {"E1B3", 1, true, nullptr, 0},
        {"E1A4", 0, false, RF_INIT_TABLE_E1A4, RF_INIT_ROWS_E1A4},
        {"E1F6", 1, false, nullptr, 0},
        {"C3E4", 1, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " pa " + std::to_string(c.paConfig) + (c.bypass ? " bypass" : ""));
        DeviceAdapter ad(c.model);
        // Both settings must be in place before InitJx4xRfReg runs, since they decide whether it
        // writes.
        ad->Chip.EepromSettings.E1xxPaConfig = c.paConfig;
        ad->Usb.Regs.HwBypassFlag.Write(c.bypass ? 1 : 0);
        InitJx4xRfReg(ad.get());
        auto* rf = ad.device().FindBehaviour<qx::sim::SimRfControl>();
        if (c.table == nullptr) {
            EXPECT_TRUE(rf == nullptr || rf->WriteCount() == 0);
            continue;
        }
        ASSERT_NE(nullptr, rf);
        // The count catches extra writes that the comparison of table rows below would miss.
        EXPECT_EQ(c.rows, rf->WriteCount());
        for (ULONG i = 0; i < c.rows; ++i) {
            EXPECT_EQ(c.table[i].Value, rf->Register(c.table[i].Bank, c.table[i].Register)) << "row " << i;
        }
    }
}
