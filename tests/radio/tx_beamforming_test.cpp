// Explicit transmit beamforming: the advertised capability bits by chip and mode, the set-up and
// enable registers, the feedback test, the HT NDP announcement and the NDP flag of its queueing,
// the sounding pass by peer, and the per-tick marking of the peers' PhyCfg words, also while
// rate adaptation rewrites the same words on another thread. Expected words are written by hand
// from the bit tables of the design.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_pool.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/vht_elements.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/tx_beamforming.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/set_tx_rate.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/irql.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/rate_sets_support.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"

using namespace asic_test;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Advertised capabilities ----

struct CapCase {
    // An unsupported chip or mode 0 is written as a case whose results equal its start value, so
    // "left alone" is checked by the same comparison as the rest.
    const char* chip;
    ULONG mode;
    ULONG start;        // HtCapTxBf and VhtCapInfo before the update
    // A zero start shows which bits the update sets, an all-ones start which it clears. E1F6 mode
    // 1 turns an all-ones VhtCapInfo into 0xFFE03FFF: bits 14 to 20 are cleared, while bits 11, 12
    // and 13 stay set, the same three that make 0x3800 from zero.
    ULONG ht, vht;      // after
};

// The mode is stored directly in the configuration and the update is called by itself, so the
// results depend on the chip, the mode and the preset words and not on the set-up or enable paths.
// Each case has its own rig, so no bit carries over from the case before.
TEST(TxBfCapabilities, BitsByChipGroupAndMode) {
    const CapCase cases[] = {
        // E1F6 class: receive and transmit NDP, both steering kinds, immediate feedback of both
        // kinds, one antenna, grouping 3, estimation 1; SU beamformer for modes 1 and 3,
        // beamformee for 1 and 2, STS 1, no sounding dimensions, no MU.
        {"E1F6", 1, 0, 0x08A74618, 0x00003800},
        {"E1F6", 1, 0xFFFFFFFF, 0xEEBF5FF9, 0xFFE03FFF},
        {"E1F6", 2, 0, 0x08A74618, 0x00003000},
        {"E1F6", 2, 0x800, 0x08A74618 | 0x800, 0x00003800},   // bit 11 is left as it was
        {"E1F6", 3, 0, 0x08A74618, 0x00002800},
        // E1B3/E1D9: no steering, feedback 3, never SU beamformer.
        {"E1B3", 1, 0, 0x08A7E008, 0x00003000},
        {"E1D9", 1, 0xFFFFFFFF, 0xEEBFF9E9, 0xFFE037FF},
        // C8F1: the mode value is not distinguished; VHT is not touched.
        {"C8F1", 3, 0, 0x11474618, 0},
        {"C8F1", 1, 0xFFFFFFFF, 0xF75F5FDE, 0xFFFFFFFF},
        // Nothing for the others.
        {"C8F1", 0, 0x1234, 0x1234, 0x1234},
        {"E1A4", 1, 0x1234, 0x1234, 0x1234},
        {"D4B8", 1, 0x1234, 0x1234, 0x1234},
        {"E1F6", 0, 0x1234, 0x1234, 0x1234},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " mode " << c.mode << " start 0x" << std::hex << c.start);
        AsicRig rig(c.chip);
        rig->Radio.Cfg.TxBf.ETxBfEn.Write(c.mode);
        rig->Mlme.Cfg.OwnHtCapability.TxBfCap = c.start;
        rig->Mlme.Cfg.OwnVhtCapability.VhtCapInfo = c.start;
        UpdateTxBfCapabilitiesField(rig.Ad());
        // Packed element fields: read by value.
        const ULONG ht = rig->Mlme.Cfg.OwnHtCapability.TxBfCap;
        const ULONG vht = rig->Mlme.Cfg.OwnVhtCapability.VhtCapInfo;
        EXPECT_EQ(c.ht, ht);
        EXPECT_EQ(c.vht, vht);
    }
}

// Checks the mode 0 branch of the capability update on the registers instead of the capability
// words. Both registers are first given the values that the set-up writes, so a clear is a real
// change.
TEST(TxBfCapabilities, OffClearsTheE1xxControlRegistersOnly) {
    for (const char* chip : {"E1F6", "E1B3", "C8F1"}) {
        SCOPED_TRACE(chip);
        AsicRig rig(chip);
        rig.Device().WriteMac32(MAC_TXBF_CTRL_E1XX, 0x4004FC21);
        rig.Device().WriteMac32(MAC_TXBF_CFG_E1XX, 0xFE23727F);
        // The two presets are writes too. Without this clear they would stand at the head of the
        // log and break the comparison with the whole list below.
        rig.Writes().Clear();
        rig->Radio.Cfg.TxBf.ETxBfEn.Write(0);
        UpdateTxBfCapabilitiesField(rig.Ad());
        // The whole log is compared, not a selection, so for the two E1xx chips the test also
        // fails on a further write of another kind, on a repeated write, or on the two clears
        // coming in the other order. For C8F1 the log must stay empty.
        const std::vector<Write> expected =
            std::string(chip) != "C8F1" ? std::vector<Write>{Mac(0x1624, 0), Mac(0x1628, 0)} : std::vector<Write>{};
        EXPECT_EQ(expected, rig.Writes().All());
    }
}

// ---- Set-up and the enable set ----

std::vector<Write> MacWritesOf(AsicRig& rig, std::initializer_list<uint16_t> regs) {
    // Keeps the order in which the writes were made, whatever the order of regs, and keeps repeats
    // of one register. The set-up test needs both, since it expects 0x1624 or 0x138C twice. A
    // register listed twice in regs would have its writes returned twice.
    std::vector<Write> out;
    for (const Write& w : rig.Writes().Of(Kind::MAC))
        for (uint16_t r : regs)
            if (w.reg == r) out.push_back(w);
    return out;
}

// Runs the full set-up, which ends in the enable set. That is why the control register shows up
// twice in mode 1: once from the table of set-up values and once more when the enable bit, already
// set in that value, is written again.
TEST(TxBfSetUp, RegistersByChipAndMode) {
    struct Case {
        const char* chip;
        ULONG mode;
        // Only the presence of a write to 0x2F04 is compared, not its value or its place among the
        // other writes.
        bool beamformer;               // the VHT beamformer switched on (0x2F04 written)
        std::vector<Write> writes;     // of 0x1624, 0x1628, 0x162C, 0x138C, 0x13AC in order
        // The set-up must leave the configured mode as it was, also in mode 2, which the enable
        // set refuses, and on a chip that does no beamforming.
        ULONG modeAfter;
    };
    const Case cases[] = {
        {"E1F6", 1, true,
         {Mac(0x1624, 0x4004FC21), Mac(0x1628, 0xFE23727F), Mac(0x162C, 0xFFFFFFFF), Mac(0x1624, 0x4004FC21),
          Mac(0x13AC, 0x1234)},
         1},
        // Mode 2: no beamformer, and the enable set refuses the mode: its register stays.
        {"E1F6", 2, false,
         {Mac(0x1624, 0x4004FC21), Mac(0x1628, 0xFE23727F), Mac(0x162C, 0xFFFFFFFF), Mac(0x13AC, 0x1234)},
         2},
        {"C8F1", 1, false, {Mac(0x138C, 0x8000FC21), Mac(0x13AC, 40000), Mac(0x138C, 0x8000FC21), Mac(0x13AC, 0x1234)}, 1},
        {"E1F6", 0, false, {}, 0},
        {"D4B8", 1, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " mode " << c.mode);
        AsicRig rig(c.chip);
        rig->Radio.Cfg.TxBf.ETxBfEn.Write(c.mode);
        // A value unlike the 40000 that C8F1 gets first in 0x13AC, so the last expected write
        // shows that the configured timeout reaches the register and replaces the first value.
        rig->Radio.Cfg.TxBf.ETxBfTimeout = 0x1234;
        rig->Radio.TxBfSoundingCtrl.Write(1);
        rig.Writes().Clear();
        InitTxBfCtrl(rig.Ad());
        EXPECT_EQ(c.writes, MacWritesOf(rig, {0x1624, 0x1628, 0x162C, 0x138C, 0x13AC}));
        EXPECT_EQ(c.beamformer, !rig.Writes().MacValues(0x2F04).empty());
        EXPECT_EQ(c.modeAfter, rig->Radio.Cfg.TxBf.ETxBfEn.Read());
        // The sounding control was preset to 1, so a zero here proves a reset. It is checked only
        // where register writes are expected; for mode 0 and for D4B8 the test makes no claim
        // about it.
        if (!c.writes.empty()) EXPECT_EQ(0, rig->Radio.TxBfSoundingCtrl.Read());
    }
}

// Goes through the OID handler, so one call covers the parsing of the buffer, the control
// register, the BBP register and the stored mode. The control word starts with other bits set, to
// show that only bit 5 moves: 0x4004FC01 becomes 0x4004FC21, and 0xFFFFFFFF becomes 0xFFFFFFDF.
TEST(TxBfEnableSet, ControlBitRfBitsAndR163) {
    struct Case {
        const char* chip;
        ULONG value;
        // The enable bit sits in 0x1624 on E1F6 and in 0x138C on the other two chips of the table,
        // so the register is part of the case.
        uint16_t ctrl;
        uint32_t ctrlBefore;
        std::vector<uint32_t> ctrlWrites;
        // The two values differ in bit 5 only: 0xBD with beamforming on, 0x9D with it off. D4B8
        // gets its control bit set but still the off value here, so the two writes are decided
        // separately.
        uint8_t r163;                    // 0: the chip takes no BBP write
    };
    const Case cases[] = {
        {"E1F6", 1, 0x1624, 0x4004FC01, {0x4004FC21}, 0},
        // Off: bit 5 cleared, then the capability update clears the whole control word.
        {"E1F6", 0, 0x1624, 0x4004FC21, {0x4004FC01, 0}, 0},
        {"C8F1", 1, 0x138C, 0x8000FC01, {0x8000FC21}, 0xBD},
        {"C8F1", 0, 0x138C, 0xFFFFFFFF, {0xFFFFFFDF}, 0x9D},
        {"D4B8", 1, 0x138C, 0, {0x20}, 0x9D},       // not a beamforming chip: R163 stays off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " value " << c.value);
        AsicRig rig(c.chip);
        rig.Device().WriteMac32(c.ctrl, c.ctrlBefore);
        rig.Writes().Clear();
        // The stored mode starts as the opposite of the requested one, so the check after the call
        // cannot pass on a value that was there before.
        rig->Radio.Cfg.TxBf.ETxBfEn.Write(c.value ? 0 : 1);
        UCHAR value[4];
        // The handler takes the value as four little-endian bytes, so it is encoded by hand and
        // does not depend on the byte order of the host.
        PutLe32(value, c.value);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, TxBfOidSetETxEn(rig.Ad(), value, sizeof value));
        EXPECT_EQ(c.ctrlWrites, rig.Writes().MacValues(c.ctrl));
        EXPECT_EQ(c.value, rig->Radio.Cfg.TxBf.ETxBfEn.Read());
        const auto bbp = rig.Writes().Of(Kind::BBP);
        if (c.r163 == 0) {
            EXPECT_TRUE(bbp.empty());
        } else {
            ASSERT_FALSE(bbp.empty());
            // Only the last BBP write is fixed. Writes before it are allowed, but R163 must come
            // last with this value.
            EXPECT_EQ(Bbp(163, c.r163), bbp.back());
        }
    }
}

// ---- The feedback test ----

TEST(TxBfFeedbackTest, ImmediateFeedbackOfTheKindAskedFor) {
    struct Case {
        // 1 asks for non-compressed feedback, 0 for compressed. The peer must offer immediate
        // feedback of that same kind; the other kind does not stand in for it.
        ULONG nonCompressed;
        ULONG peer;
        bool gives;
    };
    // The peer word holds two 2-bit fields: bits 13 and 14 for non-compressed feedback, bits 15
    // and 16 for compressed. In each, 1 is delayed, 2 immediate and 3 both, so bit 1 of the chosen
    // field decides. 3u << 13 is refused when compressed feedback is asked for, since bits 15 and
    // 16 are then zero.
    const Case cases[] = {
        {0, 2u << 15, true},  {0, 3u << 15, true},  {0, 1u << 15, false},   // delayed only
        {0, 3u << 13, false}, {1, 3u << 13, true},  {1, 2u << 13, true},
        {1, 1u << 13, false}, {1, 3u << 15, false}, {0, 0, false},
    };
    // One rig serves all cases, because the answer depends only on the feedback setting, rewritten
    // in each round, and on the capability word passed in.
    AsicRig rig("E1F6");
    for (const Case& c : cases) {
        rig->Radio.Cfg.TxBf.ETxBfNonCompressedFeedback.Write(c.nonCompressed);
        EXPECT_EQ(c.gives, TxBfPeerGivesFeedback(rig.Ad(), c.peer)) << c.nonCompressed << " 0x" << std::hex << c.peer;
    }
}

// ---- The HT NDP announcement ----

struct Pool {
    // Gives a test the management buffers that announcements are built in. Declare it after the
    // station whose adapter it uses: locals are destroyed in reverse order, so the pool is then
    // freed while that adapter still exists.
    explicit Pool(QXMPAdapter* adapter) : ad(adapter) {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(ad, MLME_POOL_MAX_BUFFERS, MLME_BUFFER_SIZE));
    }
    ~Pool() { MlmeFreeMemoryPool(ad); }
    // Borrowed from the station, not owned.
    QXMPAdapter* ad;
};

// Builds the expected 30-byte frame: frame control at 0, duration at 2, the three addresses at 4,
// 10 and 16, sequence control at 22, QoS control at 24 and HT Control at 26. QoS control stays
// zero from the fill. Nothing follows the header, so this is a QoS frame without a payload.
Bytes Announcement(USHORT fc, const Bytes& a1, const Bytes& a2, const Bytes& a3, USHORT seq, ULONG htc) {
    Bytes f(30, 0);
    PutLe16(f.data(), fc);
    // SIFS and 14 bytes at 6 Mb/s on 2.4 GHz: preamble 20, six 4-us symbols, 6 of signal extension.
    PutLe16(f.data() + 2, 10 + 20 + 24 + 6);
    // The addresses must be six bytes each; a longer one would run into the field after it.
    std::copy(a1.begin(), a1.end(), f.begin() + 4);
    std::copy(a2.begin(), a2.end(), f.begin() + 10);
    std::copy(a3.begin(), a3.end(), f.begin() + 16);
    PutLe16(f.data() + 22, seq);
    PutLe32(f.data() + 26, htc);
    return f;
}

// Compares the whole frame byte for byte and then the ring slot that carried it. In the frame
// control words 0x88 is QoS Data, 0x80 in the high byte is the Order bit that announces HT
// Control, 0x01 To DS, 0x02 From DS and 0x10 power management: a sleeping station sends 0x9188, a
// soft access point 0x8288.
TEST(HtNdpAnnouncement, FrameByRoleFeedbackSoundingCtrlAndPowerSave) {
    const Bytes peer = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
    struct Case {
        const char* what;
        UCHAR softAp;
        ULONG nonCompressed;
        UCHAR soundingCtrl;
        USHORT psm;
        USHORT fc;
        // Bit 24 asks for the NDP, and bits 22 and 23 give the feedback kind, 3 for compressed and
        // 2 for non-compressed. So 0x01C00000 is an NDP with compressed feedback, 0x01800000 the
        // same with non-compressed, and 0x00C00000 compressed without the NDP.
        ULONG htc;
    };
    const Case cases[] = {
        {"station, compressed", 0, 0, 0, 0, 0x8188, 0x01C00000},
        {"station, non-compressed", 0, 1, 0, 0, 0x8188, 0x01800000},
        {"sounding control 1: no NDP bit", 0, 0, 1, 0, 0x8188, 0x00C00000},
        {"power save", 0, 0, 0, 1, 0x9188, 0x01C00000},
        {"soft access point", 1, 0, 0, 0, 0x8288, 0x01C00000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tx_air::TxAirStation station(tx_air::StationOptions{.onAir = false});
        QXMPAdapter* pAd = station.Ad();
        Pool pool(pAd);
        mgmt_capture::MgmtCapture capture(pAd);
        pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
        pAd->Radio.Cfg.TxBf.ETxBfNonCompressedFeedback.Write(c.nonCompressed);
        pAd->Radio.TxBfSoundingCtrl.Write(c.soundingCtrl);
        pAd->Mlme.Psm.Write(c.psm);
        // This SIFS and the management rate below feed the duration field. The 60 microseconds
        // built into Announcement hold only for these two settings.
        pAd->Data.Cfg.Sifs = 10;
        pAd->Rate.MgmtRateIndex = 4;     // 6 Mb/s
        // The sequence control field holds the low 12 bits of the counter above a 4-bit fragment
        // number, so 0x1234 gives 0x234 shifted left by four, the 0x2340 expected below. The top
        // digit is dropped.
        pAd->Data.TxSequence.Write(0x1234);
        const PhyCfg* phy = &station.AccessPoint().HTPhyMode;
        if (c.softAp)
            TxBfSendNDPAnnouncement(pAd, phy, 1, peer.data(), tx_air::BSSID.data(), tx_air::BSSID.data());
        else
            TxBfSendNDPAnnouncement(pAd, phy, 0, tx_air::BSSID.data(), tx_air::OWN.data(), tx_air::BSSID.data());
        // The frame is queued, not returned, so the queue has to come to rest before the capture
        // is read.
        station.Settle();
        const auto frames = capture.Frames();
        const auto slots = capture.Slots();
        ASSERT_EQ(1u, frames.size());
        const Bytes expected = c.softAp ? Announcement(c.fc, peer, tx_air::BSSID, tx_air::BSSID, 0x2340, c.htc)
                                        : Announcement(c.fc, tx_air::BSSID, tx_air::OWN, tx_air::BSSID, 0x2340, c.htc);
        EXPECT_EQ(expected, frames[0]);
        EXPECT_EQ(0x1234, pAd->Data.TxSequence.Read()) << "the sequence counter is not advanced";
        // The flag in the slot must agree with the NDP bit in the frame: with sounding control 1
        // both are off.
        EXPECT_EQ(c.soundingCtrl == 1 ? 0 : 1, slots[0].ndpAnnounce);
        // Pointers are compared, not rate words: the slot refers to the very PhyCfg passed in, so
        // that object has to outlive the queued frame.
        EXPECT_EQ(phy, slots[0].soundingPhyCfg);
        // Zero buffers in use shows that the announcement went back to the pool once it was sent.
        EXPECT_EQ(0u, pAd->Mlme.Core.Pool.InUseCount);
    }
}

TEST(HtNdpAnnouncement, HeldWhileThePortIsClosedOrTheLinkChanges) {
    struct Case {
        const char* what;
        // Changes the adapter just before the call. The lambdas capture nothing, which is what
        // lets them convert to a plain function pointer.
        void (*set)(QXMPAdapter*);
    };
    const Case cases[] = {
        {"WPA2-PSK with the port not secured",
         [](QXMPAdapter* p) {
             p->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
             p->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         }},
        {"WPS running, port not secured",
         [](QXMPAdapter* p) {
             p->Wps.Cfg.WscState = 1;
             p->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         }},
        {"reconnect pending", [](QXMPAdapter* p) { p->Sta.Cfg.ReconnectPending = 1; }},
        {"scan in progress", [](QXMPAdapter* p) { QXMPSetFlag(p, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tx_air::TxAirStation station(tx_air::StationOptions{.onAir = false});
        QXMPAdapter* pAd = station.Ad();
        Pool pool(pAd);
        mgmt_capture::MgmtCapture capture(pAd);
        // Beamforming is on, so the condition set on the next line is what has to hold the frame
        // back.
        pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
        c.set(pAd);
        TxBfSendNDPAnnouncement(pAd, &station.AccessPoint().HTPhyMode, 0, tx_air::BSSID.data(), tx_air::OWN.data(),
                                tx_air::BSSID.data());
        station.Settle();
        EXPECT_TRUE(capture.Frames().empty());
        // A held announcement must not keep its buffer either, or repeated sounding during a long
        // scan would empty the pool.
        EXPECT_EQ(0u, pAd->Mlme.Core.Pool.InUseCount);
    }
}

// HT peers are never sounded by the tick (its trigger needs a VHT beamformee), so the sounding
// command is posted here by hand: the pass sends the HT announcement, and tshark reads it as a
// QoS Data frame with HT Control asking for an NDP and the feedback kind configured.
TEST(HtNdpAnnouncement, PostedSoundingOnTheAirAsTsharkReadsIt) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    for (ULONG nonCompressed : {0u, 1u}) {
        SCOPED_TRACE(nonCompressed);
        const std::string path = qx::test::TempCapturePath("ht-ndpa");
        {
            // The station lives in an inner block, so it is flushed and destroyed before tshark
            // opens the capture file.
            tx_air::TxAirStation station(tx_air::StationOptions{.chip = "E1F6", .capturePath = path});
            QXMPAdapter* pAd = station.Ad();
            Pool pool(pAd);
            pAd->Radio.TunedChannel.Write(6);
            pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
            pAd->Radio.Cfg.TxBf.ETxBfNonCompressedFeedback.Write(nonCompressed);
            // The peer offers both feedback kinds, immediate and delayed, so the same capability
            // word passes the feedback test in both rounds and only the configured kind changes.
            station.AccessPoint().TxBfCap = HT_TXBF_RX_NDP | 3u << 13 | 3u << 15;
            ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(pAd, INTCMD_TXBF_SOUNDING, nullptr, 0));
            // The rig runs no command thread: run what was posted as the command thread would.
            while (InternalCmdElem* e = QXUSBTakeCmd(pAd)) {
                // Other commands that happen to be queued are taken and freed without being run,
                // so only the sounding pass can put an announcement on the air here.
                if (e->Command == INTCMD_TXBF_SOUNDING) TxBfNDPAnnouncementGeneration(pAd);
                QXUSBFreeCmdElem(pAd, e);
            }
            station.Settle();
            station.FlushCapture();
        }
        const auto rows = qx::test::TsharkFieldRows(
            path, {"wlan.fc.type_subtype", "wlan.fc.order", "wlan.fc.tods", "wlan.htc.ndp_announcement",
                   "wlan.htc.csi_steering", "wlan.ra", "frame.len", "radiotap.length"});
        std::vector<std::map<std::string, std::string>> announcements;
        size_t ndps = 0;
        for (const auto& r : rows) {
            // An NDP has no MAC header, so tshark gives it no type. It is recognised by its
            // length: when the frame is as long as its radiotap header, no bytes follow. The
            // comparison adds 1 or 0 to the count.
            if (r.at("wlan.fc.type_subtype").empty()) {
                ndps += qx::test::TsharkNumber(r.at("frame.len")) == qx::test::TsharkNumber(r.at("radiotap.length"));
                continue;
            }
            // tshark joins type and subtype into one number: data is type 2 and QoS Data subtype
            // 8, which gives 0x28. Other typed frames in the capture are ignored.
            if (qx::test::TsharkNumber(r.at("wlan.fc.type_subtype")) == 0x28) announcements.push_back(r);
        }
        ASSERT_EQ(1u, announcements.size());
        const auto& f = announcements[0];
        EXPECT_EQ(1, qx::test::TsharkNumber(f.at("wlan.fc.order")));
        EXPECT_EQ(1, qx::test::TsharkNumber(f.at("wlan.fc.tods")));
        EXPECT_EQ(1, qx::test::TsharkNumber(f.at("wlan.htc.ndp_announcement")));
        EXPECT_EQ(nonCompressed == 1 ? 2 : 3, qx::test::TsharkNumber(f.at("wlan.htc.csi_steering")));
        EXPECT_EQ(qx::test::TsharkMac(tx_air::BSSID), f.at("wlan.ra"));
        EXPECT_EQ(1u, ndps) << "the NDP follows the announcement";
        std::filesystem::remove(path);
    }
}

// The advertised bits as tshark decodes them in the adapter's own HT and VHT capabilities.
TEST(TxBfCapabilities, TsharkReadsTheAdvertisedBits) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    // Only the fields listed in a case are compared, so the mode 2 case can restrict itself to the
    // two SU bits that differ by mode.
    struct Case {
        const char* chip;
        ULONG mode;
        std::map<std::string, long> fields;
    };
    // The numbers can be traced from the words of the first test. In 0x08A74618 bits 13-14 and
    // 15-16 both read 2, bits 17-18 read 3 and bits 21-22, 23-24 and 27-28 read 1. In 0x11474618
    // the last three pairs read 2 instead.
    const Case cases[] = {
        {"E1F6", 1, {{"wlan.txbf.rxndp", 1}, {"wlan.txbf.txndp", 1}, {"wlan.txbf.fm.uncompressed.tbf", 1},
                     {"wlan.txbf.fm.compressed.tbf", 1}, {"wlan.txbf.fm.uncompressed.rbf", 2},
                     {"wlan.txbf.fm.compressed.bf", 2}, {"wlan.txbf.mingroup", 3}, {"wlan.txbf.rxss", 0},
                     {"wlan.txbf.txss", 0}, {"wlan.txbf.fm.uncompressed.maxant", 1},
                     {"wlan.txbf.fm.compressed.maxant", 1}, {"wlan.txbf.channelest", 1},
                     {"wlan.vht.capabilities.subeamformer", 1}, {"wlan.vht.capabilities.subeamformee", 1},
                     {"wlan.vht.capabilities.mubeamformer", 0}}},
        {"E1F6", 2, {{"wlan.vht.capabilities.subeamformer", 0}, {"wlan.vht.capabilities.subeamformee", 1}}},
        {"C8F1", 1, {{"wlan.txbf.rxndp", 1}, {"wlan.txbf.txndp", 1}, {"wlan.txbf.txbf", 0},
                     {"wlan.txbf.impltxbf", 0}, {"wlan.txbf.fm.uncompressed.maxant", 2},
                     {"wlan.txbf.fm.compressed.maxant", 2}, {"wlan.txbf.channelest", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " mode " << c.mode);
        AsicRig rig(c.chip);
        rig->Radio.Cfg.TxBf.ETxBfEn.Write(c.mode);
        // Both elements start from zero, so what tshark decodes was put there by the update and
        // not by the set-up of the rig.
        rig->Mlme.Cfg.OwnHtCapability = {};
        rig->Mlme.Cfg.OwnVhtCapability = {};
        UpdateTxBfCapabilitiesField(rig.Ad());
        // An action-free probe request carrying the two elements.
        Bytes frame = {0x40, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 1, 2, 3, 4, 5,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};   // empty SSID
        const auto* ht = reinterpret_cast<const uint8_t*>(&rig->Mlme.Cfg.OwnHtCapability);
        // Element ID 45 with 26 bytes is HT Capabilities, and 191 with 12 bytes further down is
        // VHT Capabilities. The structures are copied as raw bytes, so this relies on their memory
        // layout being the layout on the air.
        frame.push_back(45);
        frame.push_back(26);
        frame.insert(frame.end(), ht, ht + 26);
        const auto* vht = reinterpret_cast<const uint8_t*>(&rig->Mlme.Cfg.OwnVhtCapability);
        frame.push_back(191);
        frame.push_back(12);
        frame.insert(frame.end(), vht, vht + 12);
        const std::string path = qx::test::TempCapturePath("txbf-caps");
        qx::test::WriteWlanPcap(path, {frame});
        std::vector<std::string> names;
        // Each name is asked for once, and the results are looked up by name afterwards, so the
        // order of the columns does not matter.
        for (const auto& [name, value] : c.fields) names.push_back(name);
        const auto rows = qx::test::TsharkFieldRows(path, names);
        ASSERT_EQ(1u, rows.size());
        for (const auto& [name, value] : c.fields) EXPECT_EQ(value, qx::test::TsharkNumber(rows[0].at(name))) << name;
        std::filesystem::remove(path);
    }
}

// ---- The NDP flag of the queueing ----

TEST(NdpRequest, FlagOnlyForAnHtAnnouncementOnABeamformingChip) {
    // The first two cases are flagged; each later one takes the first and spoils a single
    // condition: the NDP bit, the Order bit, the QoS subtype, the length of exactly 30, the mode
    // or the chip. An unflagged frame is still queued and sent.
    struct Case {
        const char* what;
        const char* chip;
        ULONG mode;
        ULONG length;
        USHORT fc;
        // 1u << 24 is the NDP bit alone. Since it is enough for the flag, the feedback bits play
        // no part; 3u << 22 has both of those and no NDP bit, and is not flagged.
        ULONG htc;
        UCHAR ndp;
    };
    const Case cases[] = {
        {"announcement", "E1F6", 1, 30, 0x8188, 1u << 24, 1},
        {"C8F1", "C8F1", 3, 30, 0x8188, 1u << 24, 1},
        {"HT Control without the NDP bit", "E1F6", 1, 30, 0x8188, 3u << 22, 0},
        {"no Order bit", "E1F6", 1, 30, 0x0188, 1u << 24, 0},
        {"plain data subtype", "E1F6", 1, 30, 0x8108, 1u << 24, 0},
        {"longer frame", "E1F6", 1, 32, 0x8188, 1u << 24, 0},
        {"beamforming off", "E1F6", 0, 30, 0x8188, 1u << 24, 0},
        {"not a beamforming chip", "D4B8", 1, 30, 0x8188, 1u << 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tx_air::TxAirStation station(tx_air::StationOptions{.chip = c.chip, .onAir = false});
        QXMPAdapter* pAd = station.Ad();
        Pool pool(pAd);
        mgmt_capture::MgmtCapture capture(pAd);
        pAd->Radio.Cfg.TxBf.ETxBfEn.Write(c.mode);
        PUCHAR buffer = nullptr;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &buffer));
        // Pool memory is cleared first so that the fields not written below have known values. HT
        // Control at offset 26 ends at byte 30, which fits the shortest length used.
        NdisZeroMemory(buffer, c.length);
        PutLe16(buffer, c.fc);
        PutLe32(buffer + 26, c.htc);
        const PhyCfg* phy = &station.AccessPoint().HTPhyMode;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, TxBfNDPRequest(pAd, buffer, c.length, phy));
        station.Settle();
        const auto slots = capture.Slots();
        ASSERT_EQ(1u, slots.size());
        EXPECT_EQ(c.ndp, slots[0].ndpAnnounce);
        EXPECT_EQ(c.length, capture.Frames()[0].size()) << "no tail room";
    }
}

// The ring is put by hand into a state where the enqueue slot is taken while an older frame still
// waits. The request must then give up its own frame, count the drop and nevertheless start the
// drain, or the older frame would stay queued until something else triggered it.
TEST(NdpRequest, BusySlotDropsTheFrameCountsItAndStillDrains) {
    tx_air::TxAirStation station(tx_air::StationOptions{.onAir = false});
    QXMPAdapter* pAd = station.Ad();
    Pool pool(pAd);
    mgmt_capture::MgmtCapture capture(pAd);
    pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
    MgmtTxRing& ring = pAd->Data.MgmtRing;
    // A frame waits in the slot before the enqueue index; the enqueue slot itself is taken.
    PUCHAR waiting = nullptr, busy = nullptr, dropped = nullptr;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &waiting));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &busy));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &dropped));
    NdisZeroMemory(waiting, 30);
    PutLe16(waiting, 0x00D0);   // an action frame
    // The slots are addressed relative to the current index and wrapped by the ring size, so the
    // test works wherever the station's set-up left the ring.
    const UCHAR first = ring.EnqueueIndex;
    ring.Slot[first].Frame = waiting;
    ring.Slot[first].Length = 30;
    ring.Slot[first].InUse.Write(1);
    ring.Slot[(first + 1) % MGMT_RING_SIZE].Frame = busy;
    ring.Slot[(first + 1) % MGMT_RING_SIZE].Length = 30;
    ring.Slot[(first + 1) % MGMT_RING_SIZE].InUse.Write(1);
    ring.EnqueueIndex = static_cast<UCHAR>((first + 1) % MGMT_RING_SIZE);
    // Counts the waiting frame only. The busy slot stands for one that is not free yet, not for a
    // frame that is ready to go out.
    ring.QueuedCount.Add(1);
    // The counter is compared with its value before the call, so drops from the set-up would not
    // matter.
    const ULONG drops = ring.DropCount.Read();
    NdisZeroMemory(dropped, 30);
    PutLe16(dropped, 0x8188);
    // From here the buffer belongs to the request, which returns it to the pool also when the
    // frame is dropped. The test does not free it, and the final pool check depends on that.
    TxBfNDPRequest(pAd, dropped, 30, &station.AccessPoint().HTPhyMode);
    station.Settle();
    EXPECT_EQ(drops + 1, ring.DropCount.Read());
    ASSERT_EQ(1u, capture.Frames().size()) << "the waiting frame left";
    // The subtype tells the two apart: 0x00D0 is the waiting action frame, while the dropped
    // announcement would read 0x8188.
    EXPECT_EQ(0x00D0, GetLe16(capture.Frames()[0].data()));
    // The test's own busy slot goes back by hand; every other buffer is in the pool again.
    ring.Slot[ring.EnqueueIndex].Frame = nullptr;
    // A dropped frame does not advance the enqueue index, so it still points at the slot the test
    // filled. The slot is emptied before its buffer is freed, so the ring does not keep a pointer
    // to returned memory.
    ring.Slot[ring.EnqueueIndex].InUse.Write(0);
    MlmeFreeMemory(pAd, busy);
    EXPECT_EQ(0u, pAd->Mlme.Core.Pool.InUseCount);
}

// ---- The sounding pass ----

TEST(SoundingPass, StationSoundsItsAccessPointByItsCapabilities) {
    // Each case describes the access point's abilities and the link, and expects one announcement
    // or none. With both abilities present the VHT announcement wins and the HT one is not sent as
    // well.
    struct Case {
        const char* what;
        const char* chip;
        ULONG mode;
        ULONG apHtTxBf;
        ULONG apVhtCap;
        ULONG opStatus;
        UCHAR type, subtype;  // of the one frame sent; 0xFF: nothing sent
    };
    // Both flags are required: the "not connected" case has only the first and sends nothing.
    constexpr ULONG LINKED = OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED;
    constexpr ULONG HT_BFEE = HT_TXBF_RX_NDP | 2u << 15;   // receives NDPs, immediate compressed feedback
    const Case cases[] = {
        {"VHT beamformee", "E1F6", 1, HT_BFEE, VHT_CAP_SU_BEAMFORMEE, LINKED, FC_TYPE_CONTROL, SUBTYPE_VHT_NDP_ANNOUNCE},
        {"HT-only peer", "E1F6", 1, HT_BFEE, 0, LINKED, FC_TYPE_DATA, SUBTYPE_QOS_DATA},
        {"beamformee-only station still sounds", "E1F6", 2, HT_BFEE, 0, LINKED, FC_TYPE_DATA, SUBTYPE_QOS_DATA},
        {"C8F1 HT peer", "C8F1", 1, HT_BFEE, 0, LINKED, FC_TYPE_DATA, SUBTYPE_QOS_DATA},
        {"delayed feedback only", "E1F6", 1, HT_TXBF_RX_NDP | 1u << 15, 0, LINKED, 0xFF, 0xFF},
        {"peer takes no NDP", "E1F6", 1, 2u << 15, 0, LINKED, 0xFF, 0xFF},
        {"beamforming off", "E1F6", 0, HT_BFEE, VHT_CAP_SU_BEAMFORMEE, LINKED, 0xFF, 0xFF},
        {"not connected", "E1F6", 1, HT_BFEE, VHT_CAP_SU_BEAMFORMEE, OP_STATUS_INFRA_ON, 0xFF, 0xFF},
        {"not a beamforming chip", "D4B8", 1, HT_BFEE, 0, LINKED, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tx_air::TxAirStation station(tx_air::StationOptions{.chip = c.chip, .onAir = false});
        QXMPAdapter* pAd = station.Ad();
        Pool pool(pAd);
        mgmt_capture::MgmtCapture capture(pAd);
        pAd->Radio.Cfg.TxBf.ETxBfEn.Write(c.mode);
        pAd->Mlme.OpStatusFlags.Write(c.opStatus);
        MacTableEntry& ap = station.AccessPoint();
        ap.TxBfCap = c.apHtTxBf;
        // A zero VHT word stands for a peer without VHT, so the capable flag follows from it and
        // the table needs no extra column. The entry keeps the word as element bytes, hence the
        // little-endian write.
        ap.VhtCapable = c.apVhtCap != 0;
        PutLe32(ap.VhtCapability, c.apVhtCap);
        TxBfNDPAnnouncementGeneration(pAd);
        station.Settle();
        const auto frames = capture.Frames();
        if (c.type == 0xFF) {
            EXPECT_TRUE(frames.empty());
            // Nothing was sent, so there is no frame control to look at.
            continue;
        }
        ASSERT_EQ(1u, frames.size());
        const USHORT fc = GetLe16(frames[0].data());
        EXPECT_EQ(c.type, FrameTypeOf(fc));
        EXPECT_EQ(c.subtype, FrameSubtypeOf(fc));
        // Bytes 4 to 9 are address 1 in both kinds of announcement, so one check covers the HT and
        // the VHT frame.
        EXPECT_EQ(tx_air::BSSID, Bytes(frames[0].begin() + 4, frames[0].begin() + 10));
    }
}

// In this role the pass walks the peer table instead of taking one access point. Five peers are
// set up and three must be sounded, each with the announcement that suits it.
TEST(SoundingPass, SoftAccessPointSoundsEachAssociatedCapablePeer) {
    tx_air::TxAirStation station(tx_air::StationOptions{.onAir = false});
    QXMPAdapter* pAd = station.Ad();
    Pool pool(pAd);
    mgmt_capture::MgmtCapture capture(pAd);
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
    MacTableEntry* e = pAd->Ap.MacTab.Content;
    // Clears the entries left by the station's set-up, so only the peers added below can be
    // sounded.
    for (UCHAR w = 1; w < MAX_MAC_TABLE_ENTRIES; ++w) e[w].ValidAsClient = 0;
    // The WCID is also the last byte of the peer's address, which lets the checks below tell from
    // address 1 alone which peer a frame was for.
    auto peer = [&](UCHAR wcid, ULONG sst, ULONG ht, ULONG vht) {
        e[wcid].ValidAsClient = 1;
        e[wcid].Sst = sst;
        e[wcid].TxBfCap = ht;
        e[wcid].VhtCapable = vht != 0;
        PutLe32(e[wcid].VhtCapability, vht);
        const UCHAR addr[6] = {0x02, 0, 0, 0, 0, wcid};
        NdisMoveMemory(e[wcid].Addr, addr, 6);
    };
    constexpr ULONG HT_BFEE = HT_TXBF_RX_NDP | 3u << 15;
    peer(2, SST_ASSOC, HT_BFEE, 0);                          // HT announcement
    peer(3, SST_ASSOC, 0, VHT_CAP_SU_BEAMFORMEE);            // VHT announcement
    peer(4, 1, HT_BFEE, 0);                                  // not associated
    // This peer and the next have the same abilities and state, so the limit of the pass is the
    // only thing that separates them.
    peer(31, SST_ASSOC, HT_BFEE, 0);                         // last WCID sounded
    peer(32, SST_ASSOC, HT_BFEE, 0);                         // beyond the pass
    TxBfNDPAnnouncementGeneration(pAd);
    station.Settle();
    const auto frames = capture.Frames();
    ASSERT_EQ(3u, frames.size());
    const UCHAR expectedLast[] = {2, 3, 31};
    // 0x0054 is a control frame (type 1) of subtype 5, the VHT NDP announcement. The expected
    // order also fixes that the pass goes through the peers by rising WCID.
    const USHORT expectedFc[] = {0x8288, 0x0054, 0x8288};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(expectedFc[i], GetLe16(frames[i].data()) & 0xFFFC);
        EXPECT_EQ(expectedLast[i], frames[i][9]) << "address 1 is the peer";
    }
}

// ---- The per-tick marking ----

TEST(TxBfMarking, ExplicitBitByRoleLinkRssiAndFeedback) {
    // Each case runs one tick on the access point's rate word and reads both beamforming bits
    // back. Starting with the bits set proves that they are cleared, and starting at zero that the
    // explicit one is set.
    struct Case {
        const char* what;
        const char* chip;
        ULONG mode;
        ULONG peerHt;
        ULONG opStatus;
        CHAR rssi;
        ULONG before;        // ITX and ETX bits before (both written with the same value)
        ULONG etx;           // ETX after; ITX is always 0
    };
    constexpr ULONG LINKED = OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED;
    // This is the value written into each of the two one-bit fields, not a mask of both.
    constexpr ULONG BOTH = 1;
    const Case cases[] = {
        {"capable peer", "E1F6", 1, 2u << 15, LINKED, -50, 0, 1},
        {"implicit bit cleared", "E1F6", 1, 2u << 15, LINKED, -50, BOTH, 1},
        {"beamformee-only mode still marks", "E1F6", 2, 3u << 15, LINKED, -50, 0, 1},
        {"delayed feedback only", "E1F6", 1, 1u << 15, LINKED, -50, BOTH, 0},
        {"off", "E1F6", 0, 2u << 15, LINKED, -50, BOTH, 0},
        {"not linked: cleared", "E1F6", 1, 2u << 15, OP_STATUS_INFRA_ON, -50, BOTH, 0},
        {"not a beamforming chip", "E1B3", 1, 2u << 15, LINKED, -50, BOTH, 0},
    };
    // The E1B3 case starts with the bits set, so it shows more than the tick passing the chip by:
    // on a chip without this beamforming the bits are actively cleared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tx_air::TxAirStation station(tx_air::StationOptions{.chip = c.chip, .onAir = false});
        QXMPAdapter* pAd = station.Ad();
        pAd->Radio.Cfg.TxBf.ETxBfEn.Write(c.mode);
        pAd->Mlme.OpStatusFlags.Write(c.opStatus);
        pAd->Data.RxSignal.LastRssi0.Write(c.rssi);
        MacTableEntry& ap = station.AccessPoint();
        ap.TxBfCap = c.peerHt;
        WRITE_PHY_CFG_ITX_BF_PACKET(pAd, &ap.HTPhyMode, c.before);
        WRITE_PHY_CFG_ETX_BF_PACKET(pAd, &ap.HTPhyMode, c.before);
        // The rest of the word is sampled before the tick, since rate adaptation keeps its choice
        // in the same word.
        const ULONG mcs = READ_PHY_CFG_MCS(pAd, &ap.HTPhyMode), mode = READ_PHY_CFG_MODE(pAd, &ap.HTPhyMode);
        TxBfApplyMatrixToPacket(pAd);
        EXPECT_EQ(c.etx, READ_PHY_CFG_ETX_BF_PACKET(pAd, &ap.HTPhyMode));
        EXPECT_EQ(0u, READ_PHY_CFG_ITX_BF_PACKET(pAd, &ap.HTPhyMode));
        EXPECT_EQ(mcs, READ_PHY_CFG_MCS(pAd, &ap.HTPhyMode)) << "only the two beamforming bits change";
        EXPECT_EQ(mode, READ_PHY_CFG_MODE(pAd, &ap.HTPhyMode));
    }
}

// ---- The tick against rate adaptation ----

// Rate adaptation (this thread) applies rows of alternating MCS to the access point's word while
// the tick marks it on another: no MCS rate adaptation wrote is put back by the tick, and the
// explicit bit the tick sets survives the rate changes.
TEST(TxBfMarking, TickAndRateAdaptationLoseNoUpdateOfTheSameWord) {
    // The two sides change different fields of one word. If the tick read the word, rate
    // adaptation stored a new MCS, and the tick then stored its older copy, the new MCS would
    // vanish. The loop below looks for exactly that.
    rate_sets_test::RateRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    pAd->Rate.Cfg.AutoRateSwitch = 1;
    pAd->Rate.Cfg.PowerStepConfig = 0;
    pAd->Radio.Cfg.TxBf.ETxBfEn.Write(1);
    pAd->Chip.EepromCfg.RxPathCount = 1;
    pAd->Data.RxSignal.LastRssi0.Write(-40);
    MacTableEntry& ap = rig.Entry(STATION_AP_WCID);
    // 2 in bits 15 and 16 is immediate compressed feedback, which makes the access point a peer
    // that the tick marks.
    ap.TxBfCap = 2u << 15;
    ap.HTPhyMode.Word = rig.Enc({rate_sets_test::HTMIX, 0, rate_sets_test::BW20});
    pAd->Rate.Cfg.HtTxPhy.Word = ap.HTPhyMode.Word;
    // The upper bound is MCS 15, while the rows below use 0 to 7, so a mismatch is not explained
    // by this limit.
    pAd->Rate.MaxHtPhy.Word = rig.Enc({rate_sets_test::HTMIX, 15, rate_sets_test::BW20});

    std::atomic<bool> stop{false};
    std::atomic<ULONG> ticks{0};
    // Touched by this thread only, so a plain int is enough; the stop flag and the tick count are
    // shared and therefore atomic.
    int lost = 0;
    {
        qx::platform::HostThread tick([&] {
            while (!stop.load()) {
                KIRQL old;
                // The tick body runs at DISPATCH_LEVEL, and the level is lowered again before the
                // sleep, which is not allowed at that level.
                KeRaiseIrql(DISPATCH_LEVEL, &old);
                TxBfApplyMatrixToPacket(pAd);
                KeLowerIrql(old);
                ticks.fetch_add(1);
                NdisMSleep(1);   // hands the run token over under the token schedule
            }
        });
        for (int i = 0; i < 300; ++i) {
            // Neighbouring rounds never ask for the same MCS (7 is followed by 0), so an old word
            // put back by the tick shows up as a difference.
            const UCHAR mcs = static_cast<UCHAR>(i % 8);
            const UCHAR row[6] = {0, static_cast<UCHAR>(rate_sets_test::HTMIX << 4), 0, mcs, 10, 30};
            MlmeSetTxRate(pAd, &ap, row, RateTableHt2S);
            // Read back at once, before the next round overwrites the field. A loss is counted
            // instead of ending the test, because the thread still has to be stopped.
            if (READ_PHY_CFG_MCS(pAd, &ap.HTPhyMode) != mcs) ++lost;
            NdisMSleep(1);   // the tick runs between the rate steps too
        }
        while (ticks.load() < 2) NdisMSleep(1);
        // The tick loop ends only through this flag, so it is set inside the block, before the
        // thread object goes out of scope. The wait above it makes sure that at least two ticks
        // really ran.
        stop.store(true);
    }
    EXPECT_EQ(0, lost) << "rate adaptation's MCS was put back by the tick";
    // The last round is i = 299, and 299 = 37 * 8 + 3, so the word must end with MCS 3.
    EXPECT_EQ(299u % 8, READ_PHY_CFG_MCS(pAd, &ap.HTPhyMode));
    // One more tick on this thread, after the block has closed, so the two bits are checked in a
    // known state and not in whatever order the last rounds fell.
    TxBfApplyMatrixToPacket(pAd);
    EXPECT_EQ(1u, READ_PHY_CFG_ETX_BF_PACKET(pAd, &ap.HTPhyMode));
    EXPECT_EQ(0u, READ_PHY_CFG_ITX_BF_PACKET(pAd, &ap.HTPhyMode));
}

// The field writers themselves: two threads, each owning one field of one word, never see
// their own last write undone by the other.
TEST(PhyCfgFieldWriters, ConcurrentWritersOfDifferentFieldsKeepBoth) {
    // Leaves out rate adaptation and the tick and calls only the field macros, on a word of the
    // test's own, so a failure here points to the writers and not to their callers.
    rate_sets_test::RateRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    PhyCfg word{0};
    std::atomic<int> lostMcs{0}, lostEtx{0};
    // Many rounds, because a lost update needs one thread to store between the other's read and
    // write, which may happen only rarely.
    constexpr int ROUNDS = 20000;
    {
        qx::platform::HostThread other([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                WRITE_PHY_CFG_ETX_BF_PACKET(pAd, &word, i & 1);
                // This thread alone writes the bit, so whatever it reads back must be its own last
                // value. Anything else means that the MCS writer stored a stale copy of the whole
                // word.
                if (READ_PHY_CFG_ETX_BF_PACKET(pAd, &word) != ULONG(i & 1)) lostEtx.fetch_add(1);
                // A short sleep every 64 rounds lets the other thread in, also when threads take
                // turns. Between sleeps both run in bursts, which gives their writes the chance to
                // overlap.
                if (i % 64 == 0) NdisMSleep(1);
            }
        });
        for (int i = 0; i < ROUNDS; ++i) {
            // The MCS runs through 0 to 127, the full range of seven bits, so a write that spilled
            // into a neighbouring field could also disturb the other thread's bit.
            WRITE_PHY_CFG_MCS(pAd, &word, i & 0x7F);
            if (READ_PHY_CFG_MCS(pAd, &word) != ULONG(i & 0x7F)) lostMcs.fetch_add(1);
            if (i % 64 == 0) NdisMSleep(1);
        }
    }
    EXPECT_EQ(0, lostMcs.load());
    EXPECT_EQ(0, lostEtx.load());
    // The last value of i is 19999 in both loops: 19999 & 0x7F is 31, since 156 * 128 = 19968, and
    // its lowest bit is 1. Both must be present in the one word at the end.
    EXPECT_EQ(ULONG((ROUNDS - 1) & 0x7F), READ_PHY_CFG_MCS(pAd, &word));
    EXPECT_EQ(ULONG((ROUNDS - 1) & 1), READ_PHY_CFG_ETX_BF_PACKET(pAd, &word));
}

}  // namespace
