// The NDIS BSSID-list record of the joined BSS: its size and fields, the centre frequency of
// each channel, and the one-record-at-a-time rule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/sta/link/joined_bss_record.h"

namespace {

// Owns the bytes of one made-up beacon. Each test changes the members it cares about and then
// calls Fields(), so the object has to outlive the use of what that call returns.
struct Beacon {
    UCHAR bssid[6] = {0x02, 0x42, 0, 0, 0, 9};
    std::vector<UCHAR> ssid = {'l', 'a', 'b'};
    // Rates count in 500 kb/s with the top bit marking a basic rate: 0x82 is 1 Mb/s basic, 0x0C
    // below is 6 Mb/s, not basic.
    std::vector<UCHAR> sup = {0x82, 0x84, 0x8B, 0x96};
    std::vector<UCHAR> ext = {0x0C, 0x12, 0x18, 0x24};
    std::vector<UCHAR> ies = std::vector<UCHAR>(37, 0x5A);
    UCHAR channel = 6;
    // Bit 0x0010 is the privacy bit, which the record reports as Privacy 1.
    USHORT capability = 0x0411;
    // The result points into this object's vectors and takes its lengths from their current sizes,
    // so call it again after changing a member.
    JoinedBssBeacon Fields() const {
        return {bssid, ssid.data(), static_cast<UCHAR>(ssid.size()), BSS_TYPE_INFRA, 100, 0, capability, sup.data(),
                static_cast<UCHAR>(sup.size()), ext.data(), static_cast<UCHAR>(ext.size()), channel, -70,
                0x0102030405060708ull, static_cast<USHORT>(ies.size()), ies.data()};
    }
};

TEST(JoinedBssRecord, RecordOfABeaconWith37BytesOfElements) {
    QXMPAdapter ad{};
    // Zeroed so that Valid starts at 0; a record already waiting would make the build leave
    // everything as it is.
    Beacon b;
    BuildBssidListEntry(&ad, b.Fields());
    ASSERT_EQ(1, ad.Sta.JoinedBss.Valid.Read());
    const NDIS_WLAN_BSSID_EX* r = ad.Sta.JoinedBss.Record;
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(168u, r->Length);             // 128 + 37, rounded up to 4
    // Not rounded up, unlike Length. The fixed bytes already lie within the 128, so only the 37
    // add to it.
    EXPECT_EQ(49u, r->IELength);            // 12 fixed bytes + 37
    EXPECT_EQ(0, std::memcmp(r->MacAddress, b.bssid, 6));
    EXPECT_EQ(3u, r->Ssid.SsidLength);
    EXPECT_EQ(0, std::memcmp(r->Ssid.Ssid, "lab", 3));
    EXPECT_EQ(1u, r->Privacy);
    EXPECT_EQ(-70, r->Rssi);
    EXPECT_EQ(Ndis802_11OFDM24, r->NetworkTypeInUse);
    EXPECT_EQ(32u, r->Configuration.Length);
    EXPECT_EQ(100u, r->Configuration.BeaconPeriod);
    // In kHz: 2407 + 5 * 6 = 2437 MHz.
    EXPECT_EQ(2437000u, r->Configuration.DSConfig);
    EXPECT_EQ(Ndis802_11Infrastructure, r->InfrastructureMode);
    EXPECT_EQ(0x82, r->SupportedRates[0]);
    // The extended rates follow the four supported ones directly, so index 7 is ext[3], and the
    // rest stays zero.
    EXPECT_EQ(0x24, r->SupportedRates[7]);
    EXPECT_EQ(0, r->SupportedRates[8]);
    // The fixed bytes are little-endian: timestamp at 0, beacon period at 8, capability at 10; the
    // elements start at 12.
    EXPECT_EQ(0x0102030405060708ull, GetLe64(r->IEs));
    EXPECT_EQ(100, GetLe16(r->IEs + 8));
    EXPECT_EQ(0x0411, GetLe16(r->IEs + 10));
    EXPECT_EQ(0x5A, r->IEs[12 + 36]);

    // A second beacon while the record waits changes nothing.
    Beacon other;
    other.channel = 11;
    BuildBssidListEntry(&ad, other.Fields());
    // The same pointer and the old frequency together rule out both a new record and an overwrite
    // in place.
    EXPECT_EQ(r, ad.Sta.JoinedBss.Record);
    EXPECT_EQ(2437000u, r->Configuration.DSConfig);
    // Freeing clears Valid and Record, which lets the next build through; r is not read after
    // this.
    JoinedBssRecordFree(&ad);
    EXPECT_EQ(0, ad.Sta.JoinedBss.Valid.Read());
    EXPECT_EQ(nullptr, ad.Sta.JoinedBss.Record);
    BuildBssidListEntry(&ad, other.Fields());
    ASSERT_EQ(1, ad.Sta.JoinedBss.Valid.Read());
    EXPECT_EQ(2462000u, ad.Sta.JoinedBss.Record->Configuration.DSConfig);
    JoinedBssRecordFree(&ad);
}

TEST(JoinedBssRecord, HiddenSsidIsReportedEmptyAndRatesFitTheirSixteenBytes) {
    QXMPAdapter ad{};
    Beacon b;
    // Eight zero bytes stand for a hidden name, so the reported length is 0 and not 8.
    b.ssid = std::vector<UCHAR>(8, 0);
    b.sup = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    b.ext = {1, 2, 3, 4, 5, 6, 7, 8};   // 20 rates in all
    b.ies.clear();
    b.capability = 0x0001;
    BuildBssidListEntry(&ad, b.Fields());
    const NDIS_WLAN_BSSID_EX* r = ad.Sta.JoinedBss.Record;
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(128u, r->Length);
    EXPECT_EQ(12u, r->IELength);
    EXPECT_EQ(0u, r->Ssid.SsidLength);
    EXPECT_EQ(0u, r->Privacy);
    EXPECT_EQ(0x6C, r->SupportedRates[11]);
    // Twelve supported rates leave 16 - 12 = 4 places, so index 15 holds ext[3] and the values 5
    // to 8 are dropped.
    EXPECT_EQ(4, r->SupportedRates[15]);   // the first four extended rates
    JoinedBssRecordFree(&ad);
}

TEST(JoinedBssRecord, DsConfigIsTheCentreFrequencyOfKnownChannels) {
    struct Case {
        UCHAR channel;
        ULONG khz;
    };
    // Known channels follow 2407 + 5n MHz in the lower band and 5000 + 5n in the upper, except 14
    // at 2484. Numbers outside the plan, such as 0, 50 or 144, give channel 1's 2412000.
    const std::vector<Case> cases = {
        {1, 2412000},   {13, 2472000},  {14, 2484000},  {34, 5170000},  {36, 5180000},  {38, 5190000},
        {48, 5240000},  {50, 2412000},  {52, 5260000},  {64, 5320000},  {66, 2412000},  {100, 5500000},
        {140, 5700000}, {144, 2412000}, {149, 5745000}, {165, 5825000}, {167, 5835000}, {173, 5865000},
        {175, 2412000}, {184, 2412000}, {0, 2412000},   {15, 2412000},  {151, 2412000},
    };
    // The cast prints the channel as a number; a UCHAR would be streamed as a character.
    for (const Case& c : cases) EXPECT_EQ(c.khz, ChannelToDsConfigKhz(c.channel)) << int(c.channel);
}

}  // namespace
