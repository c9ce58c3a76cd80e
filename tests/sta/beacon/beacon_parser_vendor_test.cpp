// Vendor-specific elements of beacons and probe responses (the chain of kinds, the VHT
// elements a pre-standard element carries, Wi-Fi Direct merging), and the WAPI element
// kept in the peer's MAC-table entry.
#include <gtest/gtest.h>

#include "driver/include/chip_id.h"
#include "driver/include/security_ie.h"
#include "driver/include/vendor_ie.h"
#include "driver/security/wapi_ie.h"
#include "driver/sta/connect/cntl_state.h"
#include "tests/support/beacon_parser_support.h"

namespace {

using namespace beacon_parser_test;

// Puts an OUI or longer prefix in front of the payload. The prefix counts toward the element
// length that the parser tests: a 3-byte OUI with 4 more bytes gives length 7, plus the id and
// length bytes in the frame.
Bytes Vendor(const Bytes& prefix, const Bytes& rest) { return Element(EID_VENDOR_SPECIFIC, Cat({prefix, rest})); }
// Takes a reference to an array of exactly three bytes, so a longer prefix, such as one with a
// type byte, fails to compile here and has to go through Prefix.
Bytes Oui(const UCHAR (&oui)[3]) { return Bytes(oui, oui + 3); }
template <size_t N>
Bytes Prefix(const UCHAR (&p)[N]) {
    return Bytes(p, p + N);
}

TEST(BeaconVendorElements, PeerCapabilityIsTheSignedByteOrAMarkForZero) {
    struct Case {
        Bytes element;
        ULONG expected;
    };
    // The first three elements have length 7 (OUI and four bytes). Byte 0x80 is widened with its
    // sign to 0xFFFFFF80, while zero is reported as 0xF0000000, so a peer that sent zero differs
    // from one without the element, which leaves 0. Lengths 8 and 6 leave the field at 0.
    const std::vector<Case> cases = {
        {Vendor(Oui(PEER_CAPABILITY_OUI), {0x05, 0, 0, 0}), 5},
        {Vendor(Oui(PEER_CAPABILITY_OUI), {0x80, 0, 0, 0}), 0xFFFFFF80},
        {Vendor(Oui(PEER_CAPABILITY_OUI), {0x00, 0, 0, 0}), 0xF0000000},
        {Vendor(Oui(PEER_CAPABILITY_OUI), {0x05, 0, 0, 0, 0}), 0},   // length 8: another kind
        {Vendor(Oui(PEER_CAPABILITY_OUI), {0x05, 0, 0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element.size());
        // A new rig for each case keeps a value parsed in one case from satisfying the next.
        ParserRig rig;
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), c.element}))));
        EXPECT_EQ(c.expected, rig.f().PeerVendorCapability);
    }
}

TEST(BeaconVendorElements, PeerVendorFlagsAreSetForTheJoinTargetOnTheirChips) {
    struct Case {
        ULONG flag;        // 1 to 5
        ULONG chipId;
        USHORT product;
        ULONG cntlState;
        bool set;
    };
    // Each flag has its own set of chips. The 0x12340000 row gets flag 1 through the USB product
    // id instead of the chip id. Rows that repeat an accepted chip with CNTL_IDLE or
    // CNTL_WAIT_AUTH show that the chip alone is not enough: the control state must be
    // CNTL_WAIT_JOIN.
    const std::vector<Case> cases = {
        {1, 0xC8F10000, 0, CNTL_WAIT_JOIN, true},
        {1, 0xE1B30000, 0, CNTL_WAIT_JOIN, true},
        {1, 0xE1D90000, 0, CNTL_WAIT_JOIN, true},
        {1, 0xE1F60000, 0, CNTL_WAIT_JOIN, true},
        {1, 0xE1C70000, 0, CNTL_WAIT_JOIN, true},
        {1, 0x12340000, USB_PRODUCT_ID_E100, CNTL_WAIT_JOIN, true},
        {1, 0xE1A40000, 0, CNTL_WAIT_JOIN, false},
        {1, 0xE1B30000, 0, CNTL_IDLE, false},
        {2, 0xC8F10000, 0, CNTL_WAIT_JOIN, true},
        {2, 0xE1B30000, 0, CNTL_WAIT_JOIN, false},
        {3, 0xE1D90000, 0, CNTL_WAIT_JOIN, true},
        {3, 0xD4BC0000, 0, CNTL_WAIT_JOIN, false},
        {4, 0xD4BC0000, 0, CNTL_WAIT_JOIN, true},
        {4, 0xE1A40000, 0, CNTL_WAIT_JOIN, true},
        {4, 0xC8F10000, 0, CNTL_WAIT_JOIN, false},
        {5, 0xE1A40000, 0, CNTL_WAIT_JOIN, true},
        {5, 0xD4BC0000, 0, CNTL_WAIT_JOIN, false},
        {5, 0xE1A40000, 0, CNTL_WAIT_AUTH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag << " chip " << std::hex << c.chipId);
        ParserRig rig;
        // Chip, product and control state are inputs to the parse, so they have to be in place
        // before the beacon is delivered.
        rig->Chip.AsicVersionId = c.chipId;
        rig->Usb.Device.UsbProductId = c.product;
        SetCntlState(rig.pAd(), c.cntlState);
        // Flags count from 1 and the OUI table from 0, hence the subtraction. The two payload
        // bytes give the element length 5.
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), Vendor(Oui(PEER_VENDOR_FLAG_OUIS[c.flag - 1]), {1, 2})}))));
        const UCHAR flags[5] = {rig->Sta.HtLimit, rig->Sta.AmpduLimit, rig->Sta.VendorApQuirk, rig->Sta.PeerVendor.Flag4,
                                rig->Sta.PeerVendor.Flag5};
        // Checks the other four flags as well: a row for flag 3 with set true expects 0, 0, 1, 0,
        // 0, so an OUI that raised a neighbour's flag would fail. With set false, five zeros are
        // expected.
        for (ULONG n = 1; n <= 5; ++n) EXPECT_EQ(n == c.flag && c.set ? 1 : 0, flags[n - 1]) << "flag " << n;
    }
}

TEST(BeaconVendorElements, PreStandardHtFillsHtFieldsUntilStandardElementsDo) {
    // 26 bytes, the size of a standard HT Capabilities body. The first two are little-endian, so
    // 0x2C, 0x01 reads back as 0x012C.
    const Bytes capBody = Cat({{0x2C, 0x01}, Bytes(24, 0x11)});
    const Bytes opBody = Cat({{6, 0x07}, Bytes(20, 0x22)});
    // OUI, type byte and 26-byte body make an element of length 30. The 29-byte case below has one
    // body byte less and is ignored.
    const Bytes preCap = Vendor(Oui(PRE_STANDARD_HT_OUI), Cat({{PRE_STANDARD_HT_CAP_TYPE}, capBody}));
    const Bytes preOp = Vendor(Oui(PRE_STANDARD_HT_OUI), Cat({{PRE_STANDARD_HT_OP_TYPE}, opBody}));
    const Bytes stdCap = Element(EID_HT_CAPABILITIES, Cat({{0x6E, 0x00}, Zeros(24)}));
    struct Case {
        const char* name;
        Bytes elements;
        UCHAR phyMode;
        UCHAR htLen, preLen, opLen;
        USHORT capInfo;
    };
    // The standard element wins in either order. When it comes second it replaces the capability
    // and also sets the pre-standard length back to 0, so the two lengths are not both nonzero in
    // these cases.
    const std::vector<Case> cases = {
        {"pre-standard capability and operation", Cat({preCap, preOp}), PHYMODE_B_G_N, 0, 26, 22, 0x012C},
        {"standard capability first wins", Cat({stdCap, preCap}), PHYMODE_B_G_N, 26, 0, 0, 0x006E},
        {"standard capability later overwrites", Cat({preCap, stdCap}), PHYMODE_B_G_N, 26, 0, 0, 0x006E},
        {"not in a legacy mode", Cat({preCap, preOp}), PHYMODE_B_G, 0, 0, 0, 0},
        {"capability element of 29 bytes", Vendor(Oui(PRE_STANDARD_HT_OUI), Cat({{PRE_STANDARD_HT_CAP_TYPE}, Zeros(25)})),
         PHYMODE_B_G_N, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        rig->Sta.Cfg.PhyMode = c.phyMode;
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), c.elements}))));
        EXPECT_EQ(c.htLen, rig.f().HtCapabilityLen);
        EXPECT_EQ(c.preLen, rig.f().PreNHtCapabilityLen);
        EXPECT_EQ(c.opLen, rig.f().AddHtInfoLen);
        EXPECT_EQ(c.capInfo, int(rig.f().HtCapability.HtCapInfo));
        // Byte 1 of the operation body is 0x07 in opBody. It is checked only where an operation
        // element was expected to be taken.
        if (c.opLen) EXPECT_EQ(0x07, rig.f().AddHtInfo[1]);
    }
}

// Type 4/8 pre-standard element: VHT Capabilities, VHT Operation, optionally a power envelope.
Bytes CarriedVht(size_t cut, const Bytes& extra = {}) {
    // OUI and two type bytes (5), VHT Capabilities (2 + 12) and VHT Operation (2 + 5) add up to 26
    // bytes, the shortest body that is accepted. A three-byte power envelope adds 5, giving 31.
    Bytes body = Cat({Oui(PRE_STANDARD_HT_OUI), {PRE_STANDARD_VHT_TYPE, PRE_STANDARD_VHT_SUBTYPE},
                      Element(EID_VHT_CAPABILITIES, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                      Element(EID_VHT_OPERATION, {1, 42, 0, 0xFC, 0xFF}), extra});
    // The cut is made before the outer header is added, so the vendor element's own length is
    // consistent. At 30 bytes it is the inner envelope that still claims three bytes with two
    // left, and it is dropped while the VHT parts are kept.
    return Element(EID_VENDOR_SPECIFIC, Cut(body, cut));
}

TEST(BeaconVendorElements, VhtCarriedInAPreStandardElementWhileJoiningOnTheE1f6Class) {
    struct Case {
        const char* name;
        Bytes element;
        ULONG chip;
        ULONG cntlState;
        UCHAR present;
        UCHAR envelope0;
    };
    const Bytes envelope = Element(EID_VHT_TX_POWER_ENVELOPE, {0x11, 0x22, 0x33});
    const std::vector<Case> cases = {
        {"26 bytes", CarriedVht(26), 0xE1F60000, CNTL_WAIT_JOIN, 1, 0},
        {"with a power envelope", CarriedVht(31, envelope), 0xE1A80000, CNTL_WAIT_JOIN, 1, 0x11},
        {"envelope cut by the element", CarriedVht(30, envelope), 0xE1F60000, CNTL_WAIT_JOIN, 1, 0},
        {"25 bytes", CarriedVht(25), 0xE1F60000, CNTL_WAIT_JOIN, 0, 0},
        {"not joining", CarriedVht(26), 0xE1F60000, CNTL_IDLE, 0, 0},
        {"older chip", CarriedVht(26), 0xE1B30000, CNTL_WAIT_JOIN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        rig->Chip.AsicVersionId = c.chip;
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        SetCntlState(rig.pAd(), c.cntlState);
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), c.element}))));
        const PeerVendorState& v = rig->Sta.PeerVendor;
        EXPECT_EQ(c.present, v.VendorVhtPresent);
        // Index 11 is the last capability byte, so the value 12 shows the copy reached its end.
        // When the element is refused the fields stay zero.
        EXPECT_EQ(c.present ? 12 : 0, v.VendorVhtCapability[11]);
        EXPECT_EQ(c.present ? 42 : 0, v.VendorVhtOperation[1]);
        EXPECT_EQ(c.envelope0, v.VendorVhtTxPowerEnvelope[0]);
    }
}

TEST(BeaconVendorElements, WmmInformationGivesFixedDefaultsAndParametersKeepTheirOwnIndex) {
    ParserRig info;
    // The information element carries one QoS byte and no per-category records. 0x83 splits into
    // the U-APSD bit 0x80 and a parameter set count of 3.
    ASSERT_TRUE(info.Parse(Beacon(Cat({Basics(), Vendor(Prefix(WMM_INFO_PREFIX), {0x83})}))));
    const EdcaParm& d = info.f().EdcaParm;
    EXPECT_EQ(1, d.Valid);
    EXPECT_EQ(1, d.UapsdFlag);
    EXPECT_EQ(3, d.ParameterSetCount);
    // Indexed by access category in the order BE, BK, VI, VO. Contention windows are exponents, so
    // 4 stands for a window of 15 slots and 10 for 1023.
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 10, 10, 9};
    const USHORT txop[4] = {0, 0, 96, 48};
    for (ULONG ac = 0; ac < 4; ++ac) {
        SCOPED_TRACE(ac);
        EXPECT_EQ(aifsn[ac], d.Aifsn[ac]);
        EXPECT_EQ(cwmin[ac], d.Cwmin[ac]);
        EXPECT_EQ(cwmax[ac], d.Cwmax[ac]);
        EXPECT_EQ(txop[ac], USHORT(d.Txop[ac]));
        EXPECT_EQ(0, d.Acm[ac]);
    }

    // Records in the order VO, VI, BK, BE; VI with admission control.
    const Bytes records = {3 << 5 | 2, 0x32, 47, 0, 2 << 5 | 0x10 | 2, 0x43, 94, 0,
                           1 << 5 | 7, 0xA4, 0, 0, 0 << 5 | 3, 0xA4, 0, 0};
    ParserRig param;
    // The QoS byte 0x05 gives count 5 without U-APSD, and a reserved byte precedes the four
    // records. In the VI record, 2 << 5 is the category, 0x10 the admission bit and 2 the AIFSN;
    // 0x43 holds Cwmin 3 in its low half and Cwmax 4 in its high half; 94 is the low byte of the
    // TXOP.
    ASSERT_TRUE(param.Parse(Beacon(Cat({Basics(), Vendor(Prefix(WMM_PARAM_PREFIX), Cat({{0x05, 0}, records}))}))));
    const EdcaParm& p = param.f().EdcaParm;
    EXPECT_EQ(1, p.Valid);
    EXPECT_EQ(0, p.UapsdFlag);
    EXPECT_EQ(5, p.ParameterSetCount);
    // BE comes last in the element yet must land at its own index. A parser that used the record's
    // position instead of the category bits would put VO's values here.
    EXPECT_EQ(3, p.Aifsn[EDCA_AC_BE]);
    EXPECT_EQ(7, p.Aifsn[EDCA_AC_BK]);
    EXPECT_EQ(2, p.Aifsn[EDCA_AC_VO]);
    EXPECT_EQ(3, p.Cwmin[EDCA_AC_VI]);
    EXPECT_EQ(4, p.Cwmax[EDCA_AC_VI]);
    EXPECT_EQ(2, p.Cwmin[EDCA_AC_VO]);
    EXPECT_EQ(3, p.Cwmax[EDCA_AC_VO]);
    EXPECT_EQ(94, USHORT(p.Txop[EDCA_AC_VI]));
    EXPECT_EQ(47, USHORT(p.Txop[EDCA_AC_VO]));
    EXPECT_EQ(1, p.Acm[EDCA_AC_VI]);
    EXPECT_EQ(0, p.Acm[EDCA_AC_VO]);

    // A parameter element of another length is not read.
    ParserRig odd;
    // The same parameter element with one byte appended, so the length is the sole reason for
    // refusing it.
    ASSERT_TRUE(odd.Parse(Beacon(Cat({Basics(), Vendor(Prefix(WMM_PARAM_PREFIX), Cat({{0x05, 0}, records, {0}}))}))));
    EXPECT_EQ(0, odd.f().EdcaParm.Valid);
}

TEST(BeaconVendorElements, FastRoamingCkipFlagsComeFromTheMatchingTemplate) {
    struct Case {
        const char* name;
        Bytes element;
        ULONG control;
        UCHAR expected;
    };
    const CkipIeTemplate& both = CKIP_IE_TEMPLATES[1];
    // The templates already include the id and length bytes, so they go into the beacon as they
    // are, without Element or Vendor.
    const Bytes bothElement(both.Element, both.Element + sizeof(both.Element));
    // The value 0x18 is the key permutation bit 0x10 together with the MIC bit 0x08. The cut case
    // skips the template's two header bytes and wraps the next 18 in a new header, so the element
    // is well formed but too short to match.
    const std::vector<Case> cases = {
        {"both flags", bothElement, CCX_CONTROL_CCKM, 0x18},
        {"key permutation", Bytes(CKIP_IE_TEMPLATES[0].Element, CKIP_IE_TEMPLATES[0].Element + 24),
         CCX_CONTROL_CCKM, 0x10},
        {"MIC", Bytes(CKIP_IE_TEMPLATES[2].Element, CKIP_IE_TEMPLATES[2].Element + 24), CCX_CONTROL_CCKM, 0x08},
        {"fast roaming off", bothElement, 0, 0},
        {"ordinary WPA element", Bytes(WPA_IE_TEMPLATE, WPA_IE_TEMPLATE + sizeof(WPA_IE_TEMPLATE)),
         CCX_CONTROL_CCKM, 0},
        {"template cut short", Element(EID_VENDOR_SPECIFIC, Bytes(both.Element + 2, both.Element + 20)),
         CCX_CONTROL_CCKM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        // The CCKM bit in the control word enables the comparison. With 0 the same element that
        // gives 0x18 leaves the flags at 0.
        rig->Ext.Cfg.CcxControlWord.Write(c.control);
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), c.element}))));
        EXPECT_EQ(c.expected, rig.f().CkipFlag);
    }
}

TEST(BeaconVendorElements, ClientExtensionElementOfFiveBytes) {
    struct Case {
        Bytes rest;
        UCHAR present, type20;
    };
    // The OUI and two bytes make length 5, which marks the element present. The second byte is
    // stored only for type 20; types 3 and 11 leave CcxType20 at 0. A third byte makes length 6
    // and the element is not recognised.
    const std::vector<Case> cases = {{{20, 7}, 1, 7}, {{3, 1}, 1, 0}, {{11, 7}, 1, 0}, {{20, 7, 0}, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rest[0]));
        ParserRig rig;
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), Vendor(Oui(CCX_OUI), c.rest)}))));
        EXPECT_EQ(c.present, rig.f().CcxIePresent);
        EXPECT_EQ(c.type20, rig.f().CcxType20);
    }
}

Bytes MultiSsid(size_t length, UCHAR count) {
    Bytes body = Cat({Prefix(MULTI_SSID_OUI_TYPE), {0, count}});
    // Pads with 0x5A or trims, as the length requires. For the short lengths the count byte is
    // trimmed off, so the count of 3 passed in never reaches the parser.
    body.resize(length, 0x5A);
    return Element(EID_VENDOR_SPECIFIC, body);
}

TEST(BeaconVendorElements, MultipleSsidElementIsCopiedWholeAndNeverBeyondItsBuffer) {
    struct Case {
        const char* name;
        Bytes element;
        UCHAR copiedLength;   // 0: nothing copied
    };
    // The limit is not a plain minimum: 253 bytes are copied in full, while 254 and 255 are both
    // reduced to 236.
    const std::vector<Case> cases = {
        {"three records", MultiSsid(40, 3), 40},
        {"no records", MultiSsid(40, 0), 0},
        {"length 5", MultiSsid(5, 3), 0},
        {"count outside the element", MultiSsid(4, 3), 0},
        {"253 bytes", MultiSsid(253, 3), 253},
        {"254 bytes cut to 236", MultiSsid(254, 3), 236},
        {"255 bytes cut to 236", MultiSsid(255, 3), 236},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), c.element}))));
        const BeaconFields& f = rig.f();
        if (c.copiedLength == 0) {
            EXPECT_EQ(0, f.MultiSsidIe[0]);
            continue;
        }
        EXPECT_EQ(EID_VENDOR_SPECIFIC, f.MultiSsidIe[0]);
        // The length byte in the copy is the reduced one, so a reader of the copy stays within the
        // bytes that were written.
        EXPECT_EQ(c.copiedLength, f.MultiSsidIe[1]);
        EXPECT_EQ(0, std::memcmp(f.MultiSsidIe + 2, c.element.data() + 2, c.copiedLength));
    }
}

TEST(BeaconVendorElements, ACutMultipleSsidElementMovesTheWalkAndTheStoredCopy) {
    // After the cut the walk goes on 238 bytes into the element: its tail is read as elements.
    Bytes element = MultiSsid(255, 2);
    // Offset of the first byte after the cut: two header bytes and 236 of body. The element
    // occupies 257 bytes, so 19 are left for the walk to read as elements.
    const size_t tail = 2 + 236;
    element[tail] = EID_ERP;
    element[tail + 1] = 1;
    element[tail + 2] = 0x05;
    // After the three ERP bytes 16 remain. As the SSID id is 0, they read as eight id and length
    // pairs of zero, and the walk ends exactly at the element's end.
    for (size_t i = tail + 3; i < element.size(); ++i) element[i] = EID_SSID;   // empty SSIDs: ignored
    ParserRig rig;
    ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), element}))));
    EXPECT_EQ(0x05, rig.f().Erp);
    const Bytes stored = rig.StoredElements();
    // Rates and DS (13 bytes), the cut element with its length byte as received, then ERP.
    ASSERT_GE(stored.size(), 13u + 238u + 3u);
    EXPECT_EQ(EID_VENDOR_SPECIFIC, stored[13]);
    // ERP directly after 238 bytes shows that the stored copy advances by the cut size, although
    // the length byte stored ahead of it is still the received one.
    EXPECT_EQ(EID_ERP, stored[13 + 238]);
}

Bytes P2p(size_t bodyAfterPrefix, UCHAR fill) {
    // The four prefix bytes count in the length, so P2p(16, ...) has length 20 and takes 22 bytes
    // in the frame.
    return Element(EID_VENDOR_SPECIFIC, Cat({Prefix(P2P_IE_PREFIX), Bytes(bodyAfterPrefix, fill)}));
}

TEST(BeaconVendorElements, WifiDirectElementsMergeIntoOneUpTo1024Bytes) {
    // Two elements of lengths 20 and 10: the first whole (22), the second's 6 bytes after its prefix.
    ParserRig rig;
    ASSERT_TRUE(rig.Parse(ProbeResponse(Cat({Basics(), P2p(16, 0xA1), P2p(6, 0xB2)}))));
    EXPECT_EQ(28, rig.f().ProbeRspP2pIeLen);
    EXPECT_EQ(0, rig.f().BeaconP2pIeLen);
    // The merged buffer keeps the first element's length byte unchanged, so ProbeRspP2pIeLen, not
    // this byte, gives the merged size. Index 21 is the first element's last byte, and 22 is where
    // the second one's payload follows without a header.
    EXPECT_EQ(20, rig.probeRspP2p[1]);
    EXPECT_EQ(0xA1, rig.probeRspP2p[21]);
    EXPECT_EQ(0xB2, rig.probeRspP2p[22]);
    EXPECT_EQ(13, rig.f().VarIeLen);   // not among the stored elements

    ParserRig beacon;
    ASSERT_TRUE(beacon.Parse(Beacon(Cat({Basics(), P2p(16, 0xA1)}))));
    // The frame type selects the destination: a beacon fills the beacon length and leaves the
    // probe response length at 0.
    EXPECT_EQ(22, beacon.f().BeaconP2pIeLen);
    EXPECT_EQ(0, beacon.f().ProbeRspP2pIeLen);

    // Seven elements of 255 bytes: 257, then 251 each while the total stays within 1024.
    Bytes many = Basics();
    for (int n = 0; n < 7; ++n) many = Cat({many, P2p(251, static_cast<UCHAR>(n))});
    ParserRig full;
    ASSERT_TRUE(full.Parse(ProbeResponse(many)));
    // 257 + 3 * 251 is 1010; a fifth element would make 1261, so it is left out whole, not cut to
    // fill the buffer.
    EXPECT_EQ(257 + 3 * 251, full.f().ProbeRspP2pIeLen);
    // The first payload byte of the fourth element, whose fill is 3, which shows the elements were
    // appended in the order received.
    EXPECT_EQ(3, full.probeRspP2p[257 + 2 * 251]);
}

TEST(BeaconVendorElements, WifiDirectElementsWithoutABufferAreStored) {
    ParserRig rig;
    Bytes frame = ProbeResponse(Cat({Basics(), P2p(16, 0xA1)}));
    MlmeQueueElem elem{};
    std::memcpy(elem.Msg, frame.data(), frame.size());
    elem.MsgLen = static_cast<ULONG>(frame.size());
    // Calls the parser directly with zeroed fields, so the Wi-Fi Direct buffer pointers are null.
    // VarIes still has to be supplied, because the stored elements are written there.
    BeaconFields f{};
    f.VarIes = rig.varIes.data();
    ASSERT_TRUE(PeerBeaconAndProbeRspSanity(rig.pAd(), &elem, &f));
    EXPECT_EQ(0, f.ProbeRspP2pIeLen);
    // With nowhere to merge it, the element joins the stored ones complete with its header: 13
    // bytes for rates and DS, then 22.
    EXPECT_EQ(13 + 22, f.VarIeLen);
}

TEST(BeaconWapiElement, ThePeersElementIsKeptWholeOnlyWhenItFitsAndTheKeyExchangeIsWithThisBss) {
    struct Case {
        const char* name;
        UCHAR length;
        ULONG supplicantState;
        UCHAR portSecured;
        bool addIdIsBssid;
        UCHAR infrastructure;
        USHORT kept;   // PeerWapiIeLen
    };
    // The kept size includes the id and length bytes, so length 18 gives 20 and 254 gives 256, the
    // full record. Length 255 would need 257 and is dropped, not truncated. Each later row changes
    // one condition of the usual element, showing that each is required.
    const std::vector<Case> cases = {
        {"usual element", 20, 7, PORT_NOT_SECURED, true, BSS_TYPE_INFRA, 22},
        {"18 bytes", 18, 7, PORT_NOT_SECURED, true, BSS_TYPE_INFRA, 20},
        {"17 bytes: too short", 17, 7, PORT_NOT_SECURED, true, BSS_TYPE_INFRA, 0},
        {"254 bytes fills the record", 254, 7, PORT_NOT_SECURED, true, BSS_TYPE_INFRA, 256},
        {"255 bytes: too long for the record", 255, 7, PORT_NOT_SECURED, true, BSS_TYPE_INFRA, 0},
        {"supplicant below 7", 20, 6, PORT_NOT_SECURED, true, BSS_TYPE_INFRA, 0},
        {"port secured", 20, 7, PORT_SECURED, true, BSS_TYPE_INFRA, 0},
        {"exchange with another BSS", 20, 7, PORT_NOT_SECURED, false, BSS_TYPE_INFRA, 0},
        {"ad hoc, peer without an entry", 20, 7, PORT_NOT_SECURED, true, BSS_TYPE_ADHOC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        rig->Security.Cfg.WpaSupplicantState = c.supplicantState;
        rig->Security.Cfg.PortSecured.Write(c.portSecured);
        rig->Sta.Cfg.InfrastructureMode = c.infrastructure;
        // Slot 1 is the entry that receives the access point's element in infrastructure mode. The
        // ad hoc row checks the same slot and expects it untouched, even though its AddId matches
        // the BSSID.
        MacTableEntry& ap = rig->Ap.MacTab.Content[1];
        if (c.addIdIsBssid) std::memcpy(ap.WapiPeer.AddId, TEST_BSSID, MAC_ADDR_LEN);
        Bytes body(c.length, 0x3C);
        body[0] = 1;
        const Bytes wapi = Element(EID_WAPI, body);
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(), wapi}))));
        EXPECT_EQ(c.kept, ap.WapiPeer.PeerWapiIeLen);
        // The comparison starts at the id byte, since the record holds the element with its
        // header.
        if (c.kept) EXPECT_EQ(0, std::memcmp(ap.WapiPeer.PeerWapiIe, wapi.data(), c.kept));
    }
}

}  // namespace
