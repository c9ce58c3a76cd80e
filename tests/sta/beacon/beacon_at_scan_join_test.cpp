// Beacons and probe responses at scan and join, fed as real 802.11 frames through the parser
// into the two sync-machine actions: the hidden-SSID mark, the multiple-SSID entries and
// their bounds, the scan's early end, the coexistence and measurement side tables, and the
// join's capture of its target (SSID, capability, rates, centre channel, HT, QoS, power
// limit) with its confirm. Expected values come from 802.11 and the design.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/radio/rssi_convert.h"
#include "driver/sta/beacon/beacon_at_scan_join.h"
#include "driver/sta/beacon/beacon_intake.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/scan/sync_machine.h"
#include "sim/air/pcap_file.h"
#include "tests/support/mlme_station_support.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<UCHAR>;
using Mac = std::array<UCHAR, 6>;

// The two BSSIDs are locally administered unicast addresses that differ in their last byte alone,
// so a compare that stops short of the sixth byte would take one network for the other.
const Mac BSSID_A = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
const Mac BSSID_B = {0x02, 0x11, 0x22, 0x33, 0x44, 0x02};

// ---- 802.11 frames ----

Bytes Ie(UCHAR id, const Bytes& body) {
    // The length byte is the body size cut to eight bits, so a body has to stay within 255 bytes
    // for the element to be well formed. DsIe(6), for example, comes out as 3, 1, 6.
    Bytes e = {id, UCHAR(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes SsidIe(const Bytes& ssid) { return Ie(0, ssid); }
Bytes SsidIe(const std::string& ssid) { return SsidIe(Text(ssid)); }
// A rate byte counts units of 500 kb/s in its low seven bits, and its top bit marks the rate as
// basic: 0x8B is 0x80 plus 11, which makes 5.5 Mb/s.
const Bytes RATES_B = {0x82, 0x84, 0x8B, 0x96};                       // 1, 2, 5.5, 11 Mb/s basic
// The top bit is clear here, so these rates are supported but not basic: 0x0C is 12 units or 6
// Mb/s, and 0x6C is 108 units or 54 Mb/s.
const Bytes RATES_G = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};  // 6 ... 54 Mb/s
Bytes RatesIe(const Bytes& rates) { return Ie(1, rates); }
Bytes ExtRatesIe(const Bytes& rates) { return Ie(50, rates); }
Bytes DsIe(UCHAR channel) { return Ie(3, {channel}); }
// HT Capabilities: capability information (bit 1: 40 MHz), MCS 0-15.
Bytes HtCapIe(bool width40) {
    // The body has the fixed 26 bytes of an HT Capabilities element, the length the join tests
    // expect back in HtCapabilityLen. The MCS set starts at byte 3, after two bytes of capability
    // information and one of A-MPDU parameters, with one byte for each spatial stream.
    Bytes body(26, 0);
    body[0] = width40 ? 0x02 : 0x00;
    body[3] = 0xFF;
    body[4] = 0xFF;
    return Ie(45, body);
}
// HT Operation: primary channel, then secondary offset (bits 0-1) and STA channel width (bit 2).
Bytes HtOpIe(UCHAR primary, UCHAR offset, bool anyWidth) {
    Bytes body(22, 0);
    body[0] = primary;
    // A secondary channel below (3) with any width allowed gives 0x03 | 0x04 = 0x07, while no
    // secondary channel with 20 MHz only gives 0.
    body[1] = UCHAR(offset | (anyWidth ? 0x04 : 0));
    return Ie(61, body);
}
Bytes VhtCapIe() {
    // Four bytes of capability information come first, then the receive map at byte 4 and the
    // transmit map at byte 8, both little-endian. A map holds two bits per stream, where 2 means
    // MCS 0-9 and 3 means the stream is not supported, so 0xFFFA describes two streams.
    Bytes body(12, 0);
    body[4] = 0xFA;   // RX MCS map: MCS 0-9 on two streams
    body[5] = 0xFF;
    body[8] = 0xFA;
    body[9] = 0xFF;
    return Ie(191, body);
}
// The last two bytes are the basic VHT-MCS and NSS set 0xFFFC in little-endian order: MCS 0-7
// required on the first stream, nothing on the other seven. seg1 matters for 80+80 MHz, where it
// carries the second segment's centre.
Bytes VhtOpIe(UCHAR width, UCHAR seg0, UCHAR seg1 = 0) { return Ie(192, {width, seg0, seg1, 0xFC, 0xFF}); }
// Country: "US", all environments, one triplet.
Bytes CountryIe(UCHAR first, UCHAR count, UCHAR maxPower) { return Ie(7, {'U', 'S', ' ', first, count, maxPower}); }
Bytes PowerConstraintIe(UCHAR db) { return Ie(32, {db}); }
// The client extensions' cell power limit: their OUI, one byte, the limit in dBm, one byte.
Bytes CellPowerIe(UCHAR dbm) { return Ie(150, {0x02, 0x00, 0x01, 0x00, dbm, 0x00}); }
// WMM parameter element: OUI 00-50-F2, type 2, subtype 1, version 1, QoS info, reserved, 4 ACs.
Bytes WmmParamIe() {
    Bytes body = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x80, 0x00};
    // An access category takes four bytes: ACI and AIFSN, the two contention window exponents, and
    // a little-endian TXOP limit in units of 32 microseconds. In the first record 0xA4 stands for
    // a minimum window of 2^4-1 = 15 and a maximum of 2^10-1 = 1023.
    const Bytes acs = {0x03, 0xA4, 0x00, 0x00, 0x27, 0xA4, 0x00, 0x00, 0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00};
    body.insert(body.end(), acs.begin(), acs.end());
    return Ie(221, body);
}

// WSC attributes: a big-endian type and length, then the value.
Bytes WscAttr(USHORT type, const Bytes& value) {
    // WscAttr(0x104A, {0x10}) gives 10 4A 00 01 10. The order is the reverse of the little-endian
    // fields in the 802.11 frame around it and in the Wi-Fi Direct attributes.
    Bytes a = {UCHAR(type >> 8), UCHAR(type), UCHAR(value.size() >> 8), UCHAR(value.size())};
    a.insert(a.end(), value.begin(), value.end());
    return a;
}
// What an access point with WPS 2.0 configured and its setup locked announces: Version 0x10,
// Wi-Fi Protected Setup State 2 (configured), AP Setup Locked 1, and the Wi-Fi Alliance vendor
// extension (00-37-2A) with its Version2 subelement (id 0, length 1) at 0x20.
Bytes WscAttrsLocked() {
    // Version goes first, which the fragment test relies on when it cuts these attributes after
    // their first byte. The four attributes take 5 + 5 + 5 + 10 = 25 bytes.
    Bytes attrs = WscAttr(0x104A, {0x10});
    for (const Bytes& a : {WscAttr(0x1044, {0x02}), WscAttr(0x1057, {0x01}),
                           WscAttr(0x1049, {0x00, 0x37, 0x2A, 0x00, 0x01, 0x20})})
        attrs.insert(attrs.end(), a.begin(), a.end());
    return attrs;
}
// The WSC vendor element: OUI 00-50-F2, type 4, the attributes.
Bytes WscIe(const Bytes& attrs) {
    // The four bytes of OUI and type count towards the element's length, so attributes of 25 bytes
    // make a body of 29 and an element of 31.
    Bytes body = {0x00, 0x50, 0xF2, 0x04};
    body.insert(body.end(), attrs.begin(), attrs.end());
    return Ie(221, body);
}
// A Wi-Fi Direct element (OUI 50-6F-9A, type 9) of a group owner: the P2P Device ID attribute
// (id 3, little-endian length 6) and the P2P Capability attribute (id 2, length 2: device and
// group capability). Its attribute bytes, read as WSC attributes from the sixth, would say
// AP Setup Locked: the device address was picked so.
Bytes P2pIe() {
    // The tail of the device address runs into the next attribute as 10 57 00 02 02 00, which a
    // WSC reader would take for type 0x1057, length 2. A parser that looks at the element id
    // without checking OUI and type would therefore report a locked setup.
    return Ie(221, {0x50, 0x6F, 0x9A, 0x09,
                    0x03, 0x06, 0x00, 0x02, 0x00, 0x00, 0x10, 0x57, 0x00,
                    0x02, 0x02, 0x00, 0x21, 0x01});
}
// How many times `element` (whole) appears among the elements of `ies`.
int ElementCount(const UCHAR* ies, ULONG length, const Bytes& element) {
    int count = 0;
    // The walk goes from element header to element header, so the same bytes inside another
    // element's body are not counted. The loop condition keeps both header bytes inside the buffer
    // before the length is read, and an empty buffer gives 0.
    for (ULONG pos = 0; pos + 2 <= length; pos += 2 + ies[pos + 1])
        if (pos + element.size() <= length && std::equal(element.begin(), element.end(), ies + pos)) ++count;
    return count;
}

// One record of the multiple-SSID element: one byte, the big-endian security word, the SSID.
struct SsidRecord {
    // The word goes out most significant byte first. 0x10000044, the value used for WPA2-PSK with
    // CCMP below, becomes 10 00 00 44.
    ULONG securityWord;
    Bytes ssid;
    int ssidLenByte = -1;   // the SSID length byte when it lies
};
// The element: its vendor prefix, one reserved byte, the record count, the records.
Bytes MultiSsidIe(const std::vector<SsidRecord>& records, int countByte = -1) {
    // A negative countByte writes the true number of records; any other value is written as given,
    // so a test can claim 9 records where two exist. The element's own length stays honest in both
    // cases, and the fault remains inside the vendor body.
    Bytes body = {0x02, 0x00, 0x03, 0x01, 0x00, UCHAR(countByte < 0 ? records.size() : countByte)};
    for (const SsidRecord& r : records) {
        body.push_back(0);
        for (int shift = 24; shift >= 0; shift -= 8) body.push_back(UCHAR(r.securityWord >> shift));
        // With ssidLenByte set, the byte and the data disagree: {0, "cut", 20} announces 20 bytes
        // and supplies three. A truthful record for "guest" takes 1 + 4 + 1 + 5 = 11 bytes.
        body.push_back(UCHAR(r.ssidLenByte < 0 ? r.ssid.size() : r.ssidLenByte));
        body.insert(body.end(), r.ssid.begin(), r.ssid.end());
    }
    return Ie(221, body);
}

// A beacon or probe response as plain fields: a test changes what it needs and Build() serialises
// the result. Elements are sent in vector order, and several tests replace one by its index.
struct Frame {
    UCHAR subtype = 8;   // beacon; 5 probe response
    Mac bssid = BSSID_A;
    USHORT capability = 0x0001;   // ESS
    // The eight bytes all differ, so a swapped half or a reversed byte order shows up in the
    // stored PeerTimestamp.
    ULONGLONG timestamp = 0x0102030405060708ull;
    std::vector<Bytes> elements;

    Bytes Build() const {
        Bytes f(24, 0);
        // The subtype sits in the upper four bits, and the zero type bits below it mean
        // management: 8 gives 0x80 and 5 gives 0x50. The destination is broadcast for both
        // subtypes, and the BSSID serves as transmitter and as third address.
        f[0] = UCHAR(subtype << 4);
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], bssid.data(), 6);
        std::memcpy(&f[16], bssid.data(), 6);
        // The fixed fields are little-endian, so the default timestamp goes out as 08 07 06 05 04
        // 03 02 01. Timestamp, interval and capability take 12 bytes, which puts the first element
        // at offset 24 + 12 = 36.
        for (int i = 0; i < 8; ++i) f.push_back(UCHAR(timestamp >> (8 * i)));
        f.push_back(100);   // beacon interval
        f.push_back(0);
        f.push_back(UCHAR(capability));
        f.push_back(UCHAR(capability >> 8));
        for (const Bytes& e : elements) f.insert(f.end(), e.begin(), e.end());
        return f;
    }
};

// An infrastructure network without privacy, HT or WMM. The order of its elements is relied on
// further down: index 0 is the SSID, index 1 the supported rates, and the last one the extended
// rates, which the 5 GHz cases take off with pop_back().
Frame Open(const std::string& ssid, UCHAR channel, const Mac& bssid = BSSID_A) {
    Frame f;
    f.bssid = bssid;
    f.elements = {SsidIe(ssid), RatesIe(RATES_B), DsIe(channel), ExtRatesIe(RATES_G)};
    return f;
}

// ---- The station ----

constexpr UCHAR CHANNELS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 36, 40, 44, 48, 52, 56, 60, 64};
// Raw register values, not dBm; the tests put them through ConvertToRssi() to get what the driver
// should have stored.
constexpr UCHAR RAW_RSSI[3] = {0xC4, 0xBA, 0x00};   // paths 0-2; path 2 heard nothing

using Action = void (*)(QXMPAdapter*, MlmeQueueElem*);

// Calls the two beacon actions directly, without the state machine's dispatch, so a test has to
// put the sync and connect-control states in place itself. The results are then read from the scan
// table, the MlmeAux record and the confirms left in the MLME queue.
class BeaconRig {
public:
    BeaconRig() {
        QXMPAdapter* pAd = Ad();
        // The queue has to be initialised before the first frame is delivered, because the actions
        // report to connect control through it and Confirms() reads it.
        MlmeQueueInit(&pAd->Mlme.Queue);
        // The timers are set up with their real callbacks but not started here, and
        // JoinRequested() does not start one either.
        QXMPInitTimer(pAd, &pAd->Sta.MlmeAux.BeaconTimer, BeaconTimeout, 0, pAd);
        QXMPInitTimer(pAd, &pAd->Sta.MlmeAux.ScanTimer, ScanTimeout, 0, pAd);
        pAd->Sta.Cfg.PhyMode = 5;   // a, b, g and n
        pAd->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
        // The list is emptied first because the loop appends at Count: the 22 channels of CHANNELS
        // then fill entries 0 to 21. The coexistence test looks up channel 3 in this list to mark
        // it.
        list = ScanChannelList{};
        for (UCHAR c : CHANNELS) list.Entry[list.Count++].Channel = c;
        pAd->Radio.TunedChannel.Write(6);
        pAd->Chip.EepromSettings.AntennaWord |= 2;   // a two-path board, as the EEPROM read leaves it
        pAd->Radio.Cfg.TxPowerPercentage = 100;
        pAd->Radio.Cfg.TxPowerPercentageInEffect = 100;
    }
    QXMPAdapter* Ad() { return station_.Ad(); }
    MlmeAuxRecord& Aux() { return Ad()->Sta.MlmeAux; }
    BssTable& ScanTab() { return Ad()->Mlme.ScanTab; }

    // Wraps the built frame in a queue element and hands it to the action in the same call. The
    // element belongs to this function and is freed on return; it does not pass through the queue,
    // so it needs no MlmeQueueRelease(). The frame must fit into elem->Msg, since its size is not
    // checked before the copy.
    void Deliver(Action action, const Frame& frame, UCHAR rxChannel) {
        const Bytes bytes = frame.Build();
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = MACHINE_SYNC;
        elem->MsgType = 0;
        elem->MsgLen = ULONG(bytes.size());
        std::memcpy(elem->Msg, bytes.data(), bytes.size());
        elem->Rssi0 = RAW_RSSI[0];
        elem->Rssi1 = RAW_RSSI[1];
        elem->Rssi2 = RAW_RSSI[2];
        elem->Channel = rxChannel;
        elem->Wcid = 255;
        // The radio is tuned to the channel the frame claims before the action runs, so the
        // element and the adapter agree on it. This replaces the channel 6 set in the constructor.
        Ad()->Radio.TunedChannel.Write(rxChannel);
        action(Ad(), elem.get());
    }
    void Scan(const Frame& frame, UCHAR rxChannel) { Deliver(PeerBeaconAtScanAction, frame, rxChannel); }
    void Join(const Frame& frame, UCHAR rxChannel) { Deliver(PeerBeaconAtJoinAction, frame, rxChannel); }

    // The confirms queued to connect control, in order (message id, status), taken off the queue.
    std::vector<std::pair<ULONG, USHORT>> Confirms() {
        // Empties the whole queue, so a second call returns just what was queued since the first.
        // Messages for other machines, or with a length other than the two bytes of a status, are
        // dropped without a trace in the result, but they are released like the rest.
        std::vector<std::pair<ULONG, USHORT>> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&Ad()->Mlme.Queue, &elem)) {
            if (elem->Machine == MACHINE_CNTL && elem->MsgLen == 2)
                out.emplace_back(elem->MsgType, USHORT(elem->Msg[0] | elem->Msg[1] << 8));
            MlmeQueueRelease(&Ad()->Mlme.Queue, elem);
        }
        return out;
    }
    ULONG SyncState() { return Ad()->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Read(); }
    void SetSyncState(ULONG state) { Ad()->Mlme.Machines.Record[MACHINE_SYNC].CurrState.Write(state); }

    // A join waiting for the BSS of bssid (ssid empty: join by BSSID) on channel.
    void JoinRequested(const Mac& bssid, const std::string& ssid, UCHAR channel, UCHAR candidateCentre = 0) {
        // Writes by hand the target and the two states a join request would leave behind. An empty
        // SSID stores length 0, which makes the join go by BSSID alone.
        MlmeAuxRecord& aux = Aux();
        std::memcpy(aux.Bssid, bssid.data(), 6);
        aux.SsidLen = UCHAR(ssid.size());
        std::memcpy(aux.Ssid, ssid.data(), ssid.size());
        aux.Channel.Write(channel);
        // A candidateCentre of 0 means a 20 MHz candidate, whose centre is its own channel.
        // Another value is stored unchecked, which lets the centre-channel test pass 99 as a
        // marker.
        aux.CentralChannel = candidateCentre != 0 ? candidateCentre : channel;
        SetCntlState(Ad(), CNTL_WAIT_JOIN);
        SetSyncState(SYNC_JOIN_WAIT_BEACON);
    }

    // The BSSID alone does not identify an entry, because the records of a multiple-SSID element
    // share it. The lengths are compared before the bytes, so "target" does not match "targets".
    // The pointer leads into the scan table and is valid no longer than the rig.
    const BssEntry* Find(const Mac& bssid, const std::string& ssid) {
        for (ULONG i = 0; i < ScanTab().BssNr.Read(); ++i) {
            const BssEntry& e = ScanTab().Entry[i];
            if (std::memcmp(e.Bssid, bssid.data(), 6) == 0 && e.SsidLen == ssid.size() &&
                std::memcmp(e.Ssid, ssid.data(), ssid.size()) == 0)
                return &e;
        }
        return nullptr;
    }

private:
    mlme_station::StationRig station_;
};

using Confirm = std::pair<ULONG, USHORT>;
const std::vector<Confirm> NONE;
const std::vector<Confirm> JOIN_OK = {{CNTL_MSG_JOIN_CONF, MLME_STATUS_SUCCESS}};
const std::vector<Confirm> SCAN_OK = {{CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS}};

}  // namespace

// ---- At scan ----

TEST(BeaconAtScan, RecordsTheBssWithWhatItsFrameSaid) {
    BeaconRig rig;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    Frame f = Open("lab", 11);
    f.capability = 0x0411;   // ESS, privacy, short slot time
    rig.Scan(f, 11);

    ASSERT_EQ(1, rig.ScanTab().BssNr.Read());
    const BssEntry* e = rig.Find(BSSID_A, "lab");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(11, e->Channel);
    EXPECT_EQ(BSS_TYPE_INFRA, e->BssType);
    EXPECT_EQ(0x0411, e->CapabilityInfo);
    EXPECT_EQ(100, e->BeaconPeriod);
    EXPECT_EQ(4, e->SupRateLen);
    EXPECT_EQ(8, e->ExtRateLen);
    EXPECT_EQ(0x0102030405060708ull, e->PeerTimestamp) << "the frame's timestamp field";
    EXPECT_EQ(0, e->HiddenInBeacon);
    // The expected value comes from the driver's own converter, so this checks which path was
    // chosen and not the conversion. Path 2, with a raw value of 0, must not win.
    const CHAR strongest = std::max(ConvertToRssi(rig.Ad(), RAW_RSSI[0], 0, 0, 0), ConvertToRssi(rig.Ad(), RAW_RSSI[1], 1, 0, 0));
    EXPECT_EQ(strongest, e->Rssi) << "the stronger of the two paths that heard the frame";
    EXPECT_EQ(SYNC_SCAN_LISTEN, rig.SyncState()) << "an ordinary scan goes on";
    EXPECT_EQ(NONE, rig.Confirms());
}

// The steps share one rig and build on each other, so their order matters: the second supplies the
// name the third must not erase, and the fifth shows no mark only because the fourth cleared it.
TEST(BeaconAtScan, HiddenMarkFollowsBeaconsOnly) {
    struct Step {
        const char* what;
        UCHAR subtype;
        Bytes ssid;
        UCHAR hidden;
        std::string storedSsid;
    };
    const Step steps[] = {
        {"a beacon with an empty SSID marks its BSS", 8, {}, 1, ""},
        {"a probe response with the real SSID leaves the mark", 5, Text("attic"), 1, "attic"},
        {"a beacon with five zero bytes keeps it", 8, Bytes(5, 0), 1, "attic"},
        {"a beacon with the real SSID clears it", 8, Text("attic"), 0, "attic"},
        {"a probe response never sets it", 5, Bytes(5, 0), 0, "attic"},
        {"an empty SSID in a beacon sets it again", 8, {}, 1, "attic"},
    };
    BeaconRig rig;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Frame f = Open("", 6);
        f.subtype = s.subtype;
        // Open() put the SSID element at index 0; it is replaced here because a hidden SSID may be
        // empty or a run of zero bytes, which the string parameter of Open() does not express
        // well.
        f.elements[0] = SsidIe(s.ssid);
        rig.Scan(f, 6);
        ASSERT_EQ(1, rig.ScanTab().BssNr.Read()) << "one BSS whatever its frames say of the SSID";
        const BssEntry& e = rig.ScanTab().Entry[0];
        EXPECT_EQ(s.hidden, e.HiddenInBeacon);
        EXPECT_EQ(s.storedSsid, std::string(reinterpret_cast<const char*>(e.Ssid), e.SsidLen));
    }
}

TEST(BeaconAtScan, EveryMultipleSsidRecordInsideTheElementIsOneMoreBss) {
    struct Case {
        const char* what;
        std::vector<SsidRecord> records;
        int countByte;
        std::vector<std::string> expected;   // SSIDs stored besides the frame's own
    };
    const ULONG OPEN = 0;
    // The codes add up to 0x04 + 0x40 + 0x10000000 = 0x10000044.
    const ULONG WPA2_PSK_CCMP = 4 | (4u << 4) | (8u << 25);   // group, pairwise and AKM codes
    // In the faulty cases the record after the fault would be valid by itself: "late" follows the
    // 33-byte SSID and must still be missing, since the walk stops and does not skip. "cut" says
    // 20 bytes where three are left in the element, so it is not stored in part either.
    const Case cases[] = {
        {"two records", {{OPEN, Text("guest")}, {WPA2_PSK_CCMP, Text("staff")}}, -1, {"guest", "staff"}},
        {"a count beyond the element: only the records it holds",
         {{OPEN, Text("guest")}, {OPEN, Text("voice")}}, 9, {"guest", "voice"}},
        {"an SSID length over 32 ends the walk",
         {{OPEN, Text("guest")}, {OPEN, Bytes(33, 'z')}, {OPEN, Text("late")}}, -1, {"guest"}},
        {"a record running past the element ends the walk",
         {{OPEN, Text("guest")}, {OPEN, Text("cut"), 20}}, -1, {"guest"}},
        {"32 bytes is still an SSID", {{OPEN, Bytes(32, 'q')}}, -1, {std::string(32, 'q')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.SetSyncState(SYNC_SCAN_LISTEN);
        Frame f = Open("main", 1);
        f.elements.push_back(MultiSsidIe(c.records, c.countByte));
        rig.Scan(f, 1);
        ASSERT_NE(nullptr, rig.Find(BSSID_A, "main"));
        // The exact count proves that nothing beyond the expected names was stored, which the
        // lookups below could not show. With "guest" and "staff" it is 1 + 2 = 3.
        EXPECT_EQ(1 + c.expected.size(), rig.ScanTab().BssNr.Read());
        for (const std::string& ssid : c.expected) EXPECT_NE(nullptr, rig.Find(BSSID_A, ssid)) << ssid;
    }
}

// The crafted multiple-SSID beacons are well-formed 802.11 for an independent dissector: the
// faults sit inside the vendor element's body, where only this driver reads records.
TEST(BeaconAtScan, TsharkReadsTheCraftedMultipleSsidBeaconsAsWellFormed) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    const std::vector<std::vector<SsidRecord>> faults = {
        {{0, Text("guest")}, {0, Bytes(33, 'z')}, {0, Text("late")}},   // an SSID of 33 bytes
        {{0, Text("guest")}, {0, Text("cut"), 20}},                      // a record past the element
        {{0, Text("guest")}},                                            // with a count of 9 below
    };
    const std::string path = qx::test::TempCapturePath("beacon-multi-ssid");
    {
        // The writer lives only inside this block, so it is destroyed before tshark opens the
        // capture.
        auto writer = qx::sim::PcapFileWriter::Create(path, qx::sim::LINKTYPE_IEEE802_11);
        ASSERT_NE(nullptr, writer);
        for (size_t i = 0; i < faults.size(); ++i) {
            Frame f = Open("main", 1);
            // The third frame holds one record but claims nine; the other two carry their true
            // count and have the fault in a record.
            f.elements.push_back(MultiSsidIe(faults[i], i == 2 ? 9 : -1));
            writer->Write(i, f.Build());
        }
    }
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.bssid", "wlan.ssid", "wlan.ds.current_channel", "_ws.malformed"});
    ASSERT_EQ(faults.size(), rows.size());
    for (const auto& row : rows) {
        EXPECT_EQ(8, qx::test::TsharkNumber(row.at("wlan.fc.type_subtype")));
        EXPECT_EQ(qx::test::TsharkMac({BSSID_A.begin(), BSSID_A.end()}), row.at("wlan.bssid"));
        EXPECT_EQ("6d61696e", row.at("wlan.ssid")) << "\"main\" in hex";
        EXPECT_EQ(1, qx::test::TsharkNumber(row.at("wlan.ds.current_channel")));
        EXPECT_EQ("", row.at("_ws.malformed"));
    }
    // The capture stays on disk when a check has failed, so it can be opened by hand.
    if (!HasFailure()) std::filesystem::remove(path);
}

TEST(BeaconAtScan, MultipleSsidRecordsTakeTheirSecurityFromTheirWord) {
    BeaconRig rig;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    Frame f = Open("main", 1);
    // Both records travel in one frame whose own capability has no privacy bit, so the privacy of
    // "staff" can come from nothing but its word, 0x10000044.
    f.elements.push_back(MultiSsidIe({{0, Text("guest")}, {4 | (4u << 4) | (8u << 25), Text("staff")}}));
    rig.Scan(f, 1);
    const BssEntry* guest = rig.Find(BSSID_A, "guest");
    const BssEntry* staff = rig.Find(BSSID_A, "staff");
    ASSERT_NE(nullptr, guest);
    ASSERT_NE(nullptr, staff);
    EXPECT_EQ(0, guest->Privacy);
    EXPECT_EQ(1, staff->Privacy);
    EXPECT_EQ(0, guest->VarIeLen) << "an open record has no security element";
    // The length is asserted before the first byte is read, because an entry without elements
    // would leave nothing meaningful at VarIes[0].
    ASSERT_GE(staff->VarIeLen, 2);
    EXPECT_EQ(48, staff->VarIes[0]) << "an RSN element is synthesised for the secured record";
    EXPECT_EQ(0x0102030405060708ull, staff->PeerTimestamp);
}

TEST(BeaconAtScan, ConnectScanEndsEarlyOnlyWhenRestartedAndNamedInTheFrame) {
    struct Case {
        const char* what;
        UCHAR restarted;
        ULONG cntlState;
        UCHAR scanType;
        std::string frameSsid;
        std::string listedSsid;   // a multiple-SSID record; empty: none
        bool ends;
    };
    // The first row meets all the conditions and the next four break one each: the restart, the
    // SSID, the connect-control state and the scan type. "targets" shares its first six bytes with
    // the wanted name, so a compare without lengths would end the scan. The last row has the name
    // in a multiple-SSID record while the frame's own SSID differs.
    const Case cases[] = {
        {"restarted connect scan hears its SSID", 1, CNTL_WAIT_SCAN_FOR_CONNECT, SCAN_CONNECT, "target", "", true},
        {"first pass runs over the whole list", 0, CNTL_WAIT_SCAN_FOR_CONNECT, SCAN_CONNECT, "target", "", false},
        {"another SSID", 1, CNTL_WAIT_SCAN_FOR_CONNECT, SCAN_CONNECT, "targets", "", false},
        {"a list scan", 1, CNTL_WAIT_OID_LIST_SCAN, SCAN_CONNECT, "target", "", false},
        {"an active scan type", 1, CNTL_WAIT_SCAN_FOR_CONNECT, SCAN_ACTIVE, "target", "", false},
        {"the SSID is one of the frame's listed SSIDs", 1, CNTL_WAIT_SCAN_FOR_CONNECT, SCAN_CONNECT, "other", "target",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        MlmeAuxRecord& aux = rig.Aux();
        aux.ScanRestarted = c.restarted;
        aux.ScanType = c.scanType;
        aux.AutoReconnectSsidLen = 6;
        std::memcpy(aux.AutoReconnectSsid, "target", 6);
        SetCntlState(rig.Ad(), c.cntlState);
        rig.SetSyncState(SYNC_SCAN_LISTEN);
        // Set beforehand so that its clearing can be seen: the early end must reset it together
        // with ScanRestarted, and a scan that goes on must leave both as they were.
        rig.Ad()->Sta.Cfg.FastScanRequest = 1;
        Frame f = Open(c.frameSsid, 36);
        if (!c.listedSsid.empty()) f.elements.push_back(MultiSsidIe({{0, Text(c.listedSsid)}}));
        rig.Scan(f, 36);

        EXPECT_NE(nullptr, rig.Find(BSSID_A, c.frameSsid)) << "recorded in any case";
        EXPECT_EQ(c.ends ? SCAN_OK : NONE, rig.Confirms());
        EXPECT_EQ(c.ends ? SYNC_IDLE : SYNC_SCAN_LISTEN, rig.SyncState());
        EXPECT_EQ(c.ends ? 0 : c.restarted, aux.ScanRestarted);
        EXPECT_EQ(c.ends ? 0 : 1, rig.Ad()->Sta.Cfg.FastScanRequest);
    }
}

TEST(BeaconAtScan, TheJoinedBssHeardDuringAScanCountsAsHeard) {
    struct Case {
        const char* what;
        ULONG opStatus;
        Mac bssid;
        std::string ssid;
        bool heard;       // LastBeaconRxTime refreshed
        UCHAR apHeard;    // ApHeardDuringScan
    };
    // With status 0x1 the BSSID is enough and ApHeardDuringScan is set as well. With 0x80 the SSID
    // has to match too, and only the receive time is refreshed. The last row carries both bits and
    // the right SSID, yet the foreign BSSID rules it out.
    const Case cases[] = {
        {"infrastructure link, its BSSID", 0x1, BSSID_A, "other", true, 1},
        {"connected, its BSSID and SSID", 0x80, BSSID_A, "home", true, 0},
        {"connected, its BSSID with another SSID", 0x80, BSSID_A, "other", false, 0},
        {"no link", 0x0, BSSID_A, "home", false, 0},
        {"infrastructure link, another BSSID", 0x81, BSSID_B, "home", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Mlme.OpStatusFlags.Write(c.opStatus);
        pAd->Sta.Bssid.CopyFrom(BSSID_A.data());
        pAd->Sta.CurrentSsidLen = 4;
        std::memcpy(pAd->Sta.CurrentSsid, "home", 4);
        pAd->Sta.Scan.LastBeaconRxTime.Write(0);
        // Five milliseconds, given in microseconds. Without them the up-time could still be 0, and
        // a refreshed LastBeaconRxTime would look the same as an untouched one. The check below
        // compares for equality, so the clock must not move between the reading and the scan.
        NdisMSleep(5000);   // the up-time moves off 0
        ULONG now = 0;
        NdisGetSystemUpTime(&now);
        rig.SetSyncState(SYNC_SCAN_LISTEN);
        rig.Scan(Open(c.ssid, 6, c.bssid), 6);
        EXPECT_EQ(c.heard ? now : 0u, pAd->Sta.Scan.LastBeaconRxTime.Read());
        EXPECT_EQ(c.apHeard, pAd->Sta.Scan.ApHeardDuringScan);
    }
}

// The group is known by BSSID and SSID together. The first frame has the right name from the wrong
// address and must leave the scan running, so that the second can end it in the same rig.
TEST(BeaconAtScan, WiFiDirectClientStopsAtTheNegotiatedGroup) {
    BeaconRig rig;
    P2pBlock& p2p = rig.Ad()->P2p;
    p2p.P2pDiscoveryState = 1;
    p2p.Ctl.ConnectState = P2P_DO_GO_NEG_DONE_CLIENT;
    std::memcpy(p2p.Ctl.GroupBssid, BSSID_B.data(), 6);
    p2p.Ctl.GroupSsidLen = 9;
    std::memcpy(p2p.Ctl.GroupSsid, "DIRECT-xy", 9);
    rig.SetSyncState(SYNC_SCAN_LISTEN);

    rig.Scan(Open("DIRECT-xy", 6, BSSID_A), 6);
    EXPECT_EQ(NONE, rig.Confirms()) << "the group's SSID from another BSSID";
    rig.Scan(Open("DIRECT-xy", 6, BSSID_B), 6);
    EXPECT_EQ(SCAN_OK, rig.Confirms());
    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
}

TEST(BeaconAtScan, JoinSsidFilterDropsOtherNetworks) {
    BeaconRig rig;
    JoinSsidFilterRecord& filter = rig.Ad()->Sta.Beacon.JoinSsidFilter;
    filter.Enabled = 1;
    filter.SsidLen = 4;
    std::memcpy(filter.Ssid, "mine", 4);
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    // "mine2" is longer and "min" shorter than the filter's four bytes, and both agree with it as
    // far as they go. A compare over either length alone would let one of them through.
    rig.Scan(Open("mine2", 1), 1);
    rig.Scan(Open("min", 1, BSSID_B), 1);
    EXPECT_EQ(0, rig.ScanTab().BssNr.Read()) << "same bytes, other length: dropped";
    rig.Scan(Open("mine", 1), 1);
    EXPECT_EQ(1, rig.ScanTab().BssNr.Read());
}

TEST(BeaconAtScan, MeasurementChannelFillsTheMeasurementTableOnly) {
    BeaconRig rig;
    ExtBlock& ext = rig.Ad()->Ext;
    ext.CcxMeasurePending = 1;
    ext.CcxMeasureChannel = 44;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    // The channel decides the table: the frame on 44, the measurement channel, must not appear in
    // the scan table, and the one on channel 1 must not appear in the measurement table.
    rig.Scan(Open("near", 44), 44);
    rig.Scan(Open("far", 1, BSSID_B), 1);
    ASSERT_EQ(1, ext.CcxMeasureBssTab.BssNr.Read());
    EXPECT_EQ(0, std::memcmp(ext.CcxMeasureBssTab.Entry[0].Bssid, BSSID_A.data(), 6));
    EXPECT_EQ(0x0102030405060708ull, ext.CcxMeasureBssTab.Entry[0].PeerTimestamp);
    ASSERT_EQ(1, rig.ScanTab().BssNr.Read()) << "other channels still go to the scan table";
    EXPECT_NE(nullptr, rig.Find(BSSID_B, "far"));
}

TEST(BeaconAtScan, LegacyBssOnAMarkedChannelEntersTheCoexistenceList) {
    BeaconRig rig;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    for (ULONG i = 0; i < rig.Ad()->Sta.Cfg.ChannelList.Count; ++i) {
        ChannelListEntry& e = rig.Ad()->Sta.Cfg.ChannelList.Entry[i];
        if (e.Channel == 3) e.Detail[0] = 1;   // the coexistence-scan mark
    }
    // Open() adds no HT elements, so both networks count as legacy. They differ in their channel's
    // mark: 3 has it and 4 does not.
    rig.Scan(Open("old", 3), 3);
    rig.Scan(Open("older", 4, BSSID_B), 4);
    const CoexistList& list = rig.Ad()->Mlme.Cfg.Coexist;
    ASSERT_EQ(1, list.CoexistNr) << "only the marked channel counts";
    const USHORT channel = list.Entry[0].Channel;   // packed: read by value
    EXPECT_EQ(3, channel);
}

TEST(BeaconAtScan, WscElementGoesToTheSlotOfItsFrameKindAndIsStoredOnce) {
    struct Case {
        const char* what;
        UCHAR subtype;
    };
    const Case cases[] = {{"a beacon", 8}, {"a probe response", 5}};
    const Bytes wsc = WscIe(WscAttrsLocked());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.SetSyncState(SYNC_SCAN_LISTEN);
        Frame f = Open("wps", 6);
        f.subtype = c.subtype;
        f.elements.push_back(wsc);
        // The Wi-Fi Direct element follows the WSC element on purpose: if its bytes were read as
        // WSC attributes, they could alter the version or lock state taken from the real one.
        f.elements.push_back(P2pIe());
        f.elements.push_back(WmmParamIe());
        rig.Scan(f, 6);

        const BssEntry* e = rig.Find(BSSID_A, "wps");
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(0x20, e->WscVersion2);
        EXPECT_EQ(1, e->WscApSetupLocked);
        const bool beacon = c.subtype == 8;
        const UCHAR* slot = beacon ? e->WscBeaconIe : e->WscProbeRspIe;
        ASSERT_EQ(wsc.size(), beacon ? e->WscBeaconIeLen : e->WscProbeRspIeLen);
        EXPECT_TRUE(std::equal(wsc.begin(), wsc.end(), slot));
        EXPECT_EQ(0, beacon ? e->WscProbeRspIeLen : e->WscBeaconIeLen) << "the other kind's slot stays empty";
        // The WSC element is held in its slot and also among the entry's other elements, where it
        // has to appear exactly once. The DS and WMM elements from before and after it show that
        // taking it out and putting it back loses no neighbours.
        EXPECT_EQ(1, ElementCount(e->VarIes, e->VarIeLen, wsc));
        EXPECT_EQ(1, ElementCount(e->VarIes, e->VarIeLen, DsIe(6))) << "the other elements are kept";
        EXPECT_EQ(1, ElementCount(e->VarIes, e->VarIeLen, WmmParamIe()));
    }
}

TEST(BeaconAtScan, WifiDirectElementAloneSaysNothingOfWsc) {
    BeaconRig rig;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    // Both frame kinds go into the same entry, so neither the beacon path nor the probe response
    // path may have left WSC data by the time it is checked.
    for (UCHAR subtype : {UCHAR(8), UCHAR(5)}) {
        Frame f = Open("direct", 6);
        f.subtype = subtype;
        f.elements.push_back(P2pIe());
        rig.Scan(f, 6);
    }
    const BssEntry* e = rig.Find(BSSID_A, "direct");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, e->WscVersion2);
    EXPECT_EQ(0, e->WscApSetupLocked);
    EXPECT_EQ(0, e->WscBeaconIeLen);
    EXPECT_EQ(0, e->WscProbeRspIeLen);
}

// A WSC element sent in two fragments (the first carrying one byte of the Version attribute)
// is stored as the one element the two make.
TEST(BeaconAtScan, WscFragmentsOfOneFrameAreJoined) {
    const Bytes attrs = WscAttrsLocked();
    BeaconRig rig;
    rig.SetSyncState(SYNC_SCAN_LISTEN);
    Frame f = Open("split", 1);
    // The cut falls inside the two-byte type of the first attribute, so neither fragment can be
    // parsed alone. The fragments are 7 and 30 bytes long; joined under one header they make 2 + 4
    // + 25 = 31.
    f.elements.push_back(WscIe(Bytes(attrs.begin(), attrs.begin() + 1)));
    f.elements.push_back(WscIe(Bytes(attrs.begin() + 1, attrs.end())));
    rig.Scan(f, 1);

    const BssEntry* e = rig.Find(BSSID_A, "split");
    ASSERT_NE(nullptr, e);
    const Bytes joined = WscIe(attrs);
    ASSERT_EQ(joined.size(), e->WscBeaconIeLen);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), e->WscBeaconIe));
    EXPECT_EQ(0x20, e->WscVersion2);
    EXPECT_EQ(1, e->WscApSetupLocked);
    EXPECT_EQ(1, ElementCount(e->VarIes, e->VarIeLen, joined));
}

TEST(BeaconTableIes, SplitStaysInsideTheElementsAndOneElement) {
    const Bytes ds = DsIe(3);
    const Bytes wscSmall = WscIe(WscAttr(0x104A, {0x10}));
    // The attribute takes 194 bytes and the element's body 198. Joining a second one would need
    // 198 + 194 = 392 bytes, more than a length byte can say, so it is left out. The small
    // fragment after it would fit (198 + 5 = 203) but is dropped too, since joining across a gap
    // would corrupt the attributes.
    const Bytes wscBig = WscIe(WscAttr(0x1011, Bytes(190, 'n')));   // Device Name of 190 bytes
    // A walk that trusts the length byte would read 35 bytes past the end of the buffer. The
    // expected result keeps these bytes unchanged among the other elements, and the four WSC type
    // bytes at their start do not make them WSC data.
    const Bytes truncated = {221, 40, 0x00, 0x50, 0xF2, 0x04, 0x10};  // says 40, holds 5
    struct Case {
        const char* what;
        std::vector<Bytes> elements;
        Bytes wsc;      // expected joined element
        Bytes others;   // expected other elements
    };
    const Case cases[] = {
        {"no WSC element", {ds}, {}, ds},
        {"a truncated element ends the walk and stays as it is",
         {ds, wscSmall, truncated}, wscSmall, [&] { Bytes b = ds; b.insert(b.end(), truncated.begin(), truncated.end()); return b; }()},
        {"a fragment past 255 body bytes is left out with those after it",
         {wscBig, wscBig, wscSmall, ds}, wscBig, ds},
        {"a vendor element too short for the WSC type is not WSC", {Bytes{221, 3, 0x00, 0x50, 0xF2}}, {},
         Bytes{221, 3, 0x00, 0x50, 0xF2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes ies;
        for (const Bytes& e : c.elements) ies.insert(ies.end(), e.begin(), e.end());
        auto out = std::make_unique<BeaconTableIes>();
        BeaconSplitWscIes(ies.data(), ULONG(ies.size()), out.get());
        // A length of 0 gives an empty vector, which is how the rows without a WSC element state
        // their expectation.
        EXPECT_EQ(c.wsc, Bytes(out->Wsc, out->Wsc + out->WscLen));
        EXPECT_EQ(c.others, Bytes(out->Others, out->Others + out->OthersLen));
    }
}

// ---- At join ----

TEST(BeaconAtJoin, DropsOtherBssidsAndAcceptsTheTargetsProbeResponse) {
    BeaconRig rig;
    rig.JoinRequested(BSSID_A, "lab", 6);
    // Same SSID and same channel as the target, so the BSSID alone can tell the frames apart. The
    // join has to keep waiting after it, as the second half of the test uses the same request.
    rig.Join(Open("lab", 6, BSSID_B), 6);
    EXPECT_EQ(NONE, rig.Confirms());
    EXPECT_EQ(SYNC_JOIN_WAIT_BEACON, rig.SyncState());
    EXPECT_EQ(0, rig.ScanTab().BssNr.Read()) << "beacons of other networks are not recorded during a join";

    Frame rsp = Open("lab", 6);
    rsp.subtype = 5;
    rig.Join(rsp, 6);
    EXPECT_EQ(JOIN_OK, rig.Confirms());
    EXPECT_EQ(SYNC_IDLE, rig.SyncState());
    EXPECT_NE(nullptr, rig.Find(BSSID_A, "lab")) << "the target missing from the scan table is recorded";
}

TEST(BeaconAtJoin, JoinByBssidTakesTheSsidFromTheFrame) {
    BeaconRig rig;
    // The empty SSID makes this a join by BSSID; the name must come from the frame, because later
    // steps read it from the MlmeAux record.
    rig.JoinRequested(BSSID_A, "", 11);
    rig.Join(Open("garden", 11), 11);
    EXPECT_EQ(JOIN_OK, rig.Confirms());
    EXPECT_EQ("garden", std::string(reinterpret_cast<const char*>(rig.Aux().Ssid), rig.Aux().SsidLen));
}

TEST(BeaconAtJoin, CapabilityKeepsOnlyTheBitsTheJoinUses) {
    struct Case {
        const char* what;
        USHORT capability;
        UCHAR diagnostic;
        USHORT expected;
    };
    // The bits that survive are ESS 0x0001, privacy 0x0010, short preamble 0x0020, spectrum
    // management 0x0100 and short slot 0x0400, together 0x0531. The second row sends 0xFFFD, every
    // bit but IBSS, so the frame still describes an infrastructure network.
    const Case cases[] = {
        {"ESS, privacy, short preamble, short slot", 0x0431, 0, 0x0431},
        {"CF-pollable, PBCC, agility, QoS, APSD, radio measurement, DSSS-OFDM, delayed and immediate BA dropped",
         0xFFFD, 0, 0x0531},
        {"spectrum management kept", 0x0101, 0, 0x0101},
        {"diagnostic channel: ESS only", 0x0431, 1, 0x0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.Ad()->Sta.Cfg.DiagnosticChannelMode = c.diagnostic;
        rig.JoinRequested(BSSID_A, "lab", 1);
        Frame f = Open("lab", 1);
        f.capability = c.capability;
        rig.Join(f, 1);
        EXPECT_EQ(JOIN_OK, rig.Confirms());
        EXPECT_EQ(c.expected, rig.Aux().CapabilityInfo);
    }
}

TEST(BeaconAtJoin, CentreChannelFromTheHtAndVhtOperation) {
    constexpr UCHAR ABOVE = 1, BELOW = 3, NONE_SIDE = 0;
    struct Case {
        const char* what;
        UCHAR mode;
        UCHAR channel;
        std::vector<Bytes> ht;   // HT and VHT elements of the frame
        UCHAR expectedCentre;
        UCHAR expectedHtLen;
    };
    // A 40 MHz centre lies two channels from the primary: 6 gives 4 or 8. Primary 1 with the
    // secondary below would give -1, so it stays at 1. For 160 MHz around 50 the join uses the 80
    // MHz half holding the primary: 50 - 8 = 42 for channel 36, and 50 + 8 = 58 for channel 60.
    const Case cases[] = {
        {"primary 6, secondary below, 40 MHz capable", 5, 6, {HtCapIe(true), HtOpIe(6, BELOW, true)}, 4, 26},
        {"primary 1, secondary below: stays 1", 5, 1, {HtCapIe(true), HtOpIe(1, BELOW, true)}, 1, 26},
        {"primary 6, secondary above", 5, 6, {HtCapIe(true), HtOpIe(6, ABOVE, true)}, 8, 26},
        {"secondary above without 40 MHz capability", 5, 6, {HtCapIe(false), HtOpIe(6, ABOVE, true)}, 6, 26},
        {"no secondary", 5, 36, {HtCapIe(true), HtOpIe(36, NONE_SIDE, true)}, 36, 26},
        {"HT capability without operation keeps the candidate's centre", 5, 6, {HtCapIe(true)}, 99, 26},
        {"VHT 80 MHz: centre segment 0", 11, 36, {HtCapIe(true), HtOpIe(36, ABOVE, true), VhtCapIe(), VhtOpIe(1, 42)}, 42, 26},
        {"VHT 20/40: the HT rule", 11, 36, {HtCapIe(true), HtOpIe(36, ABOVE, true), VhtCapIe(), VhtOpIe(0, 0)}, 38, 26},
        {"VHT 20/40 without a secondary: the frame's channel", 11, 40,
         {HtCapIe(true), HtOpIe(40, NONE_SIDE, true), VhtCapIe(), VhtOpIe(0, 0)}, 40, 26},
        {"VHT 160 MHz: joined on the primary's 80 MHz segment", 11, 36,
         {HtCapIe(true), HtOpIe(36, ABOVE, true), VhtCapIe(), VhtOpIe(2, 50)}, 42, 26},
        {"VHT 160 MHz, primary in the upper half", 11, 60,
         {HtCapIe(true), HtOpIe(60, BELOW, true), VhtCapIe(), VhtOpIe(2, 50)}, 58, 26},
        {"VHT 80+80: the primary segment", 11, 52, {HtCapIe(true), HtOpIe(52, ABOVE, true), VhtCapIe(), VhtOpIe(3, 58, 106)}, 58, 26},
        {"a legacy wireless mode refuses HT: the frame's channel", 3, 6, {HtCapIe(true), HtOpIe(6, BELOW, true)}, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.Ad()->Sta.Cfg.PhyMode = c.mode;
        rig.Ad()->Mlme.Cfg.VhtEnabled = c.mode == 11 ? 1 : 0;
        // The candidate's centre of 99 is not a result of any rule in the table, so it shows up
        // only when the join leaves the stored centre alone, as with an HT capability that comes
        // without an HT operation.
        rig.JoinRequested(BSSID_A, "lab", c.channel, 99);
        Frame f = Open("lab", c.channel);
        // The 5 GHz band has no CCK rates, so the OFDM set replaces them, with 6, 12 and 24 Mb/s
        // basic. The extended rates are then redundant and removed. That has to happen before the
        // HT and VHT elements are appended, while they are still the last element.
        if (c.channel > 14) f.elements[1] = RatesIe({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
        if (c.channel > 14) f.elements.pop_back();
        for (const Bytes& e : c.ht) f.elements.push_back(e);
        rig.Join(f, c.channel);
        EXPECT_EQ(JOIN_OK, rig.Confirms());
        EXPECT_EQ(c.channel, rig.Aux().Channel.Read());
        EXPECT_EQ(c.expectedCentre, rig.Aux().CentralChannel);
        EXPECT_EQ(c.expectedHtLen, rig.Aux().HtCapabilityLen);
        EXPECT_EQ(c.expectedHtLen != 0 ? 1 : 0, rig.Ad()->Sta.CurrentLinkParams.Ht.Enabled);
    }
}

// The access point's VHT elements are noted at the join, with the receive MCS map of its VHT
// Capabilities and the basic VHT-MCS-and-NSS set of its VHT Operation, also when the link
// will not use VHT (the 2.4 GHz band); a BSS without them, or a wireless mode that does not
// read them, leaves no note of an earlier one.
TEST(BeaconAtJoin, NotesThePeersVhtElements) {
    struct Case {
        const char* what;
        UCHAR mode;
        UCHAR channel;
        bool vht;               // the frame carries VHT Capabilities and VHT Operation
        bool seen;
    };
    const Case cases[] = {
        {"VHT link", 11, 36, true, true},
        {"2.4 GHz: seen, not used", 11, 6, true, true},
        {"no VHT elements", 11, 36, false, false},
        {"an HT wireless mode reads no VHT elements", 5, 36, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        LinkParams& link = rig.Ad()->Sta.CurrentLinkParams;
        // All three fields start with values no frame here carries. A row without usable VHT
        // elements passes only if the join clears them, and a row with them only if it overwrites
        // them.
        link.PeerVhtSeen = 1;   // left from an earlier BSS
        link.PeerVhtRxMcsMap = 0x1234;
        link.PeerBasicVhtMcsSet = 0x5678;
        rig.Ad()->Sta.Cfg.PhyMode = c.mode;
        rig.Ad()->Mlme.Cfg.VhtEnabled = c.mode == 11 ? 1 : 0;
        rig.JoinRequested(BSSID_A, "lab", c.channel, 99);
        Frame f = Open("lab", c.channel);
        if (c.channel > 14) f.elements[1] = RatesIe({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
        if (c.channel > 14) f.elements.pop_back();
        f.elements.push_back(HtCapIe(true));
        f.elements.push_back(HtOpIe(c.channel, 0, true));
        if (c.vht) {
            f.elements.push_back(VhtCapIe());   // RX MCS map 0xFFFA: MCS 0-9 on two streams
            f.elements.push_back(VhtOpIe(1, 42));   // basic set 0xFFFC: MCS 0-7 on one stream
        }
        rig.Join(f, c.channel);
        EXPECT_EQ(JOIN_OK, rig.Confirms());
        EXPECT_EQ(c.seen ? 1 : 0, link.PeerVhtSeen);
        EXPECT_EQ(c.seen ? 0xFFFA : 0, link.PeerVhtRxMcsMap);
        EXPECT_EQ(c.seen ? 0xFFFC : 0, link.PeerBasicVhtMcsSet);
    }
}

TEST(BeaconAtJoin, AdhocPeersWhoseRatesTheAdhocModeCannotUseAreNotJoined) {
    struct Case {
        const char* what;
        ULONG adhocMode;
        Bytes rates;
        Bytes extRates;
        bool joined;
    };
    // Mode 2 refuses a peer that has no OFDM rates, and mode 0 one that has nothing else. Mode 1
    // takes the same CCK-only peer that mode 2 drops, so the outcome depends on the mode and not
    // on the rates alone.
    const Case cases[] = {
        {"mode 2, CCK only: dropped", 2, RATES_B, {}, false},
        {"mode 2, CCK and OFDM", 2, RATES_B, RATES_G, true},
        {"mode 0, OFDM only: dropped", 0, RATES_G, {}, false},
        {"mode 0, CCK only", 0, RATES_B, {}, true},
        {"mode 1, CCK only", 1, RATES_B, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.Ad()->Sta.Cfg.AdhocMode = c.adhocMode;
        rig.Ad()->Sta.Cfg.InfrastructureMode = BSS_TYPE_ADHOC;
        rig.JoinRequested(BSSID_A, "party", 6);
        // Built by hand, since Open() describes an infrastructure network and always adds the
        // extended rates. Element 6 is the IBSS parameter set with an ATIM window of 0.
        Frame f;
        f.capability = 0x0002;   // IBSS
        f.elements = {SsidIe("party"), RatesIe(c.rates), DsIe(6), Ie(6, {0, 0})};
        if (!c.extRates.empty()) f.elements.push_back(ExtRatesIe(c.extRates));
        rig.Join(f, 6);
        EXPECT_EQ(c.joined ? JOIN_OK : NONE, rig.Confirms());
        // A refused peer is treated like a foreign beacon: no failure is confirmed and the machine
        // goes on waiting, so another frame may still complete the join.
        EXPECT_EQ(c.joined ? SYNC_IDLE : SYNC_JOIN_WAIT_BEACON, rig.SyncState());
        if (c.joined) {
            EXPECT_EQ(BSS_TYPE_ADHOC, rig.Aux().BssType);
            EXPECT_EQ(1, rig.Ad()->Sta.Scan.AdhocJoinHt40);
        }
    }
}

TEST(BeaconAtJoin, ChannelFourteenCckOnlyTakesNoOfdmNorHt) {
    struct Case {
        const char* what;
        Bytes rates;
        UCHAR expectedSupRates;
    };
    const Case cases[] = {
        {"the four CCK rates", RATES_B, 4},
        {"fewer rates than four: only those", {0x82, 0x84}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.Ad()->Sta.Cfg.Ch14BOnly = 1;
        rig.JoinRequested(BSSID_A, "far-east", 14);
        // The frame offers more than the station may use: Open() brings eight OFDM rates in the
        // extended element, and an HT capability is added below. The zeros expected afterwards are
        // thus the join's doing and not a poor frame.
        Frame f = Open("far-east", 14);
        f.elements[1] = RatesIe(c.rates);
        f.elements.push_back(HtCapIe(true));
        rig.Join(f, 14);
        EXPECT_EQ(JOIN_OK, rig.Confirms());
        EXPECT_EQ(c.expectedSupRates, rig.Aux().SupRateLen);
        EXPECT_EQ(0, rig.Aux().ExtRateLen);
        EXPECT_EQ(0, rig.Aux().HtCapabilityLen);
        EXPECT_EQ(0, rig.Ad()->Sta.CurrentLinkParams.Ht.Enabled);
    }
}

TEST(BeaconAtJoin, SeedsTheSignalStatisticsAndTakesQosAndTimestamp) {
    BeaconRig rig;
    // Set to 1 so that the reset by the join is visible.
    rig.Ad()->Sta.Beacon.McsSetConfirmed = 1;
    rig.JoinRequested(BSSID_A, "lab", 6);
    Frame f = Open("lab", 6);
    f.elements.push_back(WmmParamIe());
    f.timestamp = 0x1122334455667788ull;
    rig.Join(f, 6);
    EXPECT_EQ(JOIN_OK, rig.Confirms());

    const RxSignalStats& s = rig.Ad()->Data.RxSignal;
    const CHAR path1 = ConvertToRssi(rig.Ad(), RAW_RSSI[1], 1, 0, 0);
    EXPECT_EQ(path1, s.LastRssi1.Read());
    EXPECT_EQ(path1, s.AvgRssi1.Read());
    // The running average is kept times eight, and the join starts it at the first sample instead
    // of 0, so it needs no time to settle. A first reading of -60 dBm, for instance, would be
    // stored as -480.
    EXPECT_EQ(path1 * 8, s.AvgRssi1X8.Read());
    EXPECT_EQ(ConvertToRssi(rig.Ad(), RAW_RSSI[2], 2, 0, 0) * 8, s.AvgRssi2X8.Read());
    EXPECT_EQ(0, rig.Ad()->Sta.Beacon.McsSetConfirmed);
    EXPECT_EQ(1, rig.Aux().EdcaParm.Valid) << "an HT wireless mode takes the WMM parameters";
    EXPECT_EQ(0x1122334455667788ull, rig.Ad()->Sta.Beacon.LastBeaconTsf);
}

TEST(BeaconAtJoin, NoQosWithoutHtModeOrWmm) {
    BeaconRig rig;
    rig.Ad()->Sta.Cfg.PhyMode = 0;
    rig.Ad()->Ext.WmmCapable = 0;
    // Left over from an earlier network: the join has to clear it even though this frame carries a
    // WMM element, because the station has neither an HT mode nor WMM switched on.
    rig.Aux().EdcaParm.Valid = 1;
    rig.JoinRequested(BSSID_A, "lab", 6);
    Frame f = Open("lab", 6);
    f.elements.push_back(WmmParamIe());
    rig.Join(f, 6);
    EXPECT_EQ(JOIN_OK, rig.Confirms());
    EXPECT_EQ(0, rig.Aux().EdcaParm.Valid);
}

TEST(BeaconAtJoin, TransmitPowerLimitOfTheJoinedBss) {
    struct Case {
        const char* what;
        UCHAR powerCtrl;
        std::vector<Bytes> elements;
        ULONG configured;
        UCHAR localLimit;
        ULONG inEffect;
    };
    // The cell limits form steps: 5 dBm gives 6 percent, 8 gives 10, 11 gives 25, 13 gives 50, 14
    // gives 75 and 15 full power, with the configured percentage as a ceiling, so 20 dBm under a
    // setting of 60 stays at 60. They apply with power control off too, as the 8 dBm row shows.
    // The local limit needs power control, a country element and a constraint above 0.
    const Case cases[] = {
        {"country maximum with a 3 dB constraint: local limit", 1, {CountryIe(1, 13, 20), PowerConstraintIe(3)}, 100, 1, 40},
        {"country maximum, no constraint: configured power", 1, {CountryIe(1, 13, 20), PowerConstraintIe(0)}, 90, 0, 90},
        {"power control off: configured power", 0, {CountryIe(1, 13, 20), PowerConstraintIe(3)}, 80, 0, 80},
        {"no country element: configured power", 1, {PowerConstraintIe(3)}, 70, 0, 70},
        {"cell limit 5 dBm", 1, {CellPowerIe(5)}, 100, 0, 6},
        {"cell limit 8 dBm", 0, {CellPowerIe(8)}, 100, 0, 10},
        {"cell limit 11 dBm", 1, {CellPowerIe(11)}, 100, 0, 25},
        {"cell limit 13 dBm", 1, {CellPowerIe(13)}, 100, 0, 50},
        {"cell limit 14 dBm", 1, {CellPowerIe(14)}, 100, 0, 75},
        {"cell limit 15 dBm: full power", 1, {CellPowerIe(15)}, 100, 0, 100},
        {"cell limit never above the configured power", 1, {CellPowerIe(20)}, 60, 0, 60},
        {"a cell limit wins over the country maximum", 1, {CountryIe(1, 13, 20), PowerConstraintIe(3), CellPowerIe(13)},
         100, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.Ad()->Ext.PowerCtrlEnable = c.powerCtrl;
        rig.Ad()->Radio.Cfg.TxPowerPercentage = c.configured;
        // A starting value that differs from every configured one. The first row expects it
        // unchanged, so a local limit leaves the percentage in effect alone at the join; in the
        // other rows it has to be replaced.
        rig.Ad()->Radio.Cfg.TxPowerPercentageInEffect = 40;
        rig.JoinRequested(BSSID_A, "lab", 6);
        Frame f = Open("lab", 6);
        for (const Bytes& e : c.elements) f.elements.push_back(e);
        rig.Join(f, 6);
        EXPECT_EQ(JOIN_OK, rig.Confirms());
        EXPECT_EQ(c.localLimit, rig.Ad()->Ext.LocalPowerLimitActive);
        EXPECT_EQ(c.inEffect, rig.Ad()->Radio.Cfg.TxPowerPercentageInEffect);
    }
}

TEST(BeaconAtJoin, HaltingAdapterTakesNothing) {
    BeaconRig rig;
    rig.JoinRequested(BSSID_A, "lab", 6);
    // The flag is raised around the one delivery and lowered again before the checks and the rig's
    // teardown. The frame itself would complete the join, so the flag alone explains why nothing
    // happens.
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_HALT_IN_PROGRESS);
    rig.Join(Open("lab", 6), 6);
    QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_HALT_IN_PROGRESS);
    EXPECT_EQ(NONE, rig.Confirms());
    EXPECT_EQ(SYNC_JOIN_WAIT_BEACON, rig.SyncState());
    EXPECT_EQ(0, rig.ScanTab().BssNr.Read());
}

TEST(BeaconAtJoin, EarlyFortyMegahertzOnlyForAnInfrastructureHtBssThatAllowsIt) {
    constexpr UCHAR ABOVE = 1;
    struct Case {
        const char* what;
        UCHAR veto;
        USHORT nicConfig1;
        bool vht;
        bool anyWidth;
        USHORT capability;
        bool switched;
    };
    // The first row switches, and the others change one thing in it. The network is on channel 36,
    // so 0x0200 in the board configuration blocks the switch while 0x0100, meant for the other
    // band, does not.
    const Case cases[] = {
        {"allowed, any width", 0x01, 0, false, true, 0x0001, true},
        {"not asked for (the BSS has rates, no client-extension element)", 0x00, 0, false, true, 0x0001, false},
        {"the band is limited to 20 MHz", 0x01, 0x0200, false, true, 0x0001, false},
        {"the other band's limit does not count", 0x01, 0x0100, false, true, 0x0001, true},
        {"a VHT BSS is left to link up", 0x01, 0, true, true, 0x0001, false},
        {"the BSS allows 20 MHz only", 0x01, 0, false, false, 0x0001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig rig;
        rig.Ad()->Sta.Cfg.PhyMode = 11;
        rig.Ad()->Mlme.Cfg.VhtEnabled = 1;
        // Bit 0x01 of this field must be set for the switch to take place, and the join answers in
        // bit 0x02 of the same field. The check masks the answer out so that the input bit does
        // not disturb it.
        rig.Ad()->Sta.Beacon.Bw40Veto = c.veto;
        rig.Ad()->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;
        rig.JoinRequested(BSSID_A, "lab", 36);
        Frame f = Open("lab", 36);
        f.capability = c.capability;
        f.elements.push_back(HtCapIe(true));
        f.elements.push_back(HtOpIe(36, ABOVE, c.anyWidth));
        if (c.vht) {
            f.elements.push_back(VhtCapIe());
            f.elements.push_back(VhtOpIe(1, 42));
        }
        rig.Join(f, 36);
        EXPECT_EQ(JOIN_OK, rig.Confirms());
        EXPECT_EQ(c.switched ? 0x02 : 0x00, rig.Ad()->Sta.Beacon.Bw40Veto & 0x02) << "the mark link up reads";
    }
}

TEST(BeaconAtJoin, FortyMegahertzIntoleranceAndCoexistenceSupportAreAnnounced) {
    BeaconRig rig;
    rig.Ad()->Mlme.Cfg.Ht2040Disable = 0x01;
    rig.Ad()->Mlme.Cfg.HtBaConfig |= 0x08000000;   // 20/40 coexistence management
    // Cleared so that the coexistence bit found afterwards was set by the join.
    rig.Ad()->Mlme.Cfg.OwnExtCapability[0] = 0;
    rig.JoinRequested(BSSID_A, "lab", 6);
    Frame f = Open("lab", 6);
    f.elements.push_back(HtCapIe(true));
    f.elements.push_back(HtOpIe(6, 3, true));
    rig.Join(f, 6);
    EXPECT_EQ(JOIN_OK, rig.Confirms());
    // The access point's element has just the 40 MHz bit, 0x0002, in its capability information,
    // so bit 14 must have been added from the station's own setting.
    EXPECT_EQ(0x4000, rig.Aux().HtCapability.HtCapInfo & 0x4000) << "40 MHz intolerant";
    EXPECT_EQ(0x01, rig.Ad()->Mlme.Cfg.OwnExtCapability[0] & 0x01) << "20/40 BSS coexistence management support";
    // Byte 1 covers MCS 8-15 and comes from the 0xFF that HtCapIe() puts at offset 4 of its body.
    EXPECT_EQ(0xFF, rig.Ad()->Sta.CurrentLinkParams.Ht.McsSet[1]) << "the BSS's MCS set";
}
