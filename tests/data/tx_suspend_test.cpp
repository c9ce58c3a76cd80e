// Suspend and resume of data transmission around a scan: the registers saved, set for the
// scan and restored (receive gain in BBP R66, request-to-send threshold in MAC 0x1344), the
// carrier detection and antenna steps, and the dequeuing that resume restarts.
#include "driver/data/tx_suspend.h"

#include <gtest/gtest.h>

#include "driver/chip/asic_init.h"
#include "driver/data/dequeue.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/tx_send_support.h"
#include "tests/support/usb_bulk_support.h"

using asic_test::AsicRig;
using asic_test::Bbp;
using asic_test::Kind;
using asic_test::Write;
using bulk_test::TraceCapture;

namespace {

constexpr uint16_t RTS_CFG = 0x1344;
constexpr uint32_t RTS_CFG_BEFORE = 0x01000A1F;   // retry limit 0x1F, threshold 0x000A, bit 24 set

// Picks the BBP R66 writes out of the rig's write log, oldest first, and drops the writes to other
// registers. The log reaches back to its last Clear, so a test that wants only the writes of one
// call clears it just before that call.
std::vector<Write> R66Writes(AsicRig& rig) {
    std::vector<Write> out;
    for (const Write& w : rig.Writes().Of(Kind::BBP))
        if (w.reg == 66) out.push_back(w);
    return out;
}

}  // namespace

// Each register and counter starts at a value that differs from the expected one, so a step left
// out of suspend shows up as a failed comparison.
TEST(TxSuspend, SuspendSavesTheGainAndOpensTheRtsThreshold) {
    AsicRig rig("C5A1");
    QXMPAdapter* pAd = rig.Ad();
    rig.BbpRegisters()->SetRegister(66, 0x2A);
    rig.Device().WriteMac32(RTS_CFG, RTS_CFG_BEFORE);
    pAd->Data.SecondsSinceTxSuspend.Write(77);
    // The log is emptied after the set-up, so the R66 comparison at the end sees only what suspend
    // itself wrote.
    rig.Writes().Clear();

    QXUSBSuspendMsduTransmission(pAd);
    // The saved value has to be the gain from before the scan. Were R66 read after the initial
    // gain had been written, resume would later put back the scan's gain instead of 0x2A.
    EXPECT_EQ(0x2A, pAd->Radio.Cfg.SavedBbpR66);
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS));
    EXPECT_EQ(0u, pAd->Data.SecondsSinceTxSuspend.Read());
    // Bits 8-23 at 0xFFFF, the retry limit and the bits above kept.
    EXPECT_EQ(0x01FFFF1Fu, rig.Device().ReadMac32(RTS_CFG));
    EXPECT_EQ(0, pAd->Radio.ChannelSwitchInProgress.Read());
    // The only gain written is the band's initial one (C5A1, 2.4 GHz: 2G + 28), after the save.
    const UCHAR g = pAd->Chip.EepromSettings.LnaGain[0];
    // The EEPROM byte is taken as signed before the sum: a stored 0xFF counts as -1 and gives 2 *
    // -1 + 28 = 26. Comparing the whole list also proves that there was exactly one R66 write.
    EXPECT_EQ((std::vector<Write>{Bbp(66, static_cast<uint8_t>(2 * static_cast<CHAR>(g) + 28))}), R66Writes(rig));
}

// Carrier detection is switched off for the scan only if it is both enabled and running, and
// resume switches it on again under the same condition. The detected state then picks the mode: 1
// with a carrier, 2 without, both with period 1000. The antenna step depends on the configuration
// word alone.
TEST(TxSuspend, CarrierDetectionAndAntennaSteps) {
    struct Case {
        const char* name;
        UCHAR enabled;
        UCHAR running;
        UCHAR detected;
        // The two bits form a number: 0x0800 is 1 (software diversity), 0x1000 is 2 and 0x1800 is
        // 3. Only the value 1 leads to a mailbox selection.
        USHORT antennaBits;         // bits 11-12 of the NIC configuration word
        int offCalls;               // suspend: mode 0 period 0
        const char* resumeMode;     // resume: "" none, else the mode traced
        int antennaZero;            // mailbox antenna selections of antenna 0 (software diversity only)
    };
    const Case cases[] = {
        {"detection off", 0, 1, 0, 0, 0, "", 0},
        {"enabled but not running", 1, 0, 0, 0, 0, "", 0},
        {"running, no carrier", 1, 1, 0, 0, 1, "mode 2 period 1000", 0},
        {"running, carrier detected", 1, 1, 1, 0, 1, "mode 1 period 1000", 0},
        {"software diversity: antenna 0 for the scan", 0, 0, 0, 0x0800, 0, "", 1},
        {"fixed main antenna: the selection does not act", 0, 0, 0, 0x1000, 0, "", 0},
        {"fixed auxiliary antenna: the selection does not act", 0, 0, 0, 0x1800, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Radio.Cfg.CarrierDetectEnable = c.enabled;
        pAd->Radio.CarrierDetectModeSet = c.running;
        pAd->Radio.CarrierDetected.Write(c.detected);
        pAd->Chip.EepromSettings.NicConfig1Clean = c.antennaBits;
        TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
        QXUSBSuspendMsduTransmission(pAd);
        EXPECT_EQ(c.offCalls, trace.Count("AsicSetCarrierDetectMode", "mode 0 period 0"));
        int antennaZero = 0;
        // Counted before resume runs, because resume sends antenna selections of its own and one
        // for antenna 0 would be added to the sum.
        for (const qx::sim::MailboxCommandRecord& m : rig.Mailbox()->Commands())
            antennaZero += m.command == 0x73 && m.arg0 == 0;
        EXPECT_EQ(c.antennaZero, antennaZero);
        EXPECT_EQ(1u, R66Writes(rig).size()) << "the initial gain for the scan";
        // From here on the trace holds only resume's lines, so suspend's mode 0 call can't be
        // mistaken for a restart of the detection.
        trace.Clear();
        QXUSBResumeMsduTransmission(pAd);
        if (c.resumeMode[0] == 0)
            EXPECT_EQ(0, trace.Count("AsicSetCarrierDetectMode"));
        else
            EXPECT_EQ(1, trace.Count("AsicSetCarrierDetectMode", c.resumeMode));
        // The scan-done update is expected once in each case, whatever the carrier detection and
        // antenna settings are.
        EXPECT_EQ(1, trace.Count("P2pScanDoneUpdateState"));
    }
}

// Under software diversity the scan takes antenna 0 and its end selects the antenna in use
// again: the main one, or the auxiliary one while an evaluation is open.
TEST(TxSuspend, ResumeSelectsTheAntennaInUseAgain) {
    struct Case {
        const char* name;
        UCHAR main;
        UCHAR evaluating;
        std::vector<uint8_t> selections;   // mailbox antenna commands: suspend, then resume
        // The last selection decides this bit: it is set (0x08) when antenna 0 was chosen last and
        // clear when antenna 1 was.
        uint32_t gpioAfter;                // MAC 0x228 bit 3: antenna 0
    };
    const Case cases[] = {
        {"main antenna 1", 1, 0, {0, 1}, 0x00},
        {"main antenna 0", 0, 0, {0, 0}, 0x08},
        {"evaluation open: the auxiliary antenna", 0, 1, {0, 1}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.EepromSettings.NicConfig1Clean = 0x0800;
        RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
        ant.MainAnt.Write(c.main);
        // The two antennas are complements. In the third case main is 0 and auxiliary 1, so the
        // closing selection of 1 can only have come from the auxiliary field.
        ant.AuxAnt.Write(1 - c.main);
        ant.EvalInProgress.Write(c.evaluating);
        QXUSBSuspendMsduTransmission(pAd);
        QXUSBResumeMsduTransmission(pAd);
        // Both calls are collected into one list, so the order counts: suspend's selection of 0
        // comes first, resume's second. With main antenna 0 the command is still sent again, which
        // gives {0, 0}.
        std::vector<uint8_t> selections;
        for (const qx::sim::MailboxCommandRecord& m : rig.Mailbox()->Commands())
            if (m.command == 0x73) selections.push_back(m.arg0);
        EXPECT_EQ(c.selections, selections);
        EXPECT_EQ(c.gpioAfter, rig.Device().ReadMac32(0x0228) & 0x08);
    }
}

// Gain and threshold are restored independently: with BBP tuning off no R66 value is written, yet
// the threshold still comes back. The threshold fills bits 8-23, so 500 (0x01F4) turns 0x01FFFF1F
// into 0x0101F41F and 2346 (0x092A) turns it into 0x01092A1F. It is written only while connected
// and below 2347.
TEST(TxSuspend, ResumeRestoresGainAndRtsThreshold) {
    struct Case {
        const char* name;
        const char* chip;
        // Zero stands for no saved gain. The C5A1 then falls back to 0x38, the E1A4 to 4 + 2 * LNA
        // gain of the channel's band.
        UCHAR saved;
        UCHAR tuning;
        UCHAR channel;
        CHAR lnaGain;               // of the channel's band
        bool connected;
        USHORT rts;
        std::vector<uint8_t> r66;   // R66 values written, in order (one per receive path)
        uint32_t rtsCfgAfter;
    };
    const Case cases[] = {
        {"saved gain written back", "C5A1", 0x2A, 1, 6, 0, true, 500, {0x2A}, 0x0101F41F},
        {"no saved gain: 0x38", "C5A1", 0, 1, 6, 0, true, 500, {0x38}, 0x0101F41F},
        {"BBP tuning off: nothing written", "C5A1", 0x2A, 0, 6, 0, true, 500, {}, 0x0101F41F},
        {"not connected: threshold stays open", "C5A1", 0x2A, 1, 6, 0, false, 500, {0x2A}, 0x01FFFF1F},
        {"threshold off (2347): stays open", "C5A1", 0x2A, 1, 6, 0, true, 2347, {0x2A}, 0x01FFFF1F},
        {"threshold 2346 is written", "C5A1", 0x2A, 1, 6, 0, true, 2346, {0x2A}, 0x01092A1F},
        {"two receive paths", "C8D3", 0x30, 1, 6, 0, true, 500, {0x30, 0x30}, 0x0101F41F},
        {"three receive paths", "C8F1", 0x30, 1, 6, 0, true, 500, {0x30, 0x30, 0x30}, 0x0101F41F},
        {"E1A4 without a saved gain, 2.4 GHz", "E1A4", 0, 1, 11, 5, true, 500, {4 + 2 * 5}, 0x0101F41F},
        {"E1A4 without a saved gain, channel 64", "E1A4", 0, 1, 64, 3, true, 500, {4 + 2 * 3}, 0x0101F41F},
        {"E1A4 without a saved gain, channel 100", "E1A4", 0, 1, 100, 7, true, 500, {4 + 2 * 7}, 0x0101F41F},
        {"E1A4 without a saved gain, channel 149", "E1A4", 0, 1, 149, 1, true, 500, {4 + 2 * 1}, 0x0101F41F},
        {"E1A4 negative LNA gain", "E1A4", 0, 1, 1, -1, true, 500, {4 - 2}, 0x0101F41F},
        {"E1A4 with a saved gain", "E1A4", 0x22, 1, 11, 5, true, 500, {0x22}, 0x0101F41F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        // Register, scan flag and saved gain are set by hand instead of by calling suspend, so
        // each case chooses its own saved gain, zero included.
        rig.Device().WriteMac32(RTS_CFG, 0x01FFFF1F);   // as suspend left it
        QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        pAd->Radio.Cfg.SavedBbpR66 = c.saved;
        pAd->Radio.Cfg.BbpTuningAllowed = c.tuning;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        // One band per slot; the others hold a value that would show a wrong pick.
        for (UCHAR& g : pAd->Chip.EepromSettings.LnaGain) g = 0x40;
        // Slot 0 serves channels up to 14, slot 1 up to 64, slot 2 up to 128 and slot 3 those
        // above. Channel 64 with gain 3 must give 4 + 2 * 3 = 10; a pick from another slot would
        // give 4 + 2 * 0x40 = 132.
        const ULONG band = c.channel <= 14 ? 0 : c.channel <= 64 ? 1 : c.channel <= 128 ? 2 : 3;
        // A negative gain is stored as its byte pattern: -1 becomes 0xFF, and the expected R66
        // value is 4 - 2 = 2 only if the driver reads the byte as signed.
        pAd->Chip.EepromSettings.LnaGain[band] = static_cast<UCHAR>(c.lnaGain);
        pAd->Mlme.OpStatusFlags.Write(c.connected ? OP_STATUS_MEDIA_CONNECTED | OP_STATUS_INFRA_ON : 0);
        pAd->Data.Cfg.RtsThreshold = c.rts;
        rig.Writes().Clear();

        QXUSBResumeMsduTransmission(pAd);
        std::vector<uint8_t> written;
        for (const Write& w : R66Writes(rig)) written.push_back(static_cast<uint8_t>(w.value));
        // An exact list, so a missing or surplus write for a receive path fails as well as a wrong
        // value.
        EXPECT_EQ(c.r66, written);
        EXPECT_EQ(c.rtsCfgAfter, rig.Device().ReadMac32(RTS_CFG));
        EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS));
        EXPECT_EQ(0, pAd->Radio.ChannelSwitchInProgress.Read());
    }
}

TEST(TxSuspend, SuspendThenResumeGivesTheGainBack) {
    AsicRig rig("C5A1");
    QXMPAdapter* pAd = rig.Ad();
    // Without this permission resume would write no gain at all and R66 would stay at the scan's
    // value.
    pAd->Radio.Cfg.BbpTuningAllowed = 1;
    rig.BbpRegisters()->SetRegister(66, 0x2E);
    QXUSBSuspendMsduTransmission(pAd);
    // Differs from the gain before the scan, so the final 0x2E proves that resume wrote the saved
    // value and did not just leave the register alone.
    rig.BbpRegisters()->SetRegister(66, 0x10);   // as the scan left it
    QXUSBResumeMsduTransmission(pAd);
    EXPECT_EQ(0x2E, rig.BbpRegisters()->Register(66));
}

// Packets sent during a scan are accepted but stay in their class queues. Resume must start the
// dequeuing itself, since nothing else in the test does so after the scan, and it must send
// nothing while one of the three blocking flags is set.
TEST(TxSuspend, PacketsQueuedDuringTheScanLeaveOnResume) {
    using namespace tx_send_test;
    struct Case {
        const char* name;
        ULONG flag;
        bool sends;
    };
    const Case cases[] = {
        {"ready", 0, true},
        {"radio off", ADAPTER_FLAG_RADIO_OFF, false},
        {"port reset", ADAPTER_FLAG_PORT_RESET, false},
        {"halt in progress", ADAPTER_FLAG_HALT_IN_PROGRESS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxAdapter a;
        TxSeamDouble seams;
        QXMPAdapter* pAd = a.pAd();
        QXUSBSuspendMsduTransmission(pAd);
        PNDIS_PACKET p[3];
        const ULONG classes[3] = {AC_BK, AC_VI, AC_VO};
        NdisZeroMemory(p, sizeof(p));
        for (int i = 0; i < 3; ++i) {
            // The top three bits of the IP type-of-service byte choose the class: 0x20 is
            // precedence 1 (background), 0xA0 is 5 (video) and 0xE0 is 7 (voice). That puts one
            // packet in each of three queues.
            Bytes ip = Ipv4(static_cast<UCHAR>(classes[i] == AC_BK ? 0x20 : classes[i] == AC_VI ? 0xA0 : 0xE0));
            p[i] = a.Packet(EthFrame(kUnicast, 0x0800, ip));
        }
        a.SetOpStatus(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED | OP_STATUS_WMM_IN_USE);
        QXMPSendPackets(pAd, p, 3);
        EXPECT_EQ(0u, seams.CallCount()) << "nothing leaves while suspended";
        EXPECT_EQ(1u, a.Queue(AC_BK).size());
        EXPECT_EQ(1u, a.Queue(AC_VI).size());
        EXPECT_EQ(1u, a.Queue(AC_VO).size());

        // The flag goes up only after the packets are queued and comes down right after resume. So
        // it is resume's dequeuing that is held back, not the acceptance of the packets.
        if (c.flag) QXMPSetFlag(pAd, c.flag);
        QXUSBResumeMsduTransmission(pAd);
        if (c.flag) QXMPClearFlag(pAd, c.flag);
        const auto calls = seams.Calls();
        if (!c.sends) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // A fatal check, because the loop below indexes three calls. The expected order is
        // background, video, voice.
        ASSERT_EQ(3u, calls.size());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p[i], calls[i].first);
            EXPECT_EQ(classes[i], calls[i].ac);
        }
        EXPECT_EQ(3u, a.CompletionCount());
    }
}
