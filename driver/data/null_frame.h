// Null and QoS-Null data frames: the station tells its access point (or a direct-link peer)
// its power-management state or keeps the link alive. Both senders build the frame in the
// one Null-frame bulk-out context (Usb.NullTx), set BULKOUT_FLAG_NULL_FRAME and kick the
// scheduler, which submits it on pipe 0; its completion frees the context.
//
// Nothing is queued: a request that finds the context in use, or comes while the link or the
// adapter is in a refusing state, is dropped without a report. The context is claimed in one
// atomic step, so the command thread and the MLME thread may call at the same time; the
// loser sends nothing and takes no sequence number. Passive or dispatch level, no lock held
// or taken.
#pragma once

#include "driver/include/phy_cfg.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr UCHAR NULL_FRAME_PLAIN = 0;
constexpr UCHAR NULL_FRAME_QOS = 1;

// The 802.1X port is still closed for an authentication that needs it. Frames to the access
// point (`toAccessPoint`) also wait for it under the WAPI modes and the client extensions'
// 802.1X.
bool PortClosed(const QXMPAdapter* pAd, bool toAccessPoint);

// To the access point (To DS set), at MgmtPhyCfg. `txRate` is not used: the rate and the
// Duration come from MgmtPhyCfg. `qosNull` NULL_FRAME_QOS sends a QoS-Null.
void QXMPSendNullFrame(QXMPAdapter* pAd, UCHAR txRate, UCHAR qosNull);

// To a direct-link peer (To DS clear): at `phy` when it is a CCK setting, else at MgmtPhyCfg.
void QXMPSendNullFrameAtRate(QXMPAdapter* pAd, PhyCfg phy, UCHAR qosNull, const UCHAR* peerAddress);
