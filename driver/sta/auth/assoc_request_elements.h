// The elements of the station's (re)association requests other than the security and
// client-extension ones, one builder per element kind. Each appends its element to the
// writer when its condition holds (and the element fits) and does nothing otherwise.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct AssocIeBuffer;
class AssocRequestWriter;

// SSID, supported rates and (when there are any) extended supported rates of the join
// target. With `ies`, the SSID and supported-rates elements are also copied there.
void AppendSsidAndRates(QXMPAdapter* pAd, AssocRequestWriter* writer, AssocIeBuffer* ies);
// Channel 14 under the CCK-only switch: requests carry no HT.
bool Channel14CckOnlyTarget(const QXMPAdapter* pAd);
// HT capability (standard or pre-standard vendor form) and extended capabilities, when the
// target and the wireless mode do HT. `setAmpduExponent`: first set the A-MPDU length
// exponent of the target's HT capability (3 with a VHT target, else 2).
void AppendHtElements(QXMPAdapter* pAd, AssocRequestWriter* writer, bool setAmpduExponent);
// VHT capability and, with VhtCenterKeep, the operating mode notification (5 GHz).
void AppendVhtElements(QXMPAdapter* pAd, AssocRequestWriter* writer);
// The maker's 9-byte vendor element; `withVht24G`: bit 3 may be offered (association only).
void AppendVendorCapability(QXMPAdapter* pAd, AssocRequestWriter* writer, bool withVht24G);
// The pre-standard vendor element that carries VHT on 2.4 GHz (E1F6 class).
void AppendVht24GVendorElement(QXMPAdapter* pAd, AssocRequestWriter* writer);
// WMM information element when the target sent EDCA parameters (and, with
// `requireWmmCapable`, WMM is configured).
void AppendWmmInformation(QXMPAdapter* pAd, AssocRequestWriter* writer, bool requireWmmCapable);
// Power capability element (not in diagnostic mode).
void AppendPowerCapability(QXMPAdapter* pAd, AssocRequestWriter* writer);
// Wi-Fi Direct element while Wi-Fi Direct is enabled.
void AppendP2pElement(QXMPAdapter* pAd, AssocRequestWriter* writer);
// WSC element while WPS asks for it, or the customised one.
void AppendWscElement(QXMPAdapter* pAd, AssocRequestWriter* writer);
// WMM TSPEC element of the admitted traffic stream.
void AppendTspecElement(QXMPAdapter* pAd, AssocRequestWriter* writer);
