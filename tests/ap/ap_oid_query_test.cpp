// The access point's queries: each answer's bytes and length, buffer too short with the bytes
// needed and nothing copied, the exact-length records, the chain values a one- or two-path
// device does not have, the station-only queries refused in this mode, and set-class values
// on the query path handled as sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/include/byte_order.h"
#include "driver/oid/ap_oid.h"
#include "tests/ap/ap_startup_rig.h"

namespace {

using ap_rig::ApAdapter;
using Bytes = std::vector<UCHAR>;
namespace status = ap_rig::status;

constexpr ULONG SUPPORTED_LIST = 0x00010101, BSSID = 0x0D010101, SSID = 0x0D010102, INFRA = 0x0D010108;
// Two numbers for one reading: the first table below expects the same four bytes from both.
constexpr ULONG RSSI = 0x0D010206, RSSI_COMPAT = 0xFF0C000F, BSSID_LIST = 0x0D010217;
constexpr ULONG RSSI_1 = 0x0D710125, RSSI_2_COMPAT = 0xFF0C0022;
constexpr ULONG SNR_0 = 0x0D710135, SNR_1 = 0x0D710136, SNR_2 = 0x0D7101C0;
constexpr ULONG AP_CONFIG = 0x0D71010F, ACL = 0x0D710110, REKEY = 0x0D710114, OP_MODE = 0x0D710126;

// The whole buffer is kept, fill bytes included, so that a test can also check what the call left
// alone.
struct Answer {
    NDIS_STATUS status;
    Bytes bytes;   // the buffer after the call
    ULONG written;
    ULONG needed;
};

// The fill and the 99s make untouched output visible: a length still at 99 was never written. A
// length of 0 passes a null buffer. The buffer lives only as long as the returned Answer, which is
// too short for a request that is answered after the call returns.
Answer Query(QXMPAdapter* pAd, ULONG oid, size_t length, UCHAR fill = 0xEE) {
    Answer a{0, Bytes(length, fill), 99, 99};
    a.status = APQueryInformation(pAd, oid, a.bytes.empty() ? nullptr : a.bytes.data(), ULONG(length), &a.written,
                                  &a.needed);
    return a;
}

TEST(ApOidQuery, AnswersAndBufferTooShort) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    std::memcpy(pAd->Sta.Cfg.Ssid, "AP1", 3);
    pAd->Sta.Cfg.SsidLen = 3;
    const std::array<UCHAR, 6> bssid = {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    pAd->Sta.Bssid.CopyFrom(bssid.data());
    // The stored byte for -60 is 0xC4 (256 - 60 = 196). Widened with its sign it becomes
    // 0xFFFFFFC4, which the table expects low byte first.
    pAd->Ap.Rx.Signal.LastRssi[0].Write(-60);

    struct Case {
        const char* name;
        ULONG oid;
        Bytes answer;
    };
    const Case cases[] = {
        {"SSID", SSID, {3, 0, 0, 0, 'A', 'P', '1'}},
        {"BSSID", BSSID, {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
        {"infrastructure", INFRA, {1, 0, 0, 0}},
        {"RSSI, sign-extended", RSSI, {0xC4, 0xFF, 0xFF, 0xFF}},
        {"RSSI, compatible value", RSSI_COMPAT, {0xC4, 0xFF, 0xFF, 0xFF}},
        {"BSSID list: always empty", BSSID_LIST, {0, 0, 0, 0}},
        {"operation mode", OP_MODE, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG n = ULONG(c.answer.size());
        // Two spare bytes leave room to see an overrun: the SSID answer takes 7 of 9 bytes, and
        // byte 7 must still be 0xEE.
        Answer fits = Query(pAd, c.oid, n + 2);
        EXPECT_EQ(status::SUCCESS, fits.status);
        EXPECT_EQ(n, fits.written);
        EXPECT_EQ(n, fits.needed);
        EXPECT_EQ(c.answer, Bytes(fits.bytes.begin(), fits.bytes.begin() + n));
        EXPECT_EQ(0xEE, fits.bytes[n]) << "nothing past the answer";

        // One byte too few: nothing may be copied, not even the part that fits, but the needed
        // length is still reported so that the caller can retry.
        Answer small = Query(pAd, c.oid, n - 1);
        EXPECT_EQ(status::BUFFER_TOO_SHORT, small.status);
        EXPECT_EQ(0u, small.written);
        EXPECT_EQ(n, small.needed);
        EXPECT_EQ(Bytes(n - 1, 0xEE), small.bytes) << "nothing copied";
    }
}

TEST(ApOidQuery, RecordsOfExactOrLeastLength) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    ApThreadSettings& ap = pAd->Ap.Thread;
    ap.ShortSlotEnabled = 1;
    ap.ApIsolateStations = 1;
    ap.BeaconFlag = 1;
    ap.PeerBeaconSetting = 2;
    ap.SlotByte = 1;
    pAd->Ap.Cfg.AgeOutTime.Write(300);
    pAd->Ap.Start.Rekey = {1, 3600};
    pAd->Ap.Acl.Policy = 2;
    pAd->Ap.Acl.Count = 1;
    pAd->Ap.Acl.Entry[0].Addr[5] = 0x77;

    // This record takes its exact length only, so one byte more is refused just like one byte
    // less.
    EXPECT_EQ(status::INVALID_LENGTH, Query(pAd, AP_CONFIG, 31).status);
    EXPECT_EQ(status::INVALID_LENGTH, Query(pAd, AP_CONFIG, 33).status);
    Answer config = Query(pAd, AP_CONFIG, 32);
    ASSERT_EQ(status::SUCCESS, config.status);
    EXPECT_EQ(32u, config.written);
    // The fields are little-endian. PeerBeaconSetting is the 2 at offset 16, and the idle time-out
    // of 300 = 0x012C is the pair 2C 01 at offset 24.
    const Bytes expected = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                            2, 0, 0, 0, 1, 0, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, config.bytes);

    // The access list needs at least 264 bytes: policy, count and 256 bytes of entries. A shorter
    // buffer is a length error that reports 0 as needed, unlike the answers above. A longer one is
    // accepted, and 264 bytes are written.
    Answer shortAcl = Query(pAd, ACL, 263);
    EXPECT_EQ(status::INVALID_LENGTH, shortAcl.status);
    EXPECT_EQ(0u, shortAcl.needed);
    Answer acl = Query(pAd, ACL, 300);
    ASSERT_EQ(status::SUCCESS, acl.status);
    EXPECT_EQ(264u, acl.written);
    EXPECT_EQ(2u, GetLe32(acl.bytes.data()));
    EXPECT_EQ(1u, GetLe32(acl.bytes.data() + 4));
    EXPECT_EQ(0x77, acl.bytes[8 + 5]);

    EXPECT_EQ(status::INVALID_LENGTH, Query(pAd, REKEY, 7).status);
    Answer rekey = Query(pAd, REKEY, 8);
    ASSERT_EQ(status::SUCCESS, rekey.status);
    // 3600 is 0x0E10, stored as 10 0E.
    EXPECT_EQ((Bytes{1, 0, 0, 0, 0x10, 0x0E, 0, 0}), rekey.bytes);
}

TEST(ApOidQuery, SignalToNoisePerChipAndChain) {
    struct Case {
        const char* chip;
        ULONG oid;
        UCHAR raw;
        NDIS_STATUS status;
        LONG answer;
    };
    // The product comes before the division: 155 x 3 = 465, and 465 / 16 = 29, while dividing
    // first would give 27. The chips differ in whether the raw value is used directly or taken
    // from 235. In the last row a raw 0 on the third chain counts as no reading, and the query is
    // refused.
    const Case cases[] = {
        {"C8F1", SNR_0, 80, status::SUCCESS, 15},    // 80 x 3 / 16
        {"C5A1", SNR_0, 80, status::SUCCESS, 29},    // (235 - 80) x 3 / 16
        {"C5A1", SNR_0, 240, status::SUCCESS, 0},    // -15 / 16 toward zero
        {"E1B3", SNR_1, 64, status::SUCCESS, 12},
        {"C8F1", SNR_2, 48, status::SUCCESS, 9},
        {"C8F1", SNR_2, 0, status::NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " " << std::hex << c.oid);
        ApAdapter a(c.chip);
        QXMPAdapter* pAd = a.pAd();
        // Only the low four bits change, and the rest of the word stays as loaded. They decide
        // which chains can be queried: 3 lets the SNR_2 rows reach their chain, while the next
        // test uses 1 and 2 to shut chains out.
        pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>((pAd->Chip.EepromSettings.AntennaWord & ~0xFu) | 3);
        for (auto& s : pAd->Ap.Rx.Signal.LastSnr) s.Write(c.raw);
        Answer r = Query(pAd, c.oid, 4);
        EXPECT_EQ(c.status, r.status);
        if (c.status == status::SUCCESS) EXPECT_EQ(c.answer, static_cast<LONG>(GetLe32(r.bytes.data())));
    }
}

TEST(ApOidQuery, ChainsTheDeviceLacksAndStationOnlyQueriesAreNotSupported) {
    ApAdapter a("E1B3");
    QXMPAdapter* pAd = a.pAd();
    pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>((pAd->Chip.EepromSettings.AntennaWord & ~0xFu) | 1);
    // A non-zero reading, so that the refusals below come from the missing chains and not from an
    // empty value.
    for (auto& s : pAd->Ap.Rx.Signal.LastSnr) s.Write(50);
    // 64 bytes are ample for these values, so the length cannot be the reason for a refusal. The
    // three plain numbers at the end are the station-only queries.
    for (ULONG oid : {RSSI_1, SNR_1, SNR_2, RSSI_2_COMPAT, 0x0D710108u, 0x0D710111u, 0x0D010103u}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        Answer r = Query(pAd, oid, 64);
        EXPECT_EQ(status::NOT_SUPPORTED, r.status);
        EXPECT_EQ(0u, r.written);
        EXPECT_EQ(0u, r.needed);
    }
    EXPECT_TRUE(a.CommandCodes().empty());

    pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>((pAd->Chip.EepromSettings.AntennaWord & ~0xFu) | 2);
    // The command thread writes the caller's buffer later: it outlives the queued request here.
    Bytes answer(4, 0);
    ULONG written = 0, needed = 0;
    // With two paths the second chain exists, and its value is fetched by a queued command. The
    // call already reports 4 bytes written, although it returns PENDING.
    EXPECT_EQ(status::PENDING, APQueryInformation(pAd, RSSI_1, answer.data(), 4, &written, &needed));
    EXPECT_EQ(4u, written);
    EXPECT_EQ(std::vector<ULONG>{RSSI_1}, a.CommandCodes());
}

TEST(ApOidQuery, SetClassValuesOnTheQueryPathAreSets) {
    ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    // Here the buffer is input: the value 1 is read from it as the new authentication mode.
    // Nothing is returned, so both lengths go from 9 to 0.
    Bytes value = {1, 0, 0, 0};
    ULONG written = 9, needed = 9;
    EXPECT_EQ(status::SUCCESS, APQueryInformation(pAd, 0x0D810118, value.data(), 4, &written, &needed));
    EXPECT_EQ(AUTH_MODE_SHARED, pAd->Security.Cfg.AuthMode);
    EXPECT_EQ(0u, written);
    EXPECT_EQ(0u, needed);

    // The set's value rule holds on this path too: 14 is refused, and the mode set just before
    // stays.
    Bytes bad = {14, 0, 0, 0};
    EXPECT_EQ(status::INVALID_DATA, APQueryInformation(pAd, 0x0D810118, bad.data(), 4, &written, &needed));
    EXPECT_EQ(AUTH_MODE_SHARED, pAd->Security.Cfg.AuthMode);
    EXPECT_EQ(status::NOT_SUPPORTED, APQueryInformation(pAd, 0x0D810209, value.data(), 4, &written, &needed));
    EXPECT_EQ(status::NOT_SUPPORTED, APQueryInformation(pAd, 0x0D81020A, value.data(), 4, &written, &needed));
}

TEST(ApOidQuery, SupportedListNamesTheAccessPointsOwnRequests) {
    ApAdapter a;
    // Four bytes cannot hold the list, so this call only learns its size. The second call then
    // uses exactly that many bytes.
    Answer none = Query(a.pAd(), SUPPORTED_LIST, 4);
    ASSERT_EQ(status::BUFFER_TOO_SHORT, none.status);
    ASSERT_EQ(0u, none.needed % 4);
    Answer all = Query(a.pAd(), SUPPORTED_LIST, none.needed);
    ASSERT_EQ(status::SUCCESS, all.status);
    std::vector<ULONG> values;
    for (ULONG i = 0; i < all.written; i += 4) values.push_back(GetLe32(all.bytes.data() + i));
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // Comparing neighbours finds every duplicate only because the list was just checked to be
    // sorted.
    EXPECT_EQ(values.end(), std::adjacent_find(values.begin(), values.end()));
    for (ULONG oid : {SUPPORTED_LIST, SSID, 0x0D71010Au, 0x0D710110u, 0x0DF10110u, 0x0D810118u, 0xFF8C0041u})
        EXPECT_NE(values.end(), std::find(values.begin(), values.end(), oid)) << std::hex << oid;
    // A number that both paths answer with NOT_SUPPORTED must not be advertised.
    EXPECT_EQ(values.end(), std::find(values.begin(), values.end(), 0x0D810209u));
}

}  // namespace
