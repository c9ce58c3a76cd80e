// Block of the MLME core: block-ack reordering stores, the BSS table with the BSS element
// store, and the run-time words the other subsystems read.
#pragma once

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/bss_entry.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/mlme/beacon_cache.h"
#include "driver/mlme/mlme_core_state.h"
#include "driver/mlme/mlme_settings.h"
#include "driver/mlme/mlme_tick_state.h"
#include "driver/mlme/sta_periodic_state.h"
#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

constexpr ULONG BA_REORDER_STORES = 8;
constexpr ULONG BA_REORDER_SLOTS = 100;
constexpr ULONG BA_REORDER_FRAME_SIZE = 4096;
// The BSS element store: the last BSSID list reported (a u32 item count, then the items),
// with the report time of each item kept beside it.
constexpr ULONG BSS_IE_STORE_SIZE = 131072;
constexpr ULONG BSS_IE_STORE_ITEMS = 128;

// One held frame of a recipient session's reorder ring.
struct BaReorderSlot {
    UCHAR InUse;        // 1 while a frame is held
    UCHAR IsAmsdu;      // the held frame is an A-MSDU
    UCHAR EthHeader[ETH_HEADER_BYTES];  // the 802.3 header the receive path built for the frame
    USHORT Seq;         // the frame's sequence number
    UCHAR PayloadOffset;  // of the payload from the start of the copied record
    USHORT PayloadLen;  // payload (or whole A-MSDU body) length
    ULONG BufferSize;   // BA_REORDER_FRAME_SIZE
    PUCHAR Buffer;      // the record copied from its start to the end of the payload
};

struct BaReorderStore {
    UCHAR InUse;
    ULONG SessionIndex;
    BaReorderSlot Slot[BA_REORDER_SLOTS];
};

// Bits of OpStatusFlags.
constexpr ULONG OP_STATUS_INFRA_ON = 0x1;
constexpr ULONG OP_STATUS_ADHOC_ON = 0x2;
constexpr ULONG OP_STATUS_BG_PROTECTION = 0x4;      // b/g protection in use (the connected BSS asks for it)
constexpr ULONG OP_STATUS_SHORT_SLOT = 0x8;         // 9 us slot asked for; owned by AsicSetSlotTime
constexpr ULONG OP_STATUS_SHORT_PREAMBLE = 0x10;   // short CCK preamble in use; cleared by each TxWI write
constexpr ULONG OP_STATUS_PS_CONFIGURED = 0x20;       // a power-save mode was configured (read by the beacon handler)
constexpr ULONG OP_STATUS_TX_RATE_SWITCH_ENABLED = 0x40;
constexpr ULONG OP_STATUS_MEDIA_CONNECTED = 0x80;
constexpr ULONG OP_STATUS_WMM_IN_USE = 0x100;
constexpr ULONG OP_STATUS_PIGGYBACK_IN_USE = 0x200;   // two-frame aggregation with the access point
constexpr ULONG OP_STATUS_DOZE = 0x400;               // the chip sleeps in power save; every data frame sent clears it
constexpr ULONG OP_STATUS_LINK_HOLD = 0x1000;         // per-link state of the rate code; link down clears it
constexpr ULONG OP_STATUS_NON_ERP_PRESENT = 0x2000;   // the connected BSS has non-ERP stations
constexpr ULONG OP_STATUS_AP_STOPPED = 0x4000;       // the soft access point is stopped (from its stop to its start)
constexpr ULONG OP_STATUS_RETRY_HIGH = 0x8000;        // long retry limits while the BSS is heard (once-a-second work)
constexpr ULONG OP_STATUS_BSS_COEXIST_2040 = 0x10000; // 20/40 coexistence scans asked for by the access point
constexpr ULONG LINK_BITS = OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON;

struct MlmeBlock {
    BaReorderStore BaReorder[BA_REORDER_STORES];
    BssTable ScanTab;                  // every BSS heard in beacons and probe responses
    BssTable ScanTabPublished;         // ScanTab after the MLME thread's last message (bss_table_publish.h)
    NDIS_SPIN_LOCK ScanTabPublishLock;
    PUCHAR BssIEStore;                 // BSS_IE_STORE_SIZE bytes
    ULONGLONG BssIEStoreStamp[BSS_IE_STORE_ITEMS];  // system time (100 ns) each item was reported
    Shared<ULONG> OpStatusFlags;
    Shared<ULONG> OneSecondCycleCount;
    ULONG BssCoexist2040Word;          // 20/40 coexistence word of the once-a-second routine and link up
    Shared<USHORT> Psm;                        // current power-save mode (0 active), recorded by MlmeSetPsm
    Shared<USHORT> PsmHoldOffTicks;            // 100 ms ticks before power save may be entered (shared)
    UCHAR TxWakeFlag;                  // the transmit path left power save for a frame
    Shared<UCHAR> BaSendBarRequest;            // the next originator upkeep sends BARs (shared)
    UCHAR BaDeclineAll;                // every peer's ADDBA request is declined (link up sets it)
    UCHAR BaSpecialPeerSeen;           // a zero-buffer block-ack peer was met
    MlmeSettings Cfg;                  // HT, VHT and block-ack configuration
    MlmeCoreState Core;                // timers of start-up and the buffer pool
    MlmeQueue Queue;                   // the management-plane messages
    UCHAR HandlerRunning;              // 1 while a caller drains the queue
    NDIS_SPIN_LOCK HandlerLock;        // guards HandlerRunning only; never held with the queue lock
    MlmeMachines Machines;             // state-machine records and action tables
    BeaconCache Beacons;               // USB 1.1 scan: BSSIDs already queued on this channel
    Shared<UCHAR> UsbV1ConnectFlag;            // 1 for a while after a connect request on USB 1.1 (shared)
    MlmeTickState Tick;                // what the 100 ms tick keeps besides its counts
    StaPeriodicState StaPeriodic;      // the once-a-second work, energy detect and the link watch
};
