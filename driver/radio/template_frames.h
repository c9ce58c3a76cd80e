// Control frames through the hardware template: the driver writes a TxWI and one frame into
// the MAC's template area (0xB780 on the E1F6 class, 0x7780 on every other chip) and kicks
// MAC 0x0410; the frame leaves at once, beside the bulk-out rings. The station sends two
// frames this way: a Null frame that tells the access point its power-management state, and
// a BlockAck for a peer that keeps repeating one BlockAckReq.
//
// Both routines block on register access and sleep while they poll, so they run at passive
// level only, in the command thread or the MLME thread, which serialise their work: the
// template is one resource without a lock. Neither reports anything; a busy transmit queue
// or template only bounds the polls (20 x 5 ms, 20 x 1 ms).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG TEMPLATE_QUEUE_POLLS = 20;
constexpr ULONG TEMPLATE_QUEUE_POLL_US = 5000;
constexpr ULONG TEMPLATE_KICK_POLLS = 20;
constexpr ULONG TEMPLATE_KICK_POLL_US = 1000;
constexpr ULONG TEMPLATE_NULL_FRAME_BYTES = 24;
constexpr ULONG TEMPLATE_BLOCK_ACK_BYTES = 28;
constexpr USHORT TEMPLATE_BLOCK_ACK_CONTROL = 0x0005;   // no acknowledgement, compressed bitmap, TID 0
// The Null frame's Duration covers an ACK: the airtime of 14 bytes.
constexpr ULONG TEMPLATE_DURATION_BYTES = 14;

// A Null frame to the access point on `channel` (the configured one): power management set
// when `powerSave` is 1 or the power-save bit is forced (UapsdForcePowerSave); `requestAck`
// is the TxWI's ACK-required flag. Dropped while the adapter resets, halts or is gone, and
// while an authentication that opens the port (WPA, WPA2, WAI, WPS, the client extensions'
// 802.1X) has not secured it.
void AsicSendNullFrame(QXMPAdapter* pAd, UCHAR channel, UCHAR powerSave, UCHAR requestAck);

// A compressed BlockAck (No Acknowledgment, starting sequence the peer's last BlockAckReq)
// to MAC-table entry `wcid`; the access point itself (WCID 1 or the reserved WCID) in an
// infrastructure link is addressed by the BSSID. The frame asks the MAC for no ACK. At 40 MHz
// or more with a link up the radio goes to the primary channel for the frame and then back
// to the centre channel with the bandwidth restored.
void AsicSendBA(QXMPAdapter* pAd, UCHAR channel, ULONG wcid);
