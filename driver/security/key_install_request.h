// The NDIS add-key and remove-key records as the key operations read them: the flag bits of
// KeyIndex, and a checked view of a record of a given length.
//
// Add-key (NDIS_802_11_KEY, WpaKeyRecord of driver/core/cmd_args.h): Length, KeyIndex,
// KeyLength, BSSID, KeyRSC, then KeyLength bytes of key material from offset 32.
// Remove-key (NDIS_802_11_REMOVE_KEY): Length, KeyIndex, BSSID at offset 8.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

// KeyIndex flags.
constexpr ULONG KEY_INDEX_TRANSMIT = 0x80000000;       // the transmit (default) key
constexpr ULONG KEY_INDEX_PAIRWISE = 0x40000000;
constexpr ULONG KEY_INDEX_RSC_VALID = 0x20000000;      // KeyRSC holds the receive counter
constexpr ULONG KEY_INDEX_AUTHENTICATOR_MIC = 0x10000000;  // MIC keys in authenticator order
constexpr ULONG KEY_INDEX_NUMBER_MASK = 0xFF;

constexpr ULONG ADD_KEY_MATERIAL_OFFSET = 32;
constexpr ULONG REMOVE_KEY_BSSID_OFFSET = 8;
constexpr ULONG REMOVE_KEY_RECORD_LEN = REMOVE_KEY_BSSID_OFFSET + MAC_ADDR_LEN;

constexpr ULONG KEY_MATERIAL_MAX = 32;       // key, then two 8-byte MIC keys
constexpr ULONG TKIP_KEY_MATERIAL_LEN = 32;
constexpr ULONG KEY_RSC_BYTES = 6;           // of the 8-byte KeyRSC, the counters keep 6

// An add-key request with its flags decoded; Material points into the caller's record.
struct AddKeyRequest {
    ULONG Index;                 // bits 0-7 of KeyIndex
    bool Transmit;
    bool Pairwise;
    bool RscValid;
    bool AuthenticatorMic;
    ULONG KeyLength;
    UCHAR Bssid[MAC_ADDR_LEN];
    UCHAR Rsc[8];                // KeyRSC, low byte first
    const UCHAR* Material;       // KeyLength bytes
};

// Decodes an add-key record of `length` bytes. FALSE when the record is shorter than its
// fixed part plus the key material it announces.
BOOLEAN AddKeyRequestDecode(const void* record, ULONG length, AddKeyRequest* out);
