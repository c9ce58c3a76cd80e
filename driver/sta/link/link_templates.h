// The frames the station sends again and again, built once per link (or per change of the ad
// hoc parameters) and kept ready:
//   - the PS-Poll frame (LinkTemplates.PsPollFrame) and its transfer in Usb.PsPollTx;
//   - the Null frame (Data.NullFrameHeader) and its transfer in Usb.NullTx; the Null senders
//     rebuild both before each frame they send;
//   - the ad hoc beacon with its TxWI in Radio.Mac.BeaconBuffer, which AsicEnableIbssSync
//     copies into the chip's beacon memory.
// The transfer buffers are written only while their context is free: a template rebuilt
// while its last transfer is still with the USB stack keeps the frame in the adapter and
// leaves the transfer as it was. The beacon is built under Radio.Mac.BeaconLock, which its
// loader (AsicEnableIbssSync) takes too: the MLME thread and the command thread both rebuild
// it.
// Passive or dispatch level, the beacon passive only (it waits for its lock); MLME thread
// and command thread.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

struct LinkTemplates {
    UCHAR PsPollFrame[PS_POLL_FRAME_BYTES];   // frame control, AID | 0xC000, BSSID, own address
};

void MakePsPollFrame(QXMPAdapter* pAd);
void MakeNullFrame(QXMPAdapter* pAd);
// Chooses the ad hoc rate sets and management PHY setting for CurrentChannel, builds the
// beacon and its TxWI under the beacon lock (the caller must not hold it); returns the
// frame's length (without the TxWI).
ULONG MakeIbssBeacon(QXMPAdapter* pAd);
