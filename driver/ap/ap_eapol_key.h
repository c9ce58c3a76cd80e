// The authenticator's EAPOL-Key frames on the supplicant's layout (eapol_key.h): the checked
// view of a received one and the three messages it sends (pairwise 1 and 3, group 1), key data
// encrypted and MIC written.
//
// No state of its own; MLME thread.
#pragma once

#include "driver/security/eapol_key.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;
struct MlmeQueueElem;

// Work areas a received frame is checked in: message 4 of WPA carries at most an element, the
// others at most 256 bytes of EAPOL. A longer frame is dropped.
constexpr ULONG AP_EAPOL_WORK_AREA = 256;
constexpr ULONG AP_EAPOL_WORK_AREA_WPA_MSG4 = 189;
// Room for the longest frame the authenticator sends.
constexpr ULONG AP_EAPOL_FRAME_MAX = 256;

// The EAPOL-Key frame of a queue element: a data header of the length its frame control gives,
// EAPOL's LLC/SNAP header, lengths that fit the element and `workArea`. FALSE otherwise.
BOOLEAN ApEapolKeyOf(const MlmeQueueElem* elem, ULONG workArea, EapolKeyView* view);
// The EAPOL packet type of a queue element's frame; FALSE when it carries no EAPOL.
BOOLEAN ApEapolPacketTypeOf(const MlmeQueueElem* elem, UCHAR* type);

// Descriptor versions and key lengths by the station's pairwise cipher (WepStatus).
USHORT ApStationDescVersion(const MacTableEntry* entry);
bool ApStationIsWpa2(const MacTableEntry* entry);

// The three messages; each returns the frame length written to `out` (AP_EAPOL_FRAME_MAX
// bytes), 0 when it could not be built. The replay counter is the entry's as it stands.
ULONG ApBuildPairMsg1(QXMPAdapter* pAd, const MacTableEntry* entry, UCHAR* out);
ULONG ApBuildPairMsg3(QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR gtk[32], UCHAR* out);
ULONG ApBuildGroupMsg1(QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR gtk[32], UCHAR* out);

// Adds one to an 8-byte big-endian replay counter.
void ApReplayCounterIncrement(UCHAR counter[EAPOL_KEY_REPLAY_LEN]);
