// The command thread: order and level of the work it runs, the completion protocol of the
// deferred NDIS requests, the gate while the adapter halts, and the reset's drain.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "driver/lifecycle/miniport.h"
#include "driver/radio/radar_channel.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/usb_cmdq_support.h"

using cmdq::CmdqAdapter;
using cmdq::IndicationKind;
using cmdq::U16;
using cmdq::U32;

namespace {

constexpr USHORT MAC_AUTO_RSP_CFG = 0x1404;
constexpr ULONG PSM_BIT = 0x80;
constexpr InternalCmdCode NO_SUCH_COMMAND = 0x0D7302FF;

// Records the interrupt level of every host write into the MAC space.
class WriteLevelRecorder final : public qx::sim::DeviceBehaviour {
public:
    void AfterMacWrite(qx::sim::SimUsbDevice&, uint16_t offset, uint32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.push_back({offset, KeGetCurrentIrql()});
    }
    std::vector<std::pair<uint16_t, KIRQL>> Writes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<uint16_t, KIRQL>> writes_;
};

std::vector<UCHAR> WcidWord(UCHAR kind, ULONG index, ULONG value) {
    std::vector<UCHAR> arg{kind};
    for (UCHAR b : U32(index)) arg.push_back(b);
    for (UCHAR b : U32(value)) arg.push_back(b);
    return arg;
}

bool SawDeviceRequest(qx::sim::SimUsbDevice& device, USHORT value, USHORT index) {
    for (const usbdev::Request& r : usbdev::Requests(device))
        if (r.type == 0x40 && r.request == 0x01 && r.value == value && r.index == index) return true;
    return false;
}

// The status the handler of a code reports for an argument, run outside the thread.
NDIS_STATUS HandlerStatus(QXMPAdapter* pAd, InternalCmdCode code, UCHAR isSet, std::vector<UCHAR> argument) {
    InternalCmdElem elem{};
    elem.Command = code;
    elem.Buffer = argument.data();
    elem.BufferLength = static_cast<ULONG>(argument.size());
    elem.FromNdis = 1;
    elem.IsSet = isSet;
    CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
    QXUSBExecuteCmd(pAd, &work);
    return work.Status;
}

std::vector<UCHAR> AddKeyRequest() {
    std::vector<UCHAR> key(32 + 16, 0);
    key[0] = static_cast<UCHAR>(key.size());  // length
    key[7] = 0x80;                             // transmit key, index 0
    key[8] = 16;                               // key length
    for (int i = 0; i < 16; ++i) key[32 + i] = static_cast<UCHAR>(0xA0 + i);
    return key;
}

}  // namespace

TEST(UsbCmdqThread, PostedCommandsRunInOrderAtPassiveLevel) {
    driver_test::AssertRecorder asserts;
    CmdqAdapter a;
    auto recorder = std::make_unique<WriteLevelRecorder>();
    WriteLevelRecorder* writes = recorder.get();
    a.device().AddBehaviour(std::move(recorder));
    a.device().WriteMac32(MAC_AUTO_RSP_CFG, 0x12340000);

    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_PSM_BIT, U16(1)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_WRITE_WCID_WORD, WcidWord(1, 3, 0xCAFEF00D)));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_PSM_BIT, U16(0)));
    ASSERT_TRUE(cmdq::WaitFor([&] { return QXUSBCmdQueueCount(a.pAd()) == 0; }));
    a.Settle();

    EXPECT_EQ(0xCAFEF00Du, a.device().ReadMac32(0x1C18));
    // The last post ran last: the bit it clears stays clear, the rest of the register kept.
    EXPECT_EQ(0x12340000u, a.device().ReadMac32(MAC_AUTO_RSP_CFG));
    const CmdThreadBlock& history = a.pAd()->Cmd.CmdThread;
    EXPECT_EQ(3u, history.CommandHistoryIndex);
    EXPECT_EQ(INTCMD_SET_PSM_BIT, history.CommandHistory[1]);
    EXPECT_EQ(INTCMD_WRITE_WCID_WORD, history.CommandHistory[2]);
    EXPECT_EQ(INTCMD_SET_PSM_BIT, history.CommandHistory[3]);

    std::vector<uint16_t> psmWrites;
    for (auto [offset, irql] : writes->Writes()) {
        EXPECT_EQ(PASSIVE_LEVEL, irql) << std::hex << offset;
        if (offset >= MAC_AUTO_RSP_CFG && offset < MAC_AUTO_RSP_CFG + 4) psmWrites.push_back(offset);
    }
    EXPECT_FALSE(psmWrites.empty());
    EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
}

// The argument decides: a kind other than 1 or a chip outside the E1xx family writes nothing.
TEST(UsbCmdqThread, WcidWordOnlyForKindOneOnE1xxChips) {
    struct Case {
        const char* model;
        UCHAR kind;
        bool written;
    };
    for (const Case& c : {Case{"E1F6", 1, true}, Case{"E1F6", 2, false}, Case{"C3D1", 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.model << " kind " << int(c.kind));
        CmdqAdapter a(c.model);
        a.device().WriteMac32(0x1C08, 0);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_WRITE_WCID_WORD, WcidWord(c.kind, 1, 0x55AA55AA)));
        // An argument shorter than its layout runs nothing.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_WRITE_WCID_WORD, {1, 1, 0, 0, 0}));
        a.Settle();
        EXPECT_EQ(c.written ? 0x55AA55AAu : 0u, a.device().ReadMac32(0x1C08));
    }
}

TEST(UsbCmdqThread, HistoryRingWrapsAtThirty) {
    CmdqAdapter a;
    for (ULONG n = 1; n <= 31; ++n) ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(NO_SUCH_COMMAND - 100 + n));
    a.Settle();
    const CmdThreadBlock& history = a.pAd()->Cmd.CmdThread;
    EXPECT_EQ(1u, history.CommandHistoryIndex);
    EXPECT_EQ(NO_SUCH_COMMAND - 100 + 30, history.CommandHistory[0]);  // the thirtieth
    EXPECT_EQ(NO_SUCH_COMMAND - 100 + 31, history.CommandHistory[1]);  // the thirty-first
    EXPECT_EQ(NO_SUCH_COMMAND - 100 + 29, history.CommandHistory[29]);
}

// A deferred query and a deferred key set are completed exactly once, each with its own
// completion call and the status of the work that ran; any other set is never completed.
TEST(UsbCmdqThread, DeferredRequestsCompleteOnceWithTheirHandlersStatus) {
    CmdqAdapter a;
    const NDIS_STATUS addKeyStatus = HandlerStatus(a.pAd(), OID_802_11_ADD_KEY, 1, AddKeyRequest());
    a.ndis().ClearIndications();

    std::vector<UCHAR> key = AddKeyRequest();
    EXPECT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_DEVICE_REQUEST_01, 0, nullptr, 0));
    a.Settle();
    EXPECT_EQ(NDIS_STATUS_PENDING,
              QXUSBEnqueueCmdFromNdis(a.pAd(), OID_802_11_ADD_KEY, 1, key.data(), static_cast<ULONG>(key.size())));
    a.Settle();
    UCHAR removeKey[12] = {12, 0, 0, 0, 1};
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_802_11_REMOVE_KEY, 1, removeKey, 12));
    EXPECT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_DEVICE_REQUEST_03, 0, nullptr, 0));
    a.Settle();

    auto queries = a.Completions(IndicationKind::QueryComplete);
    auto sets = a.Completions(IndicationKind::SetComplete);
    ASSERT_EQ(2u, queries.size());
    EXPECT_EQ(NDIS_STATUS_SUCCESS, queries[0].status);  // the device request ran
    EXPECT_EQ(NDIS_STATUS_SUCCESS, queries[1].status);  // a code that runs nothing
    EXPECT_EQ(DISPATCH_LEVEL, queries[0].irql);
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(addKeyStatus, sets[0].status);
    EXPECT_EQ(DISPATCH_LEVEL, sets[0].irql);
    EXPECT_TRUE(SawDeviceRequest(a.device(), 1, 0));
}

// A key set completes with what the key install reported (a failure is not turned into success).
TEST(UsbCmdqThread, KeySetCompletesWithItsInstallStatus) {
    CmdqAdapter a;
    std::vector<UCHAR> key = AddKeyRequest();
    const NDIS_STATUS expected = HandlerStatus(a.pAd(), INTCMD_SET_KEY, 1, key);
    a.ndis().ClearIndications();
    EXPECT_EQ(NDIS_STATUS_PENDING,
              QXUSBEnqueueCmdFromNdis(a.pAd(), INTCMD_SET_KEY, 1, key.data(), static_cast<ULONG>(key.size())));
    a.Settle();
    auto sets = a.Completions(IndicationKind::SetComplete);
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(expected, sets[0].status);
    EXPECT_EQ(0u, a.Completions(IndicationKind::QueryComplete).size());
}

// While the adapter halts (or the device is gone, or asleep) nothing runs but the register
// poke; pending requests are completed with a failure since their work never ran.
TEST(UsbCmdqThread, GateDropsCommandsWithFailureCompletions) {
    for (ULONG flag : {ADAPTER_FLAG_HALT_IN_PROGRESS, ADAPTER_FLAG_NIC_NOT_EXIST, ADAPTER_FLAG_ASLEEP}) {
        SCOPED_TRACE(testing::Message() << std::hex << flag);
        CmdqAdapter a;
        a.device().WriteMac32(MAC_AUTO_RSP_CFG, 0);
        a.device().ClearControlLog();
        const auto pool = qx::platform::OutstandingPoolByTag()[qx::platform::TagName(QX_TAG("C3E4"))];
        QXMPSetFlag(a.pAd(), flag);

        std::vector<UCHAR> key = AddKeyRequest();
        std::vector<UCHAR> big(100, 7);
        UCHAR eeprom[20] = {0x10, 0, 16, 0};
        UCHAR eepromBefore[20];
        std::memcpy(eepromBefore, eeprom, sizeof(eeprom));
        EXPECT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_DEVICE_REQUEST_01, 0, nullptr, 0));
        EXPECT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_EEPROM_READ, 0, eeprom, sizeof(eeprom)));
        EXPECT_EQ(NDIS_STATUS_PENDING,
                  QXUSBEnqueueCmdFromNdis(a.pAd(), OID_802_11_ADD_KEY, 1, key.data(), static_cast<ULONG>(key.size())));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_TX_PREAMBLE_SET, 1, big.data(), 100));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_PSM_BIT, U16(1)));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_PEER_KEY, big));
        a.Settle();

        auto queries = a.Completions(IndicationKind::QueryComplete);
        auto sets = a.Completions(IndicationKind::SetComplete);
        ASSERT_EQ(2u, queries.size());
        ASSERT_EQ(1u, sets.size());
        for (const auto& c : queries) EXPECT_EQ(NDIS_STATUS_FAILURE, c.status);
        EXPECT_EQ(NDIS_STATUS_FAILURE, sets[0].status);
        EXPECT_EQ(0, std::memcmp(eepromBefore, eeprom, sizeof(eeprom)));
        EXPECT_TRUE(usbdev::Requests(a.device()).empty());
        EXPECT_EQ(0u, a.device().ReadMac32(MAC_AUTO_RSP_CFG));
        EXPECT_EQ(0u, QXUSBCmdQueueCount(a.pAd()));
        // Every element and argument copy was released.
        EXPECT_EQ(pool.bytes, qx::platform::OutstandingPoolByTag()[qx::platform::TagName(QX_TAG("C3E4"))].bytes);
        QXMPClearFlag(a.pAd(), flag);
    }
}

// The reset takes the queue over: the by-reference reads run and complete, every other pending
// request completes as aborted, the sets that were already answered complete never, and the
// queue is open again afterwards.
TEST(UsbCmdqThread, ResetDrainsTheQueueCompletingEachPendingRequestOnce) {
    CmdqAdapter a("E1F6", false);  // no command thread: the elements stay queued
    UCHAR eeprom[20] = {0x10, 0, 16, 0};
    std::vector<UCHAR> key = AddKeyRequest();
    UCHAR ssid[36] = {4, 0, 0, 0, 't', 'e', 's', 't'};
    std::vector<UCHAR> big(300, 1);
    const NDIS_STATUS eepromStatus = [&] {
        UCHAR copy[20];
        std::memcpy(copy, eeprom, sizeof(copy));
        InternalCmdElem elem{};
        elem.Command = OID_QX_EEPROM_READ;
        elem.Buffer = copy;
        elem.BufferLength = sizeof(copy);
        elem.FromNdis = 1;
        CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 1};
        QXUSBExecuteCmd(a.pAd(), &work);
        return work.Status;
    }();
    a.ndis().ClearIndications();
    const auto pool = qx::platform::OutstandingPoolByTag()[qx::platform::TagName(QX_TAG("C3E4"))];

    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_802_11_SSID, 1, ssid, sizeof(ssid)));
    EXPECT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_EEPROM_READ, 0, eeprom, sizeof(eeprom)));
    EXPECT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_PEER_KEY, big));
    EXPECT_EQ(NDIS_STATUS_PENDING,
              QXUSBEnqueueCmdFromNdis(a.pAd(), OID_802_11_ADD_KEY, 1, key.data(), static_cast<ULONG>(key.size())));
    EXPECT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_DEVICE_REQUEST_01, 0, nullptr, 0));
    a.device().ClearControlLog();
    cmdq::SleepMs(5);

    a.pAd()->Mlme.Cfg.CoexTestFlags.Write(0xFFFFFFFF);
    a.pAd()->Mlme.BssCoexist2040Word = 0xFFFFFFFF;
    for (Shared<ULONG>& count : a.pAd()->Rate.DriverTxCounts) count.Write(9);
    BOOLEAN addressingReset = 0x5A;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPReset(&addressingReset, a.pAd()));
    EXPECT_EQ(0x5A, addressingReset);  // never written
    EXPECT_EQ(0xFFFFC7FFu, a.pAd()->Mlme.Cfg.CoexTestFlags.Read());  // the stream bits only
    EXPECT_EQ(0xFFFFFFFFu, a.pAd()->Mlme.BssCoexist2040Word);
    // The driver's transmit statistics start again from the reset.
    for (const Shared<ULONG>& count : a.pAd()->Rate.DriverTxCounts) EXPECT_EQ(0u, count.Read());

    auto queries = a.Completions(IndicationKind::QueryComplete);
    auto sets = a.Completions(IndicationKind::SetComplete);
    ASSERT_EQ(2u, queries.size());
    EXPECT_EQ(eepromStatus, queries[0].status);              // the read ran
    EXPECT_EQ(NDIS_STATUS_REQUEST_ABORTED, queries[1].status);  // the device request did not
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(NDIS_STATUS_REQUEST_ABORTED, sets[0].status);  // the key was not installed
    EXPECT_FALSE(SawDeviceRequest(a.device(), 1, 0));

    EXPECT_EQ(0u, QXUSBCmdQueueCount(a.pAd()));
    EXPECT_EQ(pool.bytes, qx::platform::OutstandingPoolByTag()[qx::platform::TagName(QX_TAG("C3E4"))].bytes);
    EXPECT_FALSE(QXMPTestFlag(a.pAd(), ADAPTER_FLAG_CMDQ_CLOSED));
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    EXPECT_EQ(static_cast<ULONGLONG>(now.QuadPart), QXUSBCmdQueueResetTime(a.pAd()));
    EXPECT_EQ(NDIS_STATUS_SUCCESS, a.Post(INTCMD_SET_LED, {1}));
}

// A by-reference request queued before the reset and still in the thread's hands afterwards
// was never seen by the reset: the thread completes it once, as a failure (here the gate's).
TEST(UsbCmdqThread, StaleRequestIsCompletedOnceAsAFailure) {
    CmdqAdapter a("E1F6", false);
    UCHAR eeprom[20] = {0x10, 0, 16, 0};
    ASSERT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(a.pAd(), OID_QX_EEPROM_READ, 0, eeprom, sizeof(eeprom)));
    InternalCmdElem* inHand = QXUSBTakeCmd(a.pAd());
    ASSERT_NE(nullptr, inHand);
    cmdq::SleepMs(5);
    BOOLEAN addressingReset = FALSE;
    QXMPReset(&addressingReset, a.pAd());
    CmdWork work{inHand, NDIS_STATUS_SUCCESS, 1, 0};
    EXPECT_TRUE(QXUSBCmdIsStale(a.pAd(), &work));
    work.FromReset = 1;
    EXPECT_FALSE(QXUSBCmdIsStale(a.pAd(), &work));

    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_HALT_IN_PROGRESS);
    QXUSBProcessCmd(a.pAd(), inHand);
    const auto completions = a.Completions(IndicationKind::QueryComplete);
    ASSERT_EQ(1u, completions.size()) << "the reset never saw it: the thread completes it";
    EXPECT_EQ(CMD_GATED_STATUS, completions[0].status);
}

// A radar check asked for in station operation waits for the first drain that ends in
// soft-access-point operation; a channel that is no radar channel restarts the access point.
TEST(UsbCmdqThread, RadarCheckWaitsForSoftAccessPointOperation) {
    CmdqAdapter a;
    QXMPAdapter* pAd = a.pAd();
    pAd->Ap.OpMode.Write(OP_MODE_STA);
    pAd->Radio.RadarDetectMode.Write(1);
    pAd->Radio.RadarDetectCount = 9;
    pAd->Cmd.CmdThread.RadarCheckRequest = 1;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(NO_SUCH_COMMAND));
    a.Settle();
    EXPECT_EQ(1, pAd->Cmd.CmdThread.RadarCheckRequest);
    EXPECT_EQ(9, pAd->Radio.RadarDetectCount);

    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Post(NO_SUCH_COMMAND));
    a.Settle();
    EXPECT_EQ(0, pAd->Cmd.CmdThread.RadarCheckRequest);
    EXPECT_EQ(RadarChannelCheck(pAd, pAd->Sta.Cfg.Channel.Read()) ? 1 : 0, pAd->Radio.RadarDetectMode.Read());
    EXPECT_EQ(0, pAd->Radio.RadarDetectCount);
}
