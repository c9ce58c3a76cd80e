// The dwell table. Each row is a condition and a dwell; the first row whose condition holds
// decides. The rows after the Wi-Fi Direct group rows count the channel in the slice.
#include "driver/sta/scan/scan_dwell.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/scan/scan_state.h"

namespace {

// What the rules look at, gathered once.
struct DwellInputs {
    UCHAR Type;
    UCHAR Channel;
    ULONG MeasureMs;            // client-extension measurement duration
    bool SliceOrFast;           // ScanWithCurrentSsid or FastScanRequest
    bool FirstLongDwell;
    ULONG P2pConnectState;
    bool GroupOwner;
    UCHAR P2pTarget;
    bool P2pPlainCommand;       // the last Wi-Fi Direct command is not an extended one
    UCHAR P2pSearchCount;
    UCHAR P2pGroupChannel;
    bool E1xx;
    bool E1F6Class;
    bool C8F1;
    bool DualBand;              // wireless modes 3, 5, 10 and 11
    ULONG ListCount;
};

constexpr ULONG P2P_TARGET_LISTEN_STATE = 14;   // connect state: the target listens on its channel
constexpr ULONG P2P_LONG_SEARCH_LIST = 11;      // more channels than this: the shorter dwell
constexpr ULONG MEASURE_DOUBLED_BELOW = 25;     // shorter measurements are dwelt on twice
constexpr UCHAR HIGH_5G_CHANNEL = 157;          // from here the 5 GHz dwell is doubled
constexpr ULONG E1F6_SCAN_BUDGET_MS = 3000;     // spread over the list, less the margin
constexpr ULONG E1F6_SCAN_MARGIN_MS = 30;

bool ActiveOrConnect(UCHAR t) { return t == SCAN_ACTIVE || t == SCAN_CONNECT; }

struct DwellRule {
    const char* What;
    bool (*Applies)(const DwellInputs&);
    ULONG (*Dwell)(const DwellInputs&);
    bool CountsSlice;
};

// clang-format off
constexpr DwellRule DWELL_RULES[] = {
    {"measurement", [](const DwellInputs& in) { return IsMeasurementScan(in.Type); },
     [](const DwellInputs& in) { return in.MeasureMs < MEASURE_DOUBLED_BELOW ? 2 * in.MeasureMs : in.MeasureMs; }, false},
    {"neighbour probe", [](const DwellInputs& in) { return in.Type == SCAN_CCX_NEIGHBOR; },
     [](const DwellInputs&) { return ULONG(5); }, false},
    {"connect, slice or fast scan", [](const DwellInputs& in) { return in.Type == SCAN_CONNECT || in.SliceOrFast; },
     [](const DwellInputs&) { return ULONG(30); }, true},
    {"Wi-Fi Direct target listening", [](const DwellInputs& in) {
         return in.Type == SCAN_P2P && in.P2pConnectState == P2P_TARGET_LISTEN_STATE && in.Channel == in.P2pTarget &&
                !in.GroupOwner && in.P2pPlainCommand; },
     [](const DwellInputs&) { return ULONG(5000); }, false},
    {"Wi-Fi Direct target channel", [](const DwellInputs& in) {
         return in.Type == SCAN_P2P && in.P2pTarget != 0 && in.Channel == in.P2pTarget; },
     [](const DwellInputs&) { return ULONG(1500); }, false},
    {"Wi-Fi Direct other channel", [](const DwellInputs& in) { return in.Type == SCAN_P2P && in.P2pTarget != 0; },
     [](const DwellInputs&) { return ULONG(50); }, false},
    {"Wi-Fi Direct long list", [](const DwellInputs& in) {
         return in.Type == SCAN_P2P && in.P2pSearchCount > P2P_LONG_SEARCH_LIST; },
     [](const DwellInputs& in) { return in.E1xx ? ULONG(120) : ULONG(90); }, false},
    {"Wi-Fi Direct", [](const DwellInputs& in) { return in.Type == SCAN_P2P; },
     [](const DwellInputs&) { return ULONG(140); }, false},
    {"owner's channel before operation", [](const DwellInputs& in) {
         return in.P2pConnectState == P2P_DO_GO_SCAN_OP_BEGIN && in.P2pGroupChannel != 0; },
     [](const DwellInputs&) { return ULONG(1500); }, false},
    {"group channel after negotiation", [](const DwellInputs& in) {
         return in.P2pConnectState == P2P_DO_GO_NEG_DONE_CLIENT && in.P2pGroupChannel != 0; },
     [](const DwellInputs&) { return ULONG(420); }, false},
    {"dual band, C8F1 active", [](const DwellInputs& in) { return in.DualBand && in.C8F1 && in.Type == SCAN_ACTIVE; },
     [](const DwellInputs&) { return ULONG(30); }, true},
    // Needs a list to spread over: with an empty list the next rule decides.
    {"dual band, E1F6 class", [](const DwellInputs& in) {
         return in.DualBand && in.E1F6Class && ActiveOrConnect(in.Type) && in.ListCount != 0; },
     [](const DwellInputs& in) { return E1F6_SCAN_BUDGET_MS / in.ListCount - E1F6_SCAN_MARGIN_MS; }, true},
    {"dual band, 5 GHz", [](const DwellInputs& in) { return in.DualBand && in.Channel > LAST_2G_CHANNEL; },
     [](const DwellInputs& in) { return (in.E1xx ? ULONG(120) : ULONG(90)) * (in.Channel >= HIGH_5G_CHANNEL ? 2 : 1); }, true},
    {"dual band, first long dwell", [](const DwellInputs& in) { return in.DualBand && in.FirstLongDwell; },
     [](const DwellInputs&) { return ULONG(150); }, true},
    {"dual band, 2.4 GHz", [](const DwellInputs& in) { return in.DualBand; },
     [](const DwellInputs& in) { return in.E1xx ? ULONG(129) : ULONG(110); }, true},
    {"single band", [](const DwellInputs&) { return true; }, [](const DwellInputs&) { return ULONG(140); }, true},
};
// clang-format on

bool DualBandMode(UCHAR mode) {
    return mode == PHYMODE_A_B_G || mode == PHYMODE_A_B_G_N || mode == PHYMODE_A_G_N || mode == PHYMODE_A_B_G_N_AC;
}

DwellInputs Gather(const QXMPAdapter* pAd, UCHAR scanType, UCHAR channel) {
    const StaSettings& cfg = pAd->Sta.Cfg;
    const P2pBlock& p2p = pAd->P2p;
    DwellInputs in{};
    in.Type = scanType;
    in.Channel = channel;
    in.MeasureMs = pAd->Ext.CcxMeasureDuration;
    in.SliceOrFast = cfg.ScanWithCurrentSsid != 0 || cfg.FastScanRequest != 0;
    in.FirstLongDwell = cfg.FirstScanLongDwell != 0;
    in.P2pConnectState = p2p.Ctl.ConnectState;
    in.GroupOwner = p2p.P2pRole == P2P_ROLE_GO;
    in.P2pTarget = p2p.Search.TargetChannel;
    in.P2pPlainCommand = p2p.P2pCommand < P2P_COMMAND_EXTENDED;
    in.P2pSearchCount = p2p.Search.Count;
    in.P2pGroupChannel = p2p.P2pOpChannel;
    in.E1xx = IS_E1XX_CHIP(pAd);
    in.E1F6Class = IS_E1F6_CLASS_CHIP(pAd);
    in.C8F1 = CHIP_ID_OF(pAd) == CHIP_ID_C8F1;
    in.DualBand = DualBandMode(cfg.PhyMode);
    in.ListCount = ChannelListCount(pAd);
    return in;
}

}  // namespace

ScanDwell ScanDwellFor(const QXMPAdapter* pAd, UCHAR scanType, UCHAR channel) {
    const DwellInputs in = Gather(pAd, scanType, channel);
    for (const DwellRule& rule : DWELL_RULES) {
        if (rule.Applies(in)) return {rule.Dwell(in), static_cast<BOOLEAN>(rule.CountsSlice ? TRUE : FALSE), rule.What};
    }
    return {0, FALSE, "none"};   // not reached: the last row always applies
}

ULONG ScanDwellTime(QXMPAdapter* pAd, UCHAR scanType, UCHAR channel) { return ScanDwellFor(pAd, scanType, channel).Ms; }
