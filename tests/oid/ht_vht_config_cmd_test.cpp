// The HT/VHT requests that involve the command thread: the fixed-rate set (its PHY word at
// once, the E1F6-class MAC bit later on the command thread, nothing on the chip in the
// request's context) and a posted OID_QX_HT_PHY_MODE record reaching SetHtVht there.
#include "driver/oid/ht_vht_config.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "tests/support/assert_recorder.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/usb_cmdq_support.h"

namespace {

using Record = std::array<UCHAR, TX_FIXED_RATE_RECORD_LEN>;   // fixed, mode, STBC, SGI, BW, MCS, NSS

struct FixedRateCase {
    const char* what;
    const char* chip;
    Record request;
    NDIS_STATUS status;
    bool fixedOn;
    // The fixed-rate word: STBC, short GI, MCS, mode, bandwidth, streams minus one.
    ULONG stbc, sgi, mcs, mode, bw, nss;
    Record bufferAfter;      // the caller's record after the call
};

const FixedRateCase kFixedRateCases[] = {
    {"HT MCS 15 at 40 MHz", "E1F6", {1, 2, 1, 1, 1, 15, 1}, NDIS_STATUS_SUCCESS, true, 1, 1, 15, 2, 1, 1, {1, 2, 1, 1, 1, 15, 1}},
    {"VHT MCS 9, two streams, 80 MHz", "E1F6", {1, 4, 0, 1, 2, 9, 1}, NDIS_STATUS_SUCCESS, true, 0, 1, 9, 4, 2, 1,
     {1, 4, 0, 1, 2, 9, 1}},
    // A legacy rate never carries STBC, a short guard interval or 40 MHz.
    {"OFDM 54 Mb/s asked with STBC, SGI, 40 MHz", "E1F6", {1, 1, 1, 1, 1, 7, 0}, NDIS_STATUS_SUCCESS, true, 0, 0, 7, 1, 0, 0,
     {1, 1, 1, 1, 1, 7, 0}},
    {"CCK 11 Mb/s asked with STBC, SGI, 40 MHz", "E1F6", {1, 0, 1, 1, 1, 3, 0}, NDIS_STATUS_SUCCESS, true, 0, 0, 3, 0, 0, 0,
     {1, 0, 1, 1, 1, 3, 0}},
    // E1C7 sends neither VHT nor 80 MHz: the request is corrected in the caller's buffer.
    {"E1C7 VHT at 80 MHz becomes HT mixed at 40", "E1C7", {1, 4, 0, 0, 2, 7, 0}, NDIS_STATUS_SUCCESS, true, 0, 0, 7, 2, 1, 0,
     {1, 2, 0, 0, 1, 7, 0}},
    {"E1C7 HT at 20 MHz unchanged", "E1C7", {1, 2, 0, 0, 0, 7, 0}, NDIS_STATUS_SUCCESS, true, 0, 0, 7, 2, 0, 0,
     {1, 2, 0, 0, 0, 7, 0}},
    {"automatic", "E1F6", {0, 2, 1, 1, 1, 15, 1}, NDIS_STATUS_SUCCESS, false, 0, 0, 0, 0, 0, 0, {0, 2, 1, 1, 1, 15, 1}},
    // A rate outside its table is refused; nothing changes.
    {"mode 5 names no mode", "E1F6", {1, 5, 0, 0, 0, 1, 0}, NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, 0, 0, {1, 5, 0, 0, 0, 1, 0}},
    {"CCK MCS 4", "E1F6", {1, 0, 0, 0, 0, 4, 0}, NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, 0, 0, {1, 0, 0, 0, 0, 4, 0}},
    {"HT MCS 24", "E1F6", {1, 2, 0, 0, 0, 24, 0}, NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, 0, 0, {1, 2, 0, 0, 0, 24, 0}},
    {"VHT MCS 10", "E1F6", {1, 4, 0, 0, 0, 10, 0}, NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, 0, 0, {1, 4, 0, 0, 0, 10, 0}},
    {"bandwidth 3", "E1F6", {1, 2, 0, 0, 3, 1, 0}, NDIS_STATUS_FAILURE, false, 0, 0, 0, 0, 0, 0, {1, 2, 0, 0, 3, 1, 0}},
};

TEST(TxFixedRate, RecordsByChip) {
    for (const FixedRateCase& c : kFixedRateCases) {
        SCOPED_TRACE(c.what);
        cmdq::CmdqAdapter adapter(c.chip);
        QXMPAdapter* pAd = adapter.pAd();
        InitHwVersion(pAd);
        pAd->Rate.Cfg.AutoRateSwitch = 7;
        pAd->Data.TxDesc.FixedTxPhyCfgOn.Write(0);
        WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Rate.Cfg.FixedTxPhy, 0);
        Record buffer = c.request;
        ULONG needed = 99;

        const NDIS_STATUS result = OidSetTxFixedRate(pAd, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        const bool applied = c.status == NDIS_STATUS_SUCCESS;

        EXPECT_EQ(c.status, result);
        EXPECT_EQ(0u, needed);
        EXPECT_EQ(c.bufferAfter, buffer);
        EXPECT_EQ(c.fixedOn ? 1 : 0, pAd->Data.TxDesc.FixedTxPhyCfgOn.Read());
        EXPECT_EQ(!applied ? 7u : (c.fixedOn ? 0u : 1u), pAd->Rate.Cfg.AutoRateSwitch);
        const PhyCfg* w = &pAd->Rate.Cfg.FixedTxPhy;
        if (!c.fixedOn) {
            EXPECT_EQ(0u, READ_PHY_CFG_DOUBLE_WORD(pAd, w)) << "the fixed word is not touched";
            continue;
        }
        EXPECT_EQ(c.stbc, READ_PHY_CFG_STBC(pAd, w));
        EXPECT_EQ(c.sgi, READ_PHY_CFG_SHORT_GI(pAd, w));
        EXPECT_EQ(c.mcs, READ_PHY_CFG_MCS(pAd, w));
        EXPECT_EQ(c.mode, READ_PHY_CFG_MODE(pAd, w));
        EXPECT_EQ(c.bw, READ_PHY_CFG_BW(pAd, w));
        EXPECT_EQ(c.nss, READ_PHY_CFG_NSS(pAd, w));
    }
}

TEST(TxFixedRate, ShortBufferAsksForSevenBytes) {
    cmdq::CmdqAdapter adapter("E1F6");
    QXMPAdapter* pAd = adapter.pAd();
    pAd->Data.TxDesc.FixedTxPhyCfgOn.Write(0);
    pAd->Rate.Cfg.AutoRateSwitch = 1;
    Record buffer = {1, 2, 0, 0, 0, 7, 0};
    ULONG needed = 0;
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, OidSetTxFixedRate(pAd, buffer.data(), 6, &needed));
    EXPECT_EQ(7u, needed);
    EXPECT_EQ(0, pAd->Data.TxDesc.FixedTxPhyCfgOn.Read());
    EXPECT_EQ(1, pAd->Rate.Cfg.AutoRateSwitch);
    EXPECT_EQ(0u, QXUSBCmdQueueCount(pAd));
}

// The older word layout has no VHT mode: such a request is refused rather than sent as CCK.
TEST(TxFixedRate, VhtOnAnOlderChipIsRefused) {
    asic_test::AsicRig rig("C8D3");
    QXMPAdapter* pAd = rig.Ad();
    InitHwVersion(pAd);
    Record buffer = {1, 4, 0, 0, 0, 9, 0};
    ULONG needed = 99;
    EXPECT_EQ(NDIS_STATUS_FAILURE, OidSetTxFixedRate(pAd, buffer.data(), 7, &needed));
    EXPECT_EQ(0u, needed);
    EXPECT_EQ(0, pAd->Data.TxDesc.FixedTxPhyCfgOn.Read());
}

// A command queue that refuses the E1F6 class's MAC change (closed for a reset) is a shortage:
// the request answers NDIS_STATUS_RESOURCES, as every set handler does, and changes nothing.
TEST(TxFixedRate, ARefusingCommandQueueAnswersResources) {
    for (UCHAR fixed : {UCHAR(1), UCHAR(0)}) {
        SCOPED_TRACE(fixed ? "fixed" : "automatic");
        cmdq::CmdqAdapter adapter("E1F6", false);
        QXMPAdapter* pAd = adapter.pAd();
        InitHwVersion(pAd);
        pAd->Rate.Cfg.AutoRateSwitch = 7;
        pAd->Data.TxDesc.FixedTxPhyCfgOn.Write(0);
        QXMPSetFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
        Record buffer = {fixed, 2, 0, 0, 0, 7, 0};
        ULONG needed = 99;
        EXPECT_EQ(NDIS_STATUS_RESOURCES, OidSetTxFixedRate(pAd, buffer.data(), 7, &needed));
        EXPECT_EQ(0u, needed);
        EXPECT_EQ(7, pAd->Rate.Cfg.AutoRateSwitch);
        EXPECT_EQ(0, pAd->Data.TxDesc.FixedTxPhyCfgOn.Read());
        EXPECT_EQ(0u, QXUSBCmdQueueCount(pAd));
        QXMPClearFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    }
}

// Bit 18 of MAC 0x1398 follows automatic rate on the E1F6 class, changed by the command
// thread; the request's context makes no transfer. Other chips keep the register.
TEST(TxFixedRate, AutomaticRateBitOfTheE1f6ClassOnTheCommandThread) {
    struct Case {
        const char* chip;
        bool e1f6Class;
    } cases[] = {{"E1F6", true}, {"E1A8", true}, {"E1B3", false}};
    constexpr uint16_t REG = 0x1398;
    constexpr uint32_t BIT18 = 1u << 18;
    for (const Case& c : cases) {
        for (bool fixed : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.chip << (fixed ? " fixed" : " automatic"));
            // The command thread starts only after the request has returned.
            cmdq::CmdqAdapter adapter(c.chip, false);
            QXMPAdapter* pAd = adapter.pAd();
            InitHwVersion(pAd);
            const uint32_t before = fixed ? BIT18 | 0x5 : 0x5;
            adapter.device().WriteMac32(REG, before);
            Record buffer = {UCHAR(fixed ? 1 : 0), 2, 0, 0, 0, 7, 0};
            ULONG needed = 0;
            const size_t transfersBefore = usbdev::Requests(adapter.device()).size();
            ASSERT_EQ(NDIS_STATUS_SUCCESS, OidSetTxFixedRate(pAd, buffer.data(), 7, &needed));
            EXPECT_EQ(transfersBefore, usbdev::Requests(adapter.device()).size()) << "no transfer in the request";
            EXPECT_EQ(c.e1f6Class ? 1u : 0u, QXUSBCmdQueueCount(pAd));
            adapter.Start();
            const uint32_t expected = !c.e1f6Class ? before : (fixed ? 0x5 : BIT18 | 0x5);
            cmdq::WaitFor([&] { return QXUSBCmdQueueCount(pAd) == 0 && adapter.device().ReadMac32(REG) == expected; });
            adapter.Settle();
            EXPECT_EQ(expected, adapter.device().ReadMac32(REG));
        }
    }
}

// OID_QX_HT_PHY_MODE as the set path posts it: the 12-byte record with the HT format at byte 5
// and the bandwidth at byte 8, applied by SetHtVht on the command thread at passive level.
TEST(HtPhyModeCommand, PostedRecordReachesSetHtVhtOnTheCommandThread) {
    AssertRecorder asserts;
    cmdq::CmdqAdapter adapter("E1F6");
    QXMPAdapter* pAd = adapter.pAd();
    InitHwVersion(pAd);
    pAd->Chip.EepromSettings.AntennaWord = 0x22;
    pAd->Sta.Cfg.PhyMode = 9;
    pAd->Sta.Cfg.Channel.Write(6);
    pAd->Sta.Cfg.InfrastructureMode = 1;
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list = {};
    for (UCHAR ch = 1; ch <= 13; ++ch) list.Entry[list.Count++].Channel = ch;
    pAd->Rate.Cfg.HtTransmitSetting.Write(0);

    // PhyMode 9, TxPaths, HtFormat 1 (greenfield), ExtChannel 3, MCS 33, Bandwidth 1, STBC 0,
    // short GI 1, one byte of padding.
    std::vector<UCHAR> record = {9, 0, 0, 0, 0, 1, 3, 33, 1, 0, 1, 0};
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(pAd, OID_QX_HT_PHY_MODE, 1, record.data(),
                                                           static_cast<ULONG>(record.size())));
    cmdq::WaitFor([&] { return pAd->Rate.Cfg.HtTransmitSetting.Read() != 0; });
    adapter.Settle();

    const ULONG word = pAd->Rate.Cfg.HtTransmitSetting.Read();
    EXPECT_EQ(1u, (word & TX_SETTING_HT_FORMAT_MASK) >> TX_SETTING_HT_FORMAT_SHIFT);
    EXPECT_EQ(3u, (word & TX_SETTING_EXT_CHANNEL_MASK) >> TX_SETTING_EXT_CHANNEL_SHIFT);
    EXPECT_EQ(1u, (word & TX_SETTING_BW_MASK) >> TX_SETTING_BW_SHIFT);
    EXPECT_EQ(33u, (word & TX_SETTING_MCS_MASK) >> TX_SETTING_MCS_SHIFT);
    EXPECT_NE(0u, word & TX_SETTING_SHORT_GI);
    EXPECT_NE(0, pAd->Mlme.Cfg.CfgHt.CapBits & HT_REC_CAP_GREENFIELD);
    EXPECT_NE(0, pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40);
    EXPECT_EQ(0x07, pAd->Mlme.Cfg.HtOperation[1]);   // 40 MHz, secondary below
    EXPECT_TRUE(AssertRecorder::Messages().empty()) << AssertRecorder::Messages().front();
}

}  // namespace
