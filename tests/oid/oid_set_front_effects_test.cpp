// What the sets the set front handles itself do to the adapter and which commands they
// queue: packet filter, multicast list, transmit power, the thresholds and the RTS register
// block, country region, the switches, the LED requests and the Wi-Fi Direct command. The
// expected values are those of the request contract, written out by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/chip/led.h"
#include "driver/include/oid_codes.h"
#include "tests/oid/oid_set_front_rig.h"

namespace {

using set_front::Queued;
using set_front::SetFrontRig;

// Every test starts from a new SetFrontRig, writes the adapter fields a rule depends on, sends the
// request with Set or SetU32, and then compares three things: the returned status, the adapter
// fields, and the commands listed by Queue(). Where a test sends several requests through one rig,
// the later checks build on the state the earlier ones left, so their order matters. The command
// codes here are spelled out as numbers, so a change to a code on the driver side shows up as a
// failure.
constexpr InternalCmdCode MAC_BLOCK_WRITE = 0x0D730107;
constexpr InternalCmdCode PHY_MODE_SET = 0x0DF1010C;
constexpr InternalCmdCode LED_SET = 0x0DF101A1;
constexpr InternalCmdCode LED_STATE_CMD = 0x0D730241;
constexpr InternalCmdCode P2P_COMMAND_CMD = 0x0D730259;

// The filter is both the argument and, when the status is success, the value expected in the
// adapter afterwards.
struct FilterCase {
    UCHAR monitor;
    UCHAR capture;
    ULONG filter;
    NDIS_STATUS status;
};

// Bit 0x20 is the promiscuous bit. 0x21 is refused with both switches at 0 and taken with the
// monitor flag, and 0x2F is taken with the capture switch alone. The switches do not open the
// other bits: 0x40 is refused even with both on.
TEST(OidSetFrontEffects, PacketFilterAdmitsPromiscuousOnlyWithACaptureSwitch) {
    const FilterCase cases[] = {
        {0, 0, 0x21, NDIS_STATUS_NOT_SUPPORTED}, {0, 0, 0x0B, NDIS_STATUS_SUCCESS},
        {1, 0, 0x21, NDIS_STATUS_SUCCESS},       {0, 1, 0x2F, NDIS_STATUS_SUCCESS},
        {1, 1, 0x40, NDIS_STATUS_NOT_SUPPORTED}, {0, 0, 0x10, NDIS_STATUS_NOT_SUPPORTED},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter << " monitor " << int(c.monitor) << " capture "
                                        << int(c.capture));
        SetFrontRig rig;
        rig.Ad()->Oid.Cfg.MonitorModeFlag = c.monitor;
        rig.Ad()->Oid.SetState.CaptureSwitch = c.capture;
        // No row asks for 0x3, so finding it afterwards proves that a refused set left the stored
        // filter alone.
        rig.Ad()->Oid.Cfg.PacketFilter.Write(0x3);
        EXPECT_EQ(c.status, rig.SetU32(OID_GEN_CURRENT_PACKET_FILTER, c.filter).status);
        EXPECT_EQ(c.status == NDIS_STATUS_SUCCESS ? c.filter : 0x3u, rig.Ad()->Oid.Cfg.PacketFilter.Read());
    }
}

// The list is a packed run of 6-byte addresses, so the count is the length divided by 6: 12 bytes
// give 2 entries.
TEST(OidSetFrontEffects, MulticastListIsReplacedAndAFullListKeepsTheOldOne) {
    SetFrontRig rig;
    const std::vector<UCHAR> two = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01, 0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA};
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_3_MULTICAST_LIST, two).status);
    EXPECT_EQ(2u, rig.Ad()->Oid.Cfg.MulticastListCount.Read());
    EXPECT_EQ(0, std::memcmp(rig.Ad()->Oid.Cfg.MulticastList, two.data(), two.size()));

    // 198 bytes are 33 addresses, one more than the list holds. The 0x33 fill differs from the
    // stored addresses, so even a partial copy made before the refusal would fail the comparison
    // below.
    EXPECT_EQ(NDIS_STATUS_MULTICAST_FULL, rig.Set(OID_802_3_MULTICAST_LIST, std::vector<UCHAR>(198, 0x33)).status);
    EXPECT_EQ(2u, rig.Ad()->Oid.Cfg.MulticastListCount.Read());
    EXPECT_EQ(0, std::memcmp(rig.Ad()->Oid.Cfg.MulticastList, two.data(), two.size()));

    // 192 bytes are exactly 32 addresses, the largest list accepted. Entry 31, byte 5 is the last
    // byte of the argument, which shows the copy ran to its end.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_3_MULTICAST_LIST, std::vector<UCHAR>(192, 0x33)).status);
    EXPECT_EQ(32u, rig.Ad()->Oid.Cfg.MulticastListCount.Read());
    EXPECT_EQ(0x33, rig.Ad()->Oid.Cfg.MulticastList[31][5]);
}

// 101 is the first value refused and leaves the 50 in place; 100 is the highest accepted. The two
// requests use different OIDs that write the same field.
TEST(OidSetFrontEffects, TxPowerLevelAcceptsUpToOneHundred) {
    SetFrontRig rig;
    rig.Ad()->Radio.Cfg.TxPowerPercentage = 50;
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, rig.SetU32(OID_802_11_TX_POWER_LEVEL, 101).status);
    EXPECT_EQ(50u, rig.Ad()->Radio.Cfg.TxPowerPercentage);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_802_11_TX_POWER_LEVEL_SET, 100).status);
    EXPECT_EQ(100u, rig.Ad()->Radio.Cfg.TxPowerPercentage);
}

struct FragCase {
    ULONG value;
    NDIS_STATUS status;
    USHORT threshold;   // after the set, from 1000
    UCHAR off;          // fragmentation-off flag after the set, from 1
};

// 0 and 2346 both end with a threshold of 2346, and only the flag tells them apart: 0 means
// fragmentation off, 2346 is an ordinary threshold. The accepted range is 256 to 2346 plus 0. A
// refused value keeps the old 1000, but the flag still goes from 1 to 0.
TEST(OidSetFrontEffects, FragmentationThreshold) {
    const FragCase cases[] = {
        {0, NDIS_STATUS_SUCCESS, 2346, 1},          {256, NDIS_STATUS_SUCCESS, 256, 0},
        {2346, NDIS_STATUS_SUCCESS, 2346, 0},       {255, NDIS_STATUS_INVALID_DATA, 1000, 0},
        {2347, NDIS_STATUS_INVALID_DATA, 1000, 0},
    };
    for (const FragCase& c : cases) {
        SCOPED_TRACE(c.value);
        SetFrontRig rig;
        rig.Ad()->Data.Cfg.FragThreshold = 1000;
        rig.Ad()->Oid.SetState.FragmentationOff = 1;
        EXPECT_EQ(c.status, rig.SetU32(OID_802_11_FRAGMENTATION_THRESHOLD, c.value).status);
        EXPECT_EQ(c.threshold, rig.Ad()->Data.Cfg.FragThreshold);
        EXPECT_EQ(c.off, rig.Ad()->Oid.SetState.FragmentationOff);
    }
}

// The block is little-endian: two bytes of register offset, two bytes of data length, then the
// 4-byte register value.
struct RtsCase {
    ULONG value;
    NDIS_STATUS status;
    USHORT threshold;               // stored after the set, from 500
    std::vector<UCHAR> block;       // the MAC block write queued
};

// The register value is built from the threshold stored after the check, not from the argument,
// which is why a refused set also queues one write.
TEST(OidSetFrontEffects, RtsThresholdIsStoredAndTheRegisterRewritten) {
    const RtsCase cases[] = {
        // 0x1344, 4 bytes, 0x20 | 1000 << 8 = 0x0003E820
        {1000, NDIS_STATUS_SUCCESS, 1000, {0x44, 0x13, 0x04, 0x00, 0x20, 0xE8, 0x03, 0x00}},
        // 2347 is stored and switches RTS off: 0x20 | 0xFFFF00
        {2347, NDIS_STATUS_SUCCESS, 2347, {0x44, 0x13, 0x04, 0x00, 0x20, 0xFF, 0xFF, 0x00}},
        // 2348 is refused; the old 500 (0x01F4) is programmed again
        {2348, NDIS_STATUS_INVALID_DATA, 500, {0x44, 0x13, 0x04, 0x00, 0x20, 0xF4, 0x01, 0x00}},
    };
    for (const RtsCase& c : cases) {
        SCOPED_TRACE(c.value);
        SetFrontRig rig;
        // 500 is a valid threshold that no row requests, so the refused row can show it both kept
        // and programmed again.
        rig.Ad()->Data.Cfg.RtsThreshold = 500;
        EXPECT_EQ(c.status, rig.SetU32(OID_802_11_RTS_THRESHOLD, c.value).status);
        EXPECT_EQ(c.threshold, rig.Ad()->Data.Cfg.RtsThreshold);
        const std::vector<Queued> queued = rig.Queue();
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(MAC_BLOCK_WRITE, queued[0].code);
        EXPECT_EQ(c.block, queued[0].argument);
    }
}

TEST(OidSetFrontEffects, CommandQueueRefusalsAreReportedAsResources) {
    SetFrontRig rig;
    // The LED request checks the mode before it posts anything. Without this mode it would return
    // invalid data and never reach the closed queue.
    rig.Ad()->Chip.EepromSettings.LedMode = LED_MODE_OID;
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.SetU32(OID_802_11_RTS_THRESHOLD, 1000).status);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.SetU32(OID_QX_LED, 1).status);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.SetU32(OID_QX_TX_PREAMBLE_SET, 1).status);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.SetU32(OID_QX_LED_CONFIG, 7).status);
    // 1232 bytes is the length this command accepts, so the refusal comes from the queue and not
    // from the length check.
    const set_front::Outcome o = rig.Set(OID_QX_P2P_COMMAND, std::vector<UCHAR>(1232, 0));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, o.status);
    EXPECT_EQ(0u, o.bytesRead);
    EXPECT_TRUE(rig.Queue().empty());
}

// The argument carries the region in its low byte and the 5 GHz region in the next: 0x0701 is
// region 1 with 5 GHz region 7, and 0x0005 is region 5 with 5 GHz region 0.
struct RegionCase {
    const char* name;
    UCHAR region, regionABand;    // current
    ULONG p2pState;
    ULONG argument;
    bool tableEmptied;
    bool reapplied;
    UCHAR regionAfter, regionABandAfter;
};

// The status is success in every row, even where the change is ignored, so only the fields and the
// queue show what happened. Bit 0x80 in either current region blocks the whole pair, and so do
// connect states 27 and 30, while 29 does not. An unchanged pair is still applied again but keeps
// the scan results.
TEST(OidSetFrontEffects, CountryRegion) {
    const RegionCase cases[] = {
        {"unchanged pair keeps the scan table", 1, 7, 0, 0x0701, false, true, 1, 7},
        {"new pair empties the scan table", 1, 7, 0, 0x0005, true, true, 5, 0},
        {"region fixed by the EEPROM", 0x81, 7, 0, 0x0005, false, false, 0x81, 7},
        {"5 GHz region fixed by the EEPROM", 1, 0x87, 0, 0x0005, false, false, 1, 0x87},
        {"group owner admitting a client", 1, 7, 27, 0x0005, false, false, 1, 7},
        {"group owner operating", 1, 7, 30, 0x0005, false, false, 1, 7},
        {"client operating", 1, 7, 29, 0x0005, true, true, 5, 0},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetFrontRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.CountryRegion = c.region;
        pAd->Sta.Cfg.CountryRegionABand = c.regionABand;
        pAd->Sta.Cfg.PhyMode = 9;
        pAd->P2p.Ctl.ConnectState = c.p2pState;
        // A count other than zero is needed to tell an emptied table from an untouched one.
        pAd->Mlme.ScanTab.BssNr.Write(3);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_QX_COUNTRY_REGION_SET, c.argument).status);
        EXPECT_EQ(c.tableEmptied ? 0 : 3, pAd->Mlme.ScanTab.BssNr.Read());
        EXPECT_EQ(c.regionAfter, pAd->Sta.Cfg.CountryRegion);
        EXPECT_EQ(c.regionABandAfter, pAd->Sta.Cfg.CountryRegionABand);
        const std::vector<Queued> queued = rig.Queue();
        if (!c.reapplied) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(PHY_MODE_SET, queued[0].code);
        EXPECT_EQ(1, queued[0].isSet);
        EXPECT_EQ(1, queued[0].fromNdis);
        // The first byte is the PhyMode of 9 set above, and 0x00010009 in little-endian order is
        // 9, 0, 1, 0.
        EXPECT_EQ((std::vector<UCHAR>{9, 0, 1, 0}), queued[0].argument);   // 9 | 0x10000
    }
}

TEST(OidSetFrontEffects, SwitchesFollowTheirConditions) {
    SetFrontRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Cfg.CountryRegionABand = 0x80 | 12;   // the region that keeps the radar switch
    // The request reports success although the switch stays 0, so a caller cannot tell from the
    // status that it was ignored.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_RADAR_CHECK_SET, {1}).status);
    EXPECT_EQ(0, pAd->Oid.RadarCheckSwitch);
    pAd->Sta.Cfg.CountryRegionABand = 7;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_RADAR_CHECK_SET, {1}).status);
    EXPECT_EQ(1, pAd->Oid.RadarCheckSwitch);

    // Four bulk-out pipes are too few: the set succeeds without effect. With five, the same
    // request turns the switch on.
    pAd->Usb.Device.BulkOutPipeCount = 4;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_MULTI_PIPE_SWITCH_SET, {1}).status);
    EXPECT_EQ(0, pAd->Oid.MultiPipeSwitch);
    pAd->Usb.Device.BulkOutPipeCount = 5;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_MULTI_PIPE_SWITCH_SET, {1}).status);
    EXPECT_EQ(1, pAd->Oid.MultiPipeSwitch);

    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_STA_MODE_SWITCH, {3}).status);
    EXPECT_EQ(3, pAd->Oid.SetState.StaModeSwitch);
    // The argument is 0 and the switch is still expected to read 1, so this field does not follow
    // the argument.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_WSC_DEVICE_INFO_SWITCH, {0}).status);
    EXPECT_EQ(1, pAd->Oid.SetState.WscDeviceInfoSwitch);
    EXPECT_TRUE(rig.Queue().empty());
}

TEST(OidSetFrontEffects, LedRequestIsCheckedAndPosted) {
    SetFrontRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Chip.EepromSettings.LedMode = LED_MODE_CONNECT_9;
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, rig.SetU32(OID_QX_LED, 1).status);   // not the OID-driven mode
    // With the signal flag combined in, the mode must still count as the OID-driven one. The
    // refusal of 3 is then due to the value, and the 2 below is accepted under the same mode.
    pAd->Chip.EepromSettings.LedMode = LED_MODE_SIGNAL_FLAG | LED_MODE_OID;  // the flag is not the mode
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, rig.SetU32(OID_QX_LED, 3).status);
    EXPECT_TRUE(rig.Queue().empty());
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_QX_LED, 2).status);
    const std::vector<Queued> queued = rig.Queue();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(LED_SET, queued[0].code);
    EXPECT_EQ((std::vector<UCHAR>{2, 0, 0, 0}), queued[0].argument);
    // Unlike the country region command, this one is not marked as coming from NDIS.
    EXPECT_EQ(0, queued[0].fromNdis);
}

TEST(OidSetFrontEffects, LedConfigStoresTheWordAndReappliesTheLedState) {
    SetFrontRig rig;
    // The queued command carries this saved state, 15, as its single byte, and not the
    // configuration word, which is only stored.
    rig.Ad()->Chip.Led.LedSavedState.Write(15);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetU32(OID_QX_LED_CONFIG, 0x12345678).status);
    EXPECT_EQ(0x12345678u, rig.Ad()->Oid.SetState.LedConfigWord);
    const std::vector<Queued> queued = rig.Queue();
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(LED_STATE_CMD, queued[0].code);
    EXPECT_EQ((std::vector<UCHAR>{15}), queued[0].argument);
}

TEST(OidSetFrontEffects, DeferredSetsCarryACopyUnderTheirCode) {
    SetFrontRig rig;
    std::vector<UCHAR> record(1232);
    // The pattern repeats only every 256 bytes, so a shifted or shortened copy would not match.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<UCHAR>(i * 7);
    const set_front::Outcome o = rig.Set(OID_QX_P2P_COMMAND, record);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, o.status);
    EXPECT_EQ(1232u, o.bytesRead);
    const std::vector<UCHAR> poke = {0, 0, 0, 0, 0x44, 0x13, 0, 0, 0x20, 0, 0, 0};
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QXC_HARDWARE_REGISTER_SET, poke).status);
    const std::vector<Queued> queued = rig.Queue();
    ASSERT_EQ(2u, queued.size());
    EXPECT_EQ(P2P_COMMAND_CMD, queued[0].code);
    EXPECT_EQ(record, queued[0].argument);
    EXPECT_EQ(1, queued[0].isSet);
    EXPECT_EQ(0x0DF10105u, queued[1].code);   // both forms run as the private register poke
    EXPECT_EQ(poke, queued[1].argument);
    EXPECT_EQ(1, queued[1].isSet);
}

}  // namespace

namespace {

// Byte 7 of the request is the TID and byte 12 the all-TIDs flag. A peer missing from the MAC
// table is not an error: the set succeeds and queues no command.
TEST(OidSetFrontEffects, DeleteBaSessionChecksLengthAndTid) {
    SetFrontRig rig;
    // kind 0, a peer not in the MAC table, TID 3
    std::vector<UCHAR> request = {0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 3, 64, 0, 0, 0, 0, 0};
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_DELETE_BA_SESSION, request).status);
    // Dropping the last byte leaves 13 of the 14 bytes required.
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH,
              rig.Set(OID_QXC_DELETE_BA_SESSION, std::vector<UCHAR>(request.begin(), request.end() - 1)).status);
    request[7] = 16;   // TID above 15 without the all-TIDs flag
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, rig.Set(OID_QXC_DELETE_BA_SESSION, request).status);
    // With the flag set the TID is not checked, so the 16 refused just before now passes.
    request[12] = 1;   // ... with it
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QXC_DELETE_BA_SESSION, request).status);
    EXPECT_TRUE(rig.Queue().empty());
}

}  // namespace
