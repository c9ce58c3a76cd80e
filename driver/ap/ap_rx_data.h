// The data branch of the soft access point's receive handler: the admission rules (To-DS,
// class errors, protection, the station's port and privacy filter), WDS learning, EAPOL to
// the authenticator, the 802.3 header (IEEE 802.1H), two-frame aggregates, A-MSDUs, the
// hand-off to block-ack reordering and the reassembly the station parser shares; then the
// relay to another station or the indication to NDIS.
//
// Runs inside the receive handler (one parse at a time, dispatch level), in place in the
// bulk-in buffer; never blocks. Station fields are read and written without the MAC-table
// lock; BaReorderLock is taken around each reordering hand-off; the relay takes the send
// side's locks. Every drop is counted under Ap.Rx.Data and traced; nothing is reported.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct RxRecord;
struct MacTableEntry;

// One data frame unicast to the access point, with the station's previous PsMode and the
// frame's HT mark from the handler.
void ApRxDataFrame(QXMPAdapter* pAd, RxRecord* record, UCHAR previousPsMode, BOOLEAN htFrame);

// A data frame from a station that is not associated: a stranger (WCID 32 or more) or an
// unauthenticated entry is sent a deauthentication (reason 6), an authenticated one a
// disassociation (reason 7), and TRUE tells the caller to drop the frame. FALSE for an
// associated station.
BOOLEAN ApRxClassErrorHandle(QXMPAdapter* pAd, ULONG wcid, const UCHAR* header);

// Releases the CCK rate hold of an 802.11b station on its first frame above 2 Mbit/s; an
// OFDM or HT frame only ends the hold. Nothing without an entry.
void ApRecordRxPhyInfo(QXMPAdapter* pAd, MacTableEntry* entry, const RxRecord* record);
