// The test-side beacon parser: which frames are usable, which elements land in which field,
// and where its walk stops (a truncated element, the 1024-byte element store).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/include/byte_order.h"
#include "tests/support/beacon_fields.h"

namespace {

using Bytes = std::vector<UCHAR>;

// The length byte is taken from the body, so an element built here has a matching length. The cast
// keeps 8 bits: a body over 255 bytes would wrap, while the longest used below is 200.
Bytes Element(UCHAR id, Bytes body) {
    Bytes e = {id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

// A frame of the subtype from the 24-byte header, the fixed fields and the given bytes.
Bytes Frame(UCHAR subtype, USHORT capability, const std::vector<Bytes>& elements) {
    // Header and fixed fields start as zeros, so whatever is not set below reads as 0. Address 3
    // becomes A0:A1:A2:A3:A4:A5, which the parser is expected to report as the BSSID.
    Bytes f(HDR_LEN_3ADDR + BEACON_FIXED_BYTES, 0);
    PutLe16(f.data(), FrameControlOf(FC_TYPE_MGMT, subtype));
    for (UCHAR i = 0; i < MAC_ADDR_LEN; ++i) f[HDR_ADDR3 + i] = static_cast<UCHAR>(0xA0 + i);
    PutLe64(f.data() + HDR_LEN_3ADDR + BEACON_TIMESTAMP, 0x1122334455667788ull);
    PutLe16(f.data() + HDR_LEN_3ADDR + BEACON_INTERVAL, 100);
    PutLe16(f.data() + HDR_LEN_3ADDR + BEACON_CAPABILITY, capability);
    // Elements are appended byte for byte with no check of their length, which lets a test pass in
    // a deliberately cut one.
    for (const Bytes& e : elements) f.insert(f.end(), e.begin(), e.end());
    return f;
}

const Bytes kSsid = Element(EID_SSID, {'n', 'e', 't'});
const Bytes kRates = Element(EID_SUPPORTED_RATES, {0x82, 0x84});
// Filler body, not a meaningful RSN element: the tests only compare its 20 bytes, id and length
// included, with what the store holds.
const Bytes kRsn = Element(EID_RSN, Bytes(18, 0x01));
const Bytes kWsc = Element(EID_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x04, 0x10, 0x44, 0x00, 0x01, 0x02});

// One row of the usability table; `usable` is the return value expected from the parser.
struct UsableCase {
    const char* name;
    Bytes frame;
    bool usable;
};

}  // namespace

TEST(BeaconFields, UsableFramesNeedTheFixedFieldsAnSsidAndSaneLengths) {
    Bytes truncated = Frame(SUBTYPE_BEACON, CAP_INFO_ESS, {kSsid, kRates});
    // Leaves one byte less than the header plus fixed fields, which also cuts off both elements.
    truncated.resize(HDR_LEN_3ADDR + BEACON_FIXED_BYTES - 1);
    // An SSID element of length zero still counts as present, while a missing one does not. An
    // SSID holds at most 32 bytes, so 33 is the first length over the limit.
    const UsableCase cases[] = {
        {"Beacon", Frame(SUBTYPE_BEACON, CAP_INFO_ESS, {kSsid, kRates}), true},
        {"ProbeResponse", Frame(SUBTYPE_PROBE_RESP, CAP_INFO_ESS, {kSsid, kRates}), true},
        {"EmptySsid", Frame(SUBTYPE_BEACON, CAP_INFO_ESS, {Element(EID_SSID, {})}), true},
        {"ProbeRequest", Frame(SUBTYPE_PROBE_REQ, 0, {kSsid, kRates}), false},
        {"NoSsid", Frame(SUBTYPE_BEACON, CAP_INFO_ESS, {kRates}), false},
        {"SsidOf33", Frame(SUBTYPE_BEACON, CAP_INFO_ESS, {Element(EID_SSID, Bytes(33, 'x'))}), false},
        {"RatesOf13", Frame(SUBTYPE_BEACON, CAP_INFO_ESS, {kSsid, Element(EID_SUPPORTED_RATES, Bytes(13, 2))}), false},
        {"ShorterThanTheFixedFields", truncated, false},
    };
    for (const UsableCase& c : cases) {
        SCOPED_TRACE(c.name);
        beacon_test::ParsedBeacon p;
        EXPECT_EQ(c.usable, beacon_test::ParseBeaconFrame(c.frame.data(), static_cast<ULONG>(c.frame.size()), 9, -50, &p));
    }
}

TEST(BeaconFields, ElementsLandInTheirFieldsAndTheRestInTheStore) {
    const Bytes dsChannel = Element(EID_DS_PARAMS, {11});
    // Little-endian body: 03 00 is 3 stations, C8 is a utilization of 200, and 34 12 is a capacity
    // of 0x1234.
    const Bytes load = Element(EID_BSS_LOAD, {0x03, 0x00, 0xC8, 0x34, 0x12});
    const Bytes ibss = Element(EID_IBSS_PARAMS, {0x05, 0x00});
    // Capability 0 leaves the ESS bit clear and the frame carries IBSS parameters, hence the ad
    // hoc type expected below.
    const Bytes frame = Frame(SUBTYPE_BEACON, 0, {kSsid, kRates, dsChannel, kRsn, load, ibss, kWsc});
    beacon_test::ParsedBeacon p;
    ASSERT_TRUE(beacon_test::ParseBeaconFrame(frame.data(), static_cast<ULONG>(frame.size()), 9, -50, &p));
    const BssFrameFields& f = p.Fields;
    EXPECT_EQ(Bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), Bytes(f.Bssid, f.Bssid + MAC_ADDR_LEN));
    EXPECT_EQ("net", std::string(reinterpret_cast<const char*>(f.Ssid), f.SsidLen));
    EXPECT_EQ(BSS_TYPE_ADHOC, f.BssType);
    EXPECT_EQ(100, f.BeaconPeriod);
    EXPECT_EQ(0x1122334455667788ull, f.TimeStamp);
    EXPECT_EQ(11, f.Channel);
    EXPECT_EQ(5, f.AtimWin);
    EXPECT_EQ(2, f.SupRateLen);
    ASSERT_NE(nullptr, f.QbssLoad);
    EXPECT_EQ(1, p.QbssLoad.Valid);
    EXPECT_EQ(3, USHORT{p.QbssLoad.StationCount});  // packed fields: compared as copies
    EXPECT_EQ(200, p.QbssLoad.ChannelUtilization);
    EXPECT_EQ(0x1234, USHORT{p.QbssLoad.AvailableCapacity});
    EXPECT_EQ(kRsn, Bytes(f.VarIes, f.VarIes + f.VarIeLen));  // only the element no field takes
    EXPECT_EQ(kWsc, Bytes(f.WscBeaconIe, f.WscBeaconIe + f.WscBeaconIeLen));
    // The WSC element came in a beacon, so the probe response counterpart stays empty.
    EXPECT_EQ(0, f.WscProbeRspIeLen);
}

TEST(BeaconFields, ChannelComesFromDsThenHtOperationThenTheReceiveChannel) {
    Bytes htOperation(BSS_ADD_HT_INFO_LEN, 0);
    // The first byte of the HT operation body is the primary channel.
    htOperation[0] = 40;
    struct Case {
        std::vector<Bytes> elements;
        UCHAR channel;
    };
    // With both elements present DS gives 6, not 40; HT operation alone gives 40; with neither,
    // the 9 passed to the parser as receive channel is used.
    const Case cases[] = {
        {{kSsid, Element(EID_DS_PARAMS, {6}), Element(EID_HT_OPERATION, htOperation)}, 6},
        {{kSsid, Element(EID_HT_OPERATION, htOperation)}, 40},
        {{kSsid}, 9},
    };
    for (const Case& c : cases) {
        const Bytes frame = Frame(SUBTYPE_BEACON, CAP_INFO_ESS, c.elements);
        beacon_test::ParsedBeacon p;
        beacon_test::ParseBeaconFrame(frame.data(), static_cast<ULONG>(frame.size()), 9, -50, &p);
        EXPECT_EQ(c.channel, p.Fields.Channel);
    }
}

TEST(BeaconFields, WalkStopsAtATruncatedElementAndBeforeTheStoreFills) {
    // An element whose length runs past the frame is neither stored nor read.
    Bytes frame = Frame(SUBTYPE_BEACON, CAP_INFO_ESS, {kSsid, kRsn, Bytes{EID_EXT_CAPABILITIES, 40, 1, 2}});
    beacon_test::ParsedBeacon p;
    // The SSID was read before the cut element, so the frame stays usable even though the walk
    // stops early.
    EXPECT_TRUE(beacon_test::ParseBeaconFrame(frame.data(), static_cast<ULONG>(frame.size()), 9, -50, &p));
    EXPECT_EQ(kRsn, Bytes(p.VarIes, p.VarIes + p.Fields.VarIeLen));

    // Elements of 202 bytes: five fill 1010 bytes of the store; the sixth would pass 1024, so
    // the walk ends there and the rates after it are not read.
    std::vector<Bytes> elements = {kSsid};
    // Ids 200 to 205 have no field of their own, so each one counts against the store: 5 x 202 =
    // 1010, and a sixth would make 1212.
    for (int i = 0; i < 6; ++i) elements.push_back(Element(static_cast<UCHAR>(200 + i), Bytes(200, 0x55)));
    // At 4 bytes this element would still fit after 1010, so a rate count of 0 shows that the walk
    // stops at the sixth element instead of skipping it.
    elements.push_back(kRates);
    frame = Frame(SUBTYPE_BEACON, CAP_INFO_ESS, elements);
    beacon_test::ParsedBeacon q;
    beacon_test::ParseBeaconFrame(frame.data(), static_cast<ULONG>(frame.size()), 9, -50, &q);
    EXPECT_EQ(5u * 202u, q.Fields.VarIeLen);
    EXPECT_EQ(0, q.Fields.SupRateLen);  // the walk ended before the rates
}
