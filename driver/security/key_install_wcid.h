// The per-peer key: QXMPSetWcidKey puts a key (NDIS add-key shape) into one peer's MAC-table
// key record and into the chip: the WCID's pairwise entry, the shared-key slot of the key
// index, the WCID's IV/EIV entry (key-id octet only) and its attribute word.
//
// Callers: the key installer for the access point (WCID 1) and the command thread's deferred
// WEP/CKIP key request. Passive level only. A record shorter than it announces, a key index
// above 4 or a WCID outside the MAC table changes nothing.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct AddKeyRequest;

// Takes the install lock.
void QXMPSetWcidKey(QXMPAdapter* pAd, UCHAR wcid, const void* key, ULONG length);

// The same for a decoded request, with the install lock already held. With keepCounters the
// record's counters and the WCID's IV/EIV entry stay as they are (the key is re-installed).
void SetWcidKeyLocked(QXMPAdapter* pAd, UCHAR wcid, const AddKeyRequest& request, bool keepCounters);
