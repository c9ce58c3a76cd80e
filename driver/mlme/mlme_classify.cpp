/*
 * Decides which state machine should see a received 802.11 frame and puts the frame on the MLME
 * queue for it. MlmeEnqueueForRecv refuses what cannot be queued, asks the current role's
 * classifier for a machine and message type, fills a queue element and wakes the MLME thread.
 * MlmeMsgTypeSubst is a classifier that splits on the frame type: management frames go through
 * tables indexed by subtype, sequence or action code, data frames through a fixed order of
 * protocol tests. A match ends in Take, and a false result means the frame is dropped.
 */
#include "driver/core/mlme_queue.h"

#include "driver/core/qxmp_memory.h"
#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/wps.h"
#include "driver/security/pmf.h"
#include "driver/security/supplicant.h"
#include "driver/usb/bulk_in.h"

namespace {

// Id 0 belongs to no state machine, so it can mark a frame to be dropped.
constexpr ULONG NO_MACHINE = 0;

struct Route {
    ULONG Machine;   // NO_MACHINE: dropped
    ULONG Msg;
};

// Management frames by subtype; authentication and action frames are routed by their body.
constexpr Route MGMT_ROUTES[16] = {
    {MACHINE_ASSOC, ASSOC_MSG_PEER_ASSOC_REQ},    // 0 association request
    {MACHINE_ASSOC, ASSOC_MSG_PEER_ASSOC_RSP},    // 1 association response
    {MACHINE_ASSOC, ASSOC_MSG_PEER_REASSOC_REQ},  // 2 reassociation request
    {MACHINE_ASSOC, ASSOC_MSG_PEER_REASSOC_RSP},  // 3 reassociation response
    {MACHINE_SYNC, SYNC_MSG_PEER_PROBE_REQ},      // 4 probe request
    {MACHINE_SYNC, SYNC_MSG_PEER_PROBE_RSP},      // 5 probe response
    {NO_MACHINE, 0},                              // 6 reserved
    {NO_MACHINE, 0},                              // 7 reserved
    {MACHINE_SYNC, SYNC_MSG_PEER_BEACON},         // 8 beacon
    {MACHINE_SYNC, SYNC_MSG_PEER_ATIM},           // 9 ATIM
    {MACHINE_ASSOC, ASSOC_MSG_PEER_DISASSOC},     // 10 disassociation
    {NO_MACHINE, 0},                              // 11 authentication: by transaction sequence
    {MACHINE_AUTH_RSP, AUTH_RSP_MSG_PEER_DEAUTH}, // 12 deauthentication
    {NO_MACHINE, 0},                              // 13 action: by category
    {NO_MACHINE, 0},                              // 14 action without acknowledgement: by category
    {NO_MACHINE, 0},                              // 15 reserved
};

// Authentication frames by transaction sequence 0-4: odd ones are requests to answer.
constexpr Route AUTH_ROUTES[5] = {
    {NO_MACHINE, 0},
    {MACHINE_AUTH_RSP, AUTH_RSP_MSG_PEER_AUTH_ODD},
    {MACHINE_AUTH, AUTH_MSG_PEER_AUTH_EVEN},
    {MACHINE_AUTH_RSP, AUTH_RSP_MSG_PEER_AUTH_ODD},
    {MACHINE_AUTH, AUTH_MSG_PEER_AUTH_EVEN},
};

// Action frames of the categories a dedicated machine takes, by action code; a code not
// listed is dropped.
struct ActionRoute {
    UCHAR Category;
    UCHAR Action;
    Route To;
};
// Searched from the start for a matching category and action pair. WMM lists action 1 alone, so
// WMM action 0 is dropped.
constexpr ActionRoute ACTION_ROUTES[] = {
    {CATEGORY_DLS, 0, {MACHINE_DLS, DLS_MSG_PEER_REQ}},
    {CATEGORY_DLS, 1, {MACHINE_DLS, DLS_MSG_PEER_RSP}},
    {CATEGORY_DLS, 2, {MACHINE_DLS, DLS_MSG_PEER_TEARDOWN}},
    {CATEGORY_SA_QUERY, 0, {MACHINE_PMF, PMF_MSG_PEER_SA_QUERY_REQ}},
    {CATEGORY_SA_QUERY, 1, {MACHINE_PMF, PMF_MSG_PEER_SA_QUERY_RSP}},
    {CATEGORY_WMM, 1, {MACHINE_WMM_TSPEC, WMM_TSPEC_MSG_PEER_RSP}},
};

// Wi-Fi Direct action frames: category, then the Wi-Fi Alliance OUI and the P2P type, then
// the subtype.
constexpr ULONG P2P_ACTION_OUI = 1;
// Counted from the category byte: 1 category, 3 OUI and 1 type byte come first, which puts the
// subtype at body offset 5.
constexpr ULONG P2P_ACTION_SUBTYPE = 5;
// The subtype is used unchanged as the message number of MACHINE_P2P, so the highest message
// number is also the highest subtype accepted.
constexpr UCHAR P2P_ACTION_SUBTYPE_LAST = P2P_MSG_PEER_GO_DISCOVERABILITY_REQ;

// Reasons of a deauthentication or disassociation that start an SA Query on a protected link.
constexpr USHORT SA_QUERY_REASON_FIRST = REASON_CLASS2_FRAME_FROM_NONAUTH;
// The range is inclusive at both ends; in 802.11 these are reasons 6 and 7.
constexpr USHORT SA_QUERY_REASON_LAST = REASON_CLASS3_FRAME_FROM_NONASSOC;

// WAI subtypes taken by the supplicant, and by the ad hoc authenticator.
constexpr UCHAR WAI_ASUE_SUBTYPES[] = {3, 5, 8, 10, 11};
// The two lists share no subtype, so a frame can match one machine at most.
constexpr UCHAR WAI_AE_SUBTYPES[] = {4, 7, 9, 12};

// The classifier's view of a frame: every read is bounds-checked against its length.
class Frame {
public:
    // Keeps the caller's pointer without copying, so the buffer must outlive this object.
    Frame(const UCHAR* frame, ULONG length) : frame_(frame), length_(length) {}
    // True when count bytes at offset lie inside the body. Subtracting step by step, each time
    // after a comparison, keeps the unsigned arithmetic from wrapping. With a 24-byte header and a
    // length of 30 the body has 6 bytes: offset 4 with count 2 fits, offset 5 with count 2 does
    // not.
    bool HasBody(ULONG offset, ULONG count) const {
        return length_ >= HDR_LEN_3ADDR && length_ - HDR_LEN_3ADDR >= offset && length_ - HDR_LEN_3ADDR - offset >= count;
    }
    // Byte and Le16 do no check of their own: a HasBody or BodyEquals covering the same bytes must
    // have succeeded first.
    UCHAR Byte(ULONG offset) const { return Body()[offset]; }
    USHORT Le16(ULONG offset) const { return GetLe16(Body() + offset); }
    // A body too short for the comparison counts as unequal, so callers need no separate length
    // test for these bytes.
    bool BodyEquals(ULONG offset, const UCHAR* bytes, ULONG count) const {
        return HasBody(offset, count) && QXMPEqualMemory(Body() + offset, bytes, count) == 1;
    }
    const UCHAR* Header() const { return frame_; }

private:
    const UCHAR* Body() const { return frame_ + HDR_LEN_3ADDR; }
    const UCHAR* frame_;
    ULONG length_;
};

// Writes the outputs only for a route that has a machine. On false they keep their earlier values
// and must not be used.
bool Take(Route route, ULONG* machine, ULONG* msgType) {
    if (route.Machine == NO_MACHINE) return false;
    *machine = route.Machine;
    *msgType = route.Msg;
    return true;
}

// The bulk endpoint's packet size gives the bus speed away: full speed allows at most 64 bytes,
// while high speed uses 512.
bool OnUsb11(const QXMPAdapter* pAd) { return pAd->Usb.Device.BulkInMaxPacketSize == FULL_SPEED_BULK_PACKET_SIZE; }

// Management frames are protected on the link and its port is open.
bool PmfProtectsLink(const QXMPAdapter* pAd) {
    return PmfInForce(pAd) && pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED;
}

bool IsIn(UCHAR value, const UCHAR* set, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (set[i] == value) return true;
    return false;
}

// Sorts action frames into three groups: categories looked up in ACTION_ROUTES, Wi-Fi Direct
// vendor frames, and the rest, which MACHINE_ACTION takes with the category as message number.
bool ClassifyAction(const QXMPAdapter* pAd, const Frame& f, ULONG* machine, ULONG* msgType) {
    if (!f.HasBody(BODY_ACTION_CATEGORY, 1)) return false;
    const UCHAR category = f.Byte(BODY_ACTION_CATEGORY);
    if (category == CATEGORY_DLS || category == CATEGORY_SA_QUERY || category == CATEGORY_WMM) {
        if (!f.HasBody(BODY_ACTION_CODE, 1)) return false;
        for (const ActionRoute& r : ACTION_ROUTES)
            if (r.Category == category && r.Action == f.Byte(BODY_ACTION_CODE)) return Take(r.To, machine, msgType);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "action %u of category %u dropped", f.Byte(BODY_ACTION_CODE), category);
        return false;
    }
    // A vendor frame returned with its error bit set takes the same path as a plain one. Vendor
    // frames that are not Wi-Fi Direct are dropped here and do not reach MACHINE_ACTION.
    if (category == CATEGORY_VENDOR || category == (CATEGORY_VENDOR | ACTION_CATEGORY_ERROR_BIT)) {
        const UCHAR p2pHeader[] = {WFA_OUI[0], WFA_OUI[1], WFA_OUI[2], WFA_OUI_TYPE_P2P};
        const ULONG state = pAd->P2p.Ctl.ConnectState;
        // Accepted only while operating as a client or in a state from P2P_I_AM_GO_OP upwards. The
        // HasBody test must stay ahead of the Byte read in this chain, because short-circuit
        // evaluation is what protects that read.
        if (!f.BodyEquals(P2P_ACTION_OUI, p2pHeader, sizeof(p2pHeader)) || !f.HasBody(P2P_ACTION_SUBTYPE, 1) ||
            (state != P2P_I_AM_CLIENT_OP && state < P2P_I_AM_GO_OP) || f.Byte(P2P_ACTION_SUBTYPE) > P2P_ACTION_SUBTYPE_LAST)
            return false;
        return Take({MACHINE_P2P, f.Byte(P2P_ACTION_SUBTYPE)}, machine, msgType);
    }
    // The error bit is removed before the range test, so category 0x83 becomes message 3, the same
    // as category 0x03. A category above the last known one is still queued, but as
    // ACTION_MSG_MLME_NOP.
    const UCHAR plain = category & ~ACTION_CATEGORY_ERROR_BIT;
    return Take({MACHINE_ACTION, plain <= ACTION_MSG_LAST_CATEGORY ? plain : ACTION_MSG_MLME_NOP}, machine, msgType);
}

// The switch handles subtypes that need a look at the body or at adapter state; a case that breaks
// out continues to the table. The subtype indexes a 16-entry table, so it must be 0-15.
bool ClassifyManagement(QXMPAdapter* pAd, const Frame& f, UCHAR subtype, ULONG* machine, ULONG* msgType) {
    switch (subtype) {
    case SUBTYPE_BEACON:
        // The bus test comes first, so on faster connections the beacon filter is not consulted
        // and each beacon goes on to the table. The filter gets no length and relies on the caller
        // having checked for a whole header.
        if (OnUsb11(pAd) && !FilterDuplicateBeacon(pAd, f.Header())) return false;
        break;
    case SUBTYPE_DISASSOC:
    case SUBTYPE_DEAUTH: {
        // Required even when the link is not protected: a frame too short for its reason code is
        // dropped.
        if (!f.HasBody(BODY_REASON_CODE, 2)) return false;
        const USHORT reason = f.Le16(BODY_REASON_CODE);
        // On a protected link these two reasons do not end the connection directly. The PMF
        // machine is told to start an SA Query instead, while other reasons go to the usual
        // machine.
        if (PmfProtectsLink(pAd) && reason >= SA_QUERY_REASON_FIRST && reason <= SA_QUERY_REASON_LAST)
            return Take({MACHINE_PMF, PMF_MSG_SA_QUERY_START}, machine, msgType);
        break;
    }
    case SUBTYPE_AUTH: {
        if (!f.HasBody(BODY_AUTH_TRANSACTION_SEQ, 2)) return false;
        const USHORT seq = f.Le16(BODY_AUTH_TRANSACTION_SEQ);
        // The bound is tested before the table is indexed. Sequence 2 goes to MACHINE_AUTH and 3
        // to MACHINE_AUTH_RSP; 0 has no machine and 5 or more is out of range, so both are
        // dropped.
        return seq < sizeof(AUTH_ROUTES) / sizeof(AUTH_ROUTES[0]) && Take(AUTH_ROUTES[seq], machine, msgType);
    }
    case SUBTYPE_ACTION:
    case SUBTYPE_ACTION_NO_ACK:
        return ClassifyAction(pAd, f, machine, msgType);
    default:
        break;
    }
    // Reserved subtypes hold NO_MACHINE in the table, so Take turns them into a drop.
    return Take(MGMT_ROUTES[subtype], machine, msgType);
}

// TDLS frames are accepted on an open network without encryption, or on WPA2 and WPA2-PSK with
// TKIP or AES. Other pairs are refused, among them open authentication with a cipher enabled.
bool TdlsSecurityAllowed(const QXMPAdapter* pAd) {
    const ULONG auth = pAd->Security.Cfg.AuthMode;
    const ULONG enc = pAd->Security.Cfg.EncryptionStatus.Read();
    if (auth == AUTH_MODE_OPEN) return enc == ENCRYPTION_DISABLED;
    return (auth == AUTH_MODE_WPA2 || auth == AUTH_MODE_WPA2_PSK) &&
           (enc == ENCRYPTION_TKIP_ENABLED || enc == ENCRYPTION_AES_ENABLED);
}

// The WAI subtype of a data frame carrying a WAI protocol message, or 0.
UCHAR WaiSubtype(const Frame& f) {
    // EtherType, version and type sit next to each other in the frame, so one comparison covers
    // all three. The 16-bit values are sent high byte first, hence the split into bytes.
    const UCHAR header[] = {ETHERTYPE_WAI >> 8, ETHERTYPE_WAI & 0xFF, WAI_VERSION_1 >> 8, WAI_VERSION_1 & 0xFF,
                            WAI_TYPE_PROTOCOL};
    if (!f.BodyEquals(LLC_SNAP_ETHERTYPE, header, sizeof(header)) || !f.HasBody(LLC_SNAP_BYTES + WAI_SUBTYPE, 1))
        return 0;
    const UCHAR subtype = f.Byte(LLC_SNAP_BYTES + WAI_SUBTYPE);
    // A subtype outside the known range also becomes 0, so the caller has a single value to test
    // for.
    return subtype >= WAI_SUBTYPE_FIRST && subtype <= WAI_SUBTYPE_LAST ? subtype : 0;
}

// The order of the tests decides who gets a frame: CCX, TDLS, WPS, WAPI, then EAPOL for the WPA
// machine. Moving one changes the owner of frames that more than one test would accept.
bool ClassifyData(const QXMPAdapter* pAd, const Frame& f, ULONG* machine, ULONG* msgType) {
    // The LLC/SNAP header takes 8 bytes and the EAPOL header 4, with the packet type as its second
    // byte. That puts the type at body offset 9 and the EAP code at 12.
    constexpr ULONG EAPOL_TYPE_AT = LLC_SNAP_BYTES + EAPOL_PACKET_TYPE;
    constexpr ULONG EAP_CODE_AT = LLC_SNAP_BYTES + EAPOL_HEADER_BYTES;

    if (f.BodyEquals(0, CcxIappSnapHeader, CCX_IAPP_SNAP_HEADER_LEN))
        return Take({MACHINE_CCX, CCX_MSG_IAPP_FRAME}, machine, msgType);
    // If TDLS is off or the security mode does not allow it, the frame is not dropped but goes on
    // to the tests below.
    if (pAd->Ext.DirectLinkEnable && pAd->Ext.DirectLinkMode == DIRECT_LINK_MODE_TDLS && TdlsSecurityAllowed(pAd) &&
        f.BodyEquals(0, TdlsEncapHeader, TDLS_ENCAP_HEADER_LEN))
        return Take({MACHINE_TDLS, TDLS_MSG_PEER_ACTION}, machine, msgType);
    // From this state on, every data frame that gets here goes to the WPS machine or is dropped;
    // the WAPI and WPA steps below are not reached. Checking for the EAP code also covers the
    // packet type, which lies before it.
    if (pAd->Wps.Cfg.WscState >= WSC_STATE_LINK_UP) {
        if (!f.HasBody(EAP_CODE_AT, 1)) return false;
        ULONG msg = 0;
        if (!WscMsgTypeSubst(f.Byte(EAPOL_TYPE_AT), f.Byte(EAP_CODE_AT), &msg)) return false;
        return Take({MACHINE_WSC, msg}, machine, msgType);
    }
    // A frame that neither WAPI machine takes continues to the EAPOL test. The authenticator's
    // subtypes count only on an ad hoc link.
    if ((pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) && pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED) {
        const UCHAR subtype = WaiSubtype(f);
        if (subtype != 0 && IsIn(subtype, WAI_ASUE_SUBTYPES, sizeof(WAI_ASUE_SUBTYPES)))
            return Take({MACHINE_WAPI_ASUE, WAPI_ASUE_MSG_WAI_FRAME}, machine, msgType);
        if (subtype != 0 && IsIn(subtype, WAI_AE_SUBTYPES, sizeof(WAI_AE_SUBTYPES)) &&
            (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON))
            return Take({MACHINE_WAPI_AE, WAPI_AE_MSG_WAI_FRAME}, machine, msgType);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "WAI subtype %u not taken", subtype);
    }
    if (!f.HasBody(EAPOL_TYPE_AT, 1)) return false;
    ULONG msg = 0;
    if (!EapolTypeToMsg(f.Byte(EAPOL_TYPE_AT), &msg)) return false;
    return Take({MACHINE_WPA, msg}, machine, msgType);
}

}  // namespace

// TRUE means both outputs are set. The length check must come first, since the frame control field
// and the beacon filter read the header without further checks.
BOOLEAN MlmeMsgTypeSubst(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType) {
    if (frameLen < HDR_LEN_3ADDR) return FALSE;  // the classifier reads a whole header at least
    const Frame f(frame, frameLen);
    const USHORT fc = GetLe16(frame + HDR_FRAME_CONTROL);
    switch (FrameTypeOf(fc)) {
    case FC_TYPE_MGMT:
        return ClassifyManagement(pAd, f, FrameSubtypeOf(fc), machine, msgType) ? TRUE : FALSE;
    case FC_TYPE_DATA:
        return ClassifyData(pAd, f, machine, msgType) ? TRUE : FALSE;
    default:
        return FALSE;  // control frames and type 3
    }
}

// TRUE means the frame is queued and the MLME thread signalled. FALSE covers every refusal alike,
// from a blocked adapter to an unclassified frame, so the caller cannot tell them apart.
BOOLEAN MlmeEnqueueForRecv(QXMPAdapter* pAd, ULONG wcid, UCHAR rssi0, UCHAR rssi1, UCHAR rssi2, UCHAR signal,
                           ULONG frameLen, const UCHAR* frame) {
    if (QXMPTestFlag(pAd, ADAPTER_REFUSE_MLME_ENQUEUE)) return FALSE;
    if (frameLen > MLME_MSG_MAX_LEN) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "received frame of %u bytes refused", frameLen);
        return FALSE;
    }
    // The thread is woken although this frame is lost, so that it makes room for later ones.
    // Testing before classification also keeps a beacon refused here from passing through the
    // duplicate filter first.
    if (MlmeQueueFull(&pAd->Mlme.Queue)) {
        KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
        return FALSE;
    }
    ULONG machine = 0;
    ULONG msgType = 0;
    const BOOLEAN taken = RoleOf(pAd).ClassifyMgmtFrame(pAd, frame, frameLen, &machine, &msgType);
    if (!taken) {
        // For the trace only. The subtype is the upper four bits of the first byte, so 0x80 gives
        // 8, a beacon. The length test is needed because an empty frame can get this far.
        const UCHAR subtype = frameLen >= 1 ? static_cast<UCHAR>(frame[HDR_FRAME_CONTROL] >> FC_SUBTYPE_SHIFT) : 0;
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "frame of subtype %u not classified", subtype);
        return FALSE;
    }
    // The channel is sampled now because the radio may be tuned elsewhere by the time the MLME
    // thread handles the message.
    const MlmeRxValues rx = {rssi0, rssi1, rssi2, signal, pAd->Radio.TunedChannel.Read(), static_cast<UCHAR>(wcid)};
    // The earlier test for a full queue reserves nothing, so filling can still fail. The event is
    // set only after the element is in place, so the woken thread finds it.
    if (!MlmeQueueFill(pAd, machine, msgType, frameLen, frame, &rx)) return FALSE;
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    return TRUE;
}
