// Adapter state the descriptor writers read or keep: transmit overrides set by the OIDs and
// the register-poke request, the block-ack window cap, beamforming and LDPC settings, the
// rolling packet id and the per-WCID rate-word request.
#pragma once

#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Test settings of the register-poke request (0 = off).
struct TxTestOverrides {
    ULONG PhyNibbles;          // STBC, short GI, MCS, NSS, mode in nibbles 0-4
    UCHAR ForcedBwOn;
    UCHAR ForcedBwSelector;    // acts at 2 or below
    UCHAR ForcedBw;            // 0, 1 or 2; other values change nothing
    UCHAR TxWIPhyOn;
    ULONG TxWIPhyWord;         // PHY fields at their TxWI word-0 positions
    ULONG TxWIWindowWord;      // block-ack window in bits 0-5
    UCHAR DebugPort;           // TxInfo port (bits 0-2)
    UCHAR TxTestMode;          // with TxWcidOverride: data frames name that WCID
    UCHAR TxWcidOverride;
    LONG TxWIPhyAdjust;        // adjustment count of the TxWI PHY override
    UCHAR DequeueTrace;        // trace the management and data dequeues
    UCHAR HardTxTest;          // the hard-transmit step sets two extra descriptor bits
};

struct TxDescriptorState {
    Shared<UCHAR> FixedTxPhyCfgOn;     // Rate.Cfg.FixedTxPhy replaces the peer's rate
    TxTestOverrides Test;
    UCHAR BaWindowLimit;
    UCHAR E1A4PeerOuiFlag;
    UCHAR TxChainCtlFixed;
    UCHAR HtLdpc;              // LDPC negotiated with the HT / VHT peer
    UCHAR VhtLdpc;
    Shared<UCHAR> TxPacketIdCounter;   // E1F6 class: the id of the last data frame
    UCHAR WcidRateUpdatePending;  // under Locks.TxRateLock; set by rate adaptation
    PhyCfg CurrentTxPhyCfg;    // the peer's word stored before a data frame's TxWI is written
};
