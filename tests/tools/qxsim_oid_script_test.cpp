// qxsim oid's script: numbers, waits, the set values encoded as the NDIS records lay them out
// (NDIS_802_11_SSID, _WEP, _KEY, written here byte by byte from the public layouts), whole
// scripts with their errors by line, junk that must be refused without a crash; and the
// readers of the answers (BSSID list, association information) on records built by hand,
// malformed ones refused rather than read past.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/qxsim/oid_answer.h"
#include "tools/qxsim/oid_script.h"

namespace {

using qxsim::OidStepKind;

// Turns a hex string into bytes with the tool's own parser. A string the parser refuses is
// recorded as a test failure but does not stop the test: the caller goes on with an empty vector.
std::vector<uint8_t> Bytes(const std::string& hex) {
    auto bytes = qxsim::ParseHexBytes(hex, 1 << 20);
    EXPECT_TRUE(bytes.has_value()) << hex;
    return bytes.value_or(std::vector<uint8_t>{});
}

// Writes v low byte first into b[at] to b[at + 3], overwriting what is there: 2437000 (0x00252F88)
// becomes 88 2f 25 00. The vector is not grown, so the caller must have sized it to at least at +
// 4 bytes.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The name lookup handed to ParseOidScript. It knows just these two names, so OID_UNKNOWN in a
// script is an error, while OIDs written as numbers work without an entry here.
std::optional<uint32_t> TestNames(const std::string& name) {
    if (name == "OID_802_11_SSID") return 0x0D010102u;
    if (name == "OID_802_11_ADD_WEP") return 0x0D010113u;
    return std::nullopt;
}

TEST(QxsimOidScript, NumbersAndWaits) {
    struct Row {
        const char* text;
        std::optional<uint32_t> u32;
    };
    // The limits are tried from both sides in decimal and hex: 4294967295 is the largest 32-bit
    // value, and one more is refused, not wrapped. 99999999999 cut to 32 bits would pass as
    // 1215752191, so it has to come back empty too.
    const Row rows[] = {
        {"0", 0u},           {"4294967295", 0xFFFFFFFFu}, {"4294967296", std::nullopt}, {"0x0D010102", 0x0D010102u},
        {"0xffffffff", 0xFFFFFFFFu}, {"0x100000000", std::nullopt}, {"0x", std::nullopt}, {"-1", std::nullopt},
        {"12a", std::nullopt}, {"", std::nullopt}, {" 1", std::nullopt}, {"0xg", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // Both sides are optionals, and an empty one equals only another empty one, so this one
    // comparison checks accepted values and refusals alike.
    for (const Row& row : rows) EXPECT_EQ(qxsim::ParseU32(row.text), row.u32) << row.text;

    struct WaitRow {
        const char* text;
        std::optional<uint64_t> ms;
    };
    // Text in seconds, result in milliseconds: 429.6 gives 429600. Three decimals are the finest
    // step (0.001 is 1 ms, 0.0001 is refused), a digit is needed on both sides of the point, and
    // 86400 s is the last value taken, one millisecond more being refused.
    const WaitRow waits[] = {
        {"1", 1000u}, {"0.25", 250u}, {"429.6", 429600u}, {"0.001", 1u}, {"86400", 86400000u},
        {"86400.001", std::nullopt}, {"0.0001", std::nullopt}, {"1.", std::nullopt}, {".5", std::nullopt},
        {"-1", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {"1000000", std::nullopt},
    };
    for (const WaitRow& row : waits) EXPECT_EQ(qxsim::ParseVirtualMs(row.text), row.ms) << row.text;
}

TEST(QxsimOidScript, SetValuesEncodeTheNdisRecords) {
    struct Row {
        const char* value;
        const char* hex;   // null: refused
    };
    // The split literals join into one string; the groups follow the record's fields, with
    // integers low byte first. A WEP key may be five characters ("12345" becomes 31 to 35) or hex
    // digits (0102030405 is also five bytes), while "1234" fits neither form. Its Length is 12 + 5
    // = 17 (0x11), or 12 + 13 = 25 (0x19) for the longer key. The key rows give 32 + 16 = 48
    // (0x30), and 32 (0x20) with an empty key.
    const Row rows[] = {
        {"u32:1", "01000000"},
        {"u32:0x80000001", "01000080"},
        {"u32:4294967296", nullptr},
        {"hex:", ""},
        {"hex:00ff10", "00ff10"},
        {"hex:0", nullptr},
        {"hex:zz", nullptr},
        // NDIS_802_11_SSID: SsidLength, then 32 bytes.
        {"ssid:lab", "03000000" "6c6162" "0000000000000000000000000000000000000000000000000000000000"},
        {"ssid:", "00000000" "0000000000000000000000000000000000000000000000000000000000000000"},
        {"ssid:a b", "03000000" "612062" "0000000000000000000000000000000000000000000000000000000000"},
        {"ssid:0123456789abcdef0123456789abcdefX", nullptr},
        // NDIS_802_11_WEP: Length (12 + key), KeyIndex, KeyLength, key.
        {"wep:0x80000000:12345", "11000000" "00000080" "05000000" "3132333435"},
        {"wep:1:0102030405", "11000000" "01000000" "05000000" "0102030405"},
        {"wep:0:000102030405060708090a0b0c", "19000000" "00000000" "0d000000" "000102030405060708090a0b0c"},
        {"wep:0:1234", nullptr},
        {"wep:x:12345", nullptr},
        {"wep:12345", nullptr},
        // NDIS_802_11_KEY: Length (32 + key), KeyIndex, KeyLength, BSSID, 6 bytes to align the
        // 8-byte KeyRSC, KeyRSC, key.
        {"key:0xC0000000:02:51:00:00:00:01:00112233445566778899aabbccddeeff",
         "30000000" "000000c0" "10000000" "025100000001" "000000000000" "0000000000000000"
         "00112233445566778899aabbccddeeff"},
        {"key:1:ff:ff:ff:ff:ff:ff:", "20000000" "01000000" "00000000" "ffffffffffff" "000000000000" "0000000000000000"},
        {"key:1:02:51:00:00:00:0:00", nullptr},
        {"key:1:02-51-00-00-00-01:00", nullptr},
        {"key:1:02:51:00:00:00:01:0", nullptr},
        {"key:1", nullptr},
        {"text:abc", nullptr},
        {"u32", nullptr},
    };
    for (const Row& row : rows) {
        std::string error;
        const auto value = qxsim::EncodeSetValue(row.value, &error);
        // A refusal has two parts: no value, and a message saying why. The error string is new for
        // each row, so text from an earlier row cannot satisfy the check.
        if (row.hex == nullptr) {
            EXPECT_FALSE(value.has_value()) << row.value;
            EXPECT_FALSE(error.empty()) << row.value;
        } else {
            // Must stop the test on failure, because the next line dereferences the value.
            ASSERT_TRUE(value.has_value()) << row.value << ": " << error;
            EXPECT_EQ(qxsim::HexText(*value), row.hex) << row.value;
        }
    }
}

TEST(QxsimOidScript, ScriptStepsAndLineNumbers) {
    const std::string text =
        "# a comment\n"
        "\n"
        "query OID_802_11_SSID\n"
        "  query 0x0D010217 131072  \r\n"
        "set OID_802_11_ADD_WEP wep:0x80000000:12345\n"
        "set 0x0D010102 ssid:qx lab\n"
        "wait 429.6\n"
        "reset\n"
        "ap 2 off";
    const qxsim::OidScript script = qxsim::ParseOidScript(text, TestNames);
    // The message is built only when the check fails, which is when errors has an element, so
    // front() is not called on an empty vector.
    ASSERT_TRUE(script.errors.empty()) << script.errors.front();
    ASSERT_EQ(script.steps.size(), 7u);
    EXPECT_EQ(script.steps[0].kind, OidStepKind::Query);
    EXPECT_EQ(script.steps[0].line, 3u);
    EXPECT_EQ(script.steps[0].oid, 0x0D010102u);
    // A query without a length leaves the field empty, which stays distinct from a requested
    // length of zero.
    EXPECT_FALSE(script.steps[0].length.has_value());
    EXPECT_EQ(script.steps[1].oid, 0x0D010217u);
    EXPECT_EQ(script.steps[1].length, 131072u);
    EXPECT_EQ(script.steps[2].kind, OidStepKind::Set);
    EXPECT_EQ(script.steps[2].oid, 0x0D010113u);
    EXPECT_EQ(qxsim::HexText(script.steps[2].value), "11000000000000800500000031323334" "35");
    // The record is 4 bytes of length plus the full 32-byte SSID field, 36 in total, however short
    // the name is.
    EXPECT_EQ(script.steps[3].value.size(), 36u);
    EXPECT_EQ(script.steps[3].value[0], 6u);   // "qx lab": the blank is part of the SSID
    EXPECT_EQ(script.steps[4].kind, OidStepKind::Wait);
    EXPECT_EQ(script.steps[4].waitMs, 429600u);
    EXPECT_EQ(script.steps[5].kind, OidStepKind::Reset);
    EXPECT_EQ(script.steps[6].kind, OidStepKind::ApOff);
    EXPECT_EQ(script.steps[6].ap, 2u);
    EXPECT_EQ(script.steps[6].line, 9u);
}

TEST(QxsimOidScript, AQueryMayStartWithBufferContents) {
    struct Case {
        const char* line;
        uint32_t length;
        const char* contents;
    };
    // Without a length the contents set it: 24 hex digits make 12 bytes. With one, the step keeps
    // both figures apart: "16 u32:7" has length 16 but a value of only the 4 encoded bytes.
    const Case cases[] = {
        // A register peek: kind 1, address 0x11, value 0xDDCCBBAA; the buffer is the record.
        {"query 0x0D710105 hex:0100000011000000aabbccdd", 12, "0100000011000000aabbccdd"},
        // A longer buffer than the value: zeros follow it (filled in when the query is made).
        {"query 0x0D710105 16 u32:7", 16, "07000000"},
        {"query OID_802_11_SSID  8  hex:0102", 8, "0102"},
    };
    for (const Case& c : cases) {
        const qxsim::OidScript script = qxsim::ParseOidScript(c.line, TestNames);
        ASSERT_TRUE(script.errors.empty()) << c.line << ": " << script.errors.front();
        ASSERT_EQ(script.steps.size(), 1u);
        EXPECT_EQ(script.steps[0].kind, OidStepKind::Query) << c.line;
        EXPECT_EQ(script.steps[0].length, c.length) << c.line;
        EXPECT_EQ(qxsim::HexText(script.steps[0].value), c.contents) << c.line;
    }
    // A buffer shorter than its contents, and contents that are no value, are errors.
    for (const char* line : {"query 0x0D710105 2 u32:7", "query 0x0D710105 hex:123", "query 0x0D710105 12 nope:1"}) {
        // The first line asks for 2 bytes while u32 needs 4, the second has an odd number of hex
        // digits, and the third uses an unknown value kind. Each must give exactly one error.
        const qxsim::OidScript script = qxsim::ParseOidScript(line, TestNames);
        EXPECT_EQ(script.errors.size(), 1u) << line;
    }
}

TEST(QxsimOidScript, BadLinesAreErrorsWithTheirNumbers) {
    // Several entries sit just past a limit: 1048577 is 2^20 + 1, the hex value is one byte over
    // OID_SET_MAX_BYTES (two digits a byte), and "query " pushes the last line six characters over
    // OID_SCRIPT_MAX_LINE. Two others hide a control character, 0x01 or 0x7f, at the end of an
    // otherwise valid line.
    const std::vector<std::string> bad = {
        "query",
        "query OID_UNKNOWN",
        "query OID_802_11_SSID 1048577",
        "query OID_802_11_SSID 4 4",
        "query OID_802_11_SSID -1",
        "set OID_802_11_SSID",
        "set OID_802_11_SSID u32:",
        "set OID-802 u32:1",
        "wait",
        "wait 1 2",
        "wait x",
        "reset now",
        "ap 0 off",
        "ap 65 off",
        "ap 1 on",
        "frobnicate",
        std::string("query OID_802_11_SSID\x01"),
        std::string("set OID_802_11_SSID ssid:a\x7f"),
        "set OID_802_11_SSID hex:" + std::string(2 * qxsim::OID_SET_MAX_BYTES + 2, '0'),
        "query " + std::string(qxsim::OID_SCRIPT_MAX_LINE, 'A'),
    };
    for (const std::string& line : bad) {
        const qxsim::OidScript script = qxsim::ParseOidScript("# first\nquery 1\n" + line + "\nquery 2\n", TestNames);
        ASSERT_EQ(script.errors.size(), 1u) << line.substr(0, 80);
        // rfind with position 0 matches only at the start of the string, so this is a prefix test.
        // The substr calls here and above keep the oversized lines from flooding the output.
        EXPECT_EQ(script.errors[0].rfind("line 3: ", 0), 0u) << script.errors[0].substr(0, 80);
    }
}

TEST(QxsimOidScript, RandomJunkIsRefusedWithoutACrash) {
    // The fixed seed, with a generator whose sequence the C++ standard defines, gives the same
    // texts on each run, so a failing round can be repeated.
    std::mt19937 random(21);
    // Letters of the script's own words, digits, separators and a few control and non-ASCII bytes,
    // so that some of the junk can resemble real commands.
    const std::string alphabet = "qureysetwaitp 0x:#\t\r\n\x01\xff-OID_802_11_SSIDhexu32sidwepk";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const qxsim::OidScript script = qxsim::ParseOidScript(text, TestNames);
        // Junk may form a valid step by chance, so steps are not forbidden; those that appear must
        // still respect the size limits.
        for (const qxsim::OidStep& step : script.steps) {
            EXPECT_LE(step.value.size(), qxsim::OID_SET_MAX_BYTES);
            EXPECT_LE(step.length.value_or(0), qxsim::OID_QUERY_MAX_LENGTH);
        }
    }
}

// One NDIS_WLAN_BSSID_EX as the public layout places its fields: Length 0, MacAddress 4,
// Ssid 12 (SsidLength, 32 bytes), Privacy 48, Rssi 52, NetworkTypeInUse 56, Configuration 60
// (Length, BeaconPeriod 64, ATIMWindow 68, DSConfig 72, FH 76), InfrastructureMode 92,
// SupportedRates 96, IELength 112, IEs 116; the item's Length rounded up to 4 bytes.
std::vector<uint8_t> BssItem(const std::vector<uint8_t>& mac, const std::string& ssid, int32_t rssi, uint32_t khz,
                             const std::vector<uint8_t>& ies) {
    std::vector<uint8_t> item(116 + ies.size(), 0);
    // Pads with zeros to a multiple of 4: 116 + 3 bytes of IEs make 119, rounded up to 120.
    // IELength below keeps the unpadded 3, which lets a reader tell the elements from the padding.
    item.resize((item.size() + 3) & ~size_t{3}, 0);
    PutU32(item, 0, static_cast<uint32_t>(item.size()));
    std::copy(mac.begin(), mac.end(), item.begin() + 4);
    PutU32(item, 12, static_cast<uint32_t>(ssid.size()));
    // The caller must keep ssid within 32 bytes; a longer one would run into Privacy at offset 48.
    std::copy(ssid.begin(), ssid.end(), item.begin() + 16);
    PutU32(item, 48, 1);
    // The cast keeps the two's complement bits: -40 is stored as d8 ff ff ff and must be read back
    // as signed.
    PutU32(item, 52, static_cast<uint32_t>(rssi));
    PutU32(item, 56, 3);
    PutU32(item, 60, 32);
    PutU32(item, 64, 100);
    PutU32(item, 72, khz);
    PutU32(item, 92, 1);
    // Two of the 16 rate bytes are set and the rest stay zero; the reader is expected to return
    // just these two.
    item[96] = 0x82;
    item[97] = 0x0c;
    PutU32(item, 112, static_cast<uint32_t>(ies.size()));
    std::copy(ies.begin(), ies.end(), item.begin() + 116);
    return item;
}

// Puts the item count in front and the items directly behind it. The first item therefore starts
// at offset 4, which is why the malformed cases patch its fields at 4 plus the field's offset.
std::vector<uint8_t> BssList(const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> list(4, 0);
    PutU32(list, 0, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) list.insert(list.end(), item.begin(), item.end());
    return list;
}

TEST(QxsimOidAnswer, BssidListItemsAreReadFromTheirFields) {
    // Twelve fixed bytes (timestamp, beacon interval, capabilities) come before the elements, and
    // the decoder must hand back the whole run unchanged. The second item below has no IEs and no
    // SSID, so it is exactly the 116-byte minimum.
    const std::vector<uint8_t> ies = Bytes("0001020304050607" "6400" "1104" "0003" "6c6162" "030106");
    const auto list = BssList({BssItem({2, 0x51, 0, 0, 0, 1}, "lab", -40, 2437000, ies),
                               BssItem({2, 0x51, 0, 0, 0, 2}, "", -71, 5180000, {})});
    std::string error;
    const auto got = qxsim::DecodeBssidList(list.data(), list.size(), &error);
    ASSERT_TRUE(got.has_value()) << error;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ(qxsim::MacText((*got)[0].bssid), "02:51:00:00:00:01");
    EXPECT_EQ(std::string((*got)[0].ssid.begin(), (*got)[0].ssid.end()), "lab");
    EXPECT_EQ((*got)[0].rssiDbm, -40);
    EXPECT_EQ((*got)[0].channel, 6u);
    EXPECT_EQ((*got)[0].privacy, 1u);
    EXPECT_EQ((*got)[0].networkType, 3u);
    EXPECT_EQ((*got)[0].beaconPeriod, 100u);
    EXPECT_EQ((*got)[0].infrastructureMode, 1u);
    EXPECT_EQ(qxsim::HexText((*got)[0].rates), "820c");
    EXPECT_EQ((*got)[0].ies, ies);
    // This item carries no elements, so the channel can come only from its frequency: (5180 -
    // 5000) / 5 = 36.
    EXPECT_EQ((*got)[1].channel, 36u);
    EXPECT_EQ((*got)[1].rssiDbm, -71);
    EXPECT_TRUE((*got)[1].ssid.empty());
}

TEST(QxsimOidAnswer, MalformedBssidListsAreRefused) {
    // A valid 120-byte item (116 + 3, padded). Each case but the three-byte one starts from a new
    // list around it and changes a single field, so a refusal can be tied to that field.
    const auto item = BssItem({2, 0x51, 0, 0, 0, 1}, "lab", -40, 2412000, Bytes("000102"));
    std::vector<std::vector<uint8_t>> cases;
    auto countTooHigh = BssList({item});
    // Two items announced, one present.
    PutU32(countTooHigh, 0, 2);
    cases.push_back(countTooHigh);
    auto lengthPastEnd = BssList({item});
    // Length says 124 while only 120 bytes follow the count.
    PutU32(lengthPastEnd, 4, static_cast<uint32_t>(item.size() + 4));
    cases.push_back(lengthPastEnd);
    auto lengthShort = BssList({item});
    // One byte less than the fixed part of an item.
    PutU32(lengthShort, 4, 115);
    cases.push_back(lengthShort);
    auto ieLengthPastItem = BssList({item});
    // 120 - 116 + 1 = 5 bytes of IEs where the item has room for 4, so the elements would end one
    // byte past it.
    PutU32(ieLengthPastItem, 4 + 112, static_cast<uint32_t>(item.size() - 116 + 1));
    cases.push_back(ieLengthPastItem);
    auto ssidTooLong = BssList({item});
    PutU32(ssidTooLong, 4 + 12, 33);
    cases.push_back(ssidTooLong);
    // Three bytes, too few even for the 4-byte item count.
    cases.push_back(Bytes("010000"));
    auto hugeLength = BssList({item});
    // Added to the item's offset 4 in 32 bits, this length would wrap round to 3 and look in
    // range, so it checks the bound against overflow.
    PutU32(hugeLength, 4, 0xFFFFFFFF);
    cases.push_back(hugeLength);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string error;
        EXPECT_FALSE(qxsim::DecodeBssidList(cases[i].data(), cases[i].size(), &error).has_value()) << i;
        EXPECT_FALSE(error.empty()) << i;
    }
}

// NDIS_802_11_ASSOCIATION_INFORMATION: Length 0, AvailableRequestFixedIEs 4, RequestFixedIEs 6
// (Capabilities, ListenInterval, CurrentApAddress), RequestIELength 16, OffsetRequestIEs 20,
// AvailableResponseFixedIEs 24, ResponseFixedIEs 26 (Capabilities, StatusCode, AssociationId),
// ResponseIELength 32, OffsetResponseIEs 36; the elements after the 40 bytes.
TEST(QxsimOidAnswer, AssociationInformationAndItsBounds) {
    const std::vector<uint8_t> req = Bytes("0003616263"), rsp = Bytes("010482848b96");
    std::vector<uint8_t> a(40, 0);
    // Length covers only the 40 fixed bytes. The elements come after them, 5 for the request at
    // offset 40 and 6 for the response at offset 45, making 51 bytes in total.
    PutU32(a, 0, 40);
    a[4] = 7;
    a[6] = 0x31;
    a[8] = 10;
    const std::vector<uint8_t> ap = {2, 0x51, 0, 0, 0, 1};
    std::copy(ap.begin(), ap.end(), a.begin() + 10);
    PutU32(a, 16, static_cast<uint32_t>(req.size()));
    PutU32(a, 20, 40);
    a[24] = 7;
    a[26] = 0x11;
    // The association ID is stored low byte first, 05 c0, and is expected as 0xc005 with its two
    // top bits kept. The status code at offset 28 stays zero.
    a[30] = 0x05;
    a[31] = 0xc0;
    PutU32(a, 32, static_cast<uint32_t>(rsp.size()));
    PutU32(a, 36, static_cast<uint32_t>(40 + req.size()));
    a.insert(a.end(), req.begin(), req.end());
    a.insert(a.end(), rsp.begin(), rsp.end());
    std::string error;
    const auto info = qxsim::DecodeAssociationInfo(a.data(), a.size(), &error);
    ASSERT_TRUE(info.has_value()) << error;
    EXPECT_EQ(info->requestCapabilities, 0x31u);
    EXPECT_EQ(info->listenInterval, 10u);
    EXPECT_EQ(qxsim::MacText(info->currentAp), "02:51:00:00:00:01");
    EXPECT_EQ(info->statusCode, 0u);
    EXPECT_EQ(info->associationId, 0xc005u);
    EXPECT_EQ(info->requestIes, req);
    EXPECT_EQ(info->responseIes, rsp);

    struct Bad {
        size_t at;
        uint32_t value;
    };
    // Pairs of field offset and bad value against the 51-byte record. Three miss by one byte: 40 +
    // 12, 47 + 5 and 45 + 7 are all 52. Offset 8 points back into the fixed part, 0xFFFFFFF0 lies
    // far past the end, and 40 + 0xFFFFFFFF would wrap to 39 in 32 bits.
    const Bad bads[] = {{16, 12}, {20, 47}, {20, 8}, {32, 7}, {36, 0xFFFFFFF0}, {16, 0xFFFFFFFF}};
    for (const Bad& bad : bads) {
        auto broken = a;
        PutU32(broken, bad.at, bad.value);
        EXPECT_FALSE(qxsim::DecodeAssociationInfo(broken.data(), broken.size(), &error).has_value())
            << bad.at << "=" << bad.value;
    }
    // The bytes are valid, but the size passed is one short of the fixed part, so the decoder has
    // to go by the size it is given.
    EXPECT_FALSE(qxsim::DecodeAssociationInfo(a.data(), 39, &error).has_value());
}

TEST(QxsimOidAnswer, ChannelsOfFrequencies) {
    // Channel 0 means the frequency is no channel. 2437 MHz gives (2437 - 2407) / 5 = 6, while
    // 2484 is off that 5 MHz grid and needs its own case for channel 14. 2407 would compute to 0,
    // and 2413 falls between two channels.
    const std::pair<uint32_t, unsigned> rows[] = {{2412000, 1}, {2437000, 6}, {2472000, 13}, {2484000, 14},
                                                  {5180000, 36}, {5825000, 165}, {2407000, 0}, {2413000, 0},
                                                  {0, 0}, {4900000, 0}};
    for (const auto& [khz, channel] : rows) EXPECT_EQ(qxsim::ChannelOfKhz(khz), channel) << khz;
}

TEST(QxsimOidAnswer, DecodedSsidBssidAndRssi) {
    std::string error;
    auto ssid = Bytes("05000000" "71782d6c61" "000000000000000000000000000000000000000000000000000000");
    // Fixes the record at 4 + 32 = 36 bytes, whatever number of zeros is spelled out above.
    ssid.resize(36, 0);
    const auto s = qxsim::DecodeAnswer(0x0D010102, ssid, &error);
    ASSERT_TRUE(s.has_value()) << error;
    EXPECT_NE(s->json.find("\"ssid\":\"qx-la\""), std::string::npos) << s->json;
    auto tooLong = ssid;
    // The upper length bytes are zero, so this alone makes the length 33, one more than the SSID
    // field holds.
    tooLong[0] = 33;
    EXPECT_FALSE(qxsim::DecodeAnswer(0x0D010102, tooLong, &error).has_value());
    // Only the length written (no SSID), and a length past the bytes written.
    const auto none = qxsim::DecodeAnswer(0x0D010102, Bytes("00000000"), &error);
    ASSERT_TRUE(none.has_value());
    EXPECT_NE(none->json.find("\"ssid_hex\":\"\""), std::string::npos) << none->json;
    // The length says 5 but only three bytes follow it.
    EXPECT_FALSE(qxsim::DecodeAnswer(0x0D010102, Bytes("0500000071782d"), &error).has_value());
    const auto b = qxsim::DecodeAnswer(0x0D010101, Bytes("025100000001"), &error);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->json, "{\"bssid\":\"02:51:00:00:00:01\"}");
    // c4 ff ff ff is 0xFFFFFFC4, which read as a signed 32-bit value is -60.
    const auto r = qxsim::DecodeAnswer(0x0D010206, Bytes("c4ffffff"), &error);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->json, "{\"rssi\":-60}");
    EXPECT_FALSE(qxsim::DecodeAnswer(0x0D010206, Bytes("c4ff"), &error).has_value());
    EXPECT_EQ(qxsim::JsonText(std::string("a\"\\\x01\xff", 5)), "\"a\\\"\\\\\\u0001\\u00ff\"");
}

}  // namespace
