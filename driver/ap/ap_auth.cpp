// Authentication of stations by the soft access point: open system and shared key, the
// driver's deauthentication requests and received deauthentications.
#include "driver/ap/ap_auth.h"

#include <cstring>

#include "driver/ap/ap_assoc.h"
#include "driver/ap/ap_mgmt_sanity.h"
#include "driver/core/frame_build.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/random_byte.h"
#include "driver/data/ba/ba_table.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_address.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/rate/protection.h"

namespace {

// Answers Authentication frames for open system and shared key, and removes stations on
// deauthentication. Sequence 1 finds or creates the table entry and either accepts the station at
// once or sends it a challenge; sequence 3 checks the returned challenge and accepts the station
// or deletes its entry. The challenge and the address it was sent to are kept once per adapter, so
// only the latest challenged station can complete shared key. The frame helpers here also serve
// the association code, and the class-error functions hand entry deletion to the MLME thread.
constexpr ULONG AUTH_FRAME_BYTES = HDR_LEN_3ADDR + 6;
constexpr USHORT PROTECT_FORCED_MODE = 8;
constexpr ULONG PROTECT_ALL_REGISTERS = 0x3C;

bool SameAddress(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, MAC_ADDR_LEN) == 0; }

// The entry an Authentication names: the one at its WCID when that holds the transmitter,
// else the transmitter's entry found by address (also for WCIDs the hardware gives no entry).
MacTableEntry* AuthEntry(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* address) {
    if (wcid < MAX_MAC_TABLE_ENTRIES) {
        MacTableEntry* entry = &pAd->Ap.MacTab.Content[wcid];
        // An address match alone is not enough: the slot must also be in use as a client or a WDS
        // link. Otherwise the search by address decides.
        if ((entry->ValidAsClient != 0 || entry->ValidAsWdsLink != 0) && SameAddress(entry->Addr, address)) {
            // A one-time request held in the entry: protection is reprogrammed on all the
            // registers in the mask, then the flag is cleared so that the next Authentication does
            // not repeat it.
            if (entry->ForceProtection == 1) {
                AsicUpdateProtect(pAd, PROTECT_FORCED_MODE, PROTECT_ALL_REGISTERS, FALSE, FALSE);
                entry->ForceProtection = 0;
            }
            return entry;
        }
    }
    return MacTableLookup(pAd, address);
}

// Sessions from an earlier association must not survive a new authentication, so both kinds of
// block-ack entry are torn down. The entry's Aid serves as its WCID here.
void TearBlockAck(QXMPAdapter* pAd, const MacTableEntry* entry) {
    const UCHAR wcid = static_cast<UCHAR>(entry->Aid);
    BATableTearRECEntry(pAd, 0, wcid, TRUE);
    BATableTearORIEntry(pAd, 0, wcid, TRUE, TRUE);
}

// The entry of a station starting authentication: found, or created. A full table is told
// so (status 17) rather than left to time out; null then.
MacTableEntry* EntryForNewAuth(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* header, USHORT algorithm) {
    // A known station keeps its entry when it authenticates again. On null the refusal has already
    // been sent, so callers just return.
    if (entry != nullptr) return entry;
    entry = MacTableInsertEntry(pAd, header + HDR_ADDR2, TRUE);
    if (entry == nullptr) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MAC table full: authentication refused");
        APSendAuthRsp(pAd, header, algorithm, 2, STATUS_CODE_AP_UNABLE_TO_HANDLE_NEW_STA);
    }
    return entry;
}

// Needs ChallengeText filled beforehand. It builds its own frame because APSendAuthRsp sends the
// three fixed fields only, while this one adds the challenge element. Without a buffer nothing is
// sent, and the station has to start again with sequence 1.
void SendChallenge(QXMPAdapter* pAd, const UCHAR* header) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) return;
    ApMgmtHeader(pAd, frame, SUBTYPE_AUTH, header + HDR_ADDR2);
    UCHAR fixed[6];
    PutLe16(fixed, AUTH_ALGORITHM_SHARED_KEY);
    PutLe16(fixed + 2, 2);
    PutLe16(fixed + 4, STATUS_CODE_SUCCESS);
    const UCHAR element[2] = {EID_CHALLENGE_TEXT, static_cast<UCHAR>(AP_CHALLENGE_TEXT_LEN)};
    ULONG length = 0;
    MakeOutgoingFrame(frame + HDR_LEN_3ADDR, &length,
                      {{sizeof(fixed), fixed}, {sizeof(element), element},
                       {AP_CHALLENGE_TEXT_LEN, pAd->Ap.Auth.ChallengeText}});
    MiniportMMRequest(pAd, frame, HDR_LEN_3ADDR + length);
}

// The challenge is answered once: whatever the verdict, it is spent.
void SpendChallenge(QXMPAdapter* pAd) { NdisZeroMemory(&pAd->Ap.Auth, sizeof(pAd->Ap.Auth)); }

void AnswerSequence1(QXMPAdapter* pAd, const UCHAR* header, const UCHAR* addr2, USHORT algorithm,
                     MacTableEntry* entry) {
    const ULONG mode = pAd->Security.Cfg.AuthMode;
    // Open system is accepted in every mode except shared. Shared key is accepted in shared and
    // auto-switch mode, so auto-switch takes both.
    if (algorithm == AUTH_ALGORITHM_OPEN && mode != AUTH_MODE_SHARED) {
        entry = EntryForNewAuth(pAd, entry, header, algorithm);
        if (entry == nullptr) return;
        entry->Sst = SST_AUTH;
        // ApAuthState records how far the station has come: 1 after open system, 3 while a
        // challenge is outstanding, 2 once shared key has succeeded.
        entry->ApAuthState = 1;
        TearBlockAck(pAd, entry);
        APSendAuthRsp(pAd, header, algorithm, 2, STATUS_CODE_SUCCESS);
        return;
    }
    if (algorithm == AUTH_ALGORITHM_SHARED_KEY && (mode == AUTH_MODE_SHARED || mode == AUTH_MODE_AUTO_SWITCH)) {
        entry = EntryForNewAuth(pAd, entry, header, algorithm);
        if (entry == nullptr) return;
        // The station counts as not authenticated until its sequence 3 passes, even if it was
        // authenticated before this frame.
        entry->Sst = SST_NOT_AUTH;
        entry->ApAuthState = 3;
        TearBlockAck(pAd, entry);
        // Overwrites any challenge still outstanding. If station A is challenged and then station
        // B, a sequence 3 from A no longer matches the stored address and gets the unspecified
        // failure status.
        std::memcpy(pAd->Ap.Auth.ChallengeAddr, addr2, MAC_ADDR_LEN);
        for (UCHAR& byte : pAd->Ap.Auth.ChallengeText) byte = RandomByte(pAd);
        SendChallenge(pAd, header);
        return;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "authentication algorithm %u refused in mode %u", algorithm, mode);
    // A refused algorithm creates no table entry and leaves an existing one unchanged.
    APSendAuthRsp(pAd, header, algorithm, 2, STATUS_CODE_NOT_SUPPORTED_AUTH_ALG);
}

void AnswerSequence3(QXMPAdapter* pAd, const UCHAR* header, const UCHAR* addr2, USHORT algorithm,
                     MacTableEntry* entry, const UCHAR* challenge) {
    ApAuthState& auth = pAd->Ap.Auth;
    // Covers a station without an entry, no outstanding challenge, and a challenge issued to
    // another station. It returns before SpendChallenge, so a stray sequence 3 does not use up
    // another station's challenge.
    if (entry == nullptr || MacAddressIsZero(auth.ChallengeAddr) || !SameAddress(addr2, auth.ChallengeAddr)) {
        APSendAuthRsp(pAd, header, algorithm, 4, STATUS_CODE_UNSPECIFIED_FAILURE);
        return;
    }
    // The protected bit matters as much as the text: a station that echoes the challenge
    // unencrypted has not shown that it holds the key.
    const bool protectedFrame = (GetLe16(header + HDR_FRAME_CONTROL) & FC_PROTECTED) != 0;
    // Has to be compared before SpendChallenge, which zeroes the stored text.
    const bool textMatches = std::memcmp(challenge, auth.ChallengeText, AP_CHALLENGE_TEXT_LEN) == 0;
    SpendChallenge(pAd);
    if (protectedFrame && textMatches) {
        APSendAuthRsp(pAd, header, algorithm, 4, STATUS_CODE_SUCCESS);
        entry->ApAuthState = 2;
        entry->Sst = SST_AUTH;
        return;
    }
    APSendAuthRsp(pAd, header, algorithm, 4, STATUS_CODE_CHALLENGE_FAIL);
    // The address is copied out so that the delete does not work from memory inside the entry it
    // is removing.
    UCHAR address[MAC_ADDR_LEN];
    std::memcpy(address, entry->Addr, MAC_ADDR_LEN);
    MacTableDeleteEntry(pAd, entry->Aid, address);
}

// Applies only to a group owner in one of the listed connect states, and runs while the entry
// still exists.
void LeaveGroup(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR* address) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    if (pAd->P2p.P2pRole == P2P_ROLE_GO && (state == P2P_GO_ASSOC_AUTH || state >= AP_P2P_GO_STATES))
        P2pClientLeaveGroup(pAd, entry, address);
}

}  // namespace

// Handles only the driver's own deauthentication requests. Received Authentication and
// Deauthentication frames go to the response machine set up below.
void APAuthStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_AUTH_DIMS.NrState, AP_AUTH_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetAction(sm, 0, AP_AUTH_MSG_MLME_DEAUTH_REQ, APMlmeDeauthReqAction);
}

void APAuthRspStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_AUTH_RSP_DIMS.NrState, AP_AUTH_RSP_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetActions(sm, {StateMachineRow{0, AP_AUTH_RSP_MSG_PEER_AUTH, APPeerAuthReqAction},
                                StateMachineRow{0, AP_AUTH_RSP_MSG_PEER_DEAUTH, APPeerDeauthReqAction}});
    LfsrSeedRandom(pAd);
}

// Parses the frame, applies the access list, finds the entry and then branches on the sequence
// number. A malformed frame or a station refused by the list gets no answer.
void APPeerAuthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT algorithm = 0;
    USHORT sequence = 0;
    USHORT status = 0;
    UCHAR challenge[AP_CHALLENGE_TEXT_LEN] = {};
    if (!APPeerAuthSanity(pAd, elem->Msg, elem->MsgLen, addr2, &algorithm, &sequence, &status, challenge)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "authentication of %u bytes refused by its parser", elem->MsgLen);
        return;
    }
    if (!ApCheckAccessControlList(pAd, addr2)) return;
    MacTableEntry* entry = AuthEntry(pAd, elem->Wcid, addr2);
    const UCHAR* header = elem->Msg;
    switch (sequence) {
    case 1: AnswerSequence1(pAd, header, addr2, algorithm, entry); break;
    case 3: AnswerSequence3(pAd, header, addr2, algorithm, entry, challenge); break;
    // Stations send only sequences 1 and 3. Any other number is answered with the next one and an
    // error status, so 5 is answered with 6.
    default:
        APSendAuthRsp(pAd, header, algorithm, static_cast<USHORT>(sequence + 1),
                      STATUS_CODE_UNKNOWN_AUTH_TRANSACTION);
    }
}

void APMlmeDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (elem->MsgLen < sizeof(ApStationRequest)) return;
    ApStationRequest request;
    std::memcpy(&request, elem->Msg, sizeof(request));
    // The request names the station by address: a queued WCID is not the station's.
    MacTableEntry* entry = MacTableLookup(pAd, request.Addr);
    // Without an entry nothing is sent, unlike the disassociation request, which sends its frame
    // either way.
    if (entry == nullptr) return;
    ApLogWirelessEvent(pAd, request.Addr, AP_EVENT_DISASSOC);
    MacTableDeleteEntry(pAd, entry->Aid, request.Addr);
    // Uses the local copy of the request, since the entry is already gone by this point.
    ApSendReasonFrame(pAd, SUBTYPE_DEAUTH, request.Addr, request.Reason);
}

void APPeerDeauthReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT reason = 0;
    if (!ApPeerDisassocDeauthSanity(pAd, elem->Msg, elem->MsgLen, addr2, &reason)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "deauthentication refused by its parser");
        return;
    }
    // Guards the table index on the next line; a WCID beyond the table belongs to no entry.
    if (elem->Wcid >= MAX_MAC_TABLE_ENTRIES) return;
    MacTableEntry* entry = &pAd->Ap.MacTab.Content[elem->Wcid];
    ApLogWirelessEvent(pAd, addr2, AP_EVENT_DISASSOC);
    LeaveGroup(pAd, entry, addr2);
    MacTableDeleteEntry(pAd, elem->Wcid, addr2);
}

// The header is that of the received frame, and its transmitter address becomes the destination.
// The body is algorithm, sequence and status, two bytes each, which gives 24 + 6 = 30 bytes in
// all.
void APSendAuthRsp(QXMPAdapter* pAd, const UCHAR* header, USHORT algorithm, USHORT sequence, USHORT status) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) return;
    ApMgmtHeader(pAd, frame, SUBTYPE_AUTH, header + HDR_ADDR2);
    PutLe16(frame + HDR_LEN_3ADDR, algorithm);
    PutLe16(frame + HDR_LEN_3ADDR + 2, sequence);
    PutLe16(frame + HDR_LEN_3ADDR + 4, status);
    if (status != STATUS_CODE_SUCCESS)
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "authentication answered with status %u", status);
    MiniportMMRequest(pAd, frame, AUTH_FRAME_BYTES);
}

void ApMgmtHeader(QXMPAdapter* pAd, PUCHAR frame, UCHAR subtype, const UCHAR* station) {
    // The local snapshot keeps the BSSID bytes alive and unchanged while the header is being built
    // from them.
    const auto bssid = pAd->Sta.Bssid.Snapshot();
    MgtMacHeaderInit(pAd, frame, subtype, 0, station, bssid.data());
}

// FALSE means no buffer was available. TRUE means the frame was handed to the management ring, not
// that the station received it.
BOOLEAN ApSendReasonFrame(QXMPAdapter* pAd, UCHAR subtype, const UCHAR* address, USHORT reason) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) return FALSE;
    ApMgmtHeader(pAd, frame, subtype, address);
    PutLe16(frame + HDR_LEN_3ADDR, reason);
    MiniportMMRequest(pAd, frame, HDR_LEN_3ADDR + 2);
    return TRUE;
}

void APSendDeauthFrame(QXMPAdapter* pAd, const ApStationRequest* request) {
    ApSendReasonFrame(pAd, SUBTYPE_DEAUTH, request->Addr, request->Reason);
}

// The receive path runs at dispatch level, where an entry cannot be deleted (the delete
// waits for entry work): a station with an entry is handed to the MLME thread as a request,
// which deletes it and sends the frame; without an entry the frame goes out at once.
namespace {

// A class-2 or class-3 frame's answer: the MLME thread's request for a station with an entry,
// else the frame itself.
NDIS_STATUS AnswerClassError(QXMPAdapter* pAd, const UCHAR* address, ULONG machine, ULONG msg, UCHAR subtype,
                             USHORT reason) {
    ApStationRequest request;
    std::memcpy(request.Addr, address, MAC_ADDR_LEN);
    request.Reason = reason;
    // The entry test comes first, so nothing is queued for an unknown station. If the queue does
    // not take the request, the frame is sent directly and the entry stays in place. The full
    // structure is queued because both request handlers ignore anything shorter.
    if (MacTableLookup(pAd, address) != nullptr && MlmeEnqueue(pAd, machine, msg, sizeof(request), &request))
        return NDIS_STATUS_SUCCESS;
    return ApSendReasonFrame(pAd, subtype, address, reason) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

}  // namespace

// Data from a station that is not authenticated is answered with a deauthentication. The machine,
// message and subtype belong together: the queued handler sends the same subtype as the direct
// route.
NDIS_STATUS APClass2ErrorAction(QXMPAdapter* pAd, const UCHAR* address) {
    return AnswerClassError(pAd, address, MACHINE_AP_AUTH, AP_AUTH_MSG_MLME_DEAUTH_REQ, SUBTYPE_DEAUTH,
                            REASON_CLASS2_FRAME_FROM_NONAUTH);
}

// A station that is not associated gets a disassociation instead, through the association machine.
// If its entry disappears before the request is handled, that handler still sends the frame.
NDIS_STATUS APClass3ErrorAction(QXMPAdapter* pAd, const UCHAR* address) {
    return AnswerClassError(pAd, address, MACHINE_AP_ASSOC, AP_ASSOC_MSG_MLME_DISASSOC_REQ, SUBTYPE_DISASSOC,
                            REASON_CLASS3_FRAME_FROM_NONASSOC);
}
