// The access point's hard transmit (access-point-like operation: soft access point or Wi-Fi
// Direct group owner) as a list of steps over the station's TxBuild, run by the station's
// runner and written by the station's fragment writer into the same data rings. The steps
// that differ are the access point's: the WCID the classifier chose, the From-DS addressing,
// the acknowledgement policy, More Data and EOSP, the key of the destination and a fragment
// count taken from the frame's real budget.
#pragma once

#include "driver/data/tx_build.h"

// Fills the arguments of an access-point call: no ad hoc or direct-link rules apply.
void TxApBuildInit(QXMPAdapter* pAd, TxBuild* b, PNDIS_PACKET packet, UCHAR accessClass, PNDIS_PACKET offered);

TxStepResult TxApStepPeer(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepDhcp(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepPairing(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepEapol(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepPort(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepBlockAck(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepAck(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepHeader(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepQos(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepMoreData(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxApStepKey(QXMPAdapter* pAd, TxBuild* b);

inline constexpr TxStep TX_AP_STEPS[] = {
    TxStepRefusals, TxStepQueryPacket, TxApStepPeer,    TxApStepDhcp,  TxApStepPairing, TxApStepEapol,
    TxStepSpecialFrames, TxApStepPort, TxApStepBlockAck, TxStepCfAck,  TxApStepAck,     TxStepSnapHeader,
    TxApStepHeader, TxStepFixedRate,   TxApStepQos,     TxApStepMoreData, TxApStepKey,  TxStepLengths,
    TxStepPrepareMic, TxStepWriteFragments,
};

// Fragments a unicast frame needs when each MPDU carries at most `budget` body bytes (after
// QoS Control): the encapsulation, the payload and, for a software-MIC TKIP frame, the MIC.
UCHAR TxApFragmentsForBudget(ULONG budget, ULONG bodyBytes);
