// The data-frame steps of the station receive path: what a data frame (type 2) goes through
// after the per-frame steps, from the acceptance rules to the indication of its 802.3
// packets, its hand-off to the block-ack reordering or the MLME, or its reassembly.
//
// Dispatch level, in the bulk-in completion context, in place in the transfer buffer; only
// one receive path runs at a time. Refusals are silent: counters and trace messages only.
// Locks: the MAC-table lock around the direct-link idle reset, BaReorderLock around each
// hand-off to the reordering.
#pragma once

struct QXMPAdapter;
struct RxFrame;

// Runs the data-frame steps on one frame whose payload and header length are those the
// per-frame steps set (header + 24, M - 24, 24).
void QXMPRxDataFrame(QXMPAdapter* pAd, RxFrame* frame);
