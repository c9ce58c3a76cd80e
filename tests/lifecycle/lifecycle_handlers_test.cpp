// The NDIS handlers around a running adapter: check-for-hang and the reset thread, reset with
// deferred requests in flight, shutdown, PnP events and transfer data.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/miniport.h"
#include "platform/trace/trace.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/lifecycle_support.h"

using lifecycle_test::ExpectNothingLeft;
using lifecycle_test::Outstanding;
using lifecycle_test::Rig;
using lifecycle_test::RunFor;
using lifecycle_test::Sandbox;
using qx::platform::ndis::IndicationKind;

namespace {

constexpr USHORT MAC_SYS_CTRL = 0x1004;
constexpr ULONG MAC_TX_RX_ON = 0x0C;

void SetSends(QXMPAdapter* pAd, LONG pending, ULONG completed) {
    pAd->Data.PendingSendCount.Write(pending);
    pAd->Data.CompletedSendCount.Write(completed);
}

LONG Pending(QXMPAdapter* pAd) { return pAd->Data.PendingSendCount.Read(); }

// Calls check-for-hang as NDIS does, at passive level or from a timer at dispatch level.
BOOLEAN CheckForHang(Rig& rig, KIRQL irql) {
    if (irql == PASSIVE_LEVEL) return rig.Ndis().CheckForHang();
    KIRQL old;
    KeRaiseIrql(irql, &old);
    const BOOLEAN hung = rig.Ndis().CheckForHang();
    KeLowerIrql(old);
    return hung;
}

}  // namespace

// With packets pending, a check records the mark and the next check without progress cleans
// the transmit queues; on an E1F6-class chip whose MAC stopped the reset thread recovers it
// (its last step turns transmitter and receiver on again). Also from dispatch level, where
// the register test is handed to the reset thread; a count of 0 completed sends is watched too.
TEST(LifecycleHangCheck, AStalledTransmitPathIsCleanedAndAStoppedMacRecovered) {
    struct Case {
        const char* chip;
        KIRQL irql;
        ULONG macBefore;
        ULONG completed;
        bool recovers;
    };
    const Case cases[] = {
        {"E1F6", PASSIVE_LEVEL, 0, 17, true},   {"E1F6", DISPATCH_LEVEL, 0, 17, true},
        {"E1F6", PASSIVE_LEVEL, 0, 0, true},    {"E1F6", PASSIVE_LEVEL, MAC_TX_RX_ON, 17, false},
        {"E1F6", DISPATCH_LEVEL, MAC_TX_RX_ON, 17, false}, {"C8F1", PASSIVE_LEVEL, 0, 17, false},
    };
    Sandbox sandbox;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " irql " << int(c.irql) << " MAC 0x" << std::hex << c.macBefore
                                        << std::dec << " completed " << c.completed);
        driver_test::AssertRecorder asserts;
        Rig rig(c.chip);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        RunFor(500);
        rig.Device().WriteMac32(MAC_SYS_CTRL, c.macBefore);
        const uint64_t deviceResets = rig.Device().RequestCount(0x01);
        SetSends(pAd, 5, c.completed);

        EXPECT_FALSE(CheckForHang(rig, c.irql));  // records the mark
        EXPECT_EQ(5, Pending(pAd));
        RunFor(6000);
        EXPECT_FALSE(CheckForHang(rig, c.irql));  // no progress: stalled
        EXPECT_EQ(0, Pending(pAd)) << "the transmit queues are cleaned";
        RunFor(2000);
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS));
        if (c.recovers) {
            EXPECT_EQ(MAC_TX_RX_ON, rig.Device().ReadMac32(MAC_SYS_CTRL));
            EXPECT_GT(rig.Device().RequestCount(0x01), deviceResets);
        } else {
            EXPECT_EQ(c.macBefore, rig.Device().ReadMac32(MAC_SYS_CTRL));
            EXPECT_EQ(deviceResets, rig.Device().RequestCount(0x01)) << "no device reset";
        }
        EXPECT_TRUE(asserts.Messages().empty()) << asserts.Messages().front();
        rig.Halt();
    }
}

TEST(LifecycleHangCheck, ProgressBetweenChecksNeverCleans) {
    Sandbox sandbox;
    Rig rig("E1F6");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    rig.Device().WriteMac32(MAC_SYS_CTRL, 0);
    const uint64_t deviceResets = rig.Device().RequestCount(0x01);
    for (ULONG round = 0; round < 6; ++round) {
        SetSends(pAd, 3, 100 + round);  // one more completed before every check
        EXPECT_FALSE(rig.Ndis().CheckForHang());
        EXPECT_EQ(3, Pending(pAd)) << "round " << round;
    }
    // Halting or a port reset: the check returns at once.
    SetSends(pAd, 3, 200);
    QXMPSetFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    rig.Ndis().CheckForHang();
    rig.Ndis().CheckForHang();
    EXPECT_EQ(3, Pending(pAd));
    QXMPClearFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    RunFor(1000);
    EXPECT_EQ(deviceResets, rig.Device().RequestCount(0x01));
    SetSends(pAd, 0, 0);
    rig.Halt();
}

// Deferred requests queued while the command thread runs, then a reset: each pending query
// and key set is completed exactly once (by the thread or by the reset), the sets answered at
// queueing never; every element is released and the queue is open again.
TEST(LifecycleReset, EveryQueuedDeferredRequestCompletesExactlyOnce) {
    Sandbox sandbox;
    const Outstanding before = Outstanding::Now();
    {
    Rig rig("E1B3");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    RunFor(300);
    ULONG queuedAtReset = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        rig.Ndis().ClearIndications();
        std::array<std::array<UCHAR, 40>, 8> eeprom{};
        std::array<UCHAR, 36> ssid{4, 0, 0, 0, 't', 'e', 's', 't'};
        std::array<UCHAR, 4> rssi{};
        ULONG queries = 0;
        for (auto& buffer : eeprom) {
            buffer[0] = 0x10;
            buffer[2] = 16;
            if (QXUSBEnqueueCmdFromNdis(pAd, OID_QX_EEPROM_READ, 0, buffer.data(), sizeof(buffer)) ==
                NDIS_STATUS_PENDING)
                ++queries;
            if (QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_SSID, 1, ssid.data(), sizeof(ssid)) != NDIS_STATUS_SUCCESS)
                ADD_FAILURE() << "SSID set refused";
            if (QXUSBEnqueueCmdFromNdis(pAd, OID_QX_RSSI_1, 0, rssi.data(), sizeof(rssi)) == NDIS_STATUS_PENDING)
                ++queries;
            const UCHAR led = 1;
            QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &led, sizeof(led));
        }
        EXPECT_EQ(2u * eeprom.size(), queries);
        queuedAtReset += QXUSBCmdQueueCount(pAd);
        BOOLEAN addressingReset = FALSE;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Ndis().Reset(&addressingReset));
        EXPECT_EQ(0u, QXUSBCmdQueueCount(pAd));
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED));
        RunFor(200);  // whatever the thread had in hand is done
        EXPECT_EQ(queries, rig.Ndis().IndicationCount(IndicationKind::QueryComplete));
        EXPECT_EQ(0u, rig.Ndis().IndicationCount(IndicationKind::SetComplete));
    }
    EXPECT_GT(queuedAtReset, 0u) << "the reset found work of its own";
    // Reset cleared the stream-forcing test bits 11-13 and nothing else.
    pAd->Mlme.Cfg.CoexTestFlags.Write(0xFFFFFFFF);
    pAd->Mlme.BssCoexist2040Word = 0xFFFFFFFF;
    BOOLEAN addressingReset = FALSE;
    rig.Ndis().Reset(&addressingReset);
    EXPECT_EQ(0xFFFFC7FFu, pAd->Mlme.Cfg.CoexTestFlags.Read());  // the stream bits only
    EXPECT_EQ(0xFFFFFFFFu, pAd->Mlme.BssCoexist2040Word);
    rig.Halt();
    }
    ExpectNothingLeft(before);  // every element and argument went back
}

// Shutdown: LEDs and radio off by the command thread (E1xx: radio off and MAC 0x1204 cleared)
// while the handler waits for it; the adapter stays halting and halt still releases it.
TEST(LifecycleShutdown, TurnsTheRadioOffAndWaitsForIt) {
    Sandbox sandbox;
    const Outstanding before = Outstanding::Now();
    {
        Rig rig("E1F6");
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        QXMPAdapter* pAd = rig.Ad();
        RunFor(300);
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF));
        rig.Device().WriteMac32(0x1204, 0xFFFFFFFF);
        const qx::platform::Ticks start = qx::platform::ClockNow();
        rig.Ndis().Shutdown();
        const qx::platform::Ticks took = qx::platform::ClockNow() - start;
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS));
        EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) << "radio off";
        EXPECT_EQ(0u, rig.Device().ReadMac32(0x1204));
        EXPECT_EQ(0, pAd->Lifecycle.State.PowerDownWait.Read());
        EXPECT_LT(took, 60 * qx::platform::kTicksPerSecond) << "the power-down ended the wait";
        rig.Halt();
    }
    ExpectNothingLeft(before);
}

TEST(LifecyclePnp, PowerProfileChangesApplyTheSettingOfTheNewSource) {
    Sandbox sandbox;
    Rig rig("C8F1");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    LifecycleState& s = pAd->Lifecycle.State;
    EXPECT_EQ(1u, pAd->Lifecycle.Cfg.PowerProfile);
    auto notify = [&](ULONG profile) {
        rig.Ndis().PnPEventNotify(NdisDevicePnPEventPowerProfileChanged, &profile, sizeof(profile));
    };

    s.PsModeBattery = PS_MODE_CAM;
    s.PsModeAc = PS_MODE_FAST_PSP;
    pAd->Mlme.Psm.Write(1);
    pAd->Mlme.OpStatusFlags.And(~0x20u);
    notify(NdisPowerProfileBattery);
    EXPECT_EQ(0, pAd->Mlme.Psm.Read()) << "continuous access on battery";
    EXPECT_NE(0u, pAd->Mlme.OpStatusFlags.Read() & 0x20u);
    EXPECT_EQ(0u, pAd->Lifecycle.Cfg.PowerProfile);
    pAd->Mlme.Psm.Write(1);
    notify(NdisPowerProfileBattery);
    EXPECT_EQ(1, pAd->Mlme.Psm.Read()) << "the same profile twice: nothing";

    pAd->Sta.ListenInterval = 0;
    notify(NdisPowerProfileAcOnLine);
    EXPECT_EQ(3, pAd->Sta.ListenInterval);
    s.PsModeBattery = PS_MODE_MAX_PSP;
    notify(NdisPowerProfileBattery);
    EXPECT_EQ(5, pAd->Sta.ListenInterval);

    // A missing or short buffer changes nothing.
    USHORT shortProfile = 1;
    rig.Ndis().PnPEventNotify(NdisDevicePnPEventPowerProfileChanged, &shortProfile, sizeof(shortProfile));
    rig.Ndis().PnPEventNotify(NdisDevicePnPEventPowerProfileChanged, nullptr, 4);
    EXPECT_EQ(0u, pAd->Lifecycle.Cfg.PowerProfile);
    rig.Halt();
}

TEST(LifecyclePnp, SurpriseRemovalCancelsTheSpeedSwitchTimer) {
    Sandbox sandbox;
    Rig rig("E1F6");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    const int armed = qx::platform::ArmedTimerCount();
    QXMPSetTimer(pAd, &pAd->Usb.Mcu.UsbSwitchTimer, 3000);
    EXPECT_EQ(armed + 1, qx::platform::ArmedTimerCount());
    rig.Ndis().PnPEventNotify(NdisDevicePnPEventSurpriseRemoved, nullptr, 0);
    EXPECT_EQ(armed, qx::platform::ArmedTimerCount());
    EXPECT_EQ(1, pAd->Usb.Mcu.UsbSwitchTimer.Cancelled.Read());
    rig.Halt();
}

// Transfer data copies from the frame being indicated into the packet's chain, buffer by
// buffer, never beyond the packet or the frame.
TEST(LifecycleTransferData, CopiesTheRestOfTheIndicatedFrame) {
    Sandbox sandbox;
    Rig rig("C3D1");
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
    QXMPAdapter* pAd = rig.Ad();
    std::vector<UCHAR> frame(300);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<UCHAR>(i);

    NDIS_STATUS status;
    NDIS_HANDLE packetPool = nullptr;
    NDIS_HANDLE bufferPool = nullptr;
    NdisAllocatePacketPool(&status, &packetPool, 4, 16);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    NdisAllocateBufferPool(&status, &bufferPool, 8);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);

    struct Case {
        std::vector<UINT> buffers;
        UINT offset;
        UINT bytes;
        ULONG frameLength;
        NDIS_STATUS status;
        UINT transferred;
    };
    const Case cases[] = {
        {{60, 80}, 14, 100, 300, NDIS_STATUS_SUCCESS, 100},
        {{60, 30}, 14, 100, 300, NDIS_STATUS_FAILURE, 0},   // packet shorter than asked
        {{60, 80}, 14, 100, 100, NDIS_STATUS_FAILURE, 0},   // beyond the indicated frame
        {{60, 0, 80}, 0, 100, 300, NDIS_STATUS_FAILURE, 60},  // an empty buffer ends the copy
        {{100}, 250, 50, 300, NDIS_STATUS_SUCCESS, 50},
        {{100}, 0, 10, 0, NDIS_STATUS_FAILURE, 0},  // no frame being indicated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " bytes " << c.bytes);
        PNDIS_PACKET packet = nullptr;
        NdisAllocatePacket(&status, &packet, packetPool);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
        std::vector<std::vector<UCHAR>> storage;
        for (UINT length : c.buffers) {
            storage.emplace_back(length == 0 ? 1 : length, 0xEE);
            PNDIS_BUFFER buffer = nullptr;
            NdisAllocateBuffer(&status, &buffer, bufferPool, storage.back().data(), length);
            ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
            NdisChainBufferAtBack(packet, buffer);
        }
        pAd->Lifecycle.State.CurrentRxFrame = c.frameLength != 0 ? frame.data() : nullptr;
        pAd->Lifecycle.State.CurrentRxFrameLength = c.frameLength;
        UINT transferred = 0xFFFF;
        EXPECT_EQ(c.status, QXMPTransferData(packet, &transferred, pAd, nullptr, c.offset, c.bytes));
        EXPECT_EQ(c.transferred, transferred);
        UINT copied = 0;
        for (size_t b = 0; b < storage.size() && copied < c.transferred; ++b) {
            for (UINT i = 0; i < c.buffers[b] && copied < c.transferred; ++i, ++copied)
                EXPECT_EQ(frame[c.offset + copied], storage[b][i]);
        }
        for (PNDIS_BUFFER buffer = nullptr;;) {
            NdisUnchainBufferAtFront(packet, &buffer);
            if (buffer == nullptr) break;
            NdisFreeBuffer(buffer);
        }
        NdisFreePacket(packet);
    }
    pAd->Lifecycle.State.CurrentRxFrame = nullptr;
    pAd->Lifecycle.State.CurrentRxFrameLength = 0;
    NdisFreeBufferPool(bufferPool);
    NdisFreePacketPool(packetPool);
    rig.Halt();
}

// Halt of an adapter whose port reports no device: marked gone at once, no further control
// transfer, and everything released all the same.
TEST(LifecycleHalt, APortWithoutTheDeviceGetsNoFurtherRequests) {
    Sandbox sandbox;
    const Outstanding before = Outstanding::Now();
    {
        Rig rig("C8F1");
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
        RunFor(300);
        rig.Device().OverridePortStatus(0);
        const uint64_t transfers = rig.Device().ControlTransferCount();
        rig.Halt();
        EXPECT_EQ(transfers, rig.Device().ControlTransferCount());
    }
    ExpectNothingLeft(before);
}

// With the drain-wait setting, halt waits for a stuck MCU-command context twice, 1,000 ms each
// (radio off has a bounded wait of its own for it), and then goes on.
// Clock time of the first captured trace line that ends in `text`.
qx::platform::Ticks TraceTimeOf(const std::string& text) {
    for (const std::string& line : qx::trace::CapturedTraceLines()) {
        if (line.size() < text.size() || line.compare(line.size() - text.size(), text.size(), text) != 0) continue;
        long long seconds = 0, micros = 0;
        if (std::sscanf(line.c_str(), "[%lld.%lld]", &seconds, &micros) != 2) break;
        return seconds * qx::platform::kTicksPerSecond + micros * qx::platform::kTicksPerUs;
    }
    ADD_FAILURE() << "no trace line ends in \"" << text << "\"";
    return 0;
}

// With the command context held, each of the three bounded waits for it runs out its 1 s:
// radio off's drain (before the "radio off" line) and halt's two after it.
TEST(LifecycleHalt, AStuckMcuCommandDelaysHaltByThreeBoundedWaits) {
    Sandbox sandbox;
    qx::platform::Ticks radioOff[2] = {};
    qx::platform::Ticks rest[2] = {};
    for (int stuck = 0; stuck < 2; ++stuck) {
        SCOPED_TRACE(stuck ? "stuck" : "free");
        const Outstanding before = Outstanding::Now();
        {
            Rig rig("C8F1", "SingleBuf = 1\n");
            ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Initialize());
            QXMPAdapter* pAd = rig.Ad();
            EXPECT_EQ(1, pAd->Lifecycle.DrainWaitSetting);
            RunFor(300);
            if (stuck) pAd->Usb.McuCmdTx.InUse.Write(1);
            qx::trace::SetTraceSinkCapture();
            qx::trace::ClearCapturedTrace();
            qx::trace::SetTraceControl(FLAG_INIT, TRACE_LEVEL_INFORMATION);
            rig.Halt();
            const qx::platform::Ticks end = qx::platform::ClockNow();
            qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
            const qx::platform::Ticks start = TraceTimeOf("halt");
            radioOff[stuck] = TraceTimeOf("radio off") - start;
            rest[stuck] = end - (start + radioOff[stuck]);
            qx::trace::ClearCapturedTrace();
            qx::trace::SetTraceSinkStderr();
        }
        ExpectNothingLeft(before);
    }
    constexpr qx::platform::Ticks oneWait = 1000 * qx::platform::kTicksPerMs;
    constexpr qx::platform::Ticks slack = 100 * qx::platform::kTicksPerMs;  // a sleep more or less
    EXPECT_GE(radioOff[1] - radioOff[0], oneWait);
    EXPECT_LE(radioOff[1] - radioOff[0], oneWait + slack);
    EXPECT_GE(rest[1] - rest[0], 2 * oneWait);
    EXPECT_LE(rest[1] - rest[0], 2 * oneWait + slack);
}
