// The ad hoc side of the sync machine: starting a network (identity, capability, centre
// channel, rates, HT) and answering probe requests for it (wildcard or own SSID only, never
// during a scan) with the rates, security and HT elements of the network.
#include <gtest/gtest.h>

#include <string>

#include "driver/include/security_ie.h"
#include "driver/rate/rate_settings.h"
#include "driver/security/wapi_ie.h"
#include "driver/sta/scan/sync_actions.h"
#include "tests/sta/scan/sync_rig.h"
#include "tests/support/ht_action_support.h"

using namespace sync_test;

namespace {

// Both this address and kPeer have the low bits 10 in their first byte (0x06 & 0x03 is 0x02), the
// locally administered unicast form that the start test also expects of a generated BSSID.
const Bytes kIbss = {0x06, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kPeer = {0x02, 0xCC, 0x00, 0x00, 0x00, 0x07};
const Bytes kNet = {'a', 'd', 'h', 'o', 'c'};
const Bytes kCck = {0x82, 0x84, 0x8B, 0x96};
const Bytes kOfdmExt = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
// The same eight entries as kOfdmExt, but with bit 0x80 set on the first, third and fifth (0x0C
// becomes 0x8C), so a comparison can tell the two lists apart.
const Bytes kOfdm = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

// Added to the header length, this gives the offset of the first element in a probe response: 8 +
// 2 + 2 bytes. Probe requests have no fixed fields, so ProbeRequest does not use it.
constexpr ULONG FIXED_FIELDS = 12;   // timestamp, beacon interval, capability

// Fills the adapter's own rate lists, from which the start tests expect the new network's rates to
// be taken. Call it before Start.
void ConfigureRates(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    std::copy(kCck.begin(), kCck.end(), sta.SupRate);
    sta.SupRateLen = UCHAR(kCck.size());
    std::copy(kOfdmExt.begin(), kOfdmExt.end(), sta.ExtRate);
    sta.ExtRateLen = UCHAR(kOfdmExt.size());
}

// HT ad hoc with a 40 MHz transmit setting, so the secondary side is chosen from the list.
void ConfigureHt40(QXMPAdapter* pAd) {
    pAd->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    pAd->Sta.Cfg.AdhocNMode = 1;
    // The 40 MHz width is set twice, here as the transmit setting and below as the capability bit.
    // The 20 MHz case of the centre channel test has to clear both again.
    pAd->Rate.Cfg.HtTransmitSetting.Write(PHY_BW_40 << TX_SETTING_BW_SHIFT);
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = HT_CAP_CHANNEL_WIDTH_40;
}

// The claimed length is separate from the vector, so a test can send an invalid length such as 33
// while only the real bytes of `ssid` are copied into the request. The rest of the request stays
// zero.
void Start(SyncRig& rig, const Bytes& ssid, UCHAR ssidLen) {
    MlmeStartReq req = {};
    std::copy(ssid.begin(), ssid.end(), req.Ssid);
    req.SsidLen = ssidLen;
    rig.Give(SYNC_MSG_MLME_START_REQ, &req, MLME_START_REQ_LEN);
}

// Both ends are included: Range(1, 9) ends with 9, so channel 10 is absent. `last` must stay below
// 255, because the UCHAR counter would wrap to 0 and the loop would not end.
std::vector<UCHAR> Range(UCHAR first, UCHAR last) {
    std::vector<UCHAR> out;
    for (UCHAR c = first; c <= last; ++c) out.push_back(c);
    return out;
}

// A list with exactly one entry. Comparing it with the drained messages also fails on a second
// confirm or on any other message in the queue.
std::vector<Confirm> StartConfirm(USHORT status) { return {{CNTL_MSG_START_CONF, status}}; }

// A probe request from kPeer for `ssid` (empty: wildcard).
Bytes ProbeRequest(const Bytes& ssid) {
    // Frame control 0x40 0x00 is a management frame of subtype 4, a probe request, followed by a
    // zero duration. The three addresses come next: broadcast, kPeer as the sender, and broadcast
    // again as the BSSID.
    Bytes f = {0x40, 0x00, 0x00, 0x00};
    f.insert(f.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    f.insert(f.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // The two zero bytes are the sequence control field and complete the 24-byte header. The SSID
    // element follows at once, and an empty `ssid` gives it length 0, which is the wildcard form.
    f.insert(f.end(), {0x00, 0x00, EID_SSID, UCHAR(ssid.size())});
    f.insert(f.end(), ssid.begin(), ssid.end());
    f.insert(f.end(), {EID_SUPPORTED_RATES, 4, 0x82, 0x84, 0x8B, 0x96});
    return f;
}

// A station running the ad hoc network kNet on channel 6.
void RunAdhoc(SyncRig& rig, UCHAR channel = 6) {
    // Writes the state of a running network straight into the adapter instead of going through
    // Start, so the probe tests do not depend on the start path. The beacon period of 100 and the
    // ATIM window of 0x0A are looked for again in the answers.
    rig->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
    rig->Sta.Cfg.Channel.Write(channel);
    rig->Sta.Cfg.CentralChannel = channel;
    rig->Sta.Cfg.BeaconPeriod = 100;
    rig->Sta.CurrentLinkParams.AtimWin = 0x0A;
    rig->Sta.Bssid.CopyFrom(kIbss.data());
    std::copy(kNet.begin(), kNet.end(), rig->Sta.CurrentSsid);
    rig->Sta.CurrentSsidLen = UCHAR(kNet.size());
}

void Probe(SyncRig& rig, const Bytes& ssid) {
    const Bytes f = ProbeRequest(ssid);
    rig.Give(SYNC_MSG_PEER_PROBE_REQ, f.data(), ULONG(f.size()));
}

// A missing element is recorded as a failure, but the test goes on with the returned body. Callers
// that index into the body therefore assert its size first.
Bytes Element(const Bytes& f, UCHAR id) {
    Bytes body;
    EXPECT_TRUE(FindElement(f, HDR_LEN_3ADDR + FIXED_FIELDS, id, &body)) << "element " << int(id);
    return body;
}
bool Has(const Bytes& f, UCHAR id) { return FindElement(f, HDR_LEN_3ADDR + FIXED_FIELDS, id, nullptr); }
// The capability is the last fixed field, after 8 bytes of timestamp and 2 of beacon interval, and
// is sent low byte first: 0x12 0x00 reads as 0x0012.
USHORT Capability(const Bytes& f) { return USHORT(f[HDR_LEN_3ADDR + 10] | f[HDR_LEN_3ADDR + 11] << 8); }

}  // namespace

// ---- Starting a network ----

TEST(SyncAdhocStart, TheCentreChannelFollowsTheSecondarySide) {
    struct Case {
        const char* what;
        UCHAR channel;
        std::vector<UCHAR> list;
        bool width40;
        UCHAR centre;
        UCHAR opInfo;   // secondary offset | any-width bit of the HT operation body
    };
    // With 40 MHz the centre lies between the primary and the secondary channel. For channel 6 the
    // secondary is 10 and the centre 8, or, when the list ends at 9, the secondary is 2 and the
    // centre 4. Channel 14 is expected to give 13, one below instead of two.
    const Case cases[] = {
        {"6, secondary above", 6, Range(1, 11), true, 8, 0x01 | 0x04},
        {"6, secondary below (10 not allowed)", 6, Range(1, 9), true, 4, 0x03 | 0x04},
        {"14, secondary below", 14, Range(1, 14), true, 13, 0x03 | 0x04},
        {"6, 20 MHz configured", 6, Range(1, 11), false, 6, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        SetList(rig.Ad(), c.list);
        ConfigureRates(rig.Ad());
        ConfigureHt40(rig.Ad());
        rig->Sta.Cfg.AdhocN14Ch40MHzAllowed = 1;
        // The 20 MHz case undoes both halves of ConfigureHt40, the transmit setting and the
        // capability bit. The centre must then equal the primary channel, and the secondary offset
        // and width bits must be zero.
        if (!c.width40) {
            rig->Rate.Cfg.HtTransmitSetting.Write(0);
            rig->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0;
        }
        rig->Sta.Cfg.Channel.Write(c.channel);
        Start(rig, kNet, UCHAR(kNet.size()));
        const MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        EXPECT_EQ(StartConfirm(MLME_STATUS_SUCCESS), rig.Drain());
        EXPECT_EQ(c.centre, aux.CentralChannel);
        EXPECT_EQ(c.channel, aux.Channel.Read());
        EXPECT_EQ(c.channel, rig->Sta.Cfg.CentralChannel) << "the adapter's centre stays the channel until link up";
        EXPECT_EQ(26, aux.HtCapabilityLen);
        EXPECT_EQ(c.width40, (aux.HtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0);
        EXPECT_EQ(c.channel, aux.AddHtInfo[0]) << "primary channel";
        // The mask keeps the two secondary offset bits and the width bit, so "above" compares as
        // 0x05 and "below" as 0x07. Other bits of this byte are left unchecked.
        EXPECT_EQ(c.opInfo, aux.AddHtInfo[1] & 0x07);
        // The radio is expected on the primary channel, not on the 40 MHz centre: 6 in the first
        // case, although the centre computed for the network is 8.
        EXPECT_EQ(c.channel, rig.Tuned());
    }
}

TEST(SyncAdhocStart, TheCapabilityShowsPrivacyAndPreamble) {
    struct Case {
        const char* what;
        ULONG encryption;
        USHORT preamble;
        ULONG wscState;
        USHORT capability;
    };
    // Each row adds to the open network's 0x0402: privacy contributes 0x0010 (0x0412) and the
    // short preamble 0x0020 (0x0432). The last row repeats the WEP settings with WPS active, and
    // the privacy bit must be gone again.
    const Case cases[] = {
        {"open", ENCRYPTION_DISABLED, PREAMBLE_LONG, 0, 0x0402},
        {"WEP", ENCRYPTION_WEP_ENABLED, PREAMBLE_LONG, 0, 0x0412},
        {"WEP, short preamble", ENCRYPTION_WEP_ENABLED, PREAMBLE_SHORT, 0, 0x0432},
        {"AES", ENCRYPTION_AES_ENABLED, PREAMBLE_LONG, 0, 0x0412},
        {"WPS forces privacy off", ENCRYPTION_WEP_ENABLED, PREAMBLE_LONG, 1, 0x0402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        rig->Security.Cfg.EncryptionStatus.Write(c.encryption);
        rig->Data.Cfg.TxPreamble = c.preamble;
        rig->Wps.Cfg.WscState = c.wscState;
        // Set in every row, so WscState alone separates the WPS case from the plain WEP case.
        rig->Wps.Cfg.WscOptions = WSC_OPTION_V1_ONLY;
        rig->Sta.Cfg.BeaconPeriod = 100;
        rig->Sta.Cfg.AtimWindow = 7;
        Start(rig, kNet, UCHAR(kNet.size()));
        const MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        EXPECT_EQ(c.capability, aux.CapabilityInfo);
        EXPECT_EQ(BSS_TYPE_ADHOC, aux.BssType);
        EXPECT_EQ(kNet, Bytes(aux.Ssid, aux.Ssid + aux.SsidLen));
        EXPECT_EQ(100, aux.BeaconPeriod);
        EXPECT_EQ(7, aux.AtimWin);
        // Only the two low bits are compared; the rest of the generated address is not pinned
        // down.
        EXPECT_EQ(0x02, aux.Bssid[0] & 0x03) << "a locally administered unicast BSSID";
        // A start must set the start flag and leave the join flag clear. The start flag is
        // expected even here, where ConfigureHt40 is not called.
        EXPECT_EQ(1, rig->Sta.Scan.AdhocStartHt40);
        EXPECT_EQ(0, rig->Sta.Scan.AdhocJoinHt40);
        EXPECT_EQ(SYNC_IDLE, rig.State());
        EXPECT_EQ(StartConfirm(MLME_STATUS_SUCCESS), rig.Drain());
    }
}

TEST(SyncAdhocStart, ChannelFourteenCckOnlyOffersFourRatesAndNoHt) {
    struct Case {
        const char* what;
        UCHAR channel;
        UCHAR cckOnly;
        UCHAR supLen;
        UCHAR extLen;
        UCHAR htLen;
    };
    // The last row keeps the CCK-only setting on but uses channel 6, and still expects all rates
    // and the HT capability. The restriction thus needs both the setting and channel 14.
    const Case cases[] = {
        {"14, CCK only", 14, 1, 4, 0, 0},
        {"14, OFDM allowed", 14, 0, 4, 8, 26},
        {"6", 6, 1, 4, 8, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        SetList(rig.Ad(), Range(1, 14));
        ConfigureRates(rig.Ad());
        ConfigureHt40(rig.Ad());
        rig->Sta.Cfg.Ch14BOnly = c.cckOnly;
        rig->Sta.Cfg.Channel.Write(c.channel);
        Start(rig, kNet, UCHAR(kNet.size()));
        const MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        EXPECT_EQ(c.supLen, aux.SupRateLen);
        EXPECT_EQ(c.extLen, aux.ExtRateLen);
        EXPECT_EQ(c.htLen, aux.HtCapabilityLen);
        EXPECT_EQ(kCck, Bytes(aux.SupRate, aux.SupRate + aux.SupRateLen));
    }
}

TEST(SyncAdhocStart, AMalformedStartIsRefused) {
    SyncRig rig;
    // An SSID has at most 32 bytes, so 33 is the smallest length that must be refused.
    Start(rig, kNet, 33);
    EXPECT_EQ(StartConfirm(MLME_STATUS_INVALID_FORMAT), rig.Drain());
    EXPECT_EQ(SYNC_IDLE, rig.State());
    // A successful start sets this flag to 1, so finding 0 shows that the request was rejected
    // before the start took effect.
    EXPECT_EQ(0, rig->Sta.Scan.AdhocStartHt40) << "nothing else changed";
}

// ---- Answering probe requests ----

TEST(SyncAdhocProbeResponse, OnlyWildcardAndOwnSsidAreAnsweredAndNeverDuringAScan) {
    struct Case {
        const char* what;
        Bytes ssid;
        bool adhocOn;
        ULONG state;
        bool answered;
    };
    // The two refused SSIDs cover different mistakes. One has the right length and differs in its
    // last byte; the other begins with all five bytes of kNet, so a comparison that ignored the
    // length would wrongly accept it.
    const Case cases[] = {
        {"wildcard", {}, true, SYNC_IDLE, true},
        {"own SSID", kNet, true, SYNC_IDLE, true},
        {"another SSID", {'a', 'd', 'h', 'o', 'x'}, true, SYNC_IDLE, false},
        {"a longer SSID with the same start", {'a', 'd', 'h', 'o', 'c', '2'}, true, SYNC_IDLE, false},
        {"no ad hoc network", {}, false, SYNC_IDLE, false},
        {"during a scan", {}, true, SYNC_SCAN_LISTEN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        RunAdhoc(rig);
        // Only the status flags are cleared. SSID, BSSID and channel stay as RunAdhoc set them, so
        // the silence must come from the flags.
        if (!c.adhocOn) rig->Mlme.OpStatusFlags.Write(0);
        rig.SetState(c.state);
        Probe(rig, c.ssid);
        const auto frames = rig.Frames();
        // This must be an assert, since frames[0] is read below.
        ASSERT_EQ(c.answered ? 1u : 0u, frames.size());
        // Checked before unanswered cases are skipped, so a buffer kept on a refusal path fails
        // the test as well.
        EXPECT_EQ(0u, rig.BuffersInUse());
        if (!c.answered) continue;
        const Bytes& f = frames[0];
        EXPECT_EQ(SUBTYPE_PROBE_RESP, SubtypeOf(f));
        // The answer goes back to the requester: the receiver is the sender of the probe, the
        // transmitter is this station, and the third address is the network's BSSID.
        EXPECT_EQ(kPeer, Addr(f, 0));
        EXPECT_EQ(kOwn, Addr(f, 1));
        EXPECT_EQ(kIbss, Addr(f, 2));
        EXPECT_EQ(Bytes(8, 0), Bytes(f.begin() + HDR_LEN_3ADDR, f.begin() + HDR_LEN_3ADDR + 8)) << "timestamp";
        EXPECT_EQ(100, f[HDR_LEN_3ADDR + 8] | f[HDR_LEN_3ADDR + 9] << 8);
        EXPECT_EQ(0x0002, Capability(f));
        EXPECT_EQ(kNet, Element(f, EID_SSID));
        EXPECT_EQ(Bytes{6}, Element(f, EID_DS_PARAMS));
        // The ATIM window from RunAdhoc as a 16-bit value, low byte first.
        EXPECT_EQ((Bytes{0x0A, 0x00}), Element(f, EID_IBSS_PARAMS));
    }
}

TEST(SyncAdhocProbeResponse, TheRatesFollowTheRateModeAndTheBand) {
    struct Case {
        const char* what;
        UCHAR channel;
        ULONG adhocMode;
        UCHAR cckOnly;
        Bytes sup;
        Bytes ext;
    };
    // On channel 36 the rate mode makes no difference: all eight rates go into the supported rates
    // element and no extended element follows. On channel 14 the CCK-only setting wins over a rate
    // mode that would otherwise allow OFDM.
    const Case cases[] = {
        {"CCK only on 2.4 GHz", 6, 0, 0, kCck, {}},
        {"OFDM allowed on 2.4 GHz", 6, 1, 0, kCck, kOfdmExt},
        {"5 GHz", 36, 1, 0, kOfdm, {}},
        {"5 GHz in the CCK rate mode", 36, 0, 0, kOfdm, {}},
        {"channel 14, CCK only", 14, 1, 1, kCck, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        RunAdhoc(rig, c.channel);
        rig->Sta.Cfg.AdhocMode = c.adhocMode;
        rig->Sta.Cfg.Ch14BOnly = c.cckOnly;
        Probe(rig, {});
        const auto frames = rig.Frames();
        ASSERT_EQ(1u, frames.size());
        const Bytes& f = frames[0];
        EXPECT_EQ(c.sup, Element(f, EID_SUPPORTED_RATES));
        // The ERP and extended rates elements must appear or be missing together. An empty `ext`
        // means that the element is absent, not that it is present with length 0.
        EXPECT_EQ(!c.ext.empty(), Has(f, EID_ERP));
        EXPECT_EQ(!c.ext.empty(), Has(f, EID_EXT_SUPPORTED_RATES));
        if (!c.ext.empty()) {
            EXPECT_EQ(Bytes{0}, Element(f, EID_ERP));
            EXPECT_EQ(c.ext, Element(f, EID_EXT_SUPPORTED_RATES));
        }
        EXPECT_EQ(Bytes{c.channel}, Element(f, EID_DS_PARAMS));
    }
}

TEST(SyncAdhocProbeResponse, TheSecurityElementMatchesTheConfiguration) {
    struct Case {
        const char* what;
        ULONG auth;
        ULONG encryption;
        UCHAR wapi;
        UCHAR id;
        Bytes body;   // expected element body
    };
    // The expected bodies leave out the element's ID and length bytes. The TKIP and AES versions
    // differ in two bytes, at offsets 9 and 15, where 0x02 becomes 0x04.
    const Bytes wpaNoneTkip = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00,
                               0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x00};
    const Bytes wpaNoneAes = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x00,
                              0x00, 0x50, 0xF2, 0x04, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x00};
    const Bytes rsn = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC,
                       0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
    const Bytes wapiPsk = {0x01, 0x00, 0x01, 0x00, 0x00, 0x14, 0x72, 0x02, 0x01, 0x00, 0x00,
                           0x14, 0x72, 0x01, 0x00, 0x14, 0x72, 0x01, 0x00, 0x00, 0x00, 0x00};
    const Case cases[] = {
        {"WPA-None TKIP", AUTH_MODE_WPA_NONE, ENCRYPTION_TKIP_ENABLED, 0, EID_VENDOR_SPECIFIC, wpaNoneTkip},
        {"WPA-None AES", AUTH_MODE_WPA_NONE, ENCRYPTION_AES_ENABLED, 0, EID_VENDOR_SPECIFIC, wpaNoneAes},
        {"WPA2-PSK AES", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, 0, EID_RSN, rsn},
        {"WAPI-PSK", AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED, WAPI_ENABLE_ON, EID_WAPI, wapiPsk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        RunAdhoc(rig);
        rig->Security.Cfg.AuthMode = c.auth;
        rig->Security.Cfg.EncryptionStatus.Write(c.encryption);
        rig->Security.Cfg.WapiEnable = c.wapi;
        Probe(rig, kNet);
        const auto frames = rig.Frames();
        ASSERT_EQ(1u, frames.size());
        // 0x0012 is the 0x0002 of an open network's answer plus the privacy bit 0x0010, which each
        // of these ciphers must set.
        EXPECT_EQ(0x0012, Capability(frames[0])) << "privacy";
        EXPECT_EQ(c.body, Element(frames[0], c.id));
    }
    // WAPI without its enable bit: no element.
    SyncRig rig;
    // A new rig, so that the WAPI enable set by the last case above does not carry over.
    // Authentication mode and cipher are the same as in that case.
    RunAdhoc(rig);
    rig->Security.Cfg.AuthMode = AUTH_MODE_WAI_PSK;
    rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
    Probe(rig, kNet);
    const auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_FALSE(Has(frames[0], EID_WAPI));
}

TEST(SyncAdhocProbeResponse, AnHtNetworkAnnouncesItsHtElementsWithoutGreenfield) {
    SyncRig rig;
    RunAdhoc(rig);
    rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    rig->Sta.Cfg.AdhocNMode = 1;
    rig->Sta.Cfg.AdhocMode = 1;
    // A reference to the live settings, not a copy, so the checks after the probe see what
    // answering it changed.
    MlmeSettings& mlme = rig->Mlme.Cfg;
    mlme.OwnHtCapability.HtCapInfo = HT_CAP_GREENFIELD | HT_CAP_CHANNEL_WIDTH_40;
    mlme.CfgHt.McsSet[0] = 0xFF;
    mlme.CfgHt.McsSet[1] = 0xFF;
    mlme.HtOperation[0] = 6;
    mlme.HtOperation[1] = 0x01 | 0x04;
    Probe(rig, {});
    const auto frames = rig.Frames();
    ASSERT_EQ(1u, frames.size());
    const Bytes& f = frames[0];

    // Building the answer also changes the adapter's stored settings, not just the frame: the
    // greenfield bit set above is gone from the capability, and the HT operation now reports
    // non-greenfield stations.
    EXPECT_EQ(0u, mlme.OwnHtCapability.HtCapInfo & HT_CAP_GREENFIELD) << "greenfield is dropped for good";
    EXPECT_EQ(HT_OP_NON_GF_PRESENT, mlme.HtOperation[HT_OPERATION_MODE_BYTE] & HT_OP_NON_GF_PRESENT);
    const Bytes cap = Element(f, EID_HT_CAPABILITIES);
    ASSERT_EQ(26u, cap.size());
    // An exact comparison, so greenfield or any other stray capability bit in the frame fails it
    // too.
    EXPECT_EQ(HT_CAP_CHANNEL_WIDTH_40, cap[0] | cap[1] << 8);
    EXPECT_EQ(0xFF, cap[3]) << "the configured MCS set";
    EXPECT_EQ(0xFF, cap[4]);
    const Bytes op = Element(f, EID_HT_OPERATION);
    ASSERT_EQ(22u, op.size());
    EXPECT_EQ(6, op[0]);
    EXPECT_EQ(HT_OP_NON_GF_PRESENT, op[2] & HT_OP_NON_GF_PRESENT);
    // Must agree with the low bits of HtOperation[1] set above, 0x01 for a secondary channel
    // above.
    EXPECT_EQ(Bytes{1}, Element(f, EID_SECONDARY_CHANNEL_OFFSET));

    // A second reading of the frame by tshark, independent of the element helpers above. The SSID
    // comes out in hex, and the empty field after the last bar means that no malformed marker was
    // reported.
    const auto fields = ht_action_test::TsharkFields(
        frames, {"wlan.fc.type_subtype", "wlan.ssid", "wlan.ds.current_channel", "wlan.ht.capabilities", "_ws.malformed"});
    ASSERT_EQ(1u, fields.size());
    EXPECT_EQ("0x0005|6164686f63|6|0x0002|", fields[0]) << "subtype 5, SSID \"adhoc\", channel 6, 40 MHz, not malformed";
}

TEST(SyncAdhocProbeResponse, NoBufferMeansNoAnswer) {
    SyncRig rig;
    RunAdhoc(rig);
    // Remembers each buffer the loop takes until the pool is exhausted, so that they can be given
    // back at the end.
    std::vector<PUCHAR> taken;
    PUCHAR buffer = nullptr;
    while (MlmeAllocateMemory(rig.Ad(), &buffer) == NDIS_STATUS_SUCCESS) taken.push_back(buffer);
    Probe(rig, {});
    EXPECT_TRUE(rig.Frames().empty());
    // The count must still be the whole pool. This confirms that the loop really emptied it, and
    // that the failed answer did not release a buffer it had not obtained.
    EXPECT_EQ(POOL_BUFFERS, rig.BuffersInUse());
    for (PUCHAR b : taken) MlmeFreeMemory(rig.Ad(), b);
}

TEST(SyncAdhocProbeResponse, WiFiDirectHearsProbeRequestsByItsState) {
    struct Case {
        const char* what;
        ULONG state;        // sync state: idle or scanning
        ULONG discovery;
        ULONG connect;
        ULONG op;
        UCHAR tuned;
        int searching;      // calls with the listen flag 0
        int listening;      // calls with the listen flag 1
    };
    // The tuned channel selects the branch: 6 matches the listen channel and 9 the centre channel
    // set below, while 3 matches neither. Infrastructure status makes the idle station listen even
    // on channel 3, but not when discovery is disabled. During a scan an idle connect state is
    // enough, even with discovery disabled.
    const Case cases[] = {
        {"idle, search", SYNC_IDLE, P2P_SEARCH, 0, 0, 1, 1, 0},
        {"idle, listen", SYNC_IDLE, P2P_LISTEN, 0, 0, 1, 0, 1},
        {"idle, enabled, on the listen channel", SYNC_IDLE, P2P_ENABLE_LISTEN_ONLY, 0, 0, 6, 0, 1},
        {"idle, enabled, on the centre channel", SYNC_IDLE, P2P_IDLE, 0, 0, 9, 0, 1},
        {"idle, enabled, elsewhere", SYNC_IDLE, P2P_ENABLE_LISTEN_ONLY, 0, 0, 3, 0, 0},
        {"idle, infrastructure, other state", SYNC_IDLE, 5, 0, OP_STATUS_INFRA_ON, 3, 0, 1},
        {"idle, disabled", SYNC_IDLE, P2P_DISABLE, 0, OP_STATUS_INFRA_ON, 3, 0, 0},
        {"scan, search", SYNC_SCAN_LISTEN, P2P_SEARCH, 0, 0, 1, 1, 0},
        {"scan, enabled on the listen channel", SYNC_SCAN_LISTEN, P2P_ENABLE_LISTEN_ONLY, 0, 0, 6, 0, 1},
        {"scan, idle connect state", SYNC_SCAN_LISTEN, P2P_DISABLE, P2P_CONNECT_IDLE, OP_STATUS_INFRA_ON, 3, 0, 1},
        {"scan, no state", SYNC_SCAN_LISTEN, P2P_DISABLE, 0, OP_STATUS_INFRA_ON, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyncRig rig;
        rig->P2p.P2pDiscoveryState = c.discovery;
        rig->P2p.Ctl.ConnectState = c.connect;
        rig->P2p.Search.ListenChannel = 6;
        rig->Sta.Cfg.CentralChannel = 9;
        // No row sets the ad hoc flag, so this test is about the calls to the Wi-Fi Direct handler
        // and not about probe responses.
        rig->Mlme.OpStatusFlags.Write(c.op);
        rig->Radio.TunedChannel.Write(c.tuned);
        rig.SetState(c.state);
        // Created after the setup and just before the probe, so the counts cover the handling of
        // this one request.
        mlme_station::CallTrace calls;
        Probe(rig, {});
        // Both counts are checked in every row, so a call with the wrong listen flag, or an extra
        // one, is caught as well as a missing call.
        EXPECT_EQ(c.searching, calls.Count("PeerP2pProbeReq", "listen 0"));
        EXPECT_EQ(c.listening, calls.Count("PeerP2pProbeReq", "listen 1"));
    }
}
