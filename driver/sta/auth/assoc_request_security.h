// The security elements of the station's (re)association requests: the WPA, RSN and WAPI
// elements, the fast-roaming security elements of the client-extension key management, and
// the MIC of a fast-roaming reassociation.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
class AssocRequestWriter;

// Suite types of the joined network's ciphers as the requests name them.
UCHAR GroupSuiteType(const QXMPAdapter* pAd);
UCHAR PairwiseSuiteType(const QXMPAdapter* pAd);

// The association request's WPA, RSN or WAPI element for the authentication mode, to the
// access point `target` (the PMKID cache key). Nothing with fast roaming, nor a WPA element
// (or, in a WPS version-1 run, an RSN element) while WPS runs. True when one was appended.
bool AppendAssocSecurityElement(QXMPAdapter* pAd, AssocRequestWriter* writer, const UCHAR* target);
// The reassociation's WAPI element (the template's AKM suite) for the WAPI modes.
void AppendReassocWapiElement(QXMPAdapter* pAd, AssocRequestWriter* writer);

// A fast-roaming security element: the template for the network's cipher (none: null), and
// where its group suite type lies (0: not patched).
struct FastRoamTemplate {
    const UCHAR* Element;
    ULONG Length;
    ULONG GroupTypeOffset;
};
FastRoamTemplate ChooseFastRoamTemplate(const QXMPAdapter* pAd);
// Appends the template, with the group suite type of the network when `patchGroup`. True when
// one was appended.
bool AppendFastRoamSecurityElement(QXMPAdapter* pAd, AssocRequestWriter* writer, bool patchGroup);

constexpr ULONG FAST_ROAM_MIC_LEN = 8;
// The MIC of a fast-roaming reassociation request: HMAC-SHA1 (WPA2) or HMAC-MD5 keyed with
// FastRoamKey over own address, target, the unpatched template, the last beacon timestamp and
// the request number; its first 8 bytes.
void FastRoamMic(const QXMPAdapter* pAd, const FastRoamTemplate& securityTemplate, ULONG requestNumber,
                 UCHAR mic[FAST_ROAM_MIC_LEN]);
