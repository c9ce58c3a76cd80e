// Transmit chains: the MAC's four transmit-chain address pairs (0x1044-0x1060), whose stream
// masks switch the transmit stream mode per peer, and the third chain's amplifier enables in
// the TX pin configuration (0x1328), which follow the MCS rate adaptation chooses. Used with
// the three-chain C8F1 and wherever StreamModeConfig asks for it. Register access: passive
// level; only AsicCfgPAPEByStreams may be reached above it and then defers itself to the
// command thread. No lock.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// The debug register and value bits that carry a deferred AsicCfgPAPEByStreams through the
// hardware-register set: value = old MCS << 24 | new MCS << 16 | PAPE_REQUEST_BITS.
constexpr ULONG PAPE_REQUEST_REGISTER = 0x77F0;
constexpr ULONG PAPE_REQUEST_BITS = 0xF800;

// Stream mode as a whole: pair 0 holds the broadcast address with its mask set (on) or clear
// (off), pairs 1-3 have their masks set or cleared, MAC 0x1608 bit 3 cleared (on) or, in
// station mode, set (off); StreamModeEnabled follows.
void AsicEnableStreamMode(QXMPAdapter* pAd);
void AsicDisableStreamMode(QXMPAdapter* pAd);
// One pair's mask (pair 1, 2 or 3; another value changes no pair) and 0x1608 bit 3 as above;
// only pair 1 moves StreamModeEnabled.
void AsicEnableStreamModeByChain(QXMPAdapter* pAd, UCHAR pair);
void AsicDisableStreamModeByChain(QXMPAdapter* pAd, UCHAR pair);
// A new peer's address: MAC-table entry 1's into pair 1 (its mask set only with
// StreamModeConfig 1), any other alternately into pairs 2 and 3 with the mask set.
void AiscUpdateTxChainAddress(QXMPAdapter* pAd, const UCHAR* address);
// With StreamModeConfig 2 or more: pair 1's mask follows the robust MCS set, and the third
// chain's amplifier enable of the band follows the three-stream range (cleared again only in
// station mode). While EDCCA holds the amplifiers off the change goes to the value its monitor
// restores, and the written value keeps them off.
void AsicCfgPAPEByStreams(QXMPAdapter* pAd, UCHAR oldMcs, UCHAR newMcs);
