// What the access point advertises follows the stations it serves: the ERP element, the short
// slot and preamble bits of its capability, the HT protection mode of its HT Operation element;
// and the predicate of the rate adaptation that every station can answer a reverse-direction
// grant.
#pragma once

#include "driver/include/ht_elements.h"
#include "driver/include/shared_field.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ErpIeContent bits.
constexpr UCHAR ERP_NON_ERP_PRESENT = 0x01;
constexpr UCHAR ERP_USE_PROTECTION = 0x02;
constexpr UCHAR ERP_BARKER_PREAMBLE = 0x04;

// HT protection modes of the HT operation information word (bits 0-1).
constexpr USHORT HT_PROTECTION_20MHZ = 2;
constexpr USHORT HT_PROTECTION_NON_HT_MIXED = 3;

// Milliseconds protection stays on after a legacy (or non-HT) BSS was last seen.
constexpr ULONG OLBC_PROTECTION_MS = 10000;

// Protection state of the access point (written by the command and MLME threads, read by the
// beacon and association builders).
struct ApProtection {
    Shared<UCHAR> ErpIeContent;          // ERP_* bits of the ERP element
    Shared<UCHAR> BeaconDirty;           // the beacon's dynamic part must be rebuilt
    Shared<USHORT> ApCapabilityInfo;     // the capability field the access point advertises
    Shared<ULONGLONG> LastOlbcDetectTime;  // up time (ms) a legacy BSS was last seen on the channel
    Shared<ULONGLONG> LastNonHtBssTime;    // up time (ms) a non-HT BSS was last heard on the channel
};

// Passive level (slot time and protection registers).
void ApUpdateCapabilityAndErp(QXMPAdapter* pAd);
// Adapter state only; marks the beacon dirty when the HT operation word changed.
void ApUpdateHtOperationMode(QXMPAdapter* pAd);
// The HT Operation element's body as the access point sends it: the own body with the HT
// operation information word (protection mode, non-greenfield stations) in bytes 2-3.
void ApHtOperationBody(QXMPAdapter* pAd, UCHAR body[HT_OPERATION_IE_LEN]);
// TRUE when at least one station is valid and every valid one is an RD responder.
BOOLEAN ApCheckAllEntriesCapBit(QXMPAdapter* pAd);
