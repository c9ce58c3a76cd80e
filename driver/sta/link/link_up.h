// LinkUp: the single point where a finished join or association becomes the station's
// current link. It copies what the join and the association collected in MlmeAux into the
// current-link fields, programs the chip for the link (BSSID, channel and bandwidth, slot
// time, EDCA, protection, rates, synchronisation or the ad hoc beacon, the tuning blocks of
// link_tuning.h), sets up the access point's MAC-table entry (WCID 1), reports the media
// connect of an infrastructure link and arms the follow-up work. LinkDown undoes it.
//
// MLME thread, passive level (synchronous register access). No failure result.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// How long the E1F6 class waits after link up before its link-up calibration.
constexpr ULONG LINK_UP_CALIBRATION_DELAY_INFRA_MS = 3000;
constexpr ULONG LINK_UP_CALIBRATION_DELAY_ADHOC_MS = 5000;
// A WPS enrollee sends EAPOL-Start this long after link up.
constexpr ULONG LINK_UP_EAPOL_START_DELAY_US = 100000;
// Values link up starts the link with.
constexpr ULONG LINK_UP_CHANNEL_QUALITY = 50;
constexpr USHORT LINK_UP_PSM_HOLD_OFF_TICKS = 100;   // 10 s of 100 ms ticks

// bssType: BSS_TYPE_ADHOC after an ad hoc join or start, BSS_TYPE_INFRA after a successful
// (re)association.
void LinkUp(QXMPAdapter* pAd, UCHAR bssType);
