// The beacon and probe-response parser: when a frame is usable, what each element fills,
// the walk's limits, and the companions (coexistence pass, TIM decoder, rate-set kinds).
// Expected values come from the 802.11 element formats and the parser's rules.
#include <gtest/gtest.h>

#include <functional>

#include "driver/include/security_ie.h"
#include "driver/include/vendor_ie.h"
#include "driver/p2p/p2p_block.h"
#include "tests/support/beacon_parser_support.h"

namespace {

using namespace beacon_parser_test;

// One frame with the receiver state it arrives in: `tuned` and `phyMode` go into the adapter
// before the parse, because the channel decision depends on both.
struct UsableCase {
    const char* name;
    Bytes frame;
    UCHAR tuned;
    UCHAR phyMode;
    bool usable;
    UCHAR channel;   // checked when usable
};

// The rows change one thing at a time around a frame that is accepted. An SSID, supported rates
// and a usable channel are all required, and a wrong length in some elements (DS, CF, IBSS)
// refuses the whole frame, while a truncated last element merely ends the walk.
TEST(BeaconParserUsable, FramesNeedSsidRatesAndAListedChannel) {
    // The first body byte is the primary channel; with 21 zeros the body has 22 bytes, the length
    // the HT operation tests below expect.
    const Bytes htOp36 = Element(EID_HT_OPERATION, Cat({{36}, Zeros(21)}));
    // The channel rows show the precedence. Without a DS element, HT operation supplies the
    // channel if the PHY mode has HT; otherwise a 5 GHz receive channel is used, but a 2.4 GHz one
    // is not. A DS element naming an unlisted channel such as 15 refuses the frame even when HT
    // operation names a valid one.
    const std::vector<UsableCase> cases = {
        {"complete 2.4 GHz beacon", Beacon(Basics(6)), 6, PHYMODE_B_G, true, 6},
        {"no DS, tuned to 5 GHz: the receive channel", Beacon(Cat({SsidIe("lab"), RatesIe()})), 36, PHYMODE_A, true, 36},
        {"no DS, tuned to 2.4 GHz", Beacon(Cat({SsidIe("lab"), RatesIe()})), 6, PHYMODE_B_G, false, 0},
        {"HT operation names the 5 GHz channel", Beacon(Cat({SsidIe("lab"), RatesIe(), htOp36})), 40, PHYMODE_A_N, true, 36},
        {"HT operation ignored without HT mode", Beacon(Cat({SsidIe("lab"), RatesIe(), htOp36})), 40, PHYMODE_A, true, 40},
        {"DS channel not listed, HT operation valid", Beacon(Cat({SsidIe("lab"), RatesIe(), DsIe(15), htOp36})), 36,
         PHYMODE_A_N, false, 0},
        {"DS channel 0", Beacon(Basics(0)), 6, PHYMODE_B_G, false, 0},
        {"DS of two bytes", Beacon(Cat({SsidIe("lab"), RatesIe(), Element(EID_DS_PARAMS, {6, 6})})), 6, PHYMODE_B_G,
         false, 0},
        {"hidden SSID", Beacon(Cat({SsidIe(""), RatesIe(), DsIe(1)})), 6, PHYMODE_B_G, true, 1},
        {"first SSID of 33 bytes", Beacon(Cat({SsidIe(std::string(33, 'x')), RatesIe(), DsIe(1)})), 6, PHYMODE_B_G,
         false, 0},
        {"second SSID of 33 bytes ignored", Beacon(Cat({Basics(1), SsidIe(std::string(33, 'x'))})), 6, PHYMODE_B_G,
         true, 1},
        {"13 supported rates", Beacon(Cat({SsidIe("lab"), Element(EID_SUPPORTED_RATES, Zeros(13)), DsIe(1)})), 6,
         PHYMODE_B_G, false, 0},
        {"no SSID", Beacon(Cat({RatesIe(), DsIe(1)})), 6, PHYMODE_B_G, false, 0},
        {"no supported rates", Beacon(Cat({SsidIe("lab"), DsIe(1)})), 6, PHYMODE_B_G, false, 0},
        {"CF parameters of 5 bytes", Beacon(Cat({Basics(1), Element(EID_CF_PARAMS, Zeros(5))})), 6, PHYMODE_B_G,
         false, 0},
        {"IBSS parameters of 3 bytes", Beacon(Cat({Basics(1), Element(EID_IBSS_PARAMS, Zeros(3))})), 6, PHYMODE_B_G,
         false, 0},
        {"fixed fields cut", Cut(Beacon(Basics(1)), 30), 6, PHYMODE_B_G, false, 0},
        {"element running past the frame ends the walk", Beacon(Cat({Basics(1), {EID_VENDOR_SPECIFIC, 40, 0, 0}})), 6,
         PHYMODE_B_G, true, 1},
        {"lone byte after the elements", Beacon(Cat({Basics(1), {EID_ERP}})), 6, PHYMODE_B_G, true, 1},
    };
    for (const UsableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row keeps fields and settings of the previous frame out of the
        // result.
        ParserRig rig;
        rig->Radio.TunedChannel.Write(c.tuned);
        rig->Sta.Cfg.PhyMode = c.phyMode;
        EXPECT_EQ(c.usable, rig.Parse(c.frame));
        if (c.usable) EXPECT_EQ(c.channel, rig.f().Channel);
    }
}

// Refusal needs three things together: an ad hoc capability, a 5 GHz channel and the configuration
// flag. An active Wi-Fi Direct search or listen state lifts it. Each accepted row removes one of
// these conditions.
TEST(BeaconParserUsable, AdhocOn5GhzIsRefusedWhenConfiguredSoUnlessWifiDirectSearches) {
    struct Case {
        const char* name;
        Bytes elements;
        USHORT capability;
        UCHAR tuned;
        UCHAR disable5g;
        ULONG discovery;
        bool usable;
    };
    // Body bytes are the switch mode, the new channel and the count, so this announces a move to
    // channel 36.
    const Bytes switchTo36 = Element(EID_CHANNEL_SWITCH, {1, 36, 5});
    // Capability 0x0002 has the IBSS bit set and the ESS bit clear, which makes the sender an ad
    // hoc station. The row that starts on channel 6 shows that the announced new channel is judged
    // as well as the current one: 6 alone passes, 6 with a switch to 36 does not.
    const std::vector<Case> cases = {
        {"ad hoc at 36", Basics(36), 0x0002, 36, 1, P2P_DISABLE, false},
        {"ad hoc at 36, not refused", Basics(36), 0x0002, 36, 0, P2P_DISABLE, true},
        {"ad hoc at 36 while searching", Basics(36), 0x0002, 36, 1, P2P_SEARCH, true},
        {"ad hoc at 36 while listening", Basics(36), 0x0002, 36, 1, P2P_LISTEN, true},
        {"infrastructure at 36", Basics(36), CAP_INFO_ESS, 36, 1, P2P_DISABLE, true},
        {"ad hoc at 6 switching to 36", Cat({Basics(6), switchTo36}), 0x0002, 6, 1, P2P_DISABLE, false},
        {"ad hoc at 6", Basics(6), 0x0002, 6, 1, P2P_DISABLE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        rig->Radio.TunedChannel.Write(c.tuned);
        rig->Sta.Cfg.Adhoc5GDisable = c.disable5g;
        // Set before the parse, since the verdict depends on the discovery state at that moment.
        rig->P2p.P2pDiscoveryState = c.discovery;
        EXPECT_EQ(c.usable, rig.Parse(Beacon(c.elements, c.capability)));
    }
}

TEST(BeaconParserFields, FixedFieldsAndInitialValues) {
    ParserRig rig;
    // 0x0431 is 0x0400 + 0x0020 + 0x0010 + 0x0001. Bit 0 (ESS) is set and bit 1 (IBSS) is clear,
    // so the BSS type below must come out as infrastructure.
    ASSERT_TRUE(rig.Parse(Beacon(Basics(11), 0x0431)));
    const BeaconFields& f = rig.f();
    EXPECT_EQ(0, std::memcmp(f.Addr2, TEST_TRANSMITTER, MAC_ADDR_LEN));
    EXPECT_EQ(0, std::memcmp(f.Bssid, TEST_BSSID, MAC_ADDR_LEN));
    // Eight different bytes, so any mistake in byte order changes the value.
    EXPECT_EQ(0x0102030405060708ull, f.Timestamp);
    EXPECT_EQ(100, f.BeaconPeriod);
    EXPECT_EQ(0x0431, f.CapabilityInfo);
    EXPECT_EQ(BSS_TYPE_INFRA, f.BssType);
    EXPECT_EQ(3, f.SsidLen);
    EXPECT_EQ(0, std::memcmp(f.Ssid, "lab", 3));
    EXPECT_EQ(11, f.Channel);
    EXPECT_EQ(8, f.SupRateLen);
    // 0x82 is rate 2, or 1 Mb/s in units of 500 kb/s, with the basic-rate bit 0x80 still set: the
    // parser stores the rate bytes unmasked.
    EXPECT_EQ(0x82, f.SupRate[0]);
    // Values of elements the frame did not carry.
    EXPECT_EQ(0, f.NewChannel);
    // Absence is shown in two ways. Flags, lengths and the new channel fall back to 0, while the
    // power limits and the channel offset use 255, because 0 could be a real value for them.
    EXPECT_EQ(0, f.CfParm.Valid);
    EXPECT_EQ(0, f.AtimWin);
    EXPECT_EQ(0, f.ExtRateLen);
    EXPECT_EQ(255, f.CcxCellPowerLimit);
    EXPECT_EQ(255, f.CountryMaxPower);
    EXPECT_EQ(255, f.PowerConstraint);
    EXPECT_EQ(255, f.NewExtChannelOffset);
    EXPECT_EQ(0, f.EdcaParm.Valid);
    EXPECT_EQ(0, f.QbssLoad.Valid);
    EXPECT_EQ(0, f.HtCapabilityLen);
    EXPECT_EQ(0, f.AddHtInfoLen);
    EXPECT_EQ(0, f.VhtPresent);
    EXPECT_EQ(0, f.OpModeNotifyPresent);

    // An ad hoc BSS by capability.
    ParserRig adhoc;
    // The frame is refused for its missing SSID, yet the BSS type is filled. Outputs are written
    // during the parse, so a refused frame can leave some of them set, and callers have to go by
    // the return value.
    EXPECT_FALSE(adhoc.Parse(Beacon(Cat({RatesIe(), DsIe(1)}), 0x0002)));
    EXPECT_EQ(BSS_TYPE_ADHOC, adhoc.f().BssType);
}

// The parser is called directly here, because the length must be planted between clearing the
// fields and parsing. A caller that reads SsidLen after a frame without an SSID gets its own
// earlier value back.
TEST(BeaconParserFields, SsidLengthIsLeftAsTheCallerSetItWithoutAnSsidElement) {
    ParserRig rig;
    Bytes frame = Beacon(Cat({RatesIe(), DsIe(1)}));
    std::memset(&rig.f(), 0, sizeof(BeaconFields));
    // The memset above also cleared this pointer, so it has to be set again afterwards for the
    // parser to have a place to store elements.
    rig.f().VarIes = rig.varIes.data();
    MlmeQueueElem elem{};
    std::memcpy(elem.Msg, frame.data(), frame.size());
    // MsgLen bounds the parse. The buffer behind Msg is larger than the frame, so the length has
    // to be the frame's own.
    elem.MsgLen = static_cast<ULONG>(frame.size());
    // Any non-zero value would do; it has to come after the memset to survive until the call.
    rig.f().SsidLen = 9;
    EXPECT_FALSE(PeerBeaconAndProbeRspSanity(rig.pAd(), &elem, &rig.f()));
    EXPECT_EQ(9, rig.f().SsidLen);
}

// One element at a time after the basics; `check` reads the outputs.
struct ElementCase {
    const char* name;
    Bytes elements;
    // Gates the HT and VHT outputs: HT elements are taken only in a mode with N, VHT elements only
    // in PHYMODE_A_B_G_N_AC.
    UCHAR phyMode;
    std::function<void(const BeaconFields&)> check;
};

// Many rows come in pairs, one at the accepted length and one just beside it. The CKIP element is
// 8 + 1 + 19 = 28 bytes and is read, with 18 trailing zeros it is 27 and ignored; HT capabilities
// are read at 26 bytes and not at 25. An ignored element leaves its output at the initial value
// and does not make the frame unusable.
TEST(BeaconParserFields, EachElementFillsItsOutput) {
    // 2 + 24 = 26 bytes, the full HT capabilities body. The first two are the capability info in
    // little-endian order, so 0x6E, 0x01 reads as 0x016E.
    const Bytes ht26 = Cat({{0x6E, 0x01}, Zeros(24)});
    const std::vector<ElementCase> cases = {
        {"CF parameters", Element(EID_CF_PARAMS, {3, 4, 0x34, 0x12, 0x78, 0x56}), PHYMODE_B_G,
         [](const BeaconFields& f) {
             EXPECT_EQ(1, f.CfParm.Valid);
             EXPECT_EQ(3, f.CfParm.CfpCount);
             EXPECT_EQ(4, f.CfParm.CfpPeriod);
             // Two-byte fields are little-endian: 0x34, 0x12 on the air becomes 0x1234.
             EXPECT_EQ(0x1234, int(f.CfParm.CfpMaxDuration));
             EXPECT_EQ(0x5678, int(f.CfParm.CfpDurRemaining));
         }},
        {"IBSS ATIM window", Element(EID_IBSS_PARAMS, {0x0A, 0x01}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(0x010A, f.AtimWin); }},
        {"BSS load", Element(EID_BSS_LOAD, {0x05, 0x01, 200, 0x10, 0x27}), PHYMODE_B_G,
         [](const BeaconFields& f) {
             EXPECT_EQ(1, f.QbssLoad.Valid);
             EXPECT_EQ(0x0105, int(f.QbssLoad.StationCount));
             EXPECT_EQ(200, f.QbssLoad.ChannelUtilization);
             // 0x10, 0x27 is 0x2710, which is 10000.
             EXPECT_EQ(10000, int(f.QbssLoad.AvailableCapacity));
         }},
        {"BSS load of 4 bytes ignored", Element(EID_BSS_LOAD, {1, 0, 2, 3}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.QbssLoad.Valid); }},
        {"power constraint", Element(EID_POWER_CONSTRAINT, {3}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(3, f.PowerConstraint); }},
        {"empty power constraint ignored", Element(EID_POWER_CONSTRAINT, {}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(255, f.PowerConstraint); }},
        {"channel switch", Element(EID_CHANNEL_SWITCH, {1, 11, 3}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(11, f.NewChannel); }},
        {"channel switch of 4 bytes ignored", Element(EID_CHANNEL_SWITCH, {1, 11, 3, 0}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.NewChannel); }},
        {"ERP", Element(EID_ERP, {0x03}), PHYMODE_B_G, [](const BeaconFields& f) { EXPECT_EQ(3, f.Erp); }},
        {"ERP of 2 bytes ignored", Element(EID_ERP, {0x03, 0}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.Erp); }},
        {"extended rates", Element(EID_EXT_SUPPORTED_RATES, {0x30, 0x48, 0x60, 0x6C}), PHYMODE_B_G,
         [](const BeaconFields& f) {
             EXPECT_EQ(4, f.ExtRateLen);
             EXPECT_EQ(0x6C, f.ExtRate[3]);
         }},
        {"13 extended rates ignored", Element(EID_EXT_SUPPORTED_RATES, Zeros(13)), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.ExtRateLen); }},
        {"extended capabilities longer than 8", Element(EID_EXT_CAPABILITIES, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), PHYMODE_B_G,
         [](const BeaconFields& f) {
             EXPECT_EQ(1, f.ExtCapInfo[0]);
             // Ten bytes arrive but eight are kept, so the last one stored is the eighth.
             EXPECT_EQ(8, f.ExtCapInfo[7]);
         }},
        {"extended capabilities of 2", Element(EID_EXT_CAPABILITIES, {0x05, 0x40}), PHYMODE_B_G,
         [](const BeaconFields& f) {
             EXPECT_EQ(0x40, f.ExtCapInfo[1]);
             // A shorter element fills only its own bytes and the rest stay zero.
             EXPECT_EQ(0, f.ExtCapInfo[2]);
         }},
        {"HT capabilities in an HT mode", Element(EID_HT_CAPABILITIES, ht26), PHYMODE_B_G_N,
         [](const BeaconFields& f) {
             EXPECT_EQ(26, f.HtCapabilityLen);
             EXPECT_EQ(0x016E, int(f.HtCapability.HtCapInfo));
         }},
        {"HT capabilities without HT mode", Element(EID_HT_CAPABILITIES, ht26), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.HtCapabilityLen); }},
        {"HT capabilities of 25 bytes", Element(EID_HT_CAPABILITIES, Zeros(25)), PHYMODE_B_G_N,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.HtCapabilityLen); }},
        {"HT operation", Element(EID_HT_OPERATION, Cat({{6, 0x05}, Zeros(20)})), PHYMODE_B_G_N,
         [](const BeaconFields& f) {
             EXPECT_EQ(22, f.AddHtInfoLen);
             EXPECT_EQ(0x05, f.AddHtInfo[1]);
             // The primary channel in the HT operation's first byte equals the DS channel here, so
             // this row does not tell which of the two was used.
             EXPECT_EQ(6, f.Channel);
         }},
        {"secondary channel offset", Element(EID_SECONDARY_CHANNEL_OFFSET, {3}), PHYMODE_B_G_N,
         [](const BeaconFields& f) { EXPECT_EQ(3, f.NewExtChannelOffset); }},
        {"secondary channel offset of 2 bytes", Element(EID_SECONDARY_CHANNEL_OFFSET, {3, 0}), PHYMODE_B_G_N,
         [](const BeaconFields& f) { EXPECT_EQ(255, f.NewExtChannelOffset); }},
        {"VHT capability and operation in mode 11",
         Cat({Element(EID_VHT_CAPABILITIES, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
              Element(EID_VHT_OPERATION, {1, 42, 0, 0xFC, 0xFF})}),
         PHYMODE_A_B_G_N_AC,
         [](const BeaconFields& f) {
             // The flag needs both elements; the row after this one has the capability alone and
             // expects 0.
             EXPECT_EQ(1, f.VhtPresent);
             EXPECT_EQ(12, f.VhtCapability[11]);
             EXPECT_EQ(42, f.VhtOperation[1]);
         }},
        {"VHT capability alone", Element(EID_VHT_CAPABILITIES, Zeros(12)), PHYMODE_A_B_G_N_AC,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.VhtPresent); }},
        {"VHT elements of odd lengths count as seen, copy nothing",
         Cat({Element(EID_VHT_CAPABILITIES, Bytes(13, 7)), Element(EID_VHT_OPERATION, Bytes(4, 7))}), PHYMODE_A_B_G_N_AC,
         [](const BeaconFields& f) {
             // Presence and content are decided separately. Bodies of 13 and 4 bytes, where 12 and
             // 5 are copied, still set the flag but leave both arrays zero, so VhtPresent alone
             // does not promise that the arrays hold data from the frame.
             EXPECT_EQ(1, f.VhtPresent);
             EXPECT_EQ(0, f.VhtCapability[0]);
             EXPECT_EQ(0, f.VhtOperation[0]);
         }},
        {"VHT elements outside mode 11",
         Cat({Element(EID_VHT_CAPABILITIES, Zeros(12)), Element(EID_VHT_OPERATION, Zeros(5))}), PHYMODE_B_G_N,
         [](const BeaconFields& f) { EXPECT_EQ(0, f.VhtPresent); }},
        {"operating mode notification", Element(EID_OPERATING_MODE_NOTIFICATION, {0x12}), PHYMODE_B_G,
         [](const BeaconFields& f) {
             EXPECT_EQ(1, f.OpModeNotifyPresent);
             EXPECT_EQ(0x12, f.OpMode);
         }},
        {"client-extension CKIP element", Element(EID_CCX_CKIP, Cat({Zeros(8), {0x18}, Zeros(19)})), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(0x18, f.CkipFlag); }},
        {"client-extension CKIP element of 27 bytes", Element(EID_CCX_CKIP, Cat({Zeros(8), {0x18}, Zeros(18)})),
         PHYMODE_B_G, [](const BeaconFields& f) { EXPECT_EQ(0, f.CkipFlag); }},
        {"cell power limit", Element(EID_CCX_CELL_POWER, {CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0, 13, 0}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(13, f.CcxCellPowerLimit); }},
        {"cell power limit of another OUI", Element(EID_CCX_CELL_POWER, {0, 0, 0, 0, 13, 0}), PHYMODE_B_G,
         [](const BeaconFields& f) { EXPECT_EQ(255, f.CcxCellPowerLimit); }},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        rig->Sta.Cfg.PhyMode = c.phyMode;
        // The basics make the frame usable by themselves, so the parse succeeds even in rows whose
        // extra element is ignored.
        EXPECT_TRUE(rig.Parse(Beacon(Cat({Basics(6), c.elements}))));
        c.check(rig.f());
    }
}

// A triplet is first channel, number of channels and maximum power. Above 2.4 GHz the channels are
// four apart, so 36, 4 covers 36 to 48; at 2.4 GHz they are one apart, so 1, 11 covers 1 to 11 and
// 12, 2 covers 12 and 13.
TEST(BeaconParserFields, CountryPowerComesFromTheTripletHoldingTheChannel) {
    struct Case {
        UCHAR channel;
        Bytes triplets;
        // 255 where no triplet holds the channel, the same value as for a beacon without a country
        // element.
        UCHAR expected;
    };
    const std::vector<Case> cases = {
        {36, {36, 4, 17}, 17},                 // 36, 40, 44, 48
        {48, {36, 4, 17}, 17},
        {52, {36, 4, 17, 52, 4, 20}, 20},
        {149, {36, 4, 17}, 255},
        {6, {1, 11, 20}, 20},
        {12, {1, 11, 20}, 255},
        {13, {1, 11, 20, 12, 2, 10}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.channel));
        ParserRig rig;
        rig->Radio.TunedChannel.Write(c.channel);
        // The three text bytes are the country string, and the triplets follow directly.
        const Bytes country = Element(EID_COUNTRY, Cat({Text("US "), c.triplets}));
        ASSERT_TRUE(rig.Parse(Beacon(Cat({Basics(c.channel), country}))));
        EXPECT_EQ(c.expected, rig.f().CountryMaxPower);
    }
    // Without a DS parameter set the country is not applied; a short element is ignored.
    ParserRig noDs;
    noDs->Radio.TunedChannel.Write(36);
    // The triplet does cover channel 36, which is also the receive channel the frame is accepted
    // on, so the 255 below can only come from the missing DS element.
    ASSERT_TRUE(noDs.Parse(Beacon(Cat({SsidIe("lab"), RatesIe(), Element(EID_COUNTRY, {'U', 'S', ' ', 36, 4, 17})}))));
    EXPECT_EQ(255, noDs.f().CountryMaxPower);
    ParserRig shortCountry;
    // Three text bytes and two more make a body of 5, one byte short of a full triplet.
    ASSERT_TRUE(shortCountry.Parse(Beacon(Cat({Basics(6), Element(EID_COUNTRY, {'U', 'S', ' ', 1, 11})}))));
    EXPECT_EQ(255, shortCountry.f().CountryMaxPower);
}

TEST(BeaconParserWalk, StoredElementsStopBefore1024BytesAndSsidIsNeverStored) {
    ParserRig rig;
    Bytes elements = Basics(6);
    // Eleven elements with ids 200 to 210, each 2 + 100 bytes, are more than the buffer can take.
    for (UCHAR n = 0; n < 11; ++n) elements = Cat({elements, Element(static_cast<UCHAR>(200 + n), Zeros(100))});
    // Placed last so that the walk would reach it only by going on past the storage limit.
    elements = Cat({elements, Element(EID_ERP, {0x07})});
    ASSERT_TRUE(rig.Parse(Beacon(elements)));
    // Rates (10) and DS (3), then nine 102-byte elements: the tenth would reach 1033.
    EXPECT_EQ(13 + 9 * 102, rig.f().VarIeLen);
    const Bytes stored = rig.StoredElements();
    // The frame's SSID would have to show up in the stored bytes or their length; instead the data
    // begins with the rates, and the 13 bytes of rates and DS account for everything before the
    // large elements.
    EXPECT_EQ(EID_SUPPORTED_RATES, stored[0]);
    // 13 + 8 * 102 = 829 is where the ninth large element starts, and its id is 200 + 8 = 208, so
    // the last one kept is complete and in order.
    EXPECT_EQ(208, stored[13 + 8 * 102]);
    EXPECT_EQ(0, rig.f().Erp);   // after the limit nothing is looked at
}

TEST(BeaconParserWalk, WithoutAStoredElementsBufferNothingIsKept) {
    ParserRig rig;
    Bytes frame = Beacon(Cat({Basics(6), Element(EID_ERP, {1})}));
    MlmeQueueElem elem{};
    std::memcpy(elem.Msg, frame.data(), frame.size());
    elem.MsgLen = static_cast<ULONG>(frame.size());
    // Value initialisation leaves VarIes null. The parser must then store no element and keep the
    // length at 0, while the elements are still decoded, as the ERP value shows.
    BeaconFields f{};
    ASSERT_TRUE(PeerBeaconAndProbeRspSanity(rig.pAd(), &elem, &f));
    EXPECT_EQ(0, f.VarIeLen);
    EXPECT_EQ(1, f.Erp);
}

TEST(BeaconParserTim, TheStationsBitIsReadOnlyInsideThePartialBitmap) {
    // Bitmap offset 2 (bytes 2 to 4 of the virtual bitmap: AIDs 16 to 39), every bit set.
    const Bytes tim = Element(EID_TIM, {0, 3, 0x02, 0xFF, 0xFF, 0xFF});
    struct Case {
        USHORT aid;
        UCHAR mine;
    };
    // 15 and 40 are the AIDs directly outside the bitmap, 16 and 39 the first and last inside.
    // With every transmitted bit set, a wrong bound at either end would report traffic for 15 or
    // 40. AID 0 and 2007 test positions far from the window.
    for (const Case c : {Case{15, 0}, Case{16, 1}, Case{23, 1}, Case{39, 1}, Case{40, 0}, Case{0, 0}, Case{2007, 0}}) {
        SCOPED_TRACE(c.aid);
        // The outputs start at 9, which is none of the expected values, so a result of 0 proves
        // that the decoder wrote it.
        UCHAR length = 0, bcast = 9, count = 9, period = 9, mine = 9;
        EXPECT_TRUE(ParseTimElement(tim.data(), c.aid, &length, &bcast, &count, &period, &mine));
        // Count, period and bitmap control are 3 bytes, and the partial bitmap adds 3 more.
        EXPECT_EQ(6, length);
        EXPECT_EQ(c.mine, mine);
        EXPECT_EQ(0, count);
        EXPECT_EQ(3, period);
        EXPECT_EQ(0, bcast);   // bit 0 of the bitmap control is clear
    }
    // Single bits: AID 17 is bit 1 of partial byte 0.
    const Bytes one = Element(EID_TIM, {0, 3, 0x03, 0x02, 0x00, 0x00});
    UCHAR length, bcast, count, period, mine;
    // Control 0x03 combines the group-traffic bit 0x01 with offset 2. AID 17 is 2 * 8 + 1, so it
    // falls on bit 1 of the first transmitted byte, and 0x02 has exactly that bit set.
    ParseTimElement(one.data(), 17, &length, &bcast, &count, &period, &mine);
    EXPECT_EQ(1, mine);
    EXPECT_EQ(1, bcast);
    // The next AID is bit 2 of the same byte, which is clear.
    ParseTimElement(one.data(), 18, &length, &bcast, &count, &period, &mine);
    EXPECT_EQ(0, mine);
    // Group traffic is announced only at a DTIM beacon.
    const Bytes notDtim = Element(EID_TIM, {2, 3, 0x01, 0x00});
    // The group bit is set in the control byte, but the count of 2 means two more beacons until
    // the DTIM, so the broadcast flag stays 0.
    ParseTimElement(notDtim.data(), 1, &length, &bcast, &count, &period, &mine);
    EXPECT_EQ(0, bcast);
    EXPECT_EQ(2, count);
}

// Through the full parser a TIM counts only in a beacon, only while the station has its
// infrastructure link, and only with at least one bitmap byte.
TEST(BeaconParserTim, ShortTimsReportNothingAndOnlyBeaconsOfTheLinkAreDecoded) {
    struct Case {
        const char* name;
        Bytes tim;
        UCHAR subtype;
        ULONG status;
        UCHAR mine, bcast, period;
    };
    // The body 0, 2, 0x01, 0x02 reads as count 0, period 2, the group bit with offset 0, and bit 1
    // of the bitmap for AID 1. Decoded, it gives 1, 1 and 2. The rows with a shorter body, no link
    // or a probe response must leave all three at 0.
    const std::vector<Case> cases = {
        {"TIM of 4 bytes", Element(EID_TIM, {0, 2, 0x01, 0x02}), SUBTYPE_BEACON, OP_STATUS_INFRA_ON, 1, 1, 2},
        {"TIM of 3 bytes", Element(EID_TIM, {0, 2, 0x01}), SUBTYPE_BEACON, OP_STATUS_INFRA_ON, 0, 0, 0},
        {"TIM of 2 bytes", Element(EID_TIM, {0, 2}), SUBTYPE_BEACON, OP_STATUS_INFRA_ON, 0, 0, 0},
        {"TIM of 0 bytes", Element(EID_TIM, {}), SUBTYPE_BEACON, OP_STATUS_INFRA_ON, 0, 0, 0},
        {"no link", Element(EID_TIM, {0, 2, 0x01, 0x02}), SUBTYPE_BEACON, 0, 0, 0, 0},
        {"probe response", Element(EID_TIM, {0, 2, 0x01, 0x02}), SUBTYPE_PROBE_RESP, OP_STATUS_INFRA_ON, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserRig rig;
        rig->Mlme.OpStatusFlags.Write(c.status);
        // The parser takes the AID to look up from the current link, and 1 matches the bit set in
        // the rows above.
        rig->Sta.CurrentLinkParams.Aid = 1;
        // The frame is usable in every row; a TIM that is skipped does not affect the verdict.
        ASSERT_TRUE(rig.Parse(Frame(c.subtype, Cat({Basics(6), c.tim}))));
        EXPECT_EQ(c.mine, rig.f().MessageToMe);
        EXPECT_EQ(c.bcast, rig.f().BcastFlag);
        EXPECT_EQ(c.period, rig.f().DtimPeriod);
    }
    // The short-TIM decoder itself reads nothing past the element's length.
    const Bytes two = Element(EID_TIM, {5, 7});
    UCHAR length, bcast, count, period, mine;
    // The decoder returns TRUE even for a body without a bitmap, so the return value does not say
    // that traffic bits were present. For AID 8 the lookup must not go past the two body bytes.
    EXPECT_TRUE(ParseTimElement(two.data(), 8, &length, &bcast, &count, &period, &mine));
    EXPECT_EQ(2, length);
    EXPECT_EQ(0, mine);
    EXPECT_EQ(0, bcast);
}

// Kind 0 means no rate was recognised, 1 only CCK rates, 2 only OFDM rates and 3 both. The network
// type is 2 on a 5 GHz channel; at 2.4 GHz it is 3 once an OFDM rate is found and 1 otherwise,
// also for empty lists.
TEST(BeaconParserRates, RateSetKindAndNetworkType) {
    struct Case {
        UCHAR channel;
        Bytes sup, ext;
        UCHAR kind;
        ULONG networkType;
    };
    // Rates are in units of 500 kb/s with the basic-rate bit 0x80 masked off, so 130 is 2 (CCK)
    // and 0x8C is 12 (OFDM). In the row with 0x96 and 0x30, the second is 48, an OFDM rate, and
    // makes the set mixed. On channel 36 the lists do not matter: CCK rates or none still give
    // kind 2.
    const std::vector<Case> cases = {
        {6, {2, 4, 11, 22}, {12, 24}, 3, 3},
        {6, {130, 132}, {}, 1, 1},
        {6, {}, {}, 0, 1},
        {6, {0x8C, 0x82}, {}, 2, 3},          // an OFDM rate first ends the scan
        {6, {2, 12}, {}, 3, 3},
        {6, {}, {2, 4}, 0, 1},                // CCK among the extended rates does not count
        {6, {}, {2, 12}, 2, 3},
        {6, {2, 4}, {0x96, 0x30}, 3, 3},
        {36, {2, 4}, {}, 2, 2},
        {36, {}, {}, 2, 2},
        {14, {2, 4, 11, 22}, {}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " rates " << c.sup.size() << "+" << c.ext.size());
        // An empty list is passed with length 0 and a pointer that may be null, so the length has
        // to be tested before any rate is read.
        EXPECT_EQ(c.kind, RateSetKind(c.channel, c.sup.data(), static_cast<UCHAR>(c.sup.size()), c.ext.data(),
                                      static_cast<UCHAR>(c.ext.size())));
        EXPECT_EQ(c.networkType, NetworkTypeFromRates(c.channel, c.sup.data(), static_cast<UCHAR>(c.sup.size()),
                                                      c.ext.data(), static_cast<UCHAR>(c.ext.size())));
    }
}

// This pass walks the raw frame by itself and needs no earlier run of the main parser. Its return
// value concerns the overlap scan parameters alone: with operating classes only, it reports not
// found and still delivers the class.
TEST(BeaconParserCoexistence, OverlapScanParametersAndOperatingClass) {
    const Bytes obss = Element(EID_OVERLAP_BSS_SCAN_PARAMS, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    // Filled with one value unlike the first element's, so params[0] tells which of two elements
    // was kept.
    const Bytes obss2 = Element(EID_OVERLAP_BSS_SCAN_PARAMS, Bytes(14, 0xAA));
    struct Case {
        const char* name;
        Bytes elements;
        bool found;
        UCHAR first;
        UCHAR operatingClass;
    };
    // The scan parameters are accepted at 14 bytes and not at 13. The last row announces 14 bytes
    // but only 2 follow, so the element crosses the frame's end and must be ignored.
    const std::vector<Case> cases = {
        {"one element", Cat({Basics(6), obss}), true, 1, 0},
        {"the last one wins", Cat({Basics(6), obss, obss2}), true, 0xAA, 0},
        {"13 bytes", Cat({Basics(6), Element(EID_OVERLAP_BSS_SCAN_PARAMS, Zeros(13))}), false, 0, 0},
        {"operating classes", Cat({Basics(6), Element(EID_SUPPORTED_OPERATING_CLASSES, {81, 83, 84})}), false, 0, 81},
        {"empty operating classes", Cat({Basics(6), Element(EID_SUPPORTED_OPERATING_CLASSES, {})}), false, 0, 0},
        {"element past the frame", Cat({Basics(6), {EID_OVERLAP_BSS_SCAN_PARAMS, 14, 1, 2}}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = Beacon(c.elements);
        UCHAR params[14];
        // Both outputs start as 0x55. The rows that expect 0 therefore prove that the function
        // clears them even when it finds nothing.
        std::memset(params, 0x55, sizeof(params));
        UCHAR operatingClass = 0x55;
        // The adapter argument is null, so the function has to work from the frame and its length
        // alone.
        EXPECT_EQ(c.found, PeerBeaconAndProbeRspSanity2(nullptr, frame.data(), static_cast<ULONG>(frame.size()), params,
                                                        &operatingClass) == TRUE);
        EXPECT_EQ(c.first, params[0]);
        // Only the first byte of the list is returned: 81 out of 81, 83, 84. An empty list leaves
        // 0.
        EXPECT_EQ(c.operatingClass, operatingClass);
    }
}

}  // namespace
