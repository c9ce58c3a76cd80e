// The data-frame steps, each a small named handler over the frame's working values. The
// path that runs them in order is QXMPRxDataFrame (rx_data.cpp); the files of the steps:
// rx_data_accept.cpp (acceptance and header strip), rx_decrypt.cpp (software decryption and
// the privacy filter), rx_data_group.cpp (group-addressed frames), rx_data_unicast.cpp
// (unicast frames up to their delivery), rx_defrag.cpp (reassembly), rx_convert.cpp (802.3
// conversion).
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/data/rx_frame.h"
#include "driver/include/ieee80211.h"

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
    USHORT LegacyAggLength;        // L of a two-frame aggregate; 0 when absent
    bool Eapol;
    bool Wai;
    bool Hold;                     // an EAPOL frame to hold until link up
    bool SnapStripped;             // the conversion took an LLC/SNAP header off the payload
    UCHAR StrippedSnap[LLC_SNAP_BYTES];
    UCHAR EthHeader[ETH_HEADER_BYTES];
};

using RxDataStep = RxStepResult (*)(QXMPAdapter* pAd, RxDataWork* w);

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
RxStepResult RxDataDecrypt(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxDataPrivacyFilter(QXMPAdapter* pAd, RxDataWork* w);

// ---- Steps 17-21: broadcast and multicast ----
RxStepResult RxGroupChecks(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupWapiDecrypt(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupDuplicate(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupHoldOff(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxGroupIndicate(QXMPAdapter* pAd, RxDataWork* w);

// ---- Steps 22-30: unicast ----
RxStepResult RxUnicastAccept(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastPhyCfg(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastMlmeRouting(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastEapIdentity(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastConvert(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxFragStart(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxUnicastDeliver(QXMPAdapter* pAd, RxDataWork* w);
RxStepResult RxFragContinue(QXMPAdapter* pAd, RxDataWork* w);

// Clears the reassembly record.
void RxFragClear(QXMPAdapter* pAd);
// TRUE when the frame continues the reassembly in progress: a later fragment of the same
// sequence from the same transmitter, whose first fragment carried the EAPOL header.
bool RxFragContinuesEapol(const QXMPAdapter* pAd, const RxDataWork* w);

// Builds the 802.3 header of the frame in w->EthHeader: destination Address 1, source as the
// link decides, and the type/length field from the LLC/SNAP header, which is stripped from
// the payload unless it must stay (802.1H selective translation) or mayStrip is false.
void RxConvertTo8023(const QXMPAdapter* pAd, RxDataWork* w, bool mayStrip);

// The LLC/SNAP rule of that conversion for a body of `length` bytes: when the body opens with
// an RFC 1042 or bridge-tunnel header that gives way to an EtherType, writes the EtherType
// (big-endian) to typeField and returns the header's length to strip; otherwise returns 0
// and writes nothing.
ULONG RxEtherTypeOfBody(const UCHAR* body, ULONG length, UCHAR typeField[2]);
