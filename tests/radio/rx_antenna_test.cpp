// Receive antenna diversity, seen from the device: which register each chip's selection
// writes and which antenna the simulated device then receives on; when a selection or an
// evaluation is refused; the evaluation's window and its end (swap on a better or equal
// auxiliary average, back to the main antenna otherwise); per-packet diversity on a D4B8 of
// revision 0x503 with PpadEnable in mode 1 and the fall-back otherwise; the station's
// once-a-second step that starts evaluations. Expected registers and values are those of the
// selection rules: BBP R152 bit 7 set for antenna 0 (D4B8, D4BC, D6BC), mailbox command 0x73
// and MAC 0x228 bit 3 set for antenna 0 with bit 11 cleared (the other chips), MAC 0x2300
// bit 5 set for antenna 1 (E1B3, E1D9, E1F6 class).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "driver/cmd/periodic_block.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/radio/rx_antenna.h"
#include "driver/sta/upkeep/sta_periodic_steps.h"
#include "sim/device/rx_antennas.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/trace_capture.h"

using asic_test::AsicRig;
using asic_test::Bbp;
using asic_test::Kind;
using asic_test::Rf;
using asic_test::Write;
using trace_test::TraceCapture;

namespace {

constexpr uint16_t GPIO = 0x0228;
constexpr uint16_t NEWBB_RX = 0x2300;
constexpr uint8_t MB_ANTENNA = 0x73;

void SetMode(QXMPAdapter* pAd, UCHAR mode) { pAd->Chip.EepromSettings.NicConfig1Clean = static_cast<USHORT>(mode << 11); }

std::optional<uint8_t> DeviceAntenna(AsicRig& rig) {
    return qx::sim::SimRxAntennas::Of(rig.Device())->Selected(rig.Device());
}

// Mailbox antenna commands: their first argument, in order.
std::vector<uint8_t> MailboxAntennas(AsicRig& rig) {
    std::vector<uint8_t> out;
    for (const qx::sim::MailboxCommandRecord& m : rig.Mailbox()->Commands())
        if (m.command == MB_ANTENNA) out.push_back(m.arg0);
    return out;
}

std::vector<Write> BbpWritesTo(AsicRig& rig, uint8_t reg) {
    std::vector<Write> out;
    for (const Write& w : rig.Writes().Of(Kind::BBP))
        if (w.reg == reg) out.push_back(w);
    return out;
}

// The evaluation timer, initialised as MlmeInit does, cancelled at the end.
class EvalTimer {
public:
    explicit EvalTimer(QXMPAdapter* pAd) : pAd_(pAd) {
        QXMPInitTimer(pAd, &pAd->Mlme.Core.RxAntEvalTimer, [](PVOID, PVOID, PVOID, PVOID) {}, 0, pAd);
    }
    ~EvalTimer() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd_->Mlme.Core.RxAntEvalTimer, &cancelled);
    }
    ULONG ArmedMs() const { return pAd_->Mlme.Core.RxAntEvalTimer.Period.Read(); }

private:
    QXMPAdapter* pAd_;
};

}  // namespace

// In mode 1 each chip selects through its own register, and the device receives on the
// antenna selected.
TEST(RxAntenna, SelectionByChip) {
    enum class Via { BBP_R152, GPIO_MAILBOX, GPIO_ONLY, NEWBB };
    struct Case {
        const char* chip;
        Via via;
    };
    const Case cases[] = {
        {"C5A1", Via::GPIO_MAILBOX}, {"C8F1", Via::GPIO_MAILBOX}, {"D4B8", Via::BBP_R152}, {"D4BC", Via::BBP_R152},
        {"D6BC", Via::BBP_R152},     {"E1A4", Via::GPIO_ONLY},    {"E1B3", Via::NEWBB},    {"E1F6", Via::NEWBB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        SetMode(pAd, ANT_DIVERSITY_SOFTWARE);
        pAd->Chip.EepromSettings.Jx4xAntMode = 1;
        // Bit 2 (radio switch) stays, bit 11 is cleared with every selection.
        rig.Device().WriteMac32(GPIO, 0x0804);
        for (UCHAR ant : {1, 0, 1}) {
            SCOPED_TRACE(int(ant));
            rig.Writes().Clear();
            AsicSetRxAnt(pAd, ant);
            EXPECT_EQ(std::optional<uint8_t>(ant), DeviceAntenna(rig));
            switch (c.via) {
                case Via::BBP_R152:
                    EXPECT_EQ(ant == 0 ? 0x80 : 0x00, rig.BbpRegisters()->Register(152) & 0x80);
                    EXPECT_EQ(1u, BbpWritesTo(rig, 152).size());
                    break;
                case Via::GPIO_MAILBOX:
                case Via::GPIO_ONLY:
                    EXPECT_EQ(ant == 0 ? 0x0Cu : 0x04u, rig.Device().ReadMac32(GPIO));
                    break;
                case Via::NEWBB:
                    EXPECT_EQ(ant == 1 ? 0x20u : 0u, rig.Device().ReadMac32(NEWBB_RX) & 0x20);
                    EXPECT_TRUE(rig.Writes().MacValues(GPIO).empty());
                    break;
            }
        }
        // The mailbox command goes before the register on the chips that have the mailbox.
        if (c.via == Via::GPIO_MAILBOX) EXPECT_EQ((std::vector<uint8_t>{1, 0, 1}), MailboxAntennas(rig));
    }
}

// Outside mode 1 without per-packet diversity, while the adapter is going or its radio is off,
// and during a scan that holds the antenna, a selection changes nothing.
TEST(RxAntenna, SelectionRefusals) {
    struct Case {
        const char* name;
        UCHAR mode;
        UCHAR ppad;
        ULONG flags;
        UCHAR switchDuringScan;
        bool acts;
    };
    const Case cases[] = {
        {"mode 1", 1, 0, 0, 0, true},
        {"mode 0", 0, 0, 0, 0, false},
        {"mode 2", 2, 0, 0, 0, false},
        {"mode 3", 3, 0, 0, 0, false},
        {"per-packet diversity", 1, 1, 0, 0, false},
        {"port reset", 1, 0, ADAPTER_FLAG_PORT_RESET, 0, false},
        {"halt", 1, 0, ADAPTER_FLAG_HALT_IN_PROGRESS, 0, false},
        {"radio off", 1, 0, ADAPTER_FLAG_RADIO_OFF, 0, false},
        {"idle radio off", 1, 0, ADAPTER_FLAG_IDLE_RADIO_OFF, 0, false},
        {"NIC gone", 1, 0, ADAPTER_FLAG_NIC_NOT_EXIST, 0, false},
        {"scan holds the antenna", 1, 0, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, 0, false},
        {"scan, switching allowed", 1, 0, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        QXMPAdapter* pAd = rig.Ad();
        SetMode(pAd, c.mode);
        pAd->Radio.Cfg.PpadEnable = c.ppad;
        pAd->Radio.Cfg.AntSwitchDuringScan = c.switchDuringScan;
        rig.Device().WriteMac32(GPIO, 0x08);
        if (c.flags != 0) QXMPSetFlag(pAd, c.flags);
        AsicSetRxAnt(pAd, 1);
        if (c.flags != 0) QXMPClearFlag(pAd, c.flags);
        EXPECT_EQ(c.acts ? 0x00u : 0x08u, rig.Device().ReadMac32(GPIO) & 0x08);
        EXPECT_EQ(c.acts ? 1u : 0u, MailboxAntennas(rig).size());
    }
}

// InitPPAD: per-packet diversity only on a D4B8 of revision 0x503 or later with PpadEnable in
// mode 1; otherwise PpadEnable is cleared and the fixed antenna of modes 2 and 3 programmed.
TEST(RxAntenna, PerPacketDiversityAndFixedAntennas) {
    struct Case {
        const char* name;
        const char* chip;
        uint16_t revision;
        UCHAR ppad;
        UCHAR mode;
        UCHAR ppadAfter;
        std::vector<Write> bbp;              // BBP and RF writes, in order
        std::optional<uint8_t> antenna;      // none: per packet
    };
    // Registers before: R47 0x12, R152 0xFF, R153 0x7F, RF R29 0x15; MAC 0x2300 0x0100.
    const std::vector<Write> ppadOn = {Bbp(47, 0x92),  Bbp(150, 0xBE), Bbp(151, 0xAE), Bbp(152, 0xA0), Bbp(153, 0x34),
                                       Bbp(154, 0x40), Bbp(155, 0x3B), Bbp(253, 0x04), Rf(29, 0xD5)};
    const std::vector<Write> mode1 = {Bbp(150, 0), Bbp(151, 0), Bbp(154, 0)};
    const Case cases[] = {
        {"D4B8 0x503, PPAD, mode 1: per packet", "D4B8", 0x0503, 1, 1, 1, ppadOn, std::nullopt},
        {"D4B8 0x504, PPAD, mode 1: per packet", "D4B8", 0x0504, 1, 1, 1, ppadOn, std::nullopt},
        {"D4B8 0x502, PPAD, mode 1: software diversity", "D4B8", 0x0502, 1, 1, 0, mode1, 0},
        {"D4B8 0x503 without PPAD", "D4B8", 0x0503, 0, 1, 0, mode1, 0},
        {"D4B8 0x503, PPAD, mode 2", "D4B8", 0x0503, 1, 2, 0, {Bbp(150, 0), Bbp(151, 0), Bbp(152, 0x80), Bbp(154, 0)}, 0},
        {"D4B8 0x503, PPAD, mode 3", "D4B8", 0x0503, 1, 3, 0, {Bbp(150, 0), Bbp(151, 0), Bbp(152, 0), Bbp(154, 0)}, 1},
        {"D4B8 mode 0", "D4B8", 0x0503, 1, 0, 0, {}, 0},
        {"D4BC, PPAD, mode 1", "D4BC", 0, 1, 1, 0, {}, 0},
        {"E1B3 mode 2", "E1B3", 0, 0, 2, 0, {}, 0},
        {"E1B3 mode 3", "E1B3", 0, 0, 3, 0, {}, 1},
        {"E1F6 mode 3", "E1F6", 0, 1, 3, 0, {}, 1},
        {"E1F6 mode 1 leaves the antenna", "E1F6", 0, 0, 1, 0, {}, 0},
        {"C5A1 mode 3", "C5A1", 0, 0, 3, 0, {}, 1},
        {"C5A1 mode 2", "C5A1", 0, 0, 2, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::SimUsbDeviceOptions options;
        if (c.revision != 0) options.revision = c.revision;
        AsicRig rig(c.chip, options);
        QXMPAdapter* pAd = rig.Ad();
        SetMode(pAd, c.mode);
        pAd->Radio.Cfg.PpadEnable = c.ppad;
        if (rig.BbpRegisters() != nullptr) {
            rig.BbpRegisters()->SetRegister(47, 0x12);
            rig.BbpRegisters()->SetRegister(152, 0xFF);
            rig.BbpRegisters()->SetRegister(153, 0x7F);
        }
        if (rig.RfRegisters() != nullptr) rig.RfRegisters()->SetRegister(0, 29, 0x15);
        rig.Device().WriteMac32(NEWBB_RX, 0x0100);
        rig.Device().WriteMac32(GPIO, 0x08);
        if (c.mode == 2) rig.Device().WriteMac32(NEWBB_RX, 0x0120);   // so clearing shows
        if (c.mode == 2) rig.Device().WriteMac32(GPIO, 0);
        rig.Writes().Clear();
        InitPPAD(pAd);
        EXPECT_EQ(c.ppadAfter, pAd->Radio.Cfg.PpadEnable);
        std::vector<Write> baseband = rig.Writes().Of(Kind::BBP);
        for (const Write& w : rig.Writes().Of(Kind::RF)) baseband.push_back(w);
        if (std::string(c.chip).rfind("D4B8", 0) == 0) EXPECT_EQ(c.bbp, baseband);
        EXPECT_EQ(c.antenna, DeviceAntenna(rig));
        // The other bits of MAC 0x2300 are kept.
        EXPECT_EQ(0x0100u, rig.Device().ReadMac32(NEWBB_RX) & ~0x20u);
    }
}

// An evaluation start: the auxiliary antenna for 100 ms while linked (300 ms otherwise) under
// software diversity; else the receive paths re-applied and, while linked, the timer at 20 ms
// above 50 transmit events in the last second and 300 ms up to 50.
TEST(RxAntenna, EvaluationStart) {
    struct Case {
        const char* name;
        const char* chip;
        UCHAR mode;
        bool linked;
        ULONG txEvents;
        USHORT psm;
        ULONG flags;
        bool accessPoint;
        ULONG timerMs;          // 0: not armed
        bool trying;            // EvalInProgress afterwards, the auxiliary antenna selected
        bool pathsApplied;      // BBP R3 written
        UCHAR longPeriod;
    };
    const Case cases[] = {
        {"software, linked", "C5A1", 1, true, 0, 0, 0, false, 100, true, false, 0},
        {"software, not linked", "C5A1", 1, false, 0, 0, 0, false, 300, true, false, 0},
        {"C8F1 never evaluates", "C8F1", 1, true, 0, 0, 0, false, 0, false, false, 0},
        {"C8F1 nor its receive paths", "C8F1", 0, true, 100, 0, 0, false, 0, false, false, 0},
        {"scan holds the antenna", "C5A1", 1, true, 0, 0, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS, false, 0, false, false, 0},
        {"halt", "C5A1", 1, true, 0, 0, ADAPTER_FLAG_HALT_IN_PROGRESS, false, 0, false, false, 0},
        {"receive paths, 51 events", "C5A1", 0, true, 51, 0, 0, false, 20, false, true, 0},
        {"receive paths, 50 events", "C5A1", 0, true, 50, 0, 0, false, 300, false, true, 1},
        {"receive paths, not linked", "C5A1", 2, false, 100, 0, 0, false, 0, false, true, 0},
        {"receive paths in power save", "C5A1", 0, true, 100, 1, 0, false, 0, false, false, 0},
        // Access-point-like: its own window, whatever the diversity mode and link.
        {"access point", "C5A1", 1, true, 0, 0, 0, true, 300, false, true, 1},
        {"access point, 51 events", "C5A1", 0, false, 51, 0, 0, true, 20, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        EvalTimer timer(pAd);
        SetMode(pAd, c.mode);
        RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
        ant.EvalFirstFrame.Write(1);
        ant.EvalRxCount.Write(7UL);
        if (c.linked) pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
        pAd->Cmd.Periodic.RateTxLastSecondCount[0] = c.txEvents / 2;
        pAd->Cmd.Periodic.RateTxLastSecondCount[2] = c.txEvents - c.txEvents / 2;
        pAd->Mlme.Psm.Write(c.psm);
        if (c.accessPoint) pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
        pAd->Radio.Cfg.RxPathEvalLong = 7;
        rig.BbpRegisters()->SetRegister(3, 0x18);
        rig.Device().WriteMac32(GPIO, 0x08);
        if (c.flags != 0) QXMPSetFlag(pAd, c.flags);
        TraceCapture trace(0xFFFFFFFF, TRACE_LEVEL_VERBOSE);
        AsicEvaluateRxAnt(pAd);
        if (c.flags != 0) QXMPClearFlag(pAd, c.flags);
        EXPECT_EQ(c.timerMs, timer.ArmedMs());
        EXPECT_EQ(c.trying ? 1 : 0, ant.EvalInProgress.Read());
        if (c.trying) {
            EXPECT_EQ(0, ant.EvalFirstFrame.Read());
            EXPECT_EQ(0u, ant.EvalRxCount.Read());
            EXPECT_EQ(std::optional<uint8_t>(1), DeviceAntenna(rig));
        } else {
            EXPECT_EQ(0x08u, rig.Device().ReadMac32(GPIO) & 0x08) << "no antenna moved";
        }
        EXPECT_EQ(c.pathsApplied, !BbpWritesTo(rig, 3).empty());
        if (c.timerMs != 0 && !c.trying) EXPECT_EQ(c.longPeriod, pAd->Radio.Cfg.RxPathEvalLong);
        EXPECT_EQ(c.accessPoint ? 1 : 0, trace.Count("ApRxAntennaDiversityStart"));
    }
}

// The end of an evaluation keeps the auxiliary antenna when frames came on it and its average
// is at least the main one's (the loser's average becomes the reference); otherwise the main
// antenna is selected again. A USB 1.1 connect in progress leaves the evaluation open.
TEST(RxAntenna, EvaluationEnd) {
    struct Case {
        const char* name;
        ULONG rxCount;
        SHORT mainX8;
        SHORT auxX8;
        UCHAR usbV1;
        UCHAR mainAfter;
        uint8_t antennaAfter;
        SHORT reference;        // LastAvgRssi afterwards
        UCHAR openAfter;
    };
    const Case cases[] = {
        {"auxiliary better", 4, -70 * 8, -60 * 8, 0, 1, 1, -70, 0},
        {"equal averages: the auxiliary one", 4, -65 * 8, -65 * 8, 0, 1, 1, -65, 0},
        {"auxiliary worse", 4, -60 * 8, -61 * 8, 0, 0, 0, 5, 0},
        {"no frame on the auxiliary antenna", 0, -70 * 8, -40 * 8, 0, 0, 0, 5, 0},
        {"USB 1.1 connect: stays open", 4, -60 * 8, -70 * 8, 1, 0, 1, 5, 1},
        {"a fraction rounds down (arithmetic shift)", 1, -563, -500, 0, 1, 1, -71, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("D4B8");
        QXMPAdapter* pAd = rig.Ad();
        EvalTimer timer(pAd);
        SetMode(pAd, ANT_DIVERSITY_SOFTWARE);
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
        RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
        ant.LastAvgRssi = 5;
        AsicEvaluateRxAnt(pAd);
        ASSERT_EQ(std::optional<uint8_t>(1), DeviceAntenna(rig));
        ant.EvalRxCount.Write(c.rxCount);
        ant.AvgRssiX8[0].Write(c.mainX8);
        ant.AvgRssiX8[1].Write(c.auxX8);
        pAd->Mlme.UsbV1ConnectFlag.Write(c.usbV1);
        rig.Writes().Clear();
        AsicRxAntEvalAction(pAd);
        EXPECT_EQ(c.mainAfter, ant.MainAnt.Read());
        EXPECT_EQ(1 - c.mainAfter, ant.AuxAnt.Read());
        EXPECT_EQ(std::optional<uint8_t>(c.antennaAfter), DeviceAntenna(rig));
        EXPECT_EQ(c.reference, ant.LastAvgRssi);
        EXPECT_EQ(c.openAfter, ant.EvalInProgress.Read());
        // A kept auxiliary antenna is already selected: nothing is written for it.
        if (c.mainAfter == 1) EXPECT_TRUE(BbpWritesTo(rig, 152).empty());
    }
}

// Without software diversity the end re-applies the receive paths, except in power save.
TEST(RxAntenna, ReceivePathEvaluationEnd) {
    for (USHORT psm : {0, 1}) {
        SCOPED_TRACE(psm);
        AsicRig rig("C5A1");
        QXMPAdapter* pAd = rig.Ad();
        SetMode(pAd, ANT_DIVERSITY_NONE);
        pAd->Mlme.Psm.Write(psm);
        rig.BbpRegisters()->SetRegister(3, 0x18);
        AsicRxAntEvalAction(pAd);
        EXPECT_EQ(psm == 0, !BbpWritesTo(rig, 3).empty());
    }
}

// The station's once-a-second step: under software diversity on odd seconds only, linked, an
// evaluation once the main antenna's average moved more than 5 dB from the reference (the
// reference -99 when fewer than 5 frames were sampled); unlinked, the antennas change places.
// In the other modes the receive-path evaluation every 3 s, every 10 s above 50 frames sent.
TEST(RxAntenna, StationOnceASecond) {
    struct Case {
        const char* name;
        UCHAR mode;
        ULONG second;
        bool linked;
        ULONG samples;
        SHORT mainAvg;          // dBm
        SHORT reference;
        ULONG txTotal;
        bool evaluates;
        SHORT referenceAfter;
        UCHAR mainAfter;
    };
    const Case cases[] = {
        {"even second", 1, 4, true, 10, -60, -70, 0, false, -70, 0},
        {"moved 10 dB", 1, 5, true, 10, -60, -70, 0, true, -60, 0},
        {"moved 6 dB down", 1, 5, true, 10, -76, -70, 0, true, -76, 0},
        {"moved 5 dB", 1, 5, true, 10, -65, -70, 0, false, -70, 0},
        {"too few samples: reference -99", 1, 7, true, 4, -60, -60, 0, true, -60, 0},
        {"not linked: the antennas change places", 1, 7, false, 10, -60, -70, 0, false, -70, 1},
        {"receive paths on a multiple of 3", 0, 9, true, 0, 0, 0, 50, true, 0, 0},
        {"receive paths, 3 s busy: not yet", 0, 9, true, 0, 0, 0, 51, false, 0, 0},
        {"receive paths, 10 s busy", 2, 20, true, 0, 0, 0, 51, true, 0, 0},
        {"receive paths, 10 s quiet: not a multiple of 3", 3, 10, true, 0, 0, 0, 50, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        QXMPAdapter* pAd = rig.Ad();
        EvalTimer timer(pAd);
        SetMode(pAd, c.mode);
        RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
        pAd->Cmd.Periodic.PeriodicSecondCount.Write(c.second);
        if (c.linked) pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
        pAd->Data.RxSignal.RssiSampleCount.Write(c.samples);
        ant.AvgRssiX8[0].Write(static_cast<SHORT>(c.mainAvg * 8));
        ant.LastAvgRssi = c.reference;
        rig.BbpRegisters()->SetRegister(3, 0x18);
        rig.Device().WriteMac32(GPIO, 0x08);
        StaAntennaDiversity(pAd, c.txTotal);
        const bool evaluated = c.mode == 1 ? ant.EvalInProgress.Read() == 1 : !BbpWritesTo(rig, 3).empty();
        EXPECT_EQ(c.evaluates, evaluated);
        EXPECT_EQ(c.referenceAfter, ant.LastAvgRssi);
        EXPECT_EQ(c.mainAfter, ant.MainAnt.Read());
        EXPECT_EQ(1 - c.mainAfter, ant.AuxAnt.Read());
        if (c.mode == 1 && c.second % 2 == 1 && c.linked) {
            EXPECT_EQ(0u, pAd->Data.RxSignal.RssiSampleCount.Read());
            if (c.samples < RX_ANT_FEW_SAMPLES) EXPECT_EQ(-99, ant.LastAvgRssi2);
        }
        if (!c.linked && c.mode == 1) EXPECT_EQ(std::optional<uint8_t>(1), DeviceAntenna(rig));
    }
}

// Per-packet diversity stops the station's step and the receive-path evaluation alike.
TEST(RxAntenna, PerPacketDiversityStopsTheStationStep) {
    for (UCHAR mode : {0, 1}) {
        SCOPED_TRACE(int(mode));
        AsicRig rig("C5A1");
        QXMPAdapter* pAd = rig.Ad();
        EvalTimer timer(pAd);
        SetMode(pAd, mode);
        pAd->Radio.Cfg.PpadEnable = 1;
        pAd->Cmd.Periodic.PeriodicSecondCount.Write(3);
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
        pAd->Radio.Cfg.RxAnt.LastAvgRssi = -20;
        rig.BbpRegisters()->SetRegister(3, 0x18);
        StaAntennaDiversity(pAd, 0);
        EXPECT_EQ(0u, timer.ArmedMs());
        EXPECT_TRUE(BbpWritesTo(rig, 3).empty());
        EXPECT_EQ(-20, pAd->Radio.Cfg.RxAnt.LastAvgRssi);
    }
}

// With two transmit and three receive paths the end of a receive-path evaluation works out
// the paths wanted: two when the better of paths 0 and 1 hears more than 20 dB above path 2
// (the last RSSI after a long evaluation, the averages after a short one); three otherwise,
// and nothing on other boards.
TEST(RxAntenna, ReceivePathCountWanted) {
    struct Case {
        const char* name;
        USHORT antennaWord;
        UCHAR longPeriod;
        CHAR last[3];
        CHAR avg[3];
        UCHAR wanted;           // 0: not worked out
    };
    const Case cases[] = {
        {"long: path 2 21 dB down", 0x0023, 1, {-40, -50, -61}, {-40, -40, -40}, 2},
        {"long: path 2 20 dB down", 0x0023, 1, {-50, -40, -60}, {-90, -90, -40}, 3},
        {"short: the averages", 0x0023, 0, {-40, -40, -40}, {-70, -45, -66}, 2},
        {"short: path 2 close", 0x0023, 0, {-40, -40, -90}, {-70, -45, -50}, 3},
        {"one transmit path", 0x0013, 1, {-40, -50, -90}, {-40, -50, -90}, 0},
        {"two receive paths", 0x0022, 1, {-40, -50, -90}, {-40, -50, -90}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C8F1");
        QXMPAdapter* pAd = rig.Ad();
        SetMode(pAd, ANT_DIVERSITY_NONE);
        pAd->Chip.EepromSettings.AntennaWord = c.antennaWord;
        pAd->Radio.Cfg.RxPathEvalLong = c.longPeriod;
        RxSignalStats& s = pAd->Data.RxSignal;
        s.LastRssi0.Write(c.last[0]);
        s.LastRssi1.Write(c.last[1]);
        s.LastRssi2.Write(c.last[2]);
        s.AvgRssi0.Write(c.avg[0]);
        s.AvgRssi1.Write(c.avg[1]);
        s.AvgRssi2.Write(c.avg[2]);
        AsicRxAntEvalAction(pAd);
        EXPECT_EQ(c.wanted, pAd->Radio.Cfg.RxPathCount);
    }
}
