// The data-frame steps, each a small named handler over the frame's working values. The
// path that runs them in order is QXMPRxDataFrame (rx_data.cpp); the files of the steps:
// rx_data_accept.cpp (acceptance and header strip), rx_decrypt.cpp (the protected-frame steps
// and the plaintext filter), rx_data_group.cpp (group-addressed frames), rx_data_unicast.cpp
// (unicast frames up to their delivery), rx_defrag.cpp (reassembly), rx_convert.cpp (802.3
// conversion).
#pragma once

#include "driver/data/rx_frame.h"
#include "driver/include/ieee80211.h"
#include "driver/security/rx_replay.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The working values of one data frame besides those of RxFrame.
struct RxDataWork {
    RxFrame* F;
    USHORT Fc;                     // frame control
    USHORT Seq;                    // sequence number
    UCHAR Frag;                    // fragment number
    bool HtRate;                   // RxWI PHY mode HT or VHT
    bool Qos;
    UCHAR Tid;
    bool Amsdu;
    // The protection the frame arrived under, read from its own IV/PN whichever side
    // decrypted it: the key slot and the 48-bit packet number (TKIP TSC, CCMP PN; 0 for
    // ciphers without one). Set by the security steps, before the group and unicast steps.
    UCHAR KeyIndex;
    ULONGLONG Pn;
    bool HasPn;                    // TKIP or CCMP: Pn is the frame's own counter
    bool ExtIvTkip;                // the extended IV orders its bytes as TKIP's TSC
    ULONG IvBytes;                 // the security header in front of the body (4 or 8)
    RxReplayWindow* Replay;        // the replay window of the key it names; null: none kept
    UCHAR ReplayCounter;           // its counter there: the TID, or the non-QoS one
    USHORT LegacyAggLength;        // L of a two-frame aggregate; 0 when absent
    bool Eapol;
    bool Wai;
    bool Hold;                     // a frame to hold until link up or the pairwise key
    bool HoldForLinkUpOnly;        // held only because link up has not come yet
    bool SnapStripped;             // the conversion took an LLC/SNAP header off the payload
    UCHAR StrippedSnap[LLC_SNAP_BYTES];
    UCHAR EthHeader[ETH_HEADER_BYTES];
    // Where a reassembled MSDU for the stack goes (the access point relays first); null:
    // indicated.
    void (*DeliverMsdu)(QXMPAdapter* pAd, const UCHAR* ethHeader, PUCHAR data, ULONG length);
};

using RxDataStep = RxStepResult (*)(QXMPAdapter* pAd, RxDataWork* w);

// The runner of a step list: each step in order until one ends the frame.
RxStepResult RxRunSteps(QXMPAdapter* pAd, RxDataWork* w, const RxDataStep* steps, size_t count);
template <size_t N>
RxStepResult RxRunSteps(QXMPAdapter* pAd, RxDataWork* w, const RxDataStep (&steps)[N]) {
    return RxRunSteps(pAd, w, steps, N);
}

// Takes n bytes off the front of the payload (the header grows); a payload shorter than n
// is counted as too short and FALSE is returned.
bool RxDataStripFront(QXMPAdapter* pAd, RxDataWork* w, ULONG n);
// Shortens the payload by n bytes from its end; FALSE (counted) when it is shorter.
bool RxDataTrimTail(QXMPAdapter* pAd, RxDataWork* w, ULONG n);
// TRUE when the payload holds at least `length` bytes and starts with them.
bool RxPayloadStartsWith(const RxDataWork* w, const UCHAR* bytes, ULONG length);
// The 8-byte LLC/SNAP headers of EAPOL and WAI frames.
bool RxPayloadIsEapol(const RxDataWork* w);
bool RxPayloadIsWai(const RxDataWork* w);
bool SnapIsEapol(const UCHAR* snap);
bool SnapIsWai(const UCHAR* snap);

// The infrastructure link is up.
bool RxInfraLinkUp(const QXMPAdapter* pAd);
// The driver's own supplicant (or WPS) takes EAPOL frames.
bool RxMlmeTakesEapol(const QXMPAdapter* pAd);
// The driver's own supplicant takes WAI frames.
bool RxMlmeTakesWai(const QXMPAdapter* pAd);
// A newer EAPOL frame makes the held one stale: it is emptied (the buffer stays for the next).
void RxForgetHeldEapol(QXMPAdapter* pAd);
// Hands the frame to the MLME queue with its reception values.
void RxDataEnqueueMlme(QXMPAdapter* pAd, const RxDataWork* w, PUCHAR frame, ULONG length);

// ---- Steps 1-15: every data frame ----
RxStepResult RxDataIcvBookkeeping(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataMediaConnected(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataDls(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataTdlsIdle(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataNullFrame(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataUapsd(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataAcceptAddress(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataCount(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataQosControl(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataHtControlAndPad(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataEapolWai(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataMyBss(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataAmpduRetry(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataSecurity(QXMPAdapter* pAd, RxDataWork* w);      // the protected-frame steps below
RxStepResult RxDataPrivacyFilter(QXMPAdapter* pAd, RxDataWork* w);

// ---- Step 14, a protected frame whichever side decrypted it (rx_decrypt.cpp) ----
RxStepResult RxSecReadHeader(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxSecChooseWindow(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxSecFresh(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxSecUnprotect(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxSecAdvance(QXMPAdapter* pAd, RxDataWork* w);

// ---- Steps 17-21: broadcast and multicast ----
RxStepResult RxGroupChecks(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupWapiDecrypt(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupDuplicate(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupHoldOff(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupIndicate(QXMPAdapter* pAd, RxDataWork* w);

// ---- Steps 22-30: unicast ----
RxStepResult RxUnicastAccept(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastAmsduGuard(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastPhyCfg(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastMlmeRouting(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastEapIdentity(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastConvert(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxFragStart(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastDeliver(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxFragContinue(QXMPAdapter* pAd, RxDataWork* w);

// Hands the frame (A-MSDU body with isAmsdu 1) to the block-ack reordering under
// BaReorderLock; TRUE when the reordering took it.
bool RxToReordering(QXMPAdapter* pAd, RxDataWork* w, UCHAR isAmsdu);

// Ends the reassembly in progress: at key installation, association and link down, so that no
// fragment taken under one key or link completes an MSDU under another. Any thread: the
// receive path sees the end before it takes the next fragment.
void RxFragClear(QXMPAdapter* pAd);
// A frame that failed its decryption or its MIC: when it belongs to the reassembly in progress
// (its transmitter, its sequence number) the partial MSDU is dropped with it.
void RxFragFailed(QXMPAdapter* pAd, const UCHAR* header, ULONG mpduLength);

// Builds the 802.3 header of the frame in w->EthHeader: destination Address 1, source as the
// link decides, and the type/length field from the LLC/SNAP header, which is stripped from
// the payload unless it must stay (802.1H selective translation) or mayStrip is false.
void RxConvertTo8023(const QXMPAdapter* pAd, RxDataWork* w, bool mayStrip);

// The LLC/SNAP rule of that conversion for a body of `length` bytes: when the body opens with
// an RFC 1042 or bridge-tunnel header that gives way to an EtherType, writes the EtherType
// (big-endian) to typeField and returns the header's length to strip; otherwise returns 0
// and writes nothing.
ULONG RxEtherTypeOfBody(const UCHAR* body, ULONG length, UCHAR typeField[2]);
