// The receive error check (error bits, lengths, cipher errors by cause),
// the receive address filter (NDIS packet filter bits, the multicast list, countermeasures)
// and the MIC-failure rule with its NDIS indication, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/data/rx_checks.h"
#include "driver/data/rx_descriptors.h"
#include "driver/data/rx_drop.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "tests/support/rx_frame_support.h"

using namespace rx_frame_test;

namespace {

constexpr NDIS_STATUS PASS = NDIS_STATUS_SUCCESS;
constexpr NDIS_STATUS FAIL = NDIS_STATUS_FAILURE;

NDIS_STATUS CheckError(QXMPAdapter* pAd, const Bytes& frame, const RxWiFields& wi, uint32_t rxInfo) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS status = QXMPCheckRxError(pAd, frame.data(), &wi, rxInfo);
    KeLowerIrql(old);
    return status;
}

RxWiFields Wi(size_t mpdu, uint8_t keyIdx = 0, uint8_t rssi0 = 0) {
    RxWiFields wi{};
    wi.MpduLength = static_cast<USHORT>(mpdu);
    wi.KeyIdx = keyIdx;
    wi.Rssi0 = rssi0;
    return wi;
}

Bytes FrameFrom(const UCHAR* transmitter, uint16_t fc, uint16_t seq, size_t length) {
    return Frame80211(fc, RX_OWN, transmitter, RX_BSSID, seq, Body(length - 24));
}

void SetKey(QXMPAdapter* pAd, uint8_t index, UCHAR cipher, UCHAR kind, const UCHAR* peer) {
    CipherKey& k = pAd->Security.Cfg.SharedKey[index];
    k.CipherAlg = cipher;
    k.KeyLen = 16;
    k.KeyKind = kind;
    std::memcpy(k.PeerAddr, peer, 6);
}

Bytes Beacon80() { return Frame80211(0x0080, RX_BROADCAST, RX_BSSID, RX_BSSID, 1, Body(56)); }

// A reassembly started by `transmitter`'s first fragment of sequence `seq`.
void StartReassembly(QXMPAdapter* pAd, const UCHAR* transmitter, uint16_t seq) {
    const Bytes first = FrameFrom(transmitter, FC_DATA_FRAME | FC_FLAG_FROM_DS | FC_FLAG_MORE_FRAG, seq, 24);
    RxFragFrame& frag = pAd->Data.RxData.Frag;
    std::memcpy(frag.Header, first.data(), 24);
    frag.Sequence = seq;
    frag.LastFragment = 0;
    frag.InProgress.Write(1);
}

}  // namespace

// Noise-histogram cell of an FCS-error frame: the raw RSSI byte minus the offset, read as a
// signed byte, banded at -87, -82, -77, -72, -67, -62, -57. The frame always fails.
TEST(RxErrorCheck, FcsErrorsFillTheNoiseHistogram) {
    struct Case {
        uint8_t raw;
        CHAR offset;
        ULONG cell;
    } cases[] = {
        {200, 0, 7}, {0xA0, 0, 0}, {0xA9, 0, 0}, {0xAA, 0, 1}, {0xB0, 0, 2}, {0xB3, 0, 2},
        {0xB8, 0, 3}, {0xBD, 0, 4}, {0xC2, 0, 5}, {0xC7, 0, 6}, {0xC8, 0, 7}, {0xC8, 10, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.raw));
        FrameRig rig;
        rig.pAd()->Chip.EepromCfg.RssiToDbmOffset = c.offset;
        EXPECT_EQ(CheckError(rig.pAd(), Beacon80(), Wi(80, 0, c.raw), INFO_CRC | INFO_BCAST), FAIL);
        for (ULONG cell = 0; cell < CCX_NOISE_HISTOGRAM_CELLS; ++cell)
            EXPECT_EQ(rig.pAd()->Ext.ChannelLoad.NoiseHistogram[cell].Read(), cell == c.cell ? 1 : 0) << cell;
        EXPECT_EQ(rig.pAd()->Ext.ChannelLoad.ByteCount.Read(), 0u);
    }
}

// The error check's rules, one frame each, with what each leaves behind: channel-load bytes
// (M + 14, twice for data frames), the ToDS and length limits, and the cipher errors: a
// frame the hardware flags is refused, and drops the reassembly it belongs to; a TKIP MIC error
// (Michael, after a good ICV) from the BSS is reported (not while a key is being added) and
// counted as a MIC drop; a CCMP MIC error is a decryption failure, never reported; an ICV
// error from the BSS sets the receive-ICV-error bit.
TEST(RxErrorCheck, RulesInOrder) {
    struct Case {
        const char* name;
        uint16_t fc;
        size_t length;
        uint32_t rxInfo;
        ULONG encryption;
        UCHAR cipher;          // of shared-key slot 1
        bool reassembly;       // a reassembly of sequence 77 in progress
        const UCHAR* reassemblyFrom;
        uint16_t seq;
        void (*setup)(QXMPAdapter*);
        NDIS_STATUS expected;
        ULONG loadBytes;
        ULONG micReports;      // MIC-failure status indications
        ULONG tkipIcv, aesErrors;
        UCHAR icvBit;
        int drop;              // the drop cause counted (-1: none)
    } cases[] = {
        {"good beacon", 0x0080, 100, INFO_BCAST, ENCRYPTION_DISABLED, CIPHER_NONE, false, nullptr, 1, nullptr, PASS,
         114, 0, 0, 0, 0, -1},
        {"good data frame counts twice", 0x0208, 100, INFO_U2M, ENCRYPTION_DISABLED, CIPHER_NONE, false, nullptr, 1,
         nullptr, PASS, 228, 0, 0, 0, 0, -1},
        {"ToDS refused", 0x0108, 100, INFO_U2M, ENCRYPTION_DISABLED, CIPHER_NONE, false, nullptr, 1, nullptr, FAIL,
         228, 0, 0, 0, 0, -1},
        {"ToDS with control bit 1", 0x0108, 100, INFO_U2M, ENCRYPTION_DISABLED, CIPHER_NONE, false, nullptr, 1,
         [](QXMPAdapter* a) { a->Ext.Cfg.CcxControlWord.Write(0x2); }, PASS, 228, 0, 0, 0, 0, -1},
        {"ToDS with control bit 2", 0x0108, 100, INFO_U2M, ENCRYPTION_DISABLED, CIPHER_NONE, false, nullptr, 1,
         [](QXMPAdapter* a) { a->Ext.Cfg.CcxControlWord.Write(0x4); }, PASS, 228, 0, 0, 0, 0, -1},
        {"4096-byte frame", 0x0080, 4096, INFO_BCAST, ENCRYPTION_DISABLED, CIPHER_NONE, false, nullptr, 1, nullptr,
         PASS, 4110, 0, 0, 0, 0, -1},
        {"4097-byte frame", 0x0080, 4097, INFO_BCAST, ENCRYPTION_DISABLED, CIPHER_NONE, false, nullptr, 1, nullptr,
         FAIL, 4111, 0, 0, 0, 0, -1},
        {"cipher error, encryption off", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_ICV_ERROR,
         ENCRYPTION_DISABLED, CIPHER_TKIP, false, nullptr, 1, nullptr, FAIL, 148, 0, 0, 0, 0, RX_DROP_DECRYPT},
        {"AES MIC error at 2600 frames a second", 0x0208, 60,
         INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_MIC_ERROR, ENCRYPTION_AES_ENABLED, CIPHER_AES, false, nullptr,
         1, [](QXMPAdapter* a) { a->Data.OneSecTrafficCount.Write(2600); }, FAIL, 148, 0, 0, 0, 0, RX_DROP_DECRYPT},
        {"MIC error on a frame not decrypted", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_MIC_ERROR,
         ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, false, nullptr, 1, nullptr, FAIL, 148, 0, 0, 0, 0, RX_DROP_DECRYPT},
        {"ICV error on a frame not decrypted", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_ICV_ERROR,
         ENCRYPTION_AES_ENABLED, CIPHER_AES, true, RX_BSSID, 77, nullptr, FAIL, 148, 0, 0, 0, 0, RX_DROP_DECRYPT},
        {"TKIP MIC error from the BSS", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_MIC_ERROR,
         ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, false, nullptr, 1, nullptr, FAIL, 148, 1, 1, 0, 0, RX_DROP_MIC},
        // A protected frame: its TSC is checked before any report (a replay with a changed
        // body is no Michael failure), so it goes on, and no reassembly goes.
        {"TKIP MIC error on a protected data frame", 0x4208, 60,
         INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_MIC_ERROR, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, true,
         RX_BSSID, 77, nullptr, PASS, 148, 0, 1, 0, 0, -1},
        {"TKIP MIC error on a protected management frame", 0x40D0, 60,
         INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_MIC_ERROR, ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, false,
         nullptr, 1, nullptr, PASS, 74, 0, 1, 0, 0, -1},
        {"TKIP MIC error while a key is added", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_MIC_ERROR,
         ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, false, nullptr, 1,
         [](QXMPAdapter* a) { QXMPSetFlag(a, ADAPTER_FLAG_ADD_KEY); }, FAIL, 148, 0, 1, 0, 0, RX_DROP_MIC},
        {"TKIP MIC error from outside the BSS", 0x0208, 60, INFO_U2M | INFO_DECRYPTED | INFO_MIC_ERROR,
         ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, false, nullptr, 1, nullptr, FAIL, 148, 0, 1, 0, 0, RX_DROP_MIC},
        {"TKIP ICV error from the BSS", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_ICV_ERROR,
         ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, false, nullptr, 1, nullptr, FAIL, 148, 0, 1, 0, 1, RX_DROP_DECRYPT},
        {"ICV error while Wi-Fi Direct is on", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_ICV_ERROR,
         ENCRYPTION_TKIP_ENABLED, CIPHER_TKIP, false, nullptr, 1,
         [](QXMPAdapter* a) { a->P2p.P2pDiscoveryState = 1; }, FAIL, 148, 0, 1, 0, 0, RX_DROP_DECRYPT},
        {"AES ICV error, sequence 0, no reassembly", 0x0208, 60,
         INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_ICV_ERROR, ENCRYPTION_AES_ENABLED, CIPHER_AES, false, nullptr,
         0, nullptr, FAIL, 148, 0, 0, 1, 1, RX_DROP_DECRYPT},
        {"AES ICV error of the reassembly in progress", 0x0208, 60,
         INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_ICV_ERROR, ENCRYPTION_AES_ENABLED, CIPHER_AES, true, RX_BSSID,
         77, nullptr, FAIL, 148, 0, 0, 1, 1, RX_DROP_DECRYPT},
        {"AES MIC error from the BSS", 0x0208, 60, INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_MIC_ERROR,
         ENCRYPTION_AES_ENABLED, CIPHER_AES, false, nullptr, 1, nullptr, FAIL, 148, 0, 0, 1, 0, RX_DROP_DECRYPT},
        {"AES ICV error, reassembly of another transmitter", 0x0208, 60,
         INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_ICV_ERROR, ENCRYPTION_AES_ENABLED, CIPHER_AES, true, RX_OTHER,
         77, nullptr, FAIL, 148, 0, 0, 1, 1, RX_DROP_DECRYPT},
        {"AES ICV error, reassembly of another sequence", 0x0208, 60,
         INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_ICV_ERROR, ENCRYPTION_AES_ENABLED, CIPHER_AES, true, RX_BSSID,
         78, nullptr, FAIL, 148, 0, 0, 1, 1, RX_DROP_DECRYPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        SetKey(pAd, 1, c.cipher, KEY_KIND_PAIRWISE, RX_BSSID);
        if (c.reassembly) StartReassembly(pAd, c.reassemblyFrom, 77);
        if (c.setup) c.setup(pAd);
        const Bytes frame = FrameFrom(RX_BSSID, c.fc, c.seq, c.length);
        EXPECT_EQ(CheckError(pAd, frame, Wi(c.length, 1), c.rxInfo), c.expected);
        EXPECT_EQ(pAd->Ext.ChannelLoad.ByteCount.Read(), c.loadBytes);
        EXPECT_EQ(rig.Indications(IndicationKind::Status).size(), c.micReports);
        EXPECT_EQ(pAd->Data.RxStats.MicErrorCount.Read(), c.micReports);
        EXPECT_EQ(pAd->Data.RxStats.TkipIcvErrorCount.Read(), c.tkipIcv);
        EXPECT_EQ(pAd->Data.RxStats.AesDecryptErrorCount.Read(), c.aesErrors);
        EXPECT_EQ(pAd->Data.RxStats.DecryptErrorState.Read(), c.icvBit);
        EXPECT_EQ(pAd->Data.RxStats.DecryptEventPending.Read(), c.icvBit);
        // A frame that failed its protection takes the reassembly it belongs to with it: the
        // frame counts under its cause, the partial MSDU under the fragment rules.
        const bool ofReassembly = c.reassembly && c.reassemblyFrom == RX_BSSID && c.seq == 77;
        const bool reassemblyDropped = ofReassembly && c.drop >= 0;
        for (UCHAR cause = 0; cause < RX_DROP_CAUSES; ++cause) {
            const ULONG expected = (cause == c.drop ? 1u : 0u) + (cause == RX_DROP_FRAGMENT && reassemblyDropped ? 1u : 0u);
            EXPECT_EQ(RxDropCount(pAd, static_cast<RxDropCause>(cause)), expected) << int(cause);
        }
        EXPECT_EQ(pAd->Data.RxData.Frag.InProgress.Read(), c.reassembly && !reassemblyDropped ? 1 : 0);
    }
}

// In monitor mode the check passes everything, also an FCS error, and counts nothing.
TEST(RxErrorCheck, MonitorModePassesEverything) {
    FrameRig rig;
    rig.pAd()->Data.MonitorMode.Write(1);
    EXPECT_EQ(CheckError(rig.pAd(), Beacon80(), Wi(80, 0, 0xA0), INFO_CRC | INFO_MIC_ERROR), PASS);
    EXPECT_EQ(rig.pAd()->Ext.ChannelLoad.NoiseHistogram[0].Read(), 0);
    EXPECT_EQ(rig.pAd()->Ext.ChannelLoad.ByteCount.Read(), 0u);
}

// The address filter by the RxInfo address class and the NDIS packet filter: management
// frames for the station, broadcast or multicast always pass; during countermeasures nothing
// else does; multicast frames pass with all-multicast, or with multicast when Address 1 is
// in the list (the last of 32 entries included).
TEST(RxPacketFilter, FilterBitsAndTheMulticastList) {
    const UCHAR listed[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x20};
    struct Case {
        const char* name;
        uint16_t fc;
        uint32_t rxInfo;
        ULONG filter;
        const UCHAR* a1;
        ULONG micFailures;
        NDIS_STATUS expected;
    } cases[] = {
        {"directed, directed bit", 0x0008, INFO_U2M, PACKET_FILTER_DIRECTED, RX_OWN, 0, PASS},
        {"directed, no directed bit", 0x0008, INFO_U2M, PACKET_FILTER_BROADCAST, RX_OWN, 0, FAIL},
        {"broadcast, broadcast bit", 0x0008, INFO_BCAST, PACKET_FILTER_BROADCAST, RX_BROADCAST, 0, PASS},
        {"broadcast, no broadcast bit", 0x0008, INFO_BCAST, PACKET_FILTER_DIRECTED, RX_BROADCAST, 0, FAIL},
        {"multicast, all-multicast bit", 0x0008, INFO_MCAST, PACKET_FILTER_ALL_MULTICAST, RX_GROUP, 0, PASS},
        {"multicast listed, multicast bit", 0x0008, INFO_MCAST, PACKET_FILTER_MULTICAST, listed, 0, PASS},
        {"multicast not listed, multicast bit", 0x0008, INFO_MCAST, PACKET_FILTER_MULTICAST, RX_GROUP, 0, FAIL},
        {"multicast listed, broadcast bit only", 0x0008, INFO_MCAST, PACKET_FILTER_BROADCAST, listed, 0, FAIL},
        {"no class, promiscuous", 0x0008, 0, PACKET_FILTER_PROMISCUOUS, RX_OTHER, 0, PASS},
        {"no class, directed", 0x0008, 0, PACKET_FILTER_DIRECTED, RX_OTHER, 0, FAIL},
        {"management for the station, no bits", 0x0080, INFO_U2M, 0, RX_OWN, 0, PASS},
        {"management with no class, no bits", 0x0080, 0, 0, RX_OTHER, 0, FAIL},
        {"countermeasures: data", 0x0008, INFO_U2M, PACKET_FILTER_DIRECTED, RX_OWN, 2, FAIL},
        {"countermeasures: beacon", 0x0080, INFO_BCAST, PACKET_FILTER_BROADCAST, RX_BROADCAST, 3, PASS},
        {"countermeasures: management for the station", 0x00C0, INFO_U2M, 0, RX_OWN, 2, PASS},
        {"one failure: data", 0x0008, INFO_U2M, PACKET_FILTER_DIRECTED, RX_OWN, 1, PASS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        QXMPAdapter* pAd = rig.pAd();
        OidSettings& oid = pAd->Oid.Cfg;
        oid.PacketFilter.Write(c.filter);
        oid.MulticastListCount.Write(MAX_MULTICAST_LIST);
        for (ULONG i = 0; i < MAX_MULTICAST_LIST; ++i) {
            const UCHAR entry[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, static_cast<UCHAR>(i + 1)};
            std::memcpy(oid.MulticastList[i], entry, 6);
        }
        pAd->Data.MicFailureCount.Write(c.micFailures);
        const Bytes frame = Frame80211(c.fc, c.a1, RX_BSSID, RX_BSSID, 1, Body(20));
        EXPECT_EQ(QXMPCheckRxPacketFilter(pAd, c.rxInfo, frame.data()), c.expected);
    }
}

namespace {

struct MicIndication {
    ULONG StatusType, Length, Flags;
    Bytes Bssid;
};

std::vector<MicIndication> MicIndications(FrameRig& rig) {
    std::vector<MicIndication> out;
    const auto all = rig.reorder.ba.Rig().Ndis().Indications();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != IndicationKind::Status) continue;
        EXPECT_EQ(all[i].status, NDIS_STATUS(0x40010012));
        EXPECT_TRUE(i + 1 < all.size() && all[i + 1].kind == IndicationKind::StatusComplete);
        const Bytes& d = all[i].data;
        if (d.size() != 20) {
            ADD_FAILURE() << "record of " << d.size() << " bytes";
            continue;
        }
        out.push_back({GetLe32(d.data()), GetLe32(d.data() + 4), GetLe32(d.data() + 16),
                       Bytes(d.begin() + 8, d.begin() + 14)});
    }
    return out;
}

void ReportAtDispatch(QXMPAdapter* pAd, const CipherKey* key) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    QXMPReportMicError(pAd, key);
    KeLowerIrql(old);
}

}  // namespace

// Two MIC failures within 60 s start the countermeasures and drop the send queues; 60 s or
// more apart they only refresh the time. Each failure is indicated: an authentication
// request for the key's peer, flags 6 for a pairwise key and 14 for a group key.
TEST(RxMicFailure, TwoWithinSixtySecondsStartCountermeasures) {
    struct Case {
        const char* name;
        ULONG gapMs;
        ULONG count;
    } cases[] = {
        {"59,999 ms apart", 59999, 2},
        {"60,000 ms apart", 60000, 1},
        {"61 s apart", 61000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        QXMPAdapter* pAd = rig.pAd();
        NdisMSleep(1000 * 1000);
        SetKey(pAd, 0, CIPHER_TKIP, KEY_KIND_PAIRWISE, RX_BSSID);
        SetKey(pAd, 1, CIPHER_TKIP, KEY_KIND_GROUP, RX_OTHER);
        pAd->Data.PendingSendCount.Write(5);

        ReportAtDispatch(pAd, &pAd->Security.Cfg.SharedKey[0]);
        EXPECT_EQ(pAd->Data.MicFailureCount.Read(), 1u);
        ULONG first = 0;
        NdisGetSystemUpTime(&first);
        EXPECT_EQ(pAd->Data.RxStats.LastMicFailureTime.Read(), first);

        NdisMSleep(c.gapMs * 1000);
        ReportAtDispatch(pAd, &pAd->Security.Cfg.SharedKey[1]);
        EXPECT_EQ(pAd->Data.MicFailureCount.Read(), c.count);
        EXPECT_EQ(pAd->Data.RxStats.LastMicFailureTime.Read(), first + c.gapMs);
        EXPECT_EQ(pAd->Data.PendingSendCount.Read(), c.count == 2 ? 0 : 5) << "the send queues are dropped at 2";

        const auto indications = MicIndications(rig);
        ASSERT_EQ(indications.size(), 2u);
        EXPECT_EQ(indications[0].StatusType, 0u);
        EXPECT_EQ(indications[0].Length, 16u);
        EXPECT_EQ(indications[0].Flags, 6u);
        EXPECT_EQ(indications[0].Bssid, Bytes(RX_BSSID, RX_BSSID + 6));
        EXPECT_EQ(indications[1].Flags, 14u);
        EXPECT_EQ(indications[1].Bssid, Bytes(RX_OTHER, RX_OTHER + 6));
    }
}

// Once the countermeasures run, further failures leave the count to the transmit path but
// are still indicated; frames with a hardware MIC error from the BSS reach the rule through
// the receive path itself.
TEST(RxMicFailure, HardwareMicErrorsThroughTheReceivePath) {
    FrameRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
    SetKey(pAd, 0, CIPHER_TKIP, KEY_KIND_PAIRWISE, RX_BSSID);
    const uint32_t info = INFO_U2M | INFO_MY_BSS | INFO_DECRYPTED | INFO_MIC_ERROR;
    rig.Receive({rig.Record(FrameFrom(RX_BSSID, 0x0208, 5, 80), info),
                 rig.Record(FrameFrom(RX_BSSID, 0x0208, 6, 80), info)});
    EXPECT_EQ(pAd->Data.MicFailureCount.Read(), 2u);
    EXPECT_EQ(pAd->Data.RxDataFrameCount.Read(), 0u);
    EXPECT_EQ(pAd->Data.RxStats.RxErrorCount.Read(), 2u);
    pAd->Data.MicFailureCount.Write(4);
    rig.Receive(rig.Record(FrameFrom(RX_BSSID, 0x0208, 7, 80), info));
    EXPECT_EQ(pAd->Data.MicFailureCount.Read(), 4u);
    EXPECT_EQ(MicIndications(rig).size(), 3u);
    // Clean frames stay refused while the countermeasures run.
    rig.Receive(rig.Record(FrameFrom(RX_BSSID, 0x0208, 8, 80), INFO_U2M | INFO_MY_BSS));
    EXPECT_EQ(pAd->Data.RxDataFrameCount.Read(), 0u);
}
