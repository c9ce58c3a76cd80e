// Radio off and on under software control: what leaves the station, the order of the chip
// commands on the virtual clock, the flags, the scan table and the reconnection afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/radio/radio_onoff.h"
#include "driver/usb/bulk_in.h"
#include "tests/support/mlme_station_support.h"

using namespace mlme_station;

namespace {

constexpr uint16_t HOST_CMD = 0x0404;   // mailbox command register of the older chips
constexpr uint16_t SYS_CTRL = 0x1004;
const UCHAR BSSID[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR OTHER[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
constexpr char SSID[] = "home-net";

// Whatever BssNr.Add(1) returns is the slot to fill, so the count and the entry advance together.
// The SSID is stored as a length and bytes without a terminator: "home-net" gives SsidLen 8.
// Nothing here checks for a full table, so callers add only a few entries.
void AddBss(BssTable& table, const UCHAR* bssid, const char* ssid, UCHAR channel) {
    BssEntry& e = table.Entry[table.BssNr.Add(1)];
    std::memcpy(e.Bssid, bssid, 6);
    e.Channel = channel;
    e.SsidLen = UCHAR(std::strlen(ssid));
    std::memcpy(e.Ssid, ssid, e.SsidLen);
}

// An infrastructure link to BSSID on channel 6, with a second BSS in the scan table.
void Associated(QXMPAdapter* pAd) {
    // Bit 0x1 stands for the infrastructure link here; the ad hoc test sets 0x2 instead. The later
    // checks mask with 0x3 so that either kind of link still up would fail them.
    pAd->Mlme.OpStatusFlags.Write(0x1 | 0x80);
    pAd->Sta.Bssid.CopyFrom(BSSID);
    pAd->Sta.MlmeAux.SsidLen = UCHAR(std::strlen(SSID));
    std::memcpy(pAd->Sta.MlmeAux.Ssid, SSID, pAd->Sta.MlmeAux.SsidLen);
    pAd->Sta.Cfg.Channel.Write(6);
    // Added ahead of the current BSS, so that one is not first in the table. The later check on
    // Entry[0] therefore fails if radio off merely cuts the count to one without moving the right
    // entry down.
    AddBss(pAd->Mlme.ScanTab, OTHER, "elsewhere", 6);
    AddBss(pAd->Mlme.ScanTab, BSSID, SSID, 6);
}

// The caller picks the slot and Size only counts the peers, so the table can have gaps between
// valid entries.
void AddPeer(QXMPAdapter* pAd, ULONG wcid, UCHAR last) {
    MacTableEntry& e = pAd->Ap.MacTab.Content[wcid];
    e.ValidAsClient = 1;
    e.Addr[0] = 0x02;
    e.Addr[5] = last;
    pAd->Ap.MacTab.Size.Add(1);
}

// Pairs each write to the command register with its virtual time, keeping only the low byte as the
// command code. Callers must check for an empty result before using front() or back().
std::vector<std::pair<Ticks, uint8_t>> MailboxCommands(StationRig& rig) {
    std::vector<std::pair<Ticks, uint8_t>> out;
    for (const TimedWrite& w : rig.Timed().Of(HOST_CMD)) out.emplace_back(w.at, uint8_t(w.value));
    return out;
}

}  // namespace

TEST(MlmeRadioOnOff, AssociatedStationLeavesThenReconnectsOnTheVirtualClock) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Associated(pAd);
    // A count and a byte inside an entry are both set, so resetting the count alone would not pass
    // for emptying the cache.
    pAd->Security.Pmkids.Count = 2;
    pAd->Security.Pmkids.Entry[1].Pmkid[3] = 0x5A;
    // Radio on must bring the pending bulk-in transfers back to this same number, 4.
    pAd->Usb.BulkIn.BulkInQueueDepth = 4;
    CallTrace calls;

    const Ticks t0 = ClockNow();
    MlmeRadioOff(pAd);

    EXPECT_EQ(1, calls.Count("MlmeDisassocReqAction")) << "the access point is told";
    EXPECT_EQ(0, calls.Count("MlmeDeauthReqAction"));
    EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & 0x3) << "link down";
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF));
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) << "the chip is powered down";
    // Radio off records here that it dropped a link; radio on is expected to set it back to 0 once
    // it has started the reconnection.
    EXPECT_EQ(1, pAd->Mlme.StaPeriodic.RadioOffDisconnect.Read());
    EXPECT_EQ(0u, pAd->Security.Pmkids.Count);
    EXPECT_EQ(0, pAd->Security.Pmkids.Entry[1].Pmkid[3]) << "the PMKID cache is emptied";
    ASSERT_EQ(1, pAd->Mlme.ScanTab.BssNr.Read()) << "only the dropped connection's BSS is kept";
    EXPECT_EQ(0, std::memcmp(BSSID, pAd->Mlme.ScanTab.Entry[0].Bssid, 6));

    // The chip's sleep command comes after the 500 ms for the disassociation and the 10 ms
    // settle time, and is the last mailbox command of radio off.
    auto commands = MailboxCommands(rig);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(0x30, commands.back().second);
    EXPECT_GE(commands.back().first - t0, 510 * kTicksPerMs);
    // Looking at the last command alone would miss an additional sleep command sent too early, so
    // each 0x30 is held to the 500 + 10 ms.
    for (const auto& [at, code] : commands)
        if (code == 0x30) EXPECT_GE(at - t0, 510 * kTicksPerMs);

    // Both records are emptied so that front() below is the first command of radio on and the call
    // counts exclude those of radio off.
    rig.Timed().Clear();
    calls.Clear();
    const Ticks t1 = ClockNow();
    MlmeRadioOn(pAd);

    commands = MailboxCommands(rig);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(0x31, commands.front().second) << "the chip is woken first";
    // Exact equality works because the clock is virtual: any wait before the wake-up command would
    // show as a later time.
    EXPECT_EQ(t1, commands.front().first) << "at once";
    const auto enables = rig.Timed().Of(SYS_CTRL);
    ASSERT_FALSE(enables.empty()) << "receive and transmit enabled again";
    EXPECT_GE(enables.front().at - commands.front().first, 10 * kTicksPerMs) << "10 ms after the wake-up";
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF));
    EXPECT_EQ(4u, QXUSBPendingBulkIns(pAd)) << "one transfer per configured bulk-in request";
    EXPECT_EQ(1, calls.Count("QXMPSendNullFrame"));
    EXPECT_EQ(1, calls.Count("MlmeAutoReconnectLastSSID")) << "the dropped connection is resumed";
    EXPECT_EQ(0, pAd->Mlme.StaPeriodic.RadioOffDisconnect.Read());
    ASSERT_EQ(std::strlen(SSID), pAd->Sta.Cfg.AutoReconnectSsidLen);
    EXPECT_EQ(0, std::memcmp(SSID, pAd->Sta.Cfg.AutoReconnectSsid, std::strlen(SSID)));
}

TEST(MlmeRadioOnOff, AdhocPeersAreEachDeauthenticated) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Mlme.OpStatusFlags.Write(0x2 | 0x80);
    // The slots are deliberately far apart. A walk that took Size, 3, as its bound would look at
    // slots 0 to 2, reach only the first peer and send one deauthentication instead of three.
    AddPeer(pAd, 1, 0x01);
    AddPeer(pAd, 4, 0x04);
    AddPeer(pAd, 31, 0x1F);
    CallTrace calls;
    const Ticks t0 = ClockNow();
    MlmeRadioOff(pAd);
    EXPECT_EQ(3, calls.Count("MlmeDeauthReqAction"));
    EXPECT_EQ(0, calls.Count("MlmeDisassocReqAction"));
    EXPECT_EQ(1, pAd->Mlme.StaPeriodic.RadioOffDisconnect.Read());
    auto commands = MailboxCommands(rig);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(0x30, commands.back().second);
    EXPECT_LT(commands.back().first - t0, 500 * kTicksPerMs) << "no disassociation wait in ad hoc";
}

TEST(MlmeRadioOnOff, NotConnectedEmptiesTheScanTableAndElementStore) {
    struct Case {
        const char* name;
        UCHAR keepEntry;
        bool associated;
        UCHAR kept;   // entries left
    };
    // The link decides in the last case, where the entry survives with the option at 0. In the
    // second the option is 1, but with no link there is no current BSS to keep, so the table still
    // ends empty.
    const Case cases[] = {
        {"not connected, keep option 0", 0, false, 0},
        {"not connected, keep option 1, no current BSS in the table", 1, false, 0},
        {"associated: the current BSS stays", 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        if (c.associated) {
            Associated(pAd);
        } else {
            AddBss(pAd->Mlme.ScanTab, OTHER, "elsewhere", 6);
            // The same channel as the entry just added, so keeping an entry on a channel match
            // alone would fail the second case.
            pAd->Sta.Cfg.Channel.Write(6);
        }
        pAd->Mlme.StaPeriodic.KeepBssEntryOnRadioOff = c.keepEntry;
        NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&pAd->Mlme.BssIEStore), BSS_IE_STORE_SIZE, 0);
        // A nonzero fill, so zeros found afterwards can only come from radio off.
        std::memset(pAd->Mlme.BssIEStore, 0x77, BSS_IE_STORE_SIZE);
        MlmeRadioOff(pAd);
        EXPECT_EQ(c.kept, pAd->Mlme.ScanTab.BssNr.Read());
        if (!c.associated && c.keepEntry == 0) {
            // The first four bytes are read as the item count and the last byte is checked as
            // well, which shows that the clearing reaches both ends of the store.
            ULONG items = 1;
            std::memcpy(&items, pAd->Mlme.BssIEStore, 4);
            EXPECT_EQ(0u, items);
            EXPECT_EQ(0, pAd->Mlme.BssIEStore[BSS_IE_STORE_SIZE - 1]);
        }
        // The test allocated the store, so it frees it and nulls the pointer before the rig is
        // destroyed at the end of the pass.
        NdisFreeMemory(pAd->Mlme.BssIEStore, BSS_IE_STORE_SIZE, 0);
        pAd->Mlme.BssIEStore = nullptr;
    }
}

TEST(MlmeRadioOnOff, WithTheDeviceGoneNothingIsSentToTheNetwork) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Associated(pAd);
    QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    CallTrace calls;
    MlmeRadioOff(pAd);
    EXPECT_EQ(0, calls.Count("MlmeDisassocReqAction"));
    // Unlike the two linked tests above, no link drop is recorded here, although the link flags
    // are cleared all the same.
    EXPECT_EQ(0, pAd->Mlme.StaPeriodic.RadioOffDisconnect.Read());
    EXPECT_TRUE(QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF));
    EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & 0x3) << "the link still goes down";
}
