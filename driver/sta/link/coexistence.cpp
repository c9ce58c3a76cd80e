/*
 * Handles the 20/40 MHz coexistence exchange with the access point and sorts received public
 * action frames. A coexistence request empties the event list and queues a scan;
 * BssCoexistEventAdd records what speaks against 40 MHz operation, and the send routines turn
 * those records into an information byte and a channel report. The event list, its trigger and the
 * information byte live in the adapter's MLME settings and link these steps, so the reset has to
 * come before new events are gathered. UpdateOverlapBssFromBeacon supplies the delay with which
 * the trigger is loaded.
 */
#include "driver/sta/link/coexistence.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/action_frame.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

// The information byte of a received coexistence element (its id and length not checked).
constexpr ULONG COEXIST_INFO_BYTE = ACTION_FRAME_FIELDS + ELEMENT_HEADER_BYTES;
// Vendor public action: the OUI and its type.
constexpr ULONG VENDOR_OUI_TYPE_LEN = 4;
// Extended channel switch announcement: mode, operating class, channel, count.
constexpr ULONG EXT_CHANNEL_SWITCH_LEN = 4;

// Bit 14 of the HT capability information field, which is the first two bytes of the element body.
constexpr USHORT HT_CAP_40_INTOLERANT = 0x4000;

// The report's operating classes, in the order their elements are written.
constexpr UCHAR REPORT_OPERATING_CLASSES[] = {0, 11, 12, 32, 33, 54, 55};
// The test report of COEX_TEST_CHANNEL_REPORT: class 0, channel 3.
constexpr UCHAR FIXED_TEST_REPORT[] = {EID_INTOLERANT_CHANNEL_REPORT, 2, 0, 3};

// True when the message holds length bytes from offset on; each direct read of a frame field below
// is preceded by this test.
bool Received(const MlmeQueueElem* elem, ULONG offset, ULONG length) { return elem->MsgLen >= offset + length; }

// One overlapping-BSS scan setting: where it lies in the element body and the range taken.
struct ObssField {
    ULONG Offset;
    // The pointer to member lets one loop store into and take defaults for different settings;
    // both range ends are accepted.
    USHORT ObssScanParams::*Field;
    USHORT Min;
    USHORT Max;
    const char* Name;
};
// In the order they are taken (the transition delay factor first).
constexpr ObssField OBSS_FIELDS[] = {
    {10, &ObssScanParams::DelayFactor, 5, 100, "transition delay factor"},
    {4, &ObssScanParams::TriggerScanInterval, 10, 900, "trigger scan interval"},
    {0, &ObssScanParams::PassiveDwell, 5, 1000, "passive dwell"},
    {2, &ObssScanParams::ActiveDwell, 10, 1000, "active dwell"},
    {6, &ObssScanParams::PassiveTotalPerChannel, 200, 10000, "passive total per channel"},
    {8, &ObssScanParams::ActiveTotalPerChannel, 20, 10000, "active total per channel"},
    {12, &ObssScanParams::ActivityThreshold, 0, 100, "activity threshold"},
};

}  // namespace

// Besides marking the entries unused, this sets the fill index back to 0, which is what makes
// their slots available again.
void BssCoexistEventReset(QXMPAdapter* pAd) {
    CoexistList& list = pAd->Mlme.Cfg.Coexist;
    for (CoexistEntry& e : list.Entry) e.Valid = 0;
    list.CoexistNr = 0;
    list.IntolerantTrigger = 0;
}

// Records one overlapping network. Without an HT capability it goes into the list as a channel to
// report; with one, only its 40 MHz intolerance bit matters, and that loads the trigger instead of
// adding an entry.
void BssCoexistEventAdd(QXMPAdapter* pAd, CoexistList* list, const UCHAR* bssid, const UCHAR* htCapability,
                        UCHAR htCapabilityLen, UCHAR operatingClass, UCHAR channel) {
    if (htCapabilityLen == 0) {
        // One entry per channel and operating class is enough for the report, so a second network
        // on the same pair is dropped even when its BSSID differs.
        for (const CoexistEntry& e : list->Entry)
            if (e.Valid == 1 && e.Channel == channel && e.OperatingClass == operatingClass) return;
        // A full list drops the event; entries are appended at CoexistNr and older ones are not
        // overwritten.
        if (list->CoexistNr >= COEXIST_LIST_SIZE) return;
        CoexistEntry& e = list->Entry[list->CoexistNr++];
        e.Valid = 1;
        NdisMoveMemory(e.Bssid, bssid, MAC_ADDR_LEN);
        e.OperatingClass = operatingClass;
        e.Channel = channel;
        return;
    }
    // The bit lies in a two-byte field, so a one-byte capability is ignored.
    if (htCapabilityLen >= sizeof(USHORT) && (GetLe16(htCapability) & HT_CAP_40_INTOLERANT))
        list->IntolerantTrigger = pAd->Mlme.Cfg.Obss.DelayProduct;
}

// Dispatches on the action code after checking that the code byte arrived. Frames that are too
// short for their action are dropped without an answer.
void PeerPublicAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (!Received(elem, ACTION_FRAME_CODE, 1)) return;
    const UCHAR action = elem->Msg[ACTION_FRAME_CODE];
    // The vendor and GAS codes are consecutive, so one range test covers them. They may come from
    // a sender with no MAC table entry; other actions from such a sender are dropped below.
    const bool anySender = action >= PUBLIC_ACTION_VENDOR && action <= PUBLIC_ACTION_GAS_COMEBACK_RSP;
    if (elem->Wcid >= MAX_MAC_TABLE_ENTRIES && !anySender) return;
    const UCHAR* fields = elem->Msg + ACTION_FRAME_FIELDS;
    switch (action) {
    case PUBLIC_ACTION_BSS_COEXIST_2040:
        if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) && Received(elem, COEXIST_INFO_BYTE, 1))
            PeerBSSCoexistenceAction(pAd, elem->Msg[COEXIST_INFO_BYTE]);
        return;
    case PUBLIC_ACTION_EXT_CHANNEL_SWITCH:
        if (Received(elem, ACTION_FRAME_FIELDS, EXT_CHANNEL_SWITCH_LEN))
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "extended channel switch: mode %u class %u channel %u count %u (not followed)",
                     fields[0], fields[1], fields[2], fields[3]);
        return;
    case PUBLIC_ACTION_VENDOR:
        // The length test must stand first, because the OUI comparison and the type byte after it
        // read four bytes of the body.
        if (Received(elem, ACTION_FRAME_FIELDS, VENDOR_OUI_TYPE_LEN) &&
            NdisEqualMemory(fields, WFA_OUI, sizeof(WFA_OUI)) && fields[sizeof(WFA_OUI)] == WFA_OUI_TYPE_P2P &&
            pAd->P2p.P2pDiscoveryState != P2P_DISABLE)
            P2pPeerPublicActionDispatch(pAd, elem);
        return;
    case PUBLIC_ACTION_GAS_INIT_REQ: P2pPeerGasInitReqAction(pAd, elem); return;
    case PUBLIC_ACTION_GAS_INIT_RSP: P2pPeerGasInitRspAction(pAd, elem); return;
    case PUBLIC_ACTION_GAS_COMEBACK_REQ: P2pPeerGasComebackReqAction(pAd, elem); return;
    case PUBLIC_ACTION_GAS_COMEBACK_RSP: P2pPeerGasComebackRspAction(pAd, elem); return;
    default: return;
    }
}

// Acts only when the request bit is set and 20/40 coexistence is in use; otherwise the list and
// the information byte stay untouched.
void PeerBSSCoexistenceAction(QXMPAdapter* pAd, UCHAR info) {
    if ((info & COEXIST_INFO_REQUEST) == 0 || (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_BSS_COEXIST_2040) == 0)
        return;
    UCHAR& own = pAd->Mlme.Cfg.CoexistInfo;
    own = static_cast<UCHAR>((own | COEXIST_INFO_REQUEST) & ~(COEXIST_INFO_40_INTOLERANT | COEXIST_INFO_20_REQUEST));
    // Old events go before the scan is queued, so they do not mix with those found afterwards.
    BssCoexistEventReset(pAd);
    MlmeScanReq request{};
    // A null SSID of length 0 asks for any network.
    ScanParmFill(pAd, &request, nullptr, 0, BSS_TYPE_ANY, SCAN_ACTIVE_2G_ONLY);
    // Connect control waits for the scan's confirmation only when the scan was queued.
    if (!MlmeEnqueue(pAd, MACHINE_SYNC, SYNC_MSG_MLME_SCAN_REQ, sizeof(request), &request)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "coexistence scan not queued");
        return;
    }
    SetCntlState(pAd, CNTL_WAIT_OID_LIST_SCAN);
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

// Works out the information byte and then sends it. The test flags are tried in order and the
// first one set decides alone, so the intolerance trigger counts only when none of these four is
// set.
void Send2040CoexistAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR withReport) {
    UCHAR info = 0;
    const ULONG debug = pAd->Mlme.Cfg.CoexTestFlags.Read();
    if (debug & COEX_TEST_FORCE_40_INTOLERANT)
        info |= COEXIST_INFO_40_INTOLERANT;
    else if (debug & COEX_TEST_FORCE_20_REQUEST)
        info |= COEXIST_INFO_20_REQUEST;
    else if (debug & COEX_TEST_CLEAR_40_INTOLERANT)
        info &= static_cast<UCHAR>(~COEXIST_INFO_40_INTOLERANT);
    else if (debug & COEX_TEST_CLEAR_20_REQUEST)
        info &= static_cast<UCHAR>(~COEXIST_INFO_20_REQUEST);
    else if (pAd->Mlme.Cfg.Coexist.IntolerantTrigger != 0)
        info |= COEXIST_INFO_20_REQUEST;
    // Must be stored before the call, which takes the byte from the settings and not from a
    // parameter.
    pAd->Mlme.Cfg.CoexistInfo = info;
    SendBSS2040CoexistMgmtAction(pAd, wcid, withReport);
}

// Builds the frame in an MLME buffer: header, coexistence element, then the optional report. Once
// allocated, the buffer is either freed here or handed to MiniportMMRequest.
void SendBSS2040CoexistMgmtAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR withReport) {
    // wcid indexes the MAC table below, so an index outside it ends the call before a buffer is
    // taken.
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return;
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffer: 20/40 coexistence frame not sent");
        return;
    }
    UCHAR header[HDR_LEN_3ADDR];
    ActHeaderInit(pAd, header, pAd->Ap.MacTab.Content[wcid].Addr, pAd->Sta.Bssid.Snapshot().data());
    const UCHAR info = pAd->Mlme.Cfg.CoexistInfo;
    const UCHAR body[] = {ACTION_CATEGORY_PUBLIC, PUBLIC_ACTION_BSS_COEXIST_2040, EID_BSS_COEXISTENCE_2040, 1, info};
    ULONG length = 0;
    MakeOutgoingFrame(buffer, &length, {{HDR_LEN_3ADDR, header}, {sizeof(body), body}});
    const ULONG reportLen = withReport == 1 ? BuildIntolerantChannelReport(pAd, buffer + length) : 0;
    // With no information bit set and no channel listed there is nothing to tell the access point,
    // so the frame is dropped.
    if (reportLen == 0 && info == 0) {
        MlmeFreeMemory(pAd, buffer);
        return;
    }
    MiniportMMRequest(pAd, buffer, length + reportLen);
}

// Writes one element per operating class that has events and returns the bytes written, 0 when
// there are none. Not bounded here: out needs room for 3 bytes per class plus one per listed
// channel.
ULONG BuildIntolerantChannelReport(QXMPAdapter* pAd, PUCHAR out) {
    if (pAd->Mlme.Cfg.CoexTestFlags.Read() & COEX_TEST_CHANNEL_REPORT) {
        NdisMoveMemory(out, FIXED_TEST_REPORT, sizeof(FIXED_TEST_REPORT));
        return sizeof(FIXED_TEST_REPORT);
    }
    CoexistList& list = pAd->Mlme.Cfg.Coexist;
    // The clamp keeps the loop inside the Entry array whatever the count says.
    const ULONG count = list.CoexistNr < COEXIST_LIST_SIZE ? list.CoexistNr : COEXIST_LIST_SIZE;
    ULONG written = 0;
    for (UCHAR operatingClass : REPORT_OPERATING_CLASSES) {
        UCHAR channels[COEXIST_LIST_SIZE];
        ULONG n = 0;
        for (ULONG i = 0; i < count; ++i) {
            CoexistEntry& e = list.Entry[i];
            if (e.Valid == 0 || e.OperatingClass != operatingClass) continue;
            const UCHAR channel = static_cast<UCHAR>(e.Channel);
            bool listed = false;
            for (ULONG k = 0; k < n; ++k) listed = listed || channels[k] == channel;
            if (!listed) channels[n++] = channel;
            // A reported entry is spent, duplicates included, so the next report does not repeat
            // it.
            e.Valid = 0;
        }
        if (n == 0) continue;
        out[written++] = EID_INTOLERANT_CHANNEL_REPORT;
        // The length counts the class byte and the channels: channels 1 and 6 of class 32 give
        // length 3, then 32, 1, 6.
        out[written++] = static_cast<UCHAR>(n + 1);
        out[written++] = operatingClass;
        NdisMoveMemory(out + written, channels, n);
        written += n;
    }
    return written;
}

// Takes the scan settings from the body of an overlapping-BSS scan parameters element. The caller
// must supply at least 14 bytes, as the last field is read at offset 12.
void UpdateOverlapBssFromBeacon(QXMPAdapter* pAd, const UCHAR* elementBody) {
    ObssScanParams& obss = pAd->Mlme.Cfg.Obss;
    for (const ObssField& f : OBSS_FIELDS) {
        const USHORT value = GetLe16(elementBody + f.Offset);
        if (value >= f.Min && value <= f.Max) {
            obss.*f.Field = value;
        } else {
            // An out-of-range value falls back to its own default and leaves the other fields
            // alone: a passive dwell of 4 is below 5 and is replaced.
            obss.*f.Field = OBSS_DEFAULTS.*f.Field;
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "overlapping-BSS %s %u out of range: %u taken", f.Name, value,
                     obss.*f.Field);
        }
    }
    // Computed after the loop, when both factors are final. The largest product, 100 * 900 =
    // 90000, exceeds a USHORT, hence the ULONG.
    obss.DelayProduct = static_cast<ULONG>(obss.DelayFactor) * obss.TriggerScanInterval;
}
