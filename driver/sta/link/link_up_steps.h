// The steps of LinkUp (link_up.cpp runs them in order), grouped by topic:
//   link_up_channel.cpp   HT and VHT summaries and the link's bandwidth and centre channel;
//   link_up_report.cpp    media state, keys and the client-extension key hold, LEDs, WPS;
//   link_up_peer.cpp      the access point's MAC-table entry, block ack and transmit rates.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- link_up_channel.cpp ----
void LinkUpBuildHtSummary(QXMPAdapter* pAd);
void LinkUpBuildVhtSummary(QXMPAdapter* pAd);
void LinkUpLimitWidthByEeprom(QXMPAdapter* pAd);
void LinkUpAdhocBandwidth(QXMPAdapter* pAd);
void LinkUpInfraBandwidth(QXMPAdapter* pAd);

// ---- link_up_report.cpp ----
// The client-extension fast-roaming keys still hold: keys, port and media state stay.
bool LinkUpKeepsCcxKeys(const QXMPAdapter* pAd);
void LinkUpReportPendingDisconnect(QXMPAdapter* pAd);
void LinkUpResetKeys(QXMPAdapter* pAd);
void LinkUpReportConnect(QXMPAdapter* pAd);
void LinkUpWpsLed(QXMPAdapter* pAd);
void LinkUpLinkLed(QXMPAdapter* pAd);
void LinkUpStartWpsEnrollee(QXMPAdapter* pAd);
void LinkUpReplayEarlyEap(QXMPAdapter* pAd);

// ---- link_up_peer.cpp ----
void LinkUpApplyPeerVendorCapability(QXMPAdapter* pAd);
void LinkUpSetApEntry(QXMPAdapter* pAd);
void LinkUpStartBlockAck(QXMPAdapter* pAd);
void LinkUpChooseTxRate(QXMPAdapter* pAd);
