// Where the entries of the key and WCID tables lie on the adapter's MAC map, and which WCIDs,
// BSS indices and key indices the tables hold. Shared by the writers of driver/radio/.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Entries in the receive WCID table: 256, 128 on E1A4.
ULONG RxWcidTableEntries(const QXMPAdapter* pAd);

bool WcidInTable(ULONG wcid);
bool SharedKeySlotInTable(ULONG bssIndex, ULONG keyIndex);

USHORT RxWcidEntryAddress(ULONG wcid);
USHORT PairwiseKeyAddress(const QXMPAdapter* pAd, ULONG wcid);
USHORT SharedKeyAddress(const QXMPAdapter* pAd, ULONG bssIndex, ULONG keyIndex);
USHORT IvEivAddress(const QXMPAdapter* pAd, ULONG wcid);
USHORT IvSecondHalfAddress(const QXMPAdapter* pAd, ULONG wcid);
USHORT WcidAttributeAddress(const QXMPAdapter* pAd, ULONG wcid);
USHORT SharedKeyModeAddress(const QXMPAdapter* pAd, ULONG bssIndex);

// Sets the 4-bit cipher code of shared key (bssIndex, keyIndex) in its mode word (read, change,
// write). The slot must be in the table.
void SetSharedKeyModeNibble(QXMPAdapter* pAd, ULONG bssIndex, ULONG keyIndex, UCHAR cipher);

// The cipher code as the attribute word's 3-bit field takes it: TKIP with software MIC is TKIP
// to the hardware (the driver adds the MIC); no other code above 7 has a hardware cipher (0).
ULONG AttributeCipherOf(UCHAR cipher);

// TRUE when the SMS4 rule holds: WAPI enabled and the encryption status SMS4.
bool Sms4RuleApplies(const QXMPAdapter* pAd);
