// The supplicant against a scripted access point: the fields of every frame it sends (from the
// EAPOL-Key layout of 802.11), the MICs checked with OpenSSL under a PTK the test derives
// itself, and the keys found in the chip's key tables afterwards.
#include "tests/security/supplicant_support.h"

using namespace supp_test;
using crypto_test::Inputs;

namespace {

// Runs the driver's supplicant through the four-way and group handshakes, PMK and WAPI key
// requests, link down and the set-up of its message table. Handshake tests build a new SuppRig per
// case, whose constructor already sets a PMK, then feed it frames and compare the captured
// replies, the supplicant's record and the chip's key memory. The rig can derive its PTK only from
// the SNonce in message 2, so message 3 and group frames must follow that reply. The request and
// link-down tests instead overwrite the rig's state first and check what a call changes or leaves
// alone.
constexpr uint32_t PAIRWISE_ENTRY_AP = 0x4000 + 32 * 1;   // the access point's WCID, older key map
// Shared key entries are 32 bytes apart, so index 1 lies at 0x6C20 and index 2 at 0x6C40.
constexpr uint32_t SharedSlot(uint32_t key) { return 0x6C00 + 32 * key; }

struct ModeCase {
    const char* name;
    ULONG auth, cipher;
    uint8_t descriptor;
    uint16_t version;
    Bytes element;       // the beacon's, repeated in message 3
};

const ModeCase kModes[] = {
    {"WPA2-PSK CCMP", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, 2, V2, RsnElement()},
    {"WPA-PSK TKIP", AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED, 254, V1, WpaElement()},
};

// Checks the 24-byte header of a captured frame. With To-DS set, the addresses are BSSID, source
// and destination in that order; the access point is both BSSID and destination, so kAp is
// expected at offsets 4 and 16 with the station between them. The mask 0x03 also covers From-DS,
// which must be clear, and the exact 0x08 rules out a QoS subtype.
void ExpectHeader(const Sent& s, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(0x08, s.header[0]) << "data frame";
    EXPECT_EQ(0x01, s.header[1] & 0x03) << "To-DS on an infrastructure link";
    EXPECT_EQ(Of(kAp, 6), Bytes(s.header.begin() + 4, s.header.begin() + 10));
    EXPECT_EQ(Of(kSta, 6), Bytes(s.header.begin() + 10, s.header.begin() + 16));
    EXPECT_EQ(Of(kAp, 6), Bytes(s.header.begin() + 16, s.header.begin() + 22));
}

TEST(SupplicantHandshake, FourWayFramesAndPairwiseKey) {
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        SuppRig r(m.auth, m.cipher, m.element);
        EXPECT_EQ(WPA_SUPP_WAIT_MSG1, r.State());
        const Bytes gtk = Inputs(21).Next(16);
        // WPA2 delivers the group key inside message 3, so its key data is the 22-byte element
        // plus a 24-byte GTK KDE. These 46 bytes are padded to 48 before the AES wrap. WPA sends
        // the element alone, in clear.
        const Bytes keyData = r.Wpa2() ? Cat(m.element, GtkKde(1, gtk)) : m.element;
        const auto [msg2, msg4] = r.Handshake(keyData);
        // Handshake returns empty frames when the station did not answer. The checks below index
        // fixed offsets, so the test has to stop here rather than read past an empty vector.
        ASSERT_FALSE(msg2.eapol.empty());
        ASSERT_FALSE(msg4.eapol.empty());

        ExpectHeader(msg2, "message 2");
        EXPECT_EQ(1, msg2.eapol[0]);
        EXPECT_EQ(3, msg2.eapol[1]);
        // The fixed part of an EAPOL-Key frame is 99 bytes, 4 of them the EAPOL header, which
        // leaves 95 in the body. The element adds 22 bytes for WPA2 (117) and 24 for WPA (119).
        EXPECT_EQ(95u + m.element.size(), Be16(msg2.eapol, 2)) << "body length";
        EXPECT_EQ(m.descriptor, msg2.eapol[4]);
        // Comparing the whole field also proves that ACK, INSTALL and SECURE are clear: 0x10A for
        // WPA2 and 0x109 for WPA.
        EXPECT_EQ(m.version | PAIR | MIC, msg2.Info());
        EXPECT_EQ(r.TkLength(), Be16(msg2.eapol, 7)) << "key length of message 1";
        EXPECT_EQ(1u, msg2.Replay()) << "message 1's replay counter";
        EXPECT_NE(Bytes(32, 0), msg2.Nonce()) << "SNonce";
        EXPECT_EQ(m.element, msg2.KeyData()) << "the station's element of the mode and cipher";
        // The rig computed its PTK from the SNonce in this very frame, so equal MICs mean that the
        // station derived the same KCK from the nonce it sent.
        EXPECT_EQ(EapolMic(r.Kck(), msg2.eapol, m.version), msg2.Mic()) << "MIC under the PTK of both nonces";

        ExpectHeader(msg4, "message 4");
        EXPECT_EQ(95u, Be16(msg4.eapol, 2));
        EXPECT_EQ(m.descriptor, msg4.eapol[4]);
        // WPA2 sets SECURE here, giving 0x30A. For WPA the value is 0x109, the same as in message
        // 2, so only the zero nonce and the empty key data tell the two replies apart.
        EXPECT_EQ(m.version | PAIR | MIC | (r.Wpa2() ? SECURE : 0), msg4.Info());
        EXPECT_EQ(2u, msg4.Replay()) << "message 3's replay counter";
        EXPECT_EQ(Bytes(32, 0), msg4.Nonce());
        EXPECT_TRUE(msg4.KeyData().empty());
        EXPECT_EQ(EapolMic(r.Kck(), msg4.eapol, m.version), msg4.Mic());

        // The pairwise key, in the record and in the chip's entry of the access point.
        EXPECT_EQ(First16(r.Tk()), Of(r->Security.Cfg.SharedKey[0].Key, 16));
        // Compares 16 bytes for CCMP but 32 for TKIP, where the two MIC keys follow the temporal
        // key in the order of the PTK. The record check above covers just the first 16.
        EXPECT_EQ(r.Tk(), r.Keys().Mem(PAIRWISE_ENTRY_AP, r.TkLength()));
        EXPECT_EQ(WPA_SUPP_PTK_DONE, r.State());
        if (r.Wpa2()) {
            EXPECT_EQ(gtk, r.Keys().Mem(SharedSlot(1), 16)) << "GTK of message 3";
            EXPECT_EQ(PORT_SECURED, r->Security.Cfg.PortSecured.Read());
        } else {
            EXPECT_EQ(PORT_PTK_INSTALLED, r->Security.Cfg.PortSecured.Read()) << "WPA: the group key comes later";
        }
    }
}

// Message 2 repeats the element the association request sent, whatever the fixed one is.
TEST(SupplicantHandshake, MessageTwoCarriesTheRequestsElement) {
    SuppRig r(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnElement());
    // Differs from the beacon's element in the capabilities byte alone, so a reply built from the
    // fixed element would fail the comparison.
    const Bytes sent = RsnElement(4, 0x80);   // management frame protection capable
    AssocIeBuffer& ies = r->Sta.AssocInfo.ReqIes;
    // An SSID element comes first, so the station has to find the RSN element at offset 5 of the
    // request instead of copying the buffer from its start.
    const Bytes request = Cat({0, 3, 'l', 'a', 'b'}, sent);
    std::copy(request.begin(), request.end(), ies.Ies);
    ies.Length = static_cast<USHORT>(request.size());
    r.Receive(r.Msg1());
    const std::vector<Sent> out = r.Take();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(sent, out[0].KeyData());
}

TEST(SupplicantHandshake, GroupHandshakeInstallsTheGroupKey) {
    struct Case {
        const char* name;
        ULONG auth, cipher;
        Bytes element;
        uint16_t keyLength;
        uint8_t index;
    };
    const Case cases[] = {
        {"WPA-PSK TKIP, key 32 bytes at index 1", AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED, WpaElement(), 32, 1},
        {"WPA2-PSK CCMP rekey to index 2", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnElement(), 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SuppRig r(c.auth, c.cipher, c.element);
        const Bytes first = Inputs(31).Next(16);
        // The four-way handshake must run first: it gives the rig the KCK that signs the group
        // message and the KEK that protects its key data.
        r.Handshake(r.Wpa2() ? Cat(c.element, GtkKde(1, first)) : c.element);
        const Bytes gtk = Inputs(33).Next(c.keyLength);
        // Handshake leaves the counter at 2, so the group message carries 3, a value the station
        // has not seen. The last check of the loop expects this 3 in the record.
        ++r.replay;
        // WPA2 puts the index into the KDE, and Group1 then ignores its index argument. WPA sends
        // the bare key, with the index in the key information from bit 4 up, so index 1 becomes
        // 0x10.
        const Bytes data = r.Wpa2() ? GtkKde(c.index, gtk) : gtk;
        r.Receive(r.Group1(data, c.index, r.replay, c.keyLength));

        // For TKIP this covers the 16-byte temporal key out of the 32 bytes sent; the MIC keys
        // behind it are not compared here.
        EXPECT_EQ(Bytes(gtk.begin(), gtk.begin() + 16), r.Keys().Mem(SharedSlot(c.index), 16));
        EXPECT_EQ(PORT_SECURED, r->Security.Cfg.PortSecured.Read());
        EXPECT_EQ(WPA_SUPP_GTK_DONE, r.State());
        EXPECT_EQ(r.replay, GetBe64(r.Supp().ReplayCounter)) << "the verified counter moved";
    }
}

// Under protected management frames message 3's IGTK KDE becomes integrity key 4 with its IPN;
// a station that does not offer the protection leaves the KDE alone.
TEST(SupplicantHandshake, IntegrityGroupKeyOfMessageThree) {
    for (const UCHAR pmfConfig : {PMF_CONFIG_CAPABLE, UCHAR{0}}) {
        SCOPED_TRACE(int(pmfConfig));
        SuppRig r(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnElement(4, 0x80));
        // Has to be set before the handshake. The beacon and message 3 announce the capability in
        // both rounds, so the station's own setting is all that decides whether the IGTK is taken.
        r->Security.Cfg.PmfConfig = pmfConfig;
        const Bytes igtk = Inputs(41).Next(16);
        const Bytes ipn = {0x10, 0x20, 0x30, 0, 0, 0};
        r.Handshake(Cat(Cat(RsnElement(4, 0x80), GtkKde(1, Inputs(42).Next(16))), IgtkKde(4, ipn, igtk)));
        const bool taken = pmfConfig != 0;
        // Key index 4 is stored in element 0 of the array. When the KDE is left alone, the array
        // must still hold its initial zeros.
        EXPECT_EQ(taken ? igtk : Bytes(16, 0), Of(r->Security.Keys.Igtk[0], 16));
        EXPECT_EQ(taken ? ipn : Bytes(6, 0), Of(r->Security.Keys.IgtkIpn[0], 6));
        // Holds in both rounds: ignoring the IGTK KDE must not keep the group key from being
        // installed or the port from opening.
        EXPECT_EQ(PORT_SECURED, r->Security.Cfg.PortSecured.Read());
    }
}

TEST(SupplicantHandshake, PmkRequest) {
    struct Case {
        const char* name;
        ULONG auth;
        size_t keyLength;
        // Both offsets start from the size of the full record: lengthAdjust changes the length
        // passed to the call, fieldAdjust the Length field inside the record. With 0 and 4 the two
        // disagree; with -1 and -1 they agree but cut off the last key byte.
        long lengthAdjust, fieldAdjust;
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {"WPA2-PSK", AUTH_MODE_WPA2_PSK, 32, 0, 0, NDIS_STATUS_SUCCESS},
        {"WPA-PSK", AUTH_MODE_WPA_PSK, 32, 0, 0, NDIS_STATUS_SUCCESS},
        {"Length field unlike the length", AUTH_MODE_WPA2_PSK, 32, 0, 4, NDIS_STATUS_INVALID_LENGTH},
        {"material beyond the buffer", AUTH_MODE_WPA2_PSK, 32, -1, -1, NDIS_STATUS_INVALID_LENGTH},
        {"shorter than the record", AUTH_MODE_WPA2_PSK, 0, -8, -8, NDIS_STATUS_INVALID_LENGTH},
        {"a 16-byte key", AUTH_MODE_WPA2_PSK, 16, 0, 0, NDIS_STATUS_INVALID_DATA},
        {"802.1X mode", AUTH_MODE_WPA2, 32, 0, 0, NDIS_STATUS_NOT_SUPPORTED},
        {"open mode", AUTH_MODE_OPEN, 32, 0, 0, NDIS_STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SuppRig r(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnElement());
        // The rig's constructor has already set a PMK in WPA2-PSK mode. The mode is switched only
        // afterwards, and state, flag and PMK are cleared, so that whatever the checks find comes
        // from the request under test.
        r->Security.Cfg.AuthMode = c.auth;
        r->Security.Cfg.WpaSupplicantState = WPA_SUPP_OFF;
        r->Security.DriverSupplicant = 0;
        NdisZeroMemory(r.Supp().Pmk, 32);
        const Bytes pmk = Inputs(51).Next(c.keyLength);
        EXPECT_EQ(c.status, r.SetPmk(pmk, c.lengthAdjust, c.fieldAdjust));
        const bool taken = c.status == NDIS_STATUS_SUCCESS;
        // A refused request must leave no partial effect: the state stays off, the flag stays 0
        // and the PMK stays zero.
        EXPECT_EQ(taken ? WPA_SUPP_WAIT_MSG1 : WPA_SUPP_OFF, r.State());
        EXPECT_EQ(taken ? 1u : 0u, r->Security.DriverSupplicant);
        EXPECT_EQ(taken ? pmk : Bytes(32, 0), Of(r.Supp().Pmk, 32));
    }
}

// With WAPI on and WAI-PSK the request carries the WAPI key itself (1 to 64 bytes); other
// modes keep the PMK record, so a WAPI key is never taken from it.
TEST(SupplicantHandshake, PmkRequestInWapiModeSetsTheWapiKey) {
    struct Case {
        const char* name;
        UCHAR wapiEnable;
        ULONG auth, cipher;
        size_t keyLength;
        bool asPmkRecord;     // the buffer is an NDIS_802_11_KEY record around the key
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {"ten bytes", 1, AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED, 10, false, NDIS_STATUS_SUCCESS},
        {"one byte", 1, AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED, 1, false, NDIS_STATUS_SUCCESS},
        {"64 bytes", 1, AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED, 64, false, NDIS_STATUS_SUCCESS},
        {"65 bytes", 1, AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED, 65, false, NDIS_STATUS_INVALID_LENGTH},
        {"empty", 1, AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED, 0, false, NDIS_STATUS_INVALID_LENGTH},
        {"encryption not SMS4", 1, AUTH_MODE_WAI_PSK, ENCRYPTION_AES_ENABLED, 10, false, NDIS_STATUS_NOT_SUPPORTED},
        {"WAPI off: a PMK record in a non-WPA mode", 0, AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED, 32, true,
         NDIS_STATUS_NOT_SUPPORTED},
        {"certificate mode: a PMK record", 1, AUTH_MODE_WAI_CERT, ENCRYPTION_SMS4_ENABLED, 32, true,
         NDIS_STATUS_NOT_SUPPORTED},
    };
    // A pattern other than zero, so that a buffer the call left untouched can be told from one it
    // cleared.
    const Bytes before(64, 0xEE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SuppRig r(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnElement());
        SecuritySettings& sec = r->Security.Cfg;
        sec.WapiEnable = c.wapiEnable;
        sec.AuthMode = c.auth;
        sec.EncryptionStatus.Write(c.cipher);
        sec.WpaSupplicantState = WPA_SUPP_OFF;
        r->Security.DriverSupplicant = 0;
        WapiAdapterState& wapi = r->Security.Wapi;
        std::copy(before.begin(), before.end(), wapi.StaWapiPsk);
        wapi.StaWapiPskLen = 64;
        wapi.StaWapiPskConfigured = 0;

        const Bytes key = Inputs(52).Next(c.keyLength);
        Bytes buffer = c.asPmkRecord ? key_test::AddKeyRecord(0, key, kAp) : key;
        buffer.resize(std::max<size_t>(buffer.size(), 1));   // a valid pointer also for the empty key
        // The empty key still passes length 0, although its buffer was grown to one byte.
        const ULONG length = static_cast<ULONG>(c.asPmkRecord ? buffer.size() : c.keyLength);
        EXPECT_EQ(c.status, SupplicantSetPmk(r.Ad(), buffer.data(), length));

        const bool taken = c.status == NDIS_STATUS_SUCCESS;
        Bytes expected = before;
        if (taken) {
            // An accepted key is padded with zeros to 64 bytes: the ten-byte key is followed by 54
            // zeros, with none of the 0xEE pattern left.
            expected.assign(64, 0);
            std::copy(key.begin(), key.end(), expected.begin());
        }
        EXPECT_EQ(expected, Of(wapi.StaWapiPsk, 64)) << "a shorter key leaves no byte of the last one";
        EXPECT_EQ(taken ? c.keyLength : 64u, wapi.StaWapiPskLen);
        EXPECT_EQ(taken ? 1 : 0, wapi.StaWapiPskConfigured);
        // An accepted WAPI key puts the machine in state 7, not in the state that waits for
        // message 1. Link down leaves state 7 as it is, as the next test shows.
        EXPECT_EQ(taken ? 7u : WPA_SUPP_OFF, r.State());
        EXPECT_EQ(taken ? 1u : 0u, r->Security.DriverSupplicant) << "WAI frames go to the driver's machines";
    }
}

TEST(SupplicantHandshake, LinkDownRestartsTheMachine) {
    struct Case {
        ULONG before, after;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 6}, {7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        SuppRig r(AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, RsnElement());
        r->Security.Cfg.WpaSupplicantState = c.before;
        // Byte 7 is the lowest of the big-endian counter, so the record starts with a counter of
        // 9.
        r.Supp().ReplayCounter[7] = 9;
        r.Supp().PtkValid = 1;
        SupplicantLinkDown(r.Ad());
        EXPECT_EQ(c.after, r.State());
        // State 1 belongs to the range although its number does not change: its counter and PTK
        // flag are cleared all the same. States 0, 6 and 7 keep both.
        const bool reset = c.before >= 1 && c.before <= 5;
        EXPECT_EQ(reset ? 0 : 9, r.Supp().ReplayCounter[7]);
        EXPECT_EQ(reset ? 0 : 1, r.Supp().PtkValid);
    }
}

}  // namespace

namespace {

// The machine takes EAPOL packet types 0 to 4 as its five messages; only EAPOL-Key has an action.
TEST(SupplicantHandshake, MachineTableAndMessages) {
    StateMachine sm{};
    StateMachineFunc table[5] = {};
    WpaStateMachineInit(nullptr, &sm, table);
    EXPECT_EQ(1u, sm.NrState);
    EXPECT_EQ(5u, sm.NrMsg);
    EXPECT_EQ(0u, sm.CurrState.Read());
    // One state times five messages gives five entries. Index 3 is EAPOL-Key, the message type the
    // rig's Receive also puts into its queue element.
    const StateMachineFunc expected[5] = {DropAction, DropAction, DropAction, WpaEAPOLKeyAction, DropAction};
    for (ULONG msg = 0; msg < 5; ++msg) EXPECT_EQ(expected[msg], table[msg]) << msg;

    const struct {
        UCHAR type;
        BOOLEAN taken;
    } types[] = {{0, TRUE}, {3, TRUE}, {4, TRUE}, {5, FALSE}, {0xFF, FALSE}};
    for (const auto& t : types) {
        // The marker shows whether the output was written: for a refused type, such as 5, the
        // first past the range, it must still be 0xDEAD.
        ULONG msg = 0xDEAD;
        EXPECT_EQ(t.taken, EapolTypeToMsg(t.type, &msg)) << int(t.type);
        EXPECT_EQ(t.taken ? ULONG(t.type) : 0xDEADu, msg) << int(t.type);
    }
}

}  // namespace
