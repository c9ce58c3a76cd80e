// 20/40 BSS coexistence on the station side: the list of BSSs without HT heard during scans
// of the marked 2.4 GHz channels (CoexistList), the public-action handler (which also routes
// the Wi-Fi Direct and GAS public actions), the access point's information request, the
// 20/40 BSS Coexistence Management frame with its intolerant channel reports, and the access
// point's Overlapping BSS Scan Parameters.
//
// Callers: the MLME thread (the action machine, the scan handler, the connect-control machine,
// the beacon handler of the joined BSS); Send2040CoexistAction also from the debug request
// path and SendBSS2040CoexistMgmtAction from the traffic monitor. Passive level. The list,
// CoexistInfo and the scan settings carry no lock. A frame sent goes to MiniportMMRequest,
// which owns its MLME buffer from then on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MlmeQueueElem;
struct CoexistList;

// Public actions.
constexpr UCHAR PUBLIC_ACTION_BSS_COEXIST_2040 = 0;
constexpr UCHAR PUBLIC_ACTION_EXT_CHANNEL_SWITCH = 4;
constexpr UCHAR PUBLIC_ACTION_VENDOR = 9;
constexpr UCHAR PUBLIC_ACTION_GAS_INIT_REQ = 10;
constexpr UCHAR PUBLIC_ACTION_GAS_INIT_RSP = 11;
constexpr UCHAR PUBLIC_ACTION_GAS_COMEBACK_REQ = 12;
constexpr UCHAR PUBLIC_ACTION_GAS_COMEBACK_RSP = 13;

// The coexistence frame without reports: header, category, action, the 3-byte element.
constexpr ULONG COEXIST_FRAME_LEN = 29;
// Body of the Overlapping BSS Scan Parameters element: seven little-endian u16 fields.
constexpr ULONG OVERLAP_BSS_SCAN_PARAMS_LEN = 14;

// Empties the list: every entry not valid, count 0, no intolerance trigger.
void BssCoexistEventReset(QXMPAdapter* pAd);
// Records a BSS heard during a coexistence scan. A BSS without HT (htCapabilityLen 0) adds
// (operating class, channel) unless a valid entry has them or 32 entries were added since the
// reset; an HT BSS with the 40 MHz intolerant bit arms IntolerantTrigger.
void BssCoexistEventAdd(QXMPAdapter* pAd, CoexistList* list, const UCHAR* bssid, const UCHAR* htCapability,
                        UCHAR htCapabilityLen, UCHAR operatingClass, UCHAR channel);

// Action-machine action for a received public action frame.
void PeerPublicAction(QXMPAdapter* pAd, MlmeQueueElem* elem);
// The access point's coexistence element information byte: an information request starts a
// coexistence scan while the link manages 20/40 coexistence.
void PeerBSSCoexistenceAction(QXMPAdapter* pAd, UCHAR info);

// Rebuilds CoexistInfo from the debug switches and the intolerance trigger, then sends.
void Send2040CoexistAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR withReport);
// Sends the coexistence frame to the peer of the WCID, with the intolerant channel reports
// when withReport is 1; nothing is sent when there is neither information nor a report.
void SendBSS2040CoexistMgmtAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR withReport);
// Writes the 20/40 BSS Intolerant Channel Report elements of the valid entries (consuming
// them) at `out`, which has room for a report of every entry; returns the bytes written.
ULONG BuildIntolerantChannelReport(QXMPAdapter* pAd, PUCHAR out);

// Takes the access point's overlapping-BSS scan settings (the 14-byte element body), each
// replaced by its default when out of range.
void UpdateOverlapBssFromBeacon(QXMPAdapter* pAd, const UCHAR* elementBody);
