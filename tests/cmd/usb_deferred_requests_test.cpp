// The command thread's deferred requests: each completes exactly once (queries and the key
// sets) or never (other sets), with the status of the handler that ran, and writes its result
// into the caller's buffer; plus the device block requests, statistics and RSSI queries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/chip/chip_id.h"
#include "driver/usb/register_access.h"
#include "tests/support/usb_periodic_support.h"

using cmdq::U16;
using cmdq::U32;
using periodic_test::Rig;
using qx::platform::ndis::IndicationKind;

namespace {

void Put32(std::vector<UCHAR>& v, size_t at, ULONG value) {
    if (v.size() < at + 4) v.resize(at + 4);
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<UCHAR>(value >> (8 * i));
}
ULONG Get32(const std::vector<UCHAR>& v, size_t at) {
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<ULONG>(v[at + 3]) << 24;
}
ULONGLONG Get64(const std::vector<UCHAR>& v, size_t at) {
    return Get32(v, at) | static_cast<ULONGLONG>(Get32(v, at + 4)) << 32;
}

// NDIS_802_11_KEY with the key at byte 32.
std::vector<UCHAR> KeyRequest(ULONG keyIndex, std::vector<UCHAR> key) {
    std::vector<UCHAR> r(32, 0);
    Put32(r, 0, static_cast<ULONG>(32 + key.size()));
    Put32(r, 4, keyIndex);
    Put32(r, 8, static_cast<ULONG>(key.size()));
    r.insert(r.end(), key.begin(), key.end());
    return r;
}
// NDIS_802_11_WEP with the key at byte 12.
std::vector<UCHAR> WepRequest(ULONG keyIndex, std::vector<UCHAR> key) {
    std::vector<UCHAR> r(12, 0);
    Put32(r, 0, static_cast<ULONG>(12 + key.size()));
    Put32(r, 4, keyIndex);
    Put32(r, 8, static_cast<ULONG>(key.size()));
    r.insert(r.end(), key.begin(), key.end());
    return r;
}
std::vector<UCHAR> Bytes(size_t n, UCHAR first) {
    std::vector<UCHAR> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<UCHAR>(first + i);
    return v;
}

}  // namespace

// Each deferred request, posted as the OID handlers post it, with the command thread running:
// queries and the key sets complete exactly once with their handler's status; the other sets
// are never completed (they were answered at once).
TEST(UsbDeferredRequests, EachCompletesOnceWithItsHandlersStatus) {
    enum class Completion { QUERY, SET, NONE };
    struct Case {
        const char* name;
        InternalCmdCode code;
        UCHAR isSet;
        std::function<void(QXMPAdapter*, qx::sim::SimUsbDevice&)> setUp;
        std::vector<UCHAR> buffer;
        Completion completion;
        NDIS_STATUS status;
        std::function<void(QXMPAdapter*, const std::vector<UCHAR>&)> check;
    };
    auto none = [](QXMPAdapter*, qx::sim::SimUsbDevice&) {};
    std::vector<UCHAR> blockRead = {0x10, 0x70, 8, 0};  // MAC 0x7010, 8 bytes
    blockRead.resize(12, 0xEE);
    std::vector<UCHAR> eepromRead = {0x04, 0, 6, 0};
    eepromRead.resize(10, 0xEE);
    const Case cases[] = {
        {"MAC block read", OID_QX_MAC_BLOCK_READ, 0,
         [](QXMPAdapter*, qx::sim::SimUsbDevice& d) { d.WriteMacBytes(0x7010, {1, 2, 3, 4, 5, 6, 7, 8}); },
         blockRead, Completion::QUERY, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter*, const std::vector<UCHAR>& b) {
             EXPECT_EQ((std::vector<UCHAR>{1, 2, 3, 4, 5, 6, 7, 8}), std::vector<UCHAR>(b.begin() + 4, b.end()));
         }},
        {"EEPROM read", OID_QX_EEPROM_READ, 0,
         [](QXMPAdapter*, qx::sim::SimUsbDevice& d) {
             for (int i = 0; i < 6; ++i) d.Eeprom()[4 + i] = static_cast<uint8_t>(0xA0 + i);
         },
         eepromRead, Completion::QUERY, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter*, const std::vector<UCHAR>& b) {
             EXPECT_EQ((std::vector<UCHAR>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}),
                       std::vector<UCHAR>(b.begin() + 4, b.end()));
         }},
        {"statistics, the latest query", OID_802_11_STATISTICS, 0,
         [](QXMPAdapter* pAd, qx::sim::SimUsbDevice&) {
             pAd->Oid.LastQueryOid.Write(OID_802_11_STATISTICS);
             pAd->Rate.DriverTxCounts[TX_COUNT_RETRY].Write(77);
         },
         std::vector<UCHAR>(176, 0xEE), Completion::QUERY, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter*, const std::vector<UCHAR>& b) { EXPECT_EQ(77u, Get64(b, 8 + 3 * 8)); }},
        {"statistics overtaken by a later query", OID_802_11_STATISTICS, 0,
         [](QXMPAdapter* pAd, qx::sim::SimUsbDevice&) { pAd->Oid.LastQueryOid.Write(OID_QXC_WLAN_COUNTERS); },
         std::vector<UCHAR>(200, 0xEE), Completion::NONE, 0,
         [](QXMPAdapter*, const std::vector<UCHAR>& b) { EXPECT_EQ(std::vector<UCHAR>(200, 0xEE), b); }},
        {"counters", OID_QXC_WLAN_COUNTERS, 0,
         [](QXMPAdapter* pAd, qx::sim::SimUsbDevice&) { pAd->Data.IndicatedFrameCount.Write(0x123456789ull); },
         std::vector<UCHAR>(200, 0xEE), Completion::QUERY, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter*, const std::vector<UCHAR>& b) {
             EXPECT_EQ(0x123456789ull, Get64(b, 176));
             EXPECT_EQ(0xEE, b[184]) << "184 bytes written";
         }},
        {"RSSI of chain 1", OID_QX_RSSI_1, 0,
         [](QXMPAdapter* pAd, qx::sim::SimUsbDevice&) {
             EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(pAd, 3, 0x08));  // two receive chains
             pAd->Data.RxSignal.AvgRssi1.Write(-57);
             pAd->Chip.EepromSettings.LnaGain[0] = 0xFF;
         },
         std::vector<UCHAR>(4, 0xEE), Completion::QUERY, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter*, const std::vector<UCHAR>& b) { EXPECT_EQ(-57, static_cast<LONG>(Get32(b, 0))); }},
        {"WEP-class key", INTCMD_SET_KEY, 1, none, KeyRequest(0x80000001, Bytes(5, 0x31)), Completion::SET,
         NDIS_STATUS_SUCCESS,
         [](QXMPAdapter* pAd, const std::vector<UCHAR>&) {
             EXPECT_EQ(CIPHER_WEP64, pAd->Security.Cfg.SharedKey[1].CipherAlg);
             EXPECT_EQ(1, pAd->Security.Cfg.DefaultKeyIndex);
         }},
        {"WEP-class key with index 4", INTCMD_SET_KEY, 1, none, KeyRequest(4, Bytes(5, 0x31)), Completion::SET,
         NDIS_STATUS_INVALID_DATA, nullptr},
        {"key longer than its request", OID_802_11_ADD_KEY, 1, none,
         [] {
             std::vector<UCHAR> r = KeyRequest(0, Bytes(16, 1));
             Put32(r, 8, 0xFFFFFFF0);
             return r;
         }(),
         Completion::SET, NDIS_STATUS_INVALID_DATA, nullptr},
        {"group owner's master key", OID_802_11_ADD_KEY, 1,
         [](QXMPAdapter* pAd, qx::sim::SimUsbDevice&) {
             pAd->P2p.P2pDiscoveryState = 1;
             pAd->P2p.P2pRole = P2P_ROLE_GO;
             pAd->P2p.Ctl.DisconnectClientsRequest = 1;
         },
         KeyRequest(0, Bytes(32, 0x40)), Completion::SET, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter* pAd, const std::vector<UCHAR>&) {
             EXPECT_EQ(Bytes(32, 0x40), std::vector<UCHAR>(pAd->Ap.Thread.Pmk, pAd->Ap.Thread.Pmk + 32));
             EXPECT_EQ(0, pAd->P2p.Ctl.DisconnectClientsRequest);
         }},
        {"WEP key (answered at once)", OID_802_11_ADD_WEP, 1, none, WepRequest(2, Bytes(13, 0x10)), Completion::NONE, 0,
         [](QXMPAdapter* pAd, const std::vector<UCHAR>&) {
             EXPECT_EQ(CIPHER_WEP128, pAd->Security.Cfg.SharedKey[2].CipherAlg);
         }},
        {"refused WEP removal (answered at once)", OID_802_11_REMOVE_WEP, 1, none, U32(0x80000001), Completion::NONE, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("C3D1", true);
        QXMPAdapter* pAd = rig.pAd();
        c.setUp(pAd, rig.device());
        rig.ndis().ClearIndications();
        std::vector<UCHAR> buffer = c.buffer;
        const NDIS_STATUS posted = QXUSBEnqueueCmdFromNdis(pAd, c.code, c.isSet, buffer.data(),
                                                           static_cast<ULONG>(buffer.size()));
        EXPECT_EQ(c.completion == Completion::NONE && c.isSet ? NDIS_STATUS_SUCCESS : NDIS_STATUS_PENDING, posted);
        rig.Settle();
        const auto queries = rig.Completions(IndicationKind::QueryComplete);
        const auto sets = rig.Completions(IndicationKind::SetComplete);
        EXPECT_EQ(c.completion == Completion::QUERY ? 1u : 0u, queries.size());
        EXPECT_EQ(c.completion == Completion::SET ? 1u : 0u, sets.size());
        if (c.completion == Completion::QUERY && queries.size() == 1) EXPECT_EQ(c.status, queries[0].status);
        if (c.completion == Completion::SET && sets.size() == 1) EXPECT_EQ(c.status, sets[0].status);
        if (c.check) c.check(pAd, buffer);
    }
}

// A by-reference read that a reset made stale while the thread held it still reads the
// device but writes nothing into the buffer, and is completed once as a failure (the reset
// never saw it).
TEST(UsbDeferredRequests, StaleReadWritesNothing) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    rig.device().WriteMacBytes(0x7010, {9, 9, 9, 9});
    std::vector<UCHAR> buffer = {0x10, 0x70, 4, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(NDIS_STATUS_PENDING, QXUSBEnqueueCmdFromNdis(pAd, OID_QX_MAC_BLOCK_READ, 0, buffer.data(), 8));
    InternalCmdElem* elem = QXUSBTakeCmd(pAd);
    ASSERT_NE(nullptr, elem);
    pAd->Cmd.CmdQueueResetTime.Write(elem->EnqueueTime + 1);
    rig.ndis().ClearIndications();
    QXUSBProcessCmd(pAd, elem);
    EXPECT_EQ(1u, rig.MacReads(0x7010)) << "the device access still happens";
    EXPECT_EQ((std::vector<UCHAR>{0x10, 0x70, 4, 0, 0xEE, 0xEE, 0xEE, 0xEE}), buffer);
    const auto completions = rig.Completions(IndicationKind::QueryComplete);
    ASSERT_EQ(1u, completions.size());
    EXPECT_EQ(NDIS_STATUS_REQUEST_ABORTED, completions[0].status);
}

// A block request never reaches past the argument it came with: a length beyond it reads and
// writes nothing.
TEST(UsbDeferredRequests, BlockLengthBeyondTheArgumentIsRefused) {
    Rig rig("C3D1");
    for (InternalCmdCode code : {OID_QX_MAC_BLOCK_READ, OID_QX_EEPROM_READ, OID_QX_MAC_BLOCK_WRITE, OID_QX_EEPROM_WRITE}) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        rig.device().ClearControlLog();
        rig.Exec(code, {0x10, 0x70, 100, 0, 1, 2, 3, 4});
        EXPECT_TRUE(usbdev::Requests(rig.device()).empty());
    }
}

// EEPROM writes go in pieces of at most 62 bytes and the rest in one last request; nothing is
// sent for an empty rest (a request without data would write a word of zeros) and nothing
// outside the block changes.
TEST(UsbDeferredRequests, EepromWriteInPiecesOf62) {
    struct Case {
        USHORT length;
        std::vector<uint32_t> pieces;
    };
    for (const Case& c : {Case{124, {62, 62}}, Case{130, {62, 62, 6}}, Case{10, {10}}, Case{0, {}}}) {
        SCOPED_TRACE(c.length);
        Rig rig("C3D1");
        std::vector<UCHAR> request = {0x20, 0, static_cast<UCHAR>(c.length), 0};
        const std::vector<UCHAR> data = Bytes(c.length, 1);
        request.insert(request.end(), data.begin(), data.end());
        rig.Exec(OID_QX_EEPROM_WRITE, request);
        std::vector<uint32_t> pieces;
        std::vector<uint16_t> offsets;
        for (const usbdev::Request& r : usbdev::Requests(rig.device()))
            if (r.request == 0x08) {
                pieces.push_back(r.length);
                offsets.push_back(r.index);
            }
        EXPECT_EQ(c.pieces, pieces);
        for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(0x20 + 62 * i, offsets[i]);
        const std::vector<uint8_t>& eeprom = rig.device().Eeprom();
        EXPECT_EQ(data, std::vector<UCHAR>(eeprom.begin() + 0x20, eeprom.begin() + 0x20 + c.length));
        EXPECT_EQ(0xFF, eeprom[0x20 + c.length]);
        EXPECT_EQ(0xFF, eeprom[0x20 + c.length + 1]);
        EXPECT_EQ(0xFF, eeprom[0x1F]);
    }
}

// The MAC block write takes one block request only on an infrastructure link with the
// client-extension flag and WPA ciphers; otherwise the chip's ordinary block write.
TEST(UsbDeferredRequests, MacBlockWriteForm) {
    struct Case {
        ULONG op;
        ULONG flags;
        ULONG encryption;
        bool oneBlock;
    };
    const Case cases[] = {
        {OP_STATUS_INFRA_ON, 2, ENCRYPTION_TKIP_ENABLED, true},  {OP_STATUS_INFRA_ON, 2, ENCRYPTION_AES_ENABLED, true},
        {OP_STATUS_INFRA_ON, 2, ENCRYPTION_WEP_ENABLED, false},  {OP_STATUS_INFRA_ON, 0, ENCRYPTION_AES_ENABLED, false},
        {OP_STATUS_ADHOC_ON, 2, ENCRYPTION_AES_ENABLED, false},
    };
    for (const Case& c : cases) {
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        pAd->Mlme.OpStatusFlags.Write(c.op);
        pAd->Ext.ClientExtFlags = c.flags;
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        rig.Exec(OID_QX_MAC_BLOCK_WRITE, {0x00, 0x13, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
        size_t blocks = 0;
        for (const usbdev::Request& r : usbdev::Requests(rig.device())) blocks += r.request == 0x06;
        EXPECT_EQ(c.oneBlock ? 1u : 0u, blocks);
        EXPECT_EQ(0x04030201u, rig.device().ReadMac32(0x1300));
        EXPECT_EQ(0x08070605u, rig.device().ReadMac32(0x1304));
    }
}

// The statistics record: retries, failures and ACK failures from the driver's transmit
// statistics, the transmitted fragments never below the retries, the duplicate field's low
// half divided by 100, the fragments the reassembly took, and a short buffer receives the
// first 176 bytes.
TEST(UsbDeferredRequests, StatisticsRecord) {
    for (size_t length : {size_t{200}, size_t{176}}) {
        SCOPED_TRACE(length);
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        WlanCounters& c = pAd->Data.Counters;
        c.TransmittedFragmentCount.Write(10);
        c.RTSSuccessCount.Write(4);
        c.FrameDuplicateCount.Write(0x0000000700001F40ull);  // low half 8000
        c.ReceivedFragmentCount.Write(6);
        // 10 frames through and 3 given up, with 25 retries: at least 12 of them are second or
        // later tries of their frame; 28 tries drew no ACK.
        pAd->Rate.DriverTxCounts[TX_COUNT_SUCCESS].Write(10);
        pAd->Rate.DriverTxCounts[TX_COUNT_RETRY].Write(25);
        pAd->Rate.DriverTxCounts[TX_COUNT_FAIL].Write(3);
        pAd->Oid.LastQueryOid.Write(OID_802_11_STATISTICS);
        std::vector<UCHAR> buffer(length, 0xEE);
        InternalCmdElem elem{OID_802_11_STATISTICS, buffer.data(), 0, static_cast<ULONG>(length), 1, 0, nullptr};
        CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
        QXUSBExecuteCmd(pAd, &work);
        const ULONGLONG dup = c.FrameDuplicateCount.Read();  // after the raw counters were folded in
        EXPECT_EQ(25u, c.TransmittedFragmentCount.Read());
        EXPECT_EQ(25u, Get64(buffer, 8));
        EXPECT_EQ(3u, Get64(buffer, 8 + 2 * 8));
        EXPECT_EQ(25u, Get64(buffer, 8 + 3 * 8));
        EXPECT_EQ(12u, Get64(buffer, 8 + 4 * 8));
        EXPECT_EQ(4u, Get64(buffer, 8 + 5 * 8));
        EXPECT_EQ(28u, Get64(buffer, 8 + 7 * 8));
        EXPECT_EQ(6u, Get64(buffer, 8 + 9 * 8));
        EXPECT_EQ((dup & 0xFFFFFFFF00000000ull) | (dup & 0xFFFFFFFF) / 100, Get64(buffer, 8 + 8 * 8));
        EXPECT_EQ(c.FCSErrorCount.Read(), Get64(buffer, 8 + 11 * 8));
        EXPECT_EQ(0, buffer[104]) << "the fields after the twelve counters are zero";
        EXPECT_EQ(1, work.Deliver);
    }
}

// RSSI: -200 for a chain the baseband does not have; the EEPROM offset of the band of the
// last channel is added only with a programmed offset, the setting bit and an older chip.
TEST(UsbDeferredRequests, RssiByChainAndBand) {
    struct Case {
        const char* name;
        const char* chip;
        UCHAR r3;
        InternalCmdCode code;
        UCHAR firstOffset;
        USHORT setting;
        UCHAR channel;
        LONG result;
    };
    const Case cases[] = {
        {"one chain", "C3D1", 0x00, OID_QX_RSSI_1, 0xFF, 0, 1, -200},
        {"two chains, chain 1", "C3D1", 0x08, OID_QX_RSSI_1, 0xFF, 0, 1, -60},
        {"two chains, chain 2", "C3D1", 0x08, OID_QX_RSSI_2, 0xFF, 0, 1, -200},
        {"three chains, chain 2", "C3D1", 0x10, OID_QXC_RSSI_2, 0xFF, 0, 1, -70},
        {"offset of 2.4 GHz", "C3D1", 0x08, OID_QX_RSSI_1, 2, 0x8000, 11, -58},
        {"offset of channels up to 64", "C3D1", 0x08, OID_QX_RSSI_1, 2, 0x8000, 36, -57},
        {"offset of channels up to 128", "C3D1", 0x08, OID_QX_RSSI_1, 2, 0x8000, 100, -56},
        {"offset above 128", "C3D1", 0x08, OID_QX_RSSI_1, 2, 0x8000, 149, -65},
        {"offset without the setting bit", "C3D1", 0x08, OID_QX_RSSI_1, 2, 0, 149, -60},
        {"blank first offset", "C3D1", 0x08, OID_QX_RSSI_1, 0xFF, 0x8000, 149, -60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.chip);
        QXMPAdapter* pAd = rig.pAd();
        ASSERT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(pAd, 3, c.r3));
        pAd->Data.RxSignal.AvgRssi1.Write(-60);
        pAd->Data.RxSignal.AvgRssi2.Write(-70);
        const UCHAR offsets[4] = {c.firstOffset, 3, 4, static_cast<UCHAR>(-5)};
        std::memcpy(pAd->Chip.EepromSettings.LnaGain, offsets, 4);
        pAd->Chip.EepromSettings.NicConfig2 = c.setting;
        pAd->Radio.TunedChannel.Write(c.channel);
        std::vector<UCHAR> buffer(4, 0xEE);
        InternalCmdElem elem{c.code, buffer.data(), 0, 4, 1, 0, nullptr};
        CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
        QXUSBExecuteCmd(pAd, &work);
        EXPECT_EQ(c.result, static_cast<LONG>(Get32(buffer, 0)));
    }
}

// A WEP-class key shorter than the key field is repeated to fill it; the cipher follows the
// key length, or its CKIP twin when CKIP was negotiated.
TEST(UsbDeferredKeys, SetKeyFillsTheKeyField) {
    struct Case {
        size_t length;
        bool ckip;
        UCHAR cipher;
        std::vector<UCHAR> field;
    };
    const std::vector<UCHAR> k5 = Bytes(5, 0x11), k13 = Bytes(13, 0x21);
    auto repeat = [](const std::vector<UCHAR>& k, std::initializer_list<size_t> tail) {
        std::vector<UCHAR> f;
        while (f.size() + k.size() <= 16) f.insert(f.end(), k.begin(), k.end());
        for (size_t i : tail) f.push_back(k[i]);
        return f;
    };
    const Case cases[] = {
        {5, false, CIPHER_WEP64, repeat(k5, {0})},
        {13, false, CIPHER_WEP128, repeat(k13, {0, 1, 2})},
        {5, true, CIPHER_CKIP64, repeat(k5, {0})},
        {13, true, CIPHER_CKIP128, repeat(k13, {0, 1, 2})},
        {16, false, CIPHER_WEP128, Bytes(16, 0x31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.ckip ? " ckip" : ""));
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        if (c.ckip) pAd->Ext.CkipKeyMode[0] = pAd->Ext.CkipKeyMode[1] = 0x10;
        const std::vector<UCHAR> key = c.length == 5 ? k5 : c.length == 13 ? k13 : Bytes(16, 0x31);
        rig.Exec(INTCMD_SET_KEY, KeyRequest(3, key));
        const CipherKey& record = pAd->Security.Cfg.SharedKey[3];
        EXPECT_EQ(c.field, std::vector<UCHAR>(record.Key, record.Key + 16));
        EXPECT_EQ(c.length, record.KeyLen);
        EXPECT_EQ(c.cipher, record.CipherAlg);
        EXPECT_EQ(c.cipher, pAd->Ap.MacTab.Content[1].PairwiseKey.CipherAlg) << "station: the access point follows";
        EXPECT_FALSE(rig.Wrote(MacRegisterMapOf(pAd).IvEivTable)) << "not a transmit key";
    }
}

// A WEP-class key that cannot be repeated into the key field is refused, nothing changes.
TEST(UsbDeferredKeys, SetKeyRefusesKeysThatDoNotFit) {
    for (size_t length : {size_t{0}, size_t{17}, size_t{32}}) {
        SCOPED_TRACE(length);
        Rig rig("C3D1");
        std::vector<UCHAR> request = KeyRequest(0, Bytes(length, 1));
        InternalCmdElem elem{INTCMD_SET_KEY, request.data(), 0, static_cast<ULONG>(request.size()), 1, 1, nullptr};
        CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
        QXUSBExecuteCmd(rig.pAd(), &work);
        EXPECT_EQ(NDIS_STATUS_INVALID_DATA, work.Status);
        EXPECT_EQ(0, rig.pAd()->Security.Cfg.SharedKey[0].KeyLen);
    }
}

// A 13-byte transmit WEP key at index 2 in station operation.
TEST(UsbDeferredKeys, AddWepTransmitKey) {
    for (const char* chip : {"C3D1", "E1B3"}) {
        SCOPED_TRACE(chip);
        Rig rig(chip);
        QXMPAdapter* pAd = rig.pAd();
        const MacRegisterMap& map = MacRegisterMapOf(pAd);
        for (USHORT wcid : {0, 1}) {
            rig.device().WriteMac32(static_cast<USHORT>(map.IvEivTable + 8 * wcid), 0x12345678);
            rig.device().WriteMac32(static_cast<USHORT>(map.IvEivTable + 8 * wcid + 4), 0x9ABCDEF0);
        }
        rig.Exec(OID_802_11_ADD_WEP, WepRequest(0x80000002, Bytes(13, 0x50)));
        EXPECT_EQ(CIPHER_WEP128, pAd->Security.Cfg.SharedKey[2].CipherAlg);
        EXPECT_EQ(13, pAd->Security.Cfg.SharedKey[2].KeyLen);
        EXPECT_EQ(Bytes(13, 0x50), std::vector<UCHAR>(pAd->Security.Cfg.SharedKey[2].Key, pAd->Security.Cfg.SharedKey[2].Key + 13));
        EXPECT_EQ(CIPHER_WEP128, pAd->Ap.MacTab.Content[1].PairwiseKey.CipherAlg);
        EXPECT_EQ(2, pAd->Security.Cfg.DefaultKeyIndex);
        for (USHORT wcid : {0, 1}) {
            EXPECT_EQ(0x80000000u, rig.device().ReadMac32(static_cast<USHORT>(map.IvEivTable + 8 * wcid)));
            EXPECT_EQ(0u, rig.device().ReadMac32(static_cast<USHORT>(map.IvEivTable + 8 * wcid + 4)));
            EXPECT_EQ(static_cast<ULONG>(CIPHER_WEP128) << 1,
                      rig.device().ReadMac32(static_cast<USHORT>(map.WcidAttributeTable + 4 * wcid)));
        }
    }
}

// Refused WEP keys and removals change nothing; a valid removal clears the record.
TEST(UsbDeferredKeys, WepRefusalsAndRemoval) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    rig.Exec(OID_802_11_ADD_WEP, WepRequest(1, Bytes(5, 1)));
    ASSERT_EQ(CIPHER_WEP64, pAd->Security.Cfg.SharedKey[1].CipherAlg);
    rig.Exec(OID_802_11_ADD_WEP, WepRequest(4, Bytes(5, 1)));
    rig.Exec(OID_802_11_ADD_WEP, WepRequest(0, Bytes(6, 1)));
    EXPECT_EQ(0, pAd->Security.Cfg.SharedKey[0].KeyLen);
    rig.Exec(OID_802_11_REMOVE_WEP, U32(0x80000001));
    EXPECT_EQ(5, pAd->Security.Cfg.SharedKey[1].KeyLen) << "bit 31 set: refused";
    pAd->Security.Cfg.AuthMode = AUTH_MODE_SHARED;  // below WPA: removal by index
    std::vector<UCHAR> remove(12, 0);
    Put32(remove, 0, 12);
    Put32(remove, 4, 1);
    rig.Exec(OID_802_11_REMOVE_KEY, remove);
    EXPECT_EQ(0, pAd->Security.Cfg.SharedKey[1].KeyLen);
    EXPECT_EQ(CIPHER_NONE, pAd->Security.Cfg.SharedKey[1].CipherAlg);
}

// The receive WCID entry is rewritten from the table entry as it is when the command runs:
// a deleted entry clears the address; the block-ack bits follow the masks.
TEST(UsbDeferredPeers, MacTableUpdate) {
    struct Case {
        const char* name;
        ULONG setMask;
        ULONG clearMask;
        ULONG upperAfter;
    };
    const Case cases[] = {
        {"set TID 2", 0x10000u << 2, 0xFFFFFFFF, 0xAB05},
        {"clear TID 0", 0xFFFFFFFF, 0x10000, 0xAB00},
        {"both none", 0xFFFFFFFF, 0xFFFFFFFF, 0xAB01},
    };
    for (const Case& c : cases) {
        for (bool deleted : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (deleted ? " deleted" : ""));
            Rig rig("C3D1");
            QXMPAdapter* pAd = rig.pAd();
            const UCHAR addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
            if (!deleted) std::memcpy(pAd->Ap.MacTab.Content[5].Addr, addr, 6);
            rig.device().WriteMac32(0x1800 + 8 * 5, 0xFFFFFFFF);
            rig.device().WriteMac32(0x1804 + 8 * 5, 0xAB01FFFF);
            std::vector<UCHAR> arg = U32(5);
            for (ULONG v : {c.setMask, c.clearMask, 0u, 0u}) {
                const auto b = U32(v);
                arg.insert(arg.end(), b.begin(), b.end());
            }
            rig.Exec(INTCMD_MAC_TABLE_UPDATE, arg);
            EXPECT_EQ(deleted ? 0u : 0x33221102u, rig.device().ReadMac32(0x1800 + 8 * 5));
            EXPECT_EQ(c.upperAfter << 16 | (deleted ? 0u : 0x5544u), rig.device().ReadMac32(0x1804 + 8 * 5));
        }
    }
    Rig rig("C3D1");
    std::vector<UCHAR> arg = U32(32);
    arg.resize(20, 0xFF);
    rig.Exec(INTCMD_MAC_TABLE_UPDATE, arg);
    EXPECT_FALSE(rig.Wrote(0x1800 + 8 * 32));
}

// The peer cipher: the attribute word, the IV word by cipher, and in ad hoc mode WCID 0's
// cipher bits and the shared-key mode nibbles.
TEST(UsbDeferredPeers, PeerCipher) {
    struct Case {
        ULONG cipher;
        bool adhoc;
        ULONG iv;
    };
    for (const Case& c : {Case{CIPHER_WEP128, false, 3u << 30}, Case{4, false, 0x20000000}, Case{4, true, 0x20000000}}) {
        SCOPED_TRACE(testing::Message() << "cipher " << c.cipher << (c.adhoc ? " ad hoc" : ""));
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        const MacRegisterMap& map = MacRegisterMapOf(pAd);
        pAd->Security.Cfg.DefaultKeyIndex = 3;
        pAd->Sta.Cfg.InfrastructureMode = c.adhoc ? 0 : 1;
        rig.device().WriteMac32(map.WcidAttributeTable, 0xFFFFFFF1);
        rig.device().WriteMac32(map.SharedKeyModeTable, 0xFFFFFF00);
        std::vector<UCHAR> arg = U32(7);
        const auto cipher = U32(c.cipher);
        arg.insert(arg.end(), cipher.begin(), cipher.end());
        rig.Exec(INTCMD_PEER_CIPHER, arg);
        EXPECT_EQ(c.cipher << 1, rig.device().ReadMac32(static_cast<USHORT>(map.WcidAttributeTable + 4 * 7)));
        EXPECT_EQ(c.iv, rig.device().ReadMac32(static_cast<USHORT>(map.IvEivTable + 8 * 7)));
        EXPECT_EQ(c.adhoc ? 0xFFFFFFF9u : 0xFFFFFFF1u, rig.device().ReadMac32(map.WcidAttributeTable));
        EXPECT_EQ(c.adhoc ? 0xFFFFFF44u : 0xFFFFFF00u, rig.device().ReadMac32(map.SharedKeyModeTable));
    }
}

// The disconnect runs link down even when no link is up; without a link bit link down only
// resets its per-call marks (the join's 40 MHz switch, two-frame aggregation) and leaves
// the rest alone.
TEST(UsbDeferredPeers, DisconnectWithoutALinkStillTearsDown) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    const UCHAR bssid[6] = {2, 4, 6, 8, 10, 12};
    pAd->Sta.Bssid.CopyFrom(bssid);
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_PIGGYBACK_IN_USE);
    pAd->Sta.Beacon.Bw40Veto = BW40_VETO_SWITCHED_AT_JOIN;
    rig.Exec(INTCMD_DISCONNECT);
    EXPECT_EQ(OP_STATUS_MEDIA_CONNECTED, pAd->Mlme.OpStatusFlags.Read());
    EXPECT_EQ(0, pAd->Sta.Beacon.Bw40Veto);
    const auto kept = pAd->Sta.Bssid.Snapshot();
    EXPECT_EQ(std::vector<UCHAR>(bssid, bssid + 6), std::vector<UCHAR>(kept.begin(), kept.end()));
}

// The multicast flush timer is armed for the next target beacon time.
TEST(UsbDeferredAp, MulticastFlushAtTheNextBeacon) {
    struct Case {
        USHORT beacon;
        ULONG tsfTu;
        ULONG period;
    };
    // The time units left to the TBTT (50, 100 and 4), in whole milliseconds rounded up: the
    // flush never runs before the beacon that announces the held frames.
    for (const Case& c : {Case{100, 250, 52}, Case{100, 300, 103}, Case{7, 10, 5}}) {
        SCOPED_TRACE(testing::Message() << c.beacon << " " << c.tsfTu);
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        QXMPTimer* timer = &pAd->Ap.Thread.McastPsFlushTimer;
        QXMPInitTimer(pAd, timer, [](PVOID, PVOID, PVOID, PVOID) {}, 0, pAd);
        pAd->Sta.Cfg.BeaconPeriod = c.beacon;
        rig.device().WriteMac32(0x111C, c.tsfTu * 1024 + 1000);
        rig.Exec(INTCMD_AP_MCAST_PS_TIMER);
        EXPECT_EQ(c.period, timer->Period.Read());
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(timer, &cancelled);
        EXPECT_TRUE(cancelled);
    }
    Rig rig("C3D1");
    QXMPTimer* timer = &rig.pAd()->Ap.Thread.McastPsFlushTimer;
    QXMPInitTimer(rig.pAd(), timer, [](PVOID, PVOID, PVOID, PVOID) {}, 0, rig.pAd());
    rig.pAd()->Sta.Cfg.BeaconPeriod = 0;
    rig.Exec(INTCMD_AP_MCAST_PS_TIMER);
    EXPECT_EQ(0u, timer->Period.Read()) << "no beacon interval: nothing armed";
}

// The end of an absence period: the transmit queues held while absent, released otherwise.
TEST(UsbDeferredP2p, AbsenceResume) {
    struct Case {
        UCHAR goAbsent;
        UCHAR clientAbsent;
        ULONG queue;
        ULONG hold;
    };
    const Case cases[] = {
        {1, 0, 0xAAAA0000, 0xAAFFFF00},
        {0, 1, 0xAAAA0000, 0xAAFFFF00},
        {0, 0, 0xAAAA1F1F, 0xAA123407},
    };
    for (const Case& c : cases) {
        Rig rig("C3D1");
        QXMPAdapter* pAd = rig.pAd();
        pAd->P2p.Ctl.GoAbsent.Write(c.goAbsent);
        pAd->P2p.Ctl.ClientAbsent.Write(c.clientAbsent);
        pAd->Ap.Thread.TxSetting1344 = 0x1234;
        rig.device().WriteMac32(0x134C, 0xAAAAAAAA);
        rig.device().WriteMac32(0x1344, 0xAAAAAAAA);
        rig.Exec(INTCMD_P2P_NOA_RESUME);
        EXPECT_EQ(c.queue, rig.device().ReadMac32(0x134C));
        EXPECT_EQ(c.hold, rig.device().ReadMac32(0x1344));
    }
}

// The transmit-status scan reads the status FIFO until it is empty (16 reads at most) and
// recognises the marked Wi-Fi Direct frame by its packet id and success bit.
TEST(UsbDeferredP2p, TransmitStatusScan) {
    class StatusFifo final : public qx::sim::DeviceBehaviour {
    public:
        explicit StatusFifo(std::vector<uint32_t> entries) : entries_(std::move(entries)) {}
        void BeforeMacRead(qx::sim::SimUsbDevice& d, uint16_t offset, uint32_t) override {
            if (offset != 0x1718) return;
            ++reads;
            d.WriteMac32(0x1718, next_ < entries_.size() ? entries_[next_++] : 0);
        }
        int reads = 0;

    private:
        std::vector<uint32_t> entries_;
        size_t next_ = 0;
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> entries;
        int reads;
        bool acknowledged;
    };
    const Case cases[] = {
        {"marked frame acknowledged", {0x03, 7u << 1 | 0x21, 0x05}, 4, true},
        {"marked frame not acknowledged", {7u << 1 | 0x01}, 2, false},
        {"other packet ids", {3u << 1 | 0x21, 6u << 1 | 0x21}, 3, false},
        {"full FIFO", std::vector<uint32_t>(20, 0x03), 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("C3D1");
        auto fifo = std::make_unique<StatusFifo>(c.entries);
        StatusFifo& ref = *fifo;
        rig.device().AddBehaviour(std::move(fifo));
        rig.pAd()->P2p.Ctl.WaitForTxStatus.Write(1);
        rig.Exec(INTCMD_P2P_TX_ACK);
        EXPECT_EQ(c.reads, ref.reads);
        EXPECT_EQ(c.acknowledged ? 0 : 1, rig.pAd()->P2p.Ctl.WaitForTxStatus.Read());
    }
}

// Abandoning a connection attempt: Wi-Fi Direct back to idle, invited peers deleted, their
// marks cleared, the PINs gone and a new listen delay of 10 to 34.
TEST(UsbDeferredP2p, AbortConnect) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    P2pControl& p2p = pAd->P2p.Ctl;
    pAd->P2p.P2pDiscoveryState = 2;
    p2p.ConnectState = 20;
    p2p.PeerTable[0] = {P2PSTATE_INVITE_COMMAND, 0x1F, {1, 2, 3, 4, 5, 6}};
    p2p.PeerTable[1] = {3, 0x1F, {7, 8, 9, 10, 11, 12}};
    std::memset(p2p.Pin, '1', sizeof(p2p.Pin));
    pAd->Wps.Ctl.PinCopyLen = 8;
    rig.Exec(INTCMD_P2P_ABORT_CONNECT);
    EXPECT_EQ(P2P_CONNECT_IDLE, p2p.ConnectState);
    EXPECT_EQ(0u, p2p.PeerTable[0].State);
    EXPECT_EQ(std::vector<UCHAR>(6, 0), std::vector<UCHAR>(p2p.PeerTable[0].DeviceAddr, p2p.PeerTable[0].DeviceAddr + 6));
    EXPECT_EQ(3u, p2p.PeerTable[1].State);
    EXPECT_EQ(0x07, p2p.PeerTable[1].Flags);
    EXPECT_GE(p2p.ReListenDelay, 10u);
    EXPECT_LE(p2p.ReListenDelay, 34u);
    EXPECT_EQ(std::vector<UCHAR>(8, 0), std::vector<UCHAR>(p2p.Pin, p2p.Pin + 8));
    EXPECT_EQ(0, pAd->Wps.Ctl.PinCopyLen);
}

// Monitor mode on: link and media connected, the media-connect indication, an open receive
// filter and TSF sync off; off again: the station's filter is back.
TEST(UsbDeferredLink, MonitorModeOnAndOff) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    pAd->Sta.Cfg.PhyMode = 9;
    rig.device().WriteMac32(0x1114, 0xFFFFFFFF);
    rig.device().WriteMac32(0x1400, 0x17F97);
    rig.ndis().ClearIndications();
    std::vector<UCHAR> record(28, 0);
    Put32(record, 24, 0x3);  // monitor, 40 MHz
    rig.Exec(OID_QX_HT_BANDWIDTH_SET, record);
    EXPECT_EQ(1, pAd->Cmd.CmdThread.MonitorModeOn.Read());
    EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, pAd->Mlme.OpStatusFlags.Read());
    EXPECT_EQ(1, pAd->Data.MonitorMode.Read());
    EXPECT_EQ(0u, rig.device().ReadMac32(0x1400));
    EXPECT_EQ(0xFFE1FFFFu, rig.device().ReadMac32(0x1114));
    EXPECT_EQ(0xFFE1FFFFu, pAd->Cmd.Periodic.Mac1114Shadow);
    EXPECT_EQ(1, pAd->Chip.Asic.Link.Bandwidth);
    const auto status = rig.Completions(IndicationKind::Status);
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ(NDIS_STATUS_MEDIA_CONNECT, status[0].status);

    rig.device().WriteMac32(0x1004, 0xFF);
    Put32(record, 24, 0);
    rig.Exec(OID_QX_HT_BANDWIDTH_SET, record);
    EXPECT_EQ(0, pAd->Data.MonitorMode.Read());
    EXPECT_EQ(0x17F97u, rig.device().ReadMac32(0x1400));
    EXPECT_EQ(0x7Fu, rig.device().ReadMac32(0x1004));
}

// The HT-mode request: a new wireless mode or bandwidth asks for the radar check, which keeps
// the extension channel; the EEPROM can refuse 40 MHz to a soft access point per band.
TEST(UsbDeferredLink, HtPhyMode) {
    Rig rig("C3D1");
    QXMPAdapter* pAd = rig.pAd();
    auto record = [](ULONG mode, UCHAR option, UCHAR ext, UCHAR bw40) {
        std::vector<UCHAR> r(12, 0);
        Put32(r, 0, mode);
        r[5] = option;
        r[6] = ext;
        r[8] = bw40;
        return r;
    };
    pAd->Sta.Cfg.PhyMode = 9;
    pAd->Oid.HtSettingWord = 1;
    pAd->Sta.ExtChannelByte = 0xF1;
    rig.Exec(OID_QX_HT_PHY_MODE, record(9, 0, 3, 1));
    EXPECT_EQ(0, pAd->Cmd.CmdThread.RadarCheckRequest);
    EXPECT_EQ(0xF3, pAd->Sta.ExtChannelByte);

    rig.Exec(OID_QX_HT_PHY_MODE, record(9, 1, 1, 1));
    EXPECT_EQ(1, pAd->Cmd.CmdThread.RadarCheckRequest) << "the HT option changed";
    EXPECT_EQ(0xF3, pAd->Sta.ExtChannelByte) << "kept while the radar check is pending";

    pAd->Cmd.CmdThread.RadarCheckRequest = 0;
    rig.Exec(OID_QX_HT_PHY_MODE, record(10, 0, 1, 1));
    EXPECT_EQ(10, pAd->Sta.Cfg.PhyMode);
    EXPECT_EQ(1, pAd->Cmd.CmdThread.RadarCheckRequest);

    // A soft access point on 2.4 GHz with 40 MHz refused by the EEPROM: the request's 40 MHz
    // is dropped, and matches the 20 MHz setting.
    pAd->Cmd.CmdThread.RadarCheckRequest = 0;
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    pAd->Sta.Cfg.Channel.Write(6);
    pAd->Oid.HtSettingWord = 0;
    pAd->Chip.EepromSettings.NicConfig1Clean = 1u << 8;
    rig.Exec(OID_QX_HT_PHY_MODE, record(10, 0, 1, 1));
    EXPECT_EQ(0, pAd->Cmd.CmdThread.RadarCheckRequest);
}
