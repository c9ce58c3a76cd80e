// The WAPI roles an ad hoc station takes toward a peer it learns from a beacon: the station of
// the smaller address takes slot 2 and starts its AE role at once, the larger waits; both arm
// the peer's retry timer for 2048 ms. Beacons are real 802.11 frames fed through the parser
// into PeerBeacon on a simulated chip; expected values come from the ad hoc WAPI rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/peer/mac_table.h"
#include "driver/sta/beacon/peer_beacon.h"
#include "driver/sta/link/joined_bss_record.h"
#include "tests/support/mlme_station_support.h"
#include "tests/support/queued_messages.h"

using qx::platform::ndis::IndicationKind;

namespace {

using Bytes = std::vector<UCHAR>;
using Mac = std::array<UCHAR, 6>;

constexpr UCHAR CHANNEL = 6;
const char SSID[] = "wapi-ibss";
const Mac BSSID = {0x02, 0x00, 0x00, 0x00, 0x00, 0x50};

// WAPI element (id 68): version 1, one AKM suite (00-14-72 type 2, pre-shared key), one
// unicast and the multicast suite (00-14-72 type 1, SMS4), capabilities 0.
const Bytes WAPI_ELEMENT = {68, 20, 1, 0, 1, 0, 0x00, 0x14, 0x72, 2, 1, 0, 0x00, 0x14, 0x72, 1,
                            0x00, 0x14, 0x72, 1, 0, 0};

// An IBSS beacon of the own network from `transmitter`, privacy on, with the WAPI element.
Bytes Beacon(const Mac& transmitter) {
    Bytes f(24, 0);
    f[0] = 0x80;
    std::memset(&f[4], 0xFF, 6);
    std::memcpy(&f[10], transmitter.data(), 6);
    std::memcpy(&f[16], BSSID.data(), 6);
    f.insert(f.end(), 8, 0);                       // timestamp
    f.insert(f.end(), {100, 0, 0x12, 0x00});       // interval, capability IBSS + privacy
    f.insert(f.end(), {0, UCHAR(sizeof(SSID) - 1)});
    f.insert(f.end(), SSID, SSID + sizeof(SSID) - 1);
    f.insert(f.end(), {1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, CHANNEL});
    f.insert(f.end(), WAPI_ELEMENT.begin(), WAPI_ELEMENT.end());
    return f;
}

class Rig {
public:
    explicit Rig(const Mac& own) : station_("E1B3") {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        MacTableInitialize(pAd);
        QXMPInitTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer, MediaDisconnectExec, 0, pAd);
        pAd->Sta.Cfg.PhyMode = 5;   // a, b, g and n
        ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
        list = ScanChannelList{};
        for (UCHAR c = 1; c <= 11; ++c) list.Entry[list.Count++].Channel = c;
        pAd->Radio.TunedChannel.Write(CHANNEL);
        pAd->Radio.Cfg.TxPowerPercentage = 100;
        pAd->Radio.Cfg.TxPowerPercentageInEffect = 100;
        pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
        pAd->Sta.Cfg.Channel.Write(CHANNEL);
        pAd->Sta.Bssid.CopyFrom(BSSID.data());
        std::memcpy(pAd->Sta.CurrentSsid, SSID, sizeof(SSID) - 1);
        pAd->Sta.CurrentSsidLen = UCHAR(sizeof(SSID) - 1);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, own.data(), 6);
        QXMPSetFlag(pAd, ADAPTER_REFUSE_BULKOUT_SUBMIT);
    }
    ~Rig() {
        for (MacTableEntry& entry : Ad()->Ap.MacTab.Content) CancelRetry(&entry);
        JoinedBssRecordFree(Ad());
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Mlme.Core.MediaDisconnectTimer, &cancelled);
    }
    QXMPAdapter* Ad() { return station_.Ad(); }
    QXMPAdapter* operator->() { return station_.Ad(); }

    void Wapi(ULONG auth, bool keyConfigured, UCHAR wapiEnable = WAPI_ENABLE_ON) {
        SecuritySettings& sec = Ad()->Security.Cfg;
        sec.AuthMode = auth;
        sec.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
        sec.WapiEnable = wapiEnable;
        Ad()->Security.Wapi.StaWapiPskConfigured = keyConfigured ? 1 : 0;
    }
    void Deliver(const Bytes& frame) {
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = MACHINE_SYNC;
        elem->MsgLen = ULONG(frame.size());
        std::memcpy(elem->Msg, frame.data(), frame.size());
        elem->Channel = CHANNEL;
        elem->Wcid = 255;   // no WCID: a peer to learn
        PeerBeacon(Ad(), elem.get());
    }
    // The messages queued for the MLME thread, oldest first, as (machine, message, body).
    std::vector<queued_messages::Posted> Queued() { return queued_messages::Take(Ad()); }
    // TRUE when the timer was pending (and stops it).
    static bool CancelRetry(MacTableEntry* entry) {
        if (!entry->RetryTimer.Valid.Read()) return false;
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&entry->RetryTimer, &cancelled);
        return cancelled != FALSE;
    }
    std::vector<Bytes> PrivateEvents() {
        std::vector<Bytes> out;
        for (const auto& i : station_.Asic().Ndis().Indications(IndicationKind::Status))
            if (i.status == NDIS_STATUS(0x60010002)) out.push_back(Bytes(i.data.begin(), i.data.end()));
        return out;
    }

private:
    mlme_station::StationRig station_;
};

}  // namespace

TEST(PeerBeaconAdhocWapi, RolesFollowTheOrderOfTheTwoAddresses) {
    constexpr UCHAR UNCHANGED = 0x5A;   // role bytes a new peer's entry held before
    struct Case {
        const char* name;
        Mac own, peer;
        ULONG auth;
        UCHAR slotFlag, aeProgress;
        bool startPosted;
    };
    const Case cases[] = {
        {"smaller at the first byte, WAI-PSK", {0x02, 0, 0, 0, 0, 9}, {0x04, 0, 0, 0, 0, 1}, AUTH_MODE_WAI_PSK, 1, 1, true},
        {"smaller at the last byte, WAI-PSK", {0x02, 7, 7, 7, 7, 1}, {0x02, 7, 7, 7, 7, 2}, AUTH_MODE_WAI_PSK, 1, 1, true},
        {"smaller, certificate mode: no AE start", {0x02, 0, 0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 2}, AUTH_MODE_WAI_CERT,
         1, UNCHANGED, false},
        {"larger at the first byte", {0x06, 0, 0, 0, 0, 1}, {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, AUTH_MODE_WAI_PSK, 0, 0,
         false},
        {"larger at the last byte", {0x02, 7, 7, 7, 7, 0x81}, {0x02, 7, 7, 7, 7, 0x80}, AUTH_MODE_WAI_PSK, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.own);
        rig.Wapi(c.auth, true);
        MacTableEntry* entry = MacTableInsertEntry(rig.Ad(), c.peer.data(), FALSE);
        ASSERT_NE(nullptr, entry);
        entry->WapiPeer.AdhocSlotFlag = UNCHANGED;
        entry->WapiPeer.AdhocAeProgress = UNCHANGED;
        entry->ReTryCounter = 3;
        entry->AuthMode = AUTH_MODE_OPEN;

        rig.Deliver(Beacon(c.peer));

        EXPECT_EQ(c.auth, entry->AuthMode) << "the configured mode is the peer's";
        EXPECT_EQ(c.slotFlag, entry->WapiPeer.AdhocSlotFlag);
        EXPECT_EQ(c.aeProgress, entry->WapiPeer.AdhocAeProgress);
        const auto queued = rig.Queued();
        const auto starts = std::count_if(queued.begin(), queued.end(), [&](const queued_messages::Posted& p) {
            return p.machine == MACHINE_WAPI_AE && p.msg == WAPI_AE_MSG_START_UNICAST &&
                   p.body == Bytes(c.peer.begin(), c.peer.end());
        });
        EXPECT_EQ(c.startPosted ? 1 : 0, starts) << "a start carries the peer's 6-byte address";
        EXPECT_EQ(0, entry->ReTryCounter);
        EXPECT_EQ(2048u, entry->RetryTimer.Period.Read());
        EXPECT_TRUE(Rig::CancelRetry(entry)) << "the retry timer is armed in every case";
        EXPECT_TRUE(rig.PrivateEvents().empty()) << "a peer the driver keys itself is not indicated";
    }
}

TEST(PeerBeaconAdhocWapi, WithoutTheDriversKeyThePeerIsIndicatedAndNoRoleIsTaken) {
    const Mac own = {0x02, 0, 0, 0, 0, 1};
    const Mac peer = {0x02, 0x44, 0, 0, 0, 2};
    Rig rig(own);
    rig.Wapi(AUTH_MODE_WAI_PSK, false);
    rig.Deliver(Beacon(peer));
    const MacTableEntry* entry = MacTableLookup(rig.Ad(), peer.data());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(0, entry->WapiPeer.AdhocAeProgress);
    EXPECT_TRUE(rig.Queued().empty());
    const auto events = rig.PrivateEvents();
    ASSERT_EQ(1u, events.size());
    ASSERT_EQ(68u, events[0].size());
    // Three 32-bit words of 6 (the first the event code), the peer's address, zeros.
    Bytes expected(68, 0);
    for (int w = 0; w < 3; ++w) expected[4 * w] = 6;
    std::copy(peer.begin(), peer.end(), expected.begin() + 12);
    EXPECT_EQ(expected, events[0]);
}

TEST(PeerBeaconAdhocWapi, WithWapiOffNoRoleIsTaken) {
    const Mac own = {0x02, 0, 0, 0, 0, 1};
    const Mac peer = {0x02, 0x44, 0, 0, 0, 2};
    Rig rig(own);
    rig.Wapi(AUTH_MODE_WAI_PSK, true, 0);
    rig.Deliver(Beacon(peer));
    MacTableEntry* entry = MacTableLookup(rig.Ad(), peer.data());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(0, entry->WapiPeer.AdhocSlotFlag);
    EXPECT_EQ(0, entry->WapiPeer.AdhocAeProgress);
    EXPECT_TRUE(rig.Queued().empty());
    EXPECT_FALSE(Rig::CancelRetry(entry)) << "no retry timer armed";
}
