// The client-extension elements of the station's (re)association requests: the association
// request's group (or its diagnostic form) and the reassociation's fast-roaming block and
// trailing group.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct AssocIeBuffer;
class AssocRequestWriter;

// Client extensions on, diagnostic mode, or CKIP flags from the join target.
bool AssocClientExtensionsOn(const QXMPAdapter* pAd);
// Element 149, the version element, the type-0x14 element (CcxAssocFlags updated: bit 0 from
// the configuration on WPA2 networks, bit 1 set), then the diagnostic element, or element 133
// and the capability element. The version, type-0x14 and diagnostic elements are also copied
// to `ies`.
void AppendAssocClientExtensions(QXMPAdapter* pAd, AssocRequestWriter* writer, AssocIeBuffer* ies);
// With fast roaming and its key in place: elements 133 and 149, the next request number, the
// fast-roaming element with its MIC and the security template. Returns the frame offset of
// element 133, or 0 when the block is not sent.
ULONG AppendReassocFastRoam(QXMPAdapter* pAd, AssocRequestWriter* writer);
// With client extensions on: the version element, the type-0x14 element (bit 0 updated, bit 1
// kept) and the capability element.
void AppendReassocClientExtensions(QXMPAdapter* pAd, AssocRequestWriter* writer);
