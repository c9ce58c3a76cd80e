// The access point's access-control list: whether a station may authenticate or associate,
// and the removal of stations a newly stored list no longer admits.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr ULONG AP_ACL_POLICY_OFF = 0;
constexpr ULONG AP_ACL_POLICY_ACCEPT = 1;   // only listed addresses
constexpr ULONG AP_ACL_POLICY_REFUSE = 2;   // every address but the listed ones
constexpr ULONG AP_ACL_MAX_ENTRIES = 32;

#pragma pack(push, 1)
struct ApAclEntry {
    UCHAR Addr[6];
    UCHAR Spare[2];
};
struct ApAclRecord {
    ULONG Policy;
    ULONG Count;   // at most AP_ACL_MAX_ENTRIES
    ApAclEntry Entry[AP_ACL_MAX_ENTRIES];
};
#pragma pack(pop)
static_assert(sizeof(ApAclRecord) == 264);

// TRUE when the list admits `address`. Any level.
BOOLEAN ApCheckAccessControlList(QXMPAdapter* pAd, const UCHAR* address);

// Removes every station the stored list refuses: an associated one is first told so (a
// disassociation, reason 2) while an MLME buffer can be had. Command thread (passive level):
// the deletion waits for the MAC table's entry work.
void ApUpdateAccessControlList(QXMPAdapter* pAd);
