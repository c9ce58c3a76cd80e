// Block of the soft access point: the peer table (its lock is in the lock inventory).
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/ap/ap_settings.h"
#include "driver/ap/ap_thread_settings.h"
#include "driver/include/cipher_key.h"
#include "driver/include/packet_queue.h"

constexpr ULONG MAX_MAC_TABLE_ENTRIES = 32;
constexpr ULONG MAC_TABLE_HASH_SIZE = 256;

struct MacTableEntry {
    UCHAR Valid;                 // in use / valid as client
    UCHAR State;
    UCHAR Addr[6];
    USHORT TxSeq[16];            // next sequence number per TID
    UCHAR ServicePeriodRunning;
    UCHAR UapsdSlot;
    ULONG StatusWord;
    UCHAR VhtOpMode[2];          // VHT operating-mode bytes; 0xFF: none
    ULONG AuthMode;              // AUTH_MODE_* the peer uses
    ULONG EncryptionStatus;      // ENCRYPTION_* the peer uses
    USHORT Aid;                  // association id, which is the WCID
    CipherKey PairwiseKey;       // of entry 1: the access point's key in station operation
    MacTableEntry* HashNext;
};

struct MacTable {
    UCHAR Size;                  // entries in use
    MacTableEntry* Hash[MAC_TABLE_HASH_SIZE];
    MacTableEntry Content[MAX_MAC_TABLE_ENTRIES];
    PacketQueue McastPsQueue;    // multicast frames held for dozing stations
};

constexpr UCHAR OP_MODE_STA = 0;
constexpr UCHAR OP_MODE_SOFT_AP = 1;

struct ApBlock {
    MacTable MacTab;
    UCHAR OpMode;                // configuration: OP_MODE_SOFT_AP selects the access point's paths
    ApSettings Cfg;              // soft access point configuration
    ApThreadSettings Thread;     // settings the command thread writes
};
