// The Null frame and the BlockAck sent through the hardware template: when they go, what the
// template holds (TxWI and 802.11 frame) and where, and the 40 MHz detour to the primary
// channel. The expected bytes are written out from IEEE 802.11 and the chip's template
// description; the simulated device reads the template where the chip does and sends it.

#include <gtest/gtest.h>

#include <vector>

#include "driver/data/data_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/shared_field.h"
#include "driver/mlme/mlme_block.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/template_frames.h"
#include "driver/security/security_settings.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/template_tx.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

// The three addresses differ from one another, so an address in the wrong field of a frame cannot
// pass. Their first byte 0x02 marks them as locally administered unicast addresses.
const UCHAR kBssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
const UCHAR kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR kPeer[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x10};

// Frame Control bytes: Null data (type 2, subtype 4) with To DS; BlockAck (type 1, subtype 9).
constexpr uint8_t kNullFc0 = 0x48;
constexpr uint8_t kToDs = 0x01;
constexpr uint8_t kPowerMgmt = 0x10;
constexpr uint8_t kBlockAckFc0 = 0x94;
// 802.11 airtime of 14 bytes (an ACK) at 1 Mb/s, long preamble: 192 us + 14 x 8 us.
constexpr uint16_t kNullDuration2G = 192 + 14 * 8;

// Brings the adapter to a linked state without running the driver's initialisation. TxWISize has
// to be right before a send, because the 802.11 frame starts directly behind the TxWI. The long
// preamble is part of the expected Duration: 192 + 112 = 304 us.
void Link(AsicRig& rig, ULONG op = OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED) {
    // What initialise sets: the E1xx chips have the new MAC generation and a 20-byte TxWI.
    const bool e1xx = IS_E1XX_CHIP(rig.Ad());
    rig->Chip.HwVersion.MacGen = e1xx ? 2 : 1;
    rig->Chip.TxWISize = e1xx ? 20 : 16;
    rig->Sta.Bssid.CopyFrom(kBssid);
    NdisMoveMemory(rig->Chip.Cfg.CurrentAddress, kOwn, 6);
    rig->Mlme.OpStatusFlags.Write(op);
    rig->Data.Cfg.TxPreamble = PREAMBLE_LONG;
}

// Returns a copy of what the simulated device has sent so far, so a list fetched before another
// send does not grow. Callers keep it in a local variable while they hold references into its
// frames.
std::vector<qx::sim::TemplateFrame> Sent(AsicRig& rig) {
    return rig.Device().FindBehaviour<qx::sim::SimTemplateTx>()->Sent();
}

std::vector<uint8_t> Addr(const uint8_t* p) { return {p, p + 6}; }

// Bytes 4 to 7 of the TxWI, little-endian. The tests use bit 0 (ACK requested), bits 8-15 (WCID)
// and the byte count from bit 16 up.
uint32_t Word1(const qx::sim::TemplateFrame& f) { return GetLe32(&f.txwi[4]); }

// ---- Whether the Null frame goes, and its power-management bit ----

TEST(TemplateNullFrame, TheDecisionTable) {
    struct Case {
        const char* what;
        UCHAR forcePm;
        UCHAR powerSave;
        bool wpa2Unsecured;
        ULONG flags;
        bool sent;
        bool pmBit;
    };
    // Two rules meet here. The power-management bit is set if either the force flag or the
    // argument asks for it, and neither request gets a frame out while the WPA2 port is closed or
    // one of the four adapter flags is set.
    const Case cases[] = {
        {"awake", 0, 0, false, 0, true, false},
        {"power save", 0, 1, false, 0, true, true},
        {"forced, awake asked", 1, 0, false, 0, true, true},
        {"forced, power save", 1, 1, false, 0, true, true},
        {"WPA2 handshake not done", 0, 1, true, 0, false, false},
        {"WPA2 handshake not done, forced", 1, 0, true, 0, false, false},
        {"resetting the port", 0, 1, false, ADAPTER_FLAG_PORT_RESET, false, false},
        {"resetting bulk-out", 0, 0, false, ADAPTER_FLAG_BULKOUT_RESET, false, false},
        {"halting", 1, 1, false, ADAPTER_FLAG_HALT_IN_PROGRESS, false, false},
        {"device gone", 0, 1, false, ADAPTER_FLAG_NIC_NOT_EXIST, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AsicRig rig("C5A1");
        Link(rig);
        rig->Ext.UapsdForcePowerSave = c.forcePm;
        rig->Security.Cfg.AuthMode = c.wpa2Unsecured ? AUTH_MODE_WPA2_PSK : AUTH_MODE_OPEN;
        rig->Security.Cfg.PortSecured.Write(c.wpa2Unsecured ? PORT_NOT_SECURED : PORT_SECURED);
        // Flags of 0 set nothing, so the rows about security and power management run with the
        // adapter flags untouched.
        QXMPSetFlag(rig.Ad(), c.flags);
        AsicSendNullFrame(rig.Ad(), 6, c.powerSave, 1);
        const auto sent = Sent(rig);
        // Has to be an ASSERT: the checks below index sent[0], which does not exist if nothing
        // went out.
        ASSERT_EQ(c.sent ? 1u : 0u, sent.size());
        if (!c.sent) continue;
        ASSERT_EQ(24u, sent[0].frame.size());
        EXPECT_EQ(kNullFc0, sent[0].frame[0]);
        // Compares the whole second Frame Control byte, so To DS is required in both cases and any
        // stray bit fails: 0x11 with power management, 0x01 without.
        EXPECT_EQ(c.pmBit ? (kToDs | kPowerMgmt) : kToDs, sent[0].frame[1]);
    }
}

// Open and shared authentication send even though the port is not secured. The WPA, WPA2 and WAI
// modes have to wait until it is, as the last two rows show by repeating a refused mode with the
// port secured.
TEST(TemplateNullFrame, AnAuthenticationWithAnOpenPortOrASecuredOneSends) {
    const struct {
        ULONG auth;
        UCHAR port;
        bool sent;
    } cases[] = {
        {AUTH_MODE_OPEN, PORT_NOT_SECURED, true},
        {AUTH_MODE_SHARED, PORT_NOT_SECURED, true},
        {AUTH_MODE_WPA, PORT_NOT_SECURED, false},
        {AUTH_MODE_WPA_PSK, PORT_NOT_SECURED, false},
        {AUTH_MODE_WPA2, PORT_NOT_SECURED, false},
        {AUTH_MODE_WPA2_PSK, PORT_NOT_SECURED, false},
        {AUTH_MODE_WAI_PSK, PORT_NOT_SECURED, false},
        {AUTH_MODE_WAI_CERT, PORT_NOT_SECURED, false},
        {AUTH_MODE_WPA2_PSK, PORT_SECURED, true},
        {AUTH_MODE_WAI_CERT, PORT_SECURED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "auth " << c.auth << " port " << int(c.port));
        AsicRig rig("C5A1");
        Link(rig);
        rig->Security.Cfg.AuthMode = c.auth;
        rig->Security.Cfg.PortSecured.Write(c.port);
        AsicSendNullFrame(rig.Ad(), 6, 1, 1);
        EXPECT_EQ(c.sent ? 1u : 0u, Sent(rig).size());
    }
}

TEST(TemplateNullFrame, WpsUnderWayKeepsThePortClosed) {
    AsicRig rig("C5A1");
    Link(rig);
    rig->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
    rig->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    // Open authentication with an unsecured port sends in the table above, so the WPS state alone
    // is what holds the frame back here.
    rig->Wps.Cfg.WscState = 1;
    AsicSendNullFrame(rig.Ad(), 6, 1, 1);
    EXPECT_TRUE(Sent(rig).empty());
}

// ---- What the template holds ----

TEST(TemplateNullFrame, TheFrameAndItsTxWiOnEachChipGroup) {
    const struct {
        const char* chip;
        uint16_t base;
        uint32_t txwiSize;
        // The byte count field is 12 or 14 bits wide depending on the chip, and this does not
        // follow the TxWI size: E1A4 has the 20-byte TxWI but the 12-bit field. Bits above the
        // field must not be taken for part of the length.
        uint32_t lengthMask;   // TxWI word 1 from bit 16
    } cases[] = {
        {"C5A1", 0x7780, 16, 0xFFF},
        {"C8F1", 0x7780, 16, 0xFFF},
        {"E1B3", 0x7780, 20, 0x3FFF},
        {"E1D9", 0x7780, 20, 0x3FFF},
        {"E1A4", 0x7780, 20, 0xFFF},
        {"E1F6", 0xB780, 20, 0x3FFF},
        {"E100", 0xB780, 20, 0x3FFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        AsicRig rig(c.chip);
        Link(rig);
        // The highest 12-bit sequence number, so the next frame has to wrap. Without the wrap the
        // counter would read 4096 afterwards.
        rig->Data.TxSequence.Write(USHORT(4095));
        AsicSendNullFrame(rig.Ad(), 6, 0, 1);
        const auto sent = Sent(rig);
        ASSERT_EQ(1u, sent.size());
        // The device read what the driver wrote where the chip keeps the template.
        const auto frame = rig.Device().ReadMacBytes(static_cast<uint16_t>(c.base + c.txwiSize), 24);
        // With this equality, the field checks below on the bytes in device memory also hold for
        // the frame that went out. The frame begins behind the TxWI: at 0x7780 + 16 = 0x7790 on
        // C5A1, at 0xB780 + 20 = 0xB794 on E1F6.
        EXPECT_EQ(frame, sent[0].frame);
        ASSERT_EQ(c.txwiSize, sent[0].txwi.size());
        // The count covers the 24 bytes of 802.11 header only, neither the TxWI nor the FCS.
        EXPECT_EQ(24u, (Word1(sent[0]) >> 16) & c.lengthMask);
        EXPECT_EQ(1u, Word1(sent[0]) & 1) << "ACK required as asked";
        EXPECT_EQ(1u, (Word1(sent[0]) >> 8) & 0xFF) << "WCID 1";
        EXPECT_EQ(kNullDuration2G, GetLe16(&frame[2]));
        EXPECT_EQ(Addr(kBssid), Addr(&frame[4]));
        EXPECT_EQ(Addr(kOwn), Addr(&frame[10]));
        // In a frame with To DS set the third address is the destination; the Null frame is meant
        // for the access point itself, so the BSSID appears twice.
        EXPECT_EQ(Addr(kBssid), Addr(&frame[16]));
        EXPECT_EQ(0, GetLe16(&frame[22])) << "4095 + 1 wraps to sequence 0";
        EXPECT_EQ(0, rig->Data.TxSequence.Read());
    }
}

TEST(TemplateNullFrame, RateByBandAndTheAckFlagAsAsked) {
    const struct {
        UCHAR channel;
        UCHAR requestAck;
        uint32_t mode;   // TxWI word 0 bits 30-31 (older TxWI): 0 CCK, 1 OFDM
        uint32_t mcs;    // bits 16-22: CCK 1 Mb/s and OFDM 6 Mb/s are both code 0
    } cases[] = {
        {6, 1, 0, 0},
        {14, 0, 0, 0},
        {36, 1, 1, 0},
        {149, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.channel));
        AsicRig rig("C8D3");
        Link(rig);
        // The band comes from the channel argument; the test leaves TunedChannel alone. Channels 6
        // and 14 go out as CCK, 36 and 149 as OFDM, since CCK is not used at 5 GHz.
        AsicSendNullFrame(rig.Ad(), c.channel, 0, c.requestAck);
        const auto sent = Sent(rig);
        ASSERT_EQ(1u, sent.size());
        const uint32_t word0 = GetLe32(sent[0].txwi.data());
        EXPECT_EQ(c.mode, word0 >> 30);
        EXPECT_EQ(c.mcs, (word0 >> 16) & 0x7F);
        EXPECT_EQ(c.requestAck, Word1(sent[0]) & 1);
    }
}

TEST(TemplateNullFrame, SequenceNumbersFollowTheSharedCounter) {
    AsicRig rig("E1B3");
    Link(rig);
    rig->Data.TxSequence.Write(USHORT(100));
    AsicSendNullFrame(rig.Ad(), 6, 1, 1);
    AsicSendNullFrame(rig.Ad(), 6, 0, 1);
    const auto sent = Sent(rig);
    ASSERT_EQ(2u, sent.size());
    // The counter is advanced first and the new value is used, so 100 gives 101. Sequence Control
    // keeps the fragment number in its low four bits, hence the shift: 101 << 4 = 1616. Afterwards
    // the counter holds the number of the last frame sent.
    EXPECT_EQ(101 << 4, GetLe16(&sent[0].frame[22]));
    EXPECT_EQ(102 << 4, GetLe16(&sent[1].frame[22]));
    EXPECT_EQ(102, rig->Data.TxSequence.Read());
}

// ---- The waits ----

TEST(TemplateNullFrame, ABusyQueueDelaysTheFrameAtMostTwentyReads) {
    const struct {
        uint8_t queued;
        uint64_t reads;
    } cases[] = {{0, 1}, {3, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.queued));
        AsicRig rig("C5A1");
        Link(rig);
        auto* tx = rig.Device().FindBehaviour<qx::sim::SimTemplateTx>();
        // The simulated queue stays at this count, so with 3 frames the driver never sees it empty
        // and has to give up after its 20th read and send anyway.
        tx->SetQueuedFrames(c.queued);
        ULONG before = 0;
        NdisGetSystemUpTime(&before);
        AsicSendNullFrame(rig.Ad(), 6, 1, 1);
        ULONG after = 0;
        NdisGetSystemUpTime(&after);
        EXPECT_EQ(c.reads, tx->QueueReads());
        EXPECT_EQ(1u, tx->Sent().size()) << "sent in any case";
        if (c.queued != 0) {
            // Twenty reads have 19 waits between them, so at least 95 ms pass. The upper limit of
            // 120 ms allows one more wait plus 20 ms of slack.
            EXPECT_GE(after - before, 19u * 5) << "5 ms between reads";
            EXPECT_LT(after - before, 20u * 5 + 20);
        }
    }
}

TEST(TemplateNullFrame, TheKickWaitsWhileTheTemplateIsOnTheAir) {
    AsicRig rig("C5A1");
    Link(rig);
    AsicSendNullFrame(rig.Ad(), 6, 1, 1);
    AsicSendNullFrame(rig.Ad(), 6, 0, 1);
    const auto sent = Sent(rig);
    ASSERT_EQ(2u, sent.size()) << "the second kick waited for the first frame to leave";
    // The second frame may not start before the first has left the air. The airtime in
    // microseconds is converted to clock ticks before the comparison; 28 bytes take 192 + 224 =
    // 416 us.
    EXPECT_GE(sent[1].sentAt - sent[0].sentAt, qx::platform::Ticks(sent[0].airtimeUs) * qx::platform::kTicksPerUs);
    // 28 bytes (frame and FCS) at 1 Mb/s, long preamble.
    EXPECT_EQ(192u + 28 * 8, sent[0].airtimeUs);
}

// ---- The BlockAck ----

struct BaCase {
    const char* what;
    ULONG op;
    ULONG wcid;
    // True if the receiver address is the table entry's own, false if it is the BSSID. In
    // infrastructure mode only WCID 1 maps to the BSSID; without a link the BSSID is used too, and
    // the frame still goes.
    bool toEntry;
};

TEST(TemplateBlockAck, ReceiverTableAndTheFrame) {
    const BaCase cases[] = {
        {"infrastructure, the access point's entry", OP_STATUS_INFRA_ON, 1, false},
        {"infrastructure, another entry", OP_STATUS_INFRA_ON, 2, true},
        {"ad hoc, entry 1", OP_STATUS_ADHOC_ON, 1, true},
        {"ad hoc, entry 5", OP_STATUS_ADHOC_ON, 5, true},
        {"no link", 0, 3, false},
    };
    for (const BaCase& c : cases) {
        SCOPED_TRACE(c.what);
        AsicRig rig("C5A1");
        Link(rig, c.op);
        MacTableEntry& entry = rig->Ap.MacTab.Content[c.wcid];
        // The entry gets the peer address in each case, also where the BSSID is expected, so using
        // the wrong source shows up as kPeer in the frame.
        NdisMoveMemory(entry.Addr, kPeer, 6);
        entry.LastBarSsn.Write(USHORT(0x123));
        AsicSendBA(rig.Ad(), 6, c.wcid);
        const auto sent = Sent(rig);
        ASSERT_EQ(1u, sent.size());
        const auto& f = sent[0].frame;
        // 2 bytes Frame Control, 2 Duration, two addresses of 6, 2 BA Control, 2 starting sequence
        // and 8 bitmap make 28.
        ASSERT_EQ(28u, f.size());
        EXPECT_EQ(kBlockAckFc0, f[0]);
        EXPECT_EQ(0, f[1]);
        EXPECT_EQ(0, GetLe16(&f[2])) << "Duration 0";
        EXPECT_EQ(c.toEntry ? Addr(kPeer) : Addr(kBssid), Addr(&f[4]));
        EXPECT_EQ(Addr(kOwn), Addr(&f[10]));
        // Bit 0 is the No Ack policy and bit 2 the compressed bitmap, which is why 8 bytes of
        // bitmap follow. The TID in the top four bits is 0.
        EXPECT_EQ(0x0005, GetLe16(&f[16]));
        EXPECT_EQ(0x123 << 4, GetLe16(&f[18])) << "the entry's starting sequence, always";
        // An all-zero bitmap: the frame moves the window start to the entry's sequence number
        // without acknowledging any MPDU from there on.
        EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(f.begin() + 20, f.end()));
        EXPECT_EQ(0u, Word1(sent[0]) & 1) << "No Acknowledgment: the MAC must not retry it";
        EXPECT_EQ(28u, (Word1(sent[0]) >> 16) & 0xFFF);
    }
}

TEST(TemplateBlockAck, AWcidBeyondTheTableSendsNothing) {
    AsicRig rig("E1A4");
    Link(rig);
    // The receiver address and starting sequence come from the table entry, so an index outside
    // the table must be refused before it is used. 32 must already be refused.
    for (ULONG wcid : {32UL, 127UL, 255UL}) AsicSendBA(rig.Ad(), 6, wcid);
    EXPECT_TRUE(Sent(rig).empty());
}

TEST(TemplateBlockAck, At40MHzTheFrameLeavesOnThePrimaryAndTheRadioReturns) {
    const struct {
        const char* what;
        ULONG op;
        UCHAR bandwidth;
        bool detour;
    } cases[] = {
        {"40 MHz, infrastructure", OP_STATUS_INFRA_ON, 1, true},
        {"40 MHz, ad hoc", OP_STATUS_ADHOC_ON, 1, true},
        {"40 MHz, no link", 0, 1, false},
        {"20 MHz, infrastructure", OP_STATUS_INFRA_ON, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AsicRig rig("C5A1");
        Link(rig, c.op);
        const qx::sim::ConfigImage image = qx::sim::BuildBoardImage(rig.Model());
        const uint16_t antenna = qx::sim::ImageWord(image, 0x34);
        rig->Chip.EepromSettings.AntennaWord = antenna;
        // The RF type sits in bits 8-11 of the board's antenna word. Both fields are filled from
        // the simulated board before AsicSwitchChannel runs, so that driver and device agree on
        // the radio.
        rig->Chip.EepromSettings.RfIcType = static_cast<UCHAR>((antenna >> 8) & 0x0F);
        rig->Sta.Cfg.Channel.Write(UCHAR(6));
        rig->Sta.Cfg.CentralChannel = 8;
        rig->Radio.CurrentBandwidth = c.bandwidth;
        // Starts on the centre channel 8 of a 40 MHz pair whose primary is 6. The switch count is
        // taken only after this, so this first tuning is not mistaken for part of the detour.
        AsicSwitchChannel(rig.Ad(), 8, 0);
        auto& tuning = qx::sim::SimRadioTuning::Of(rig.Device());
        std::vector<uint8_t> atKick;
        // The channel has to be caught at the moment the frame leaves; once AsicSendBA returns,
        // the radio is back on 8 and the detour is no longer visible.
        rig.Device().FindBehaviour<qx::sim::SimTemplateTx>()->SetSink(
            [&](qx::sim::SimUsbDevice& device, const qx::sim::TemplateFrame&) {
                atKick.push_back(qx::sim::SimRadioTuning::Of(device).Current().centreChannel);
            });
        const uint64_t switches = tuning.SwitchCount();
        rig.Writes().Clear();
        AsicSendBA(rig.Ad(), 6, 1);
        ASSERT_EQ(1u, atKick.size());
        EXPECT_EQ(c.detour ? 6 : 8, atKick[0]) << "the channel the frame left on";
        EXPECT_EQ(8, tuning.Current().centreChannel) << "back on the centre channel";
        // A detour costs exactly two switches, 8 to 6 and 6 to 8. Without a link or at 20 MHz the
        // radio must not be retuned at all, not even to the channel it is on.
        EXPECT_EQ(c.detour ? 2u : 0u, tuning.SwitchCount() - switches);
        // The driver's own record has to return to 8 as well as the device, since later code, such
        // as the gain tuning, picks its band from TunedChannel.
        EXPECT_EQ(8, rig->Radio.TunedChannel.Read());
    }
}

}  // namespace
