// The MAC link and timing setters: how the rest of the driver puts the state of a link into
// the MAC - the BSSID registers, receive WCID entries, beacon and TBTT synchronisation of
// station, ad hoc and access-point operation, the EDCA parameters of the four access
// classes, the slot time, the reverse-direction-grant and CF-ack bits, and the older chips'
// carrier-detection mode.
//
// Callers: link up and link down, association and beacon handling, access-point and
// group-owner start and stop, direct-link set-up, carrier detection and EDCCA - from the
// command thread, the MLME thread or an OID handler. Every routine is one or a few
// synchronous register transfers: passive level only (callers that cannot block post an
// internal command first). No lock is taken: the read-modify-write sequences on 0x1114,
// 0x1350 and 0x1300 rely on the callers not running two of them at once for one adapter.
// Register transfer failures are not examined; the sequence goes on.
//
// Shared state: Cmd.Periodic.Mac1114Shadow follows every write of 0x1114 made here (other
// code toggles bits of 0x1114 through it). OP_STATUS_WMM_IN_USE belongs to AsicSetEdcaParm,
// OP_STATUS_SHORT_SLOT to AsicSetSlotTime.
#pragma once

#include "driver/include/edca_parm.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// BSSID registers 0x1010/0x1014; with an infrastructure link also receive WCID entry 1, so
// that the access point's frames map to WCID 1.
void AsicSetBssid(QXMPAdapter* pAd, const UCHAR bssid[6]);
// Clears the WCID's receive WCID entry (both words). A WCID outside the chip's table (128
// entries on E1A4, 256 elsewhere) is refused (traced), nothing written.
void AsicDelWcidTab(QXMPAdapter* pAd, UCHAR wcid);

// Carrier-detection mode of the older chips' firmware (mailbox command 0x63): mode 0 with
// period 0 switches it off, modes 1 (a carrier is present) and 2 (the channel is clear) with
// period 1000 ms run it. Returns the mailbox
// result: FALSE when the mailbox stayed busy; TRUE at once on the E1xx chips (no effect).
constexpr UCHAR CARRIER_DETECT_MODE_OFF = 0;
constexpr UCHAR CARRIER_DETECT_MODE_CARRIER = 1;
constexpr UCHAR CARRIER_DETECT_MODE_CLEAR = 2;
BOOLEAN AsicSetCarrierDetectMode(QXMPAdapter* pAd, UCHAR mode, ULONG periodMs);

// Stops TBTT, beacon generation and synchronisation (the TSF timer keeps running).
void AsicDisableSync(QXMPAdapter* pAd);
// Synchronisation of a station (sync mode 1) or of an access point / group owner (mode 3,
// beacon generation on). The access point's beacon is written by its own builder.
void AsicEnableBssSync(QXMPAdapter* pAd);
// Loads the ad hoc beacon from Radio.Mac.BeaconBuffer into the beacon memory and starts ad
// hoc synchronisation (mode 2, beacon generation on); resets the contention state. A beacon
// that would not fit its slot (TxWI and frame rounded up to whole words: 512 bytes with the
// new register map, 256 with the legacy one) is not written (traced); synchronisation starts
// all the same.
// Takes Radio.Mac.BeaconLock itself: the caller must not hold it.
void AsicEnableIbssSync(QXMPAdapter* pAd);

// The own beacon's slot in the beacon memory (ad hoc, access point, group owner): slot 3 on
// D4B8, D4BC and C8F1, slot 0 on the others; its size in bytes, TxWI included (512 with the
// new register map, 256 with the legacy one). AsicWriteOwnBeaconSlotOffset points slot 0 at
// slot 3 where the chip sends from slot 3 (nothing elsewhere: slot 0 keeps its power-on offset).
ULONG AsicBeaconSlotBytes(const QXMPAdapter* pAd);
USHORT AsicOwnBeaconSlotAddress(const QXMPAdapter* pAd);
void AsicWriteOwnBeaconSlotOffset(QXMPAdapter* pAd);

// Holds Radio.Mac.BeaconLock for its scope, so one builder or loader at a time touches the
// ad hoc beacon. Passive level; not recursive.
class BeaconLockGuard {
public:
    explicit BeaconLockGuard(QXMPAdapter* pAd);
    ~BeaconLockGuard();
    BeaconLockGuard(const BeaconLockGuard&) = delete;
    BeaconLockGuard& operator=(const BeaconLockGuard&) = delete;

private:
    QXMPAdapter* pAd_;
};

// Reverse direction grant on (with a 4,096 us AC0 TXOP unless a listed access point asks to
// keep it) or off (with the AC0 TXOP the link's burst setting wants, and the TXOP holder
// cleared).
void AsicEnableRDG(QXMPAdapter* pAd);
void AsicDisableRDG(QXMPAdapter* pAd);
// CF-Ack piggybacking (bit 12 of 0x1350) on or off.
void AsicEnableTxCfAck(QXMPAdapter* pAd);
void AsicDisableTxCfAck(QXMPAdapter* pAd);

// Programs the four access classes from `edca`, or the non-WMM defaults when it is null or
// its Valid byte is 0. markWmm sets OP_STATUS_WMM_IN_USE for a record (the defaults always
// clear it). The record is copied into Radio.Mac.ActiveEdcaParm (zeroed for the defaults);
// passing ActiveEdcaParm itself re-programs it.
void AsicSetEdcaParm(QXMPAdapter* pAd, const EdcaParm* edca, BOOLEAN markWmm);

// Slot time: 9 us for a short slot (always on 5 GHz, and with burst on an unrestricted link),
// 20 us otherwise and always in ad hoc. Nothing is written when the short-slot state does not
// change.
void AsicSetSlotTime(QXMPAdapter* pAd, BOOLEAN shortSlot);

// Access-point start-up: entry 0 of the MAC table, the destination of multicast frames, as an
// associated, active peer with association id 0 sent at the management rate.
void ApInitMulticastEntry(QXMPAdapter* pAd);

// A burst-restricted link: no HT with WMM in use, or HT with block ack refused (policy 2).
bool MacLinkBurstRestricted(const QXMPAdapter* pAd);
