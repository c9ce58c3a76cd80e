// Start-up and stop of the soft access point through the command thread, as the driver runs
// them (a new SSID restarts the access point; the operation-mode switch stops it): the
// access point's identity, receive filter and length register per chip, its EDCA records, the
// START event, the flags of a running and a stopped access point, 50 restarts with a station
// each time, and the emptied table telling its stations outside the table's lock.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/ap/ap_event_log.h"
#include "driver/ap/ap_startup.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/byte_order.h"
#include "driver/include/oid_codes.h"
#include "driver/oid/ap_oid.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "tests/ap/ap_startup_rig.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/usb_device_adapter.h"

namespace {

using adapter_rig::AdapterRig;
using adapter_rig::Stage;
using ap_rig::StationAddr;

constexpr ULONG AP_STOPPED = 0x4000;
constexpr ULONG MEDIA_CONNECTED = 0x80;
constexpr USHORT RX_FILTER = 0x1400;
constexpr USHORT MAX_LEN_CFG = 0x1018;

bool WaitFor(const std::function<bool()>& done, ULONG maxMs = 20000) {
    for (ULONG ms = 0; ms < maxMs; ms += 10) {
        if (done()) return true;
        NdisMSleep(10 * 1000);
    }
    return done();
}

// The SSID request as the command thread takes it: it stores the SSID and restarts the
// access point once its queue is drained.
void PostSsid(QXMPAdapter* pAd, const std::string& ssid) {
    std::vector<UCHAR> b(36, 0);
    PutLe32(b.data(), ULONG(ssid.size()));
    std::memcpy(&b[4], ssid.data(), ssid.size());
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_SSID, TRUE, b.data(), ULONG(b.size())));
}

void PostOpMode(QXMPAdapter* pAd, UCHAR mode) {
    pAd->Ap.OpMode.Write(mode);
    UCHAR b[4] = {mode, 0, 0, 0};
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(pAd, OID_QX_OP_MODE_SET, TRUE, b, sizeof(b)));
}

// The START events logged since the last call (the log query empties the log, under its lock).
std::vector<ApWirelessEvent> TakeStarts(QXMPAdapter* pAd) {
    std::vector<UCHAR> log(sizeof(ApEventLog));
    ULONG written = 0, needed = 0;
    std::vector<ApWirelessEvent> starts;
    if (APQueryInformation(pAd, 0x0D71010A, log.data(), ULONG(log.size()), &written, &needed) != NDIS_STATUS_SUCCESS)
        return starts;
    const auto* events = reinterpret_cast<const ApWirelessEvent*>(log.data() + 8);
    for (ULONG i = 0; i < GetLe32(log.data()); ++i)
        if (events[i].EventCode == AP_EVENT_START) starts.push_back(events[i]);
    return starts;
}

bool Running(QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & AP_STOPPED) == 0; }

// Brings a fully initialised adapter's access point up with `ssid`; returns its START event.
ApWirelessEvent StartAp(AdapterRig& rig, const std::string& ssid, UCHAR channel = 6) {
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    pAd->Sta.Cfg.Channel.Write(channel);
    TakeStarts(pAd);
    PostSsid(pAd, ssid);
    std::vector<ApWirelessEvent> starts;
    EXPECT_TRUE(WaitFor([&] {
        for (const ApWirelessEvent& e : TakeStarts(pAd)) starts.push_back(e);
        return !starts.empty() && Running(pAd);
    }));
    EXPECT_EQ(1u, starts.size());
    return starts.empty() ? ApWirelessEvent{} : starts.back();
}

TEST(ApStartup, AccessPointUpAndDownPerChip) {
    struct Case {
        const char* chip;
        ULONG maxLenCfg;
    };
    const Case cases[] = {{"E1B3", 0x3E3FFF}, {"C8F1", 0x0E2FFF}, {"E1A4", 0x0E2FFF}, {"E1F6", 0x3E3FFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        AdapterRig rig(c.chip, Stage::FULLY_INITIALISED);
        QXMPAdapter* pAd = rig.Ad();
        ASSERT_NE(nullptr, pAd);
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        const ApWirelessEvent start = StartAp(rig, "");

        EXPECT_EQ(std::string("My AP"), std::string(reinterpret_cast<const char*>(pAd->Sta.Cfg.Ssid), pAd->Sta.Cfg.SsidLen))
            << "an empty SSID";
        EXPECT_TRUE(pAd->Sta.Bssid.Equals(pAd->Chip.Cfg.CurrentAddress));
        EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & AP_STOPPED);
        EXPECT_EQ(MEDIA_CONNECTED, pAd->Mlme.OpStatusFlags.Read() & MEDIA_CONNECTED);
        EXPECT_EQ(0x14F97u, rig.Device().ReadMac32(RX_FILTER));
        EXPECT_EQ(c.maxLenCfg, rig.Device().ReadMac32(MAX_LEN_CFG));
        EXPECT_EQ(0x0001, pAd->Ap.Protection.ApCapabilityInfo.Read() & 0x0011) << "ESS, no privacy";
        EXPECT_EQ(0, std::memcmp(start.Addr, pAd->Chip.Cfg.CurrentAddress, 6));

        PostOpMode(pAd, OP_MODE_STA);
        // The stopped flag goes up first; the stop is over when the running word falls.
        ASSERT_TRUE(WaitFor([pAd] { return !Running(pAd) && pAd->Ap.Thread.ApRunning.Read() == 0; }));
        EXPECT_EQ(0x17F97u, rig.Device().ReadMac32(RX_FILTER));
    }
}

TEST(ApStartup, EdcaRecordsGetTheirDefaultsOnceAndAreKeptAfterwards) {
    AdapterRig rig("E1B3", Stage::FULLY_INITIALISED);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ap.Start.ApEdcaParm.Valid = 0;
    pAd->Ap.Cfg.BssEdcaParm.Valid = 0;
    pAd->Ext.WmmCapable = 1;
    pAd->Sta.Cfg.PhyMode = 4;   // 802.11g with WMM: the HT set-up, which fills the BSS record its own way, does not run
    StartAp(rig, "lab");
    const EdcaParm& own = pAd->Ap.Start.ApEdcaParm;
    const EdcaParm& bss = pAd->Ap.Cfg.BssEdcaParm;
    EXPECT_EQ(1, own.Valid);
    EXPECT_EQ((std::vector<UCHAR>{3, 7, 1, 1}), std::vector<UCHAR>(own.Aifsn, own.Aifsn + 4));
    EXPECT_EQ((std::vector<UCHAR>{4, 4, 3, 2}), std::vector<UCHAR>(own.Cwmin, own.Cwmin + 4));
    EXPECT_EQ((std::vector<UCHAR>{6, 10, 4, 3}), std::vector<UCHAR>(own.Cwmax, own.Cwmax + 4));
    EXPECT_EQ(94, USHORT(own.Txop[2]));
    EXPECT_EQ(47, USHORT(own.Txop[3]));
    EXPECT_EQ((std::vector<UCHAR>{3, 7, 2, 2}), std::vector<UCHAR>(bss.Aifsn, bss.Aifsn + 4));
    EXPECT_EQ((std::vector<UCHAR>{10, 10, 4, 3}), std::vector<UCHAR>(bss.Cwmax, bss.Cwmax + 4));

    pAd->Ap.Start.ApEdcaParm.Aifsn[0] = 9;   // a configured record
    StartAp(rig, "lab2");
    EXPECT_EQ(9, pAd->Ap.Start.ApEdcaParm.Aifsn[0]);
}

// The configured channel stays when the chip's channel list has it; channel 0 and a channel
// the list lacks (5 GHz on the 2.4 GHz-only E1A4) take the list's first, so the access point
// never beacons where the chip cannot.
TEST(ApStartup, ChannelOutsideTheChipsListFallsBackToItsFirst) {
    struct Case {
        const char* chip;
        UCHAR configured;
        bool kept;
    };
    const Case cases[] = {{"E1A4", 6, true}, {"E1A4", 36, false}, {"E1A4", 0, false},
                          {"E1F6", 36, true}, {"E1F6", 149, true}, {"E1F6", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " channel " + std::to_string(c.configured));
        AdapterRig rig(c.chip, Stage::FULLY_INITIALISED);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        StartAp(rig, "lab", c.configured);
        const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
        if (c.kept) {
            EXPECT_EQ(c.configured, channel);
        } else {
            ChannelListAccess list(pAd);
            ASSERT_NE(0u, list.Count());
            EXPECT_EQ(list.List().Entry[0].Channel, channel) << "the list's first";
            EXPECT_NE(c.configured, channel);
        }
        EXPECT_EQ(channel, pAd->Mlme.Cfg.HtOperation[0]) << "the HT Operation element's primary channel";
    }
}

// The 802.11i group key expansion, computed with OpenSSL: PRF-256(GMK, "Group key expansion",
// AA || GNonce).
std::vector<UCHAR> ExpectedGtk(const UCHAR* gmk, const UCHAR* address, const UCHAR* gnonce) {
    const std::string label = "Group key expansion";
    std::vector<UCHAR> out;
    for (UCHAR counter = 0; out.size() < 32; ++counter) {
        std::vector<UCHAR> input(label.begin(), label.end());
        input.push_back(0);
        input.insert(input.end(), address, address + 6);
        input.insert(input.end(), gnonce, gnonce + 32);
        input.push_back(counter);
        UCHAR digest[20];
        unsigned int n = 0;
        HMAC(EVP_sha1(), gmk, 32, input.data(), input.size(), digest, &n);
        out.insert(out.end(), digest, digest + n);
    }
    out.resize(32);
    return out;
}

TEST(ApStartup, GroupKeyFromFreshMasterKeyForTheWpaCiphersOnly) {
    AdapterRig rig("E1B3", Stage::FULLY_INITIALISED);
    QXMPAdapter* pAd = rig.Ad();
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    sec.DefaultKeyIndex = 1;
    StartAp(rig, "lab");
    const std::vector<UCHAR> gtk = ExpectedGtk(pAd->Ap.Start.GMK, pAd->Chip.Cfg.CurrentAddress, pAd->Ap.Start.GNonce);
    const CipherKey& key = sec.SharedKey[1];
    EXPECT_EQ(16, key.KeyLen);
    EXPECT_EQ(CIPHER_AES, key.CipherAlg);
    EXPECT_EQ(std::vector<UCHAR>(gtk.begin(), gtk.begin() + 16), std::vector<UCHAR>(key.Key, key.Key + 16));
    EXPECT_EQ(std::vector<UCHAR>(gtk.begin() + 16, gtk.begin() + 24), std::vector<UCHAR>(key.TxMic, key.TxMic + 8));
    EXPECT_EQ(std::vector<UCHAR>(gtk.begin() + 24, gtk.end()), std::vector<UCHAR>(key.RxMic, key.RxMic + 8));
    EXPECT_EQ(0x0011, pAd->Ap.Protection.ApCapabilityInfo.Read() & 0x0011) << "ESS and privacy";

    sec.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
    sec.SharedKey[1] = {};
    const std::vector<UCHAR> gmkBefore(pAd->Ap.Start.GMK, pAd->Ap.Start.GMK + 32);
    StartAp(rig, "lab2");
    EXPECT_NE(gmkBefore, std::vector<UCHAR>(pAd->Ap.Start.GMK, pAd->Ap.Start.GMK + 32)) << "renewed at every start";
    EXPECT_EQ(0, sec.SharedKey[1].KeyLen) << "no group key for WEP";
}

// Fifty restarts, each with a station in the table: every restart empties the table, and
// AddressSanitizer's leak check at exit finds nothing left behind.
TEST(ApStartup, FiftyRestartsLeaveNothingBehind) {
    AdapterRig rig("E1B3", Stage::FULLY_INITIALISED);
    QXMPAdapter* pAd = rig.Ad();
    StartAp(rig, "lab");
    for (ULONG cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        MacTableEntry* e = MacTableInsertEntry(pAd, StationAddr(cycle + 1).data(), TRUE);
        ASSERT_NE(nullptr, e);
        e->Sst = SST_ASSOC;
        StartAp(rig, "lab" + std::to_string(cycle % 2));
        EXPECT_EQ(0, pAd->Ap.MacTab.Size.Read());
        EXPECT_EQ(nullptr, MacTableLookup(pAd, StationAddr(cycle + 1).data()));
    }
    EXPECT_EQ(0, pAd->Ap.Start.GroupRekeyTimerRunning.Read());
}

// The emptied table tells each associated station (reason 4) after releasing its lock, and
// only the associated ones.
TEST(ApStartup, EmptiedTableTellsItsStationsOutsideTheLock) {
    ap_rig::ApAdapter a;
    const std::array<UCHAR, 6> bssid = {0x02, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};
    a.pAd()->Sta.Bssid.CopyFrom(bssid.data());
    a.Station(1);
    a.Station(2, false);
    a.Station(3);
    MacTableReset(a.pAd());
    const auto sent = a.Sent();
    ASSERT_EQ(2u, sent.size());
    const std::array<ULONG, 2> told = {1, 3};
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& f = sent[i].bytes;
        EXPECT_FALSE(sent[i].underTableLock);
        EXPECT_EQ(0xA0, f[0]);
        EXPECT_EQ(0, std::memcmp(&f[4], StationAddr(told[i]).data(), 6));
        EXPECT_EQ(4, GetLe16(&f[24]));
    }
    EXPECT_EQ(0, a.pAd()->Ap.MacTab.Size.Read());
}

}  // namespace

namespace {

// A device gone: stop leaves the registers alone but still empties the table and stops the
// rekey timer.
TEST(ApStartup, StopOnARemovedDeviceStillEmptiesTheTableAndStopsTheTimers) {
    ap_rig::ApAdapter a;
    QXMPAdapter* pAd = a.pAd();
    APInitialize(pAd);
    ApStartState& start = pAd->Ap.Start;
    QXMPSetTimer(pAd, &start.GroupRekeyTimer, GROUP_REKEY_PERIOD_MS);
    start.GroupRekeyTimerRunning.Write(1);
    a.Station(1);
    a.Station(2);
    QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    const size_t filterWrites = usbdev::RequestsAt(a.rig().Device(), RX_FILTER, RX_FILTER + 3).size();

    APStop(pAd);

    EXPECT_EQ(0, pAd->Ap.MacTab.Size.Read());
    EXPECT_EQ(0, start.GroupRekeyTimerRunning.Read());
    EXPECT_EQ(1, start.GroupRekeyTimer.Cancelled.Read());
    EXPECT_EQ(AP_STOPPED, pAd->Mlme.OpStatusFlags.Read() & AP_STOPPED);
    EXPECT_EQ(filterWrites, usbdev::RequestsAt(a.rig().Device(), RX_FILTER, RX_FILTER + 3).size());
    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
}

}  // namespace
