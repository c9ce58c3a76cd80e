// The intake every beacon handler shares (scan, join and the connected state): the parse
// with its buffers, the SSID filter of scans and joins, the frame's RSSI, the hidden-SSID
// mark, and the one translation of a parsed frame into the scan table's input record.
// MLME thread.
#pragma once

#include <limits>

#include "driver/include/ieee80211.h"
#include "driver/sta/beacon/beacon_parser.h"
#include "driver/sta/scan/bss_table.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MlmeQueueElem;

// One frame's parse. The two Wi-Fi Direct element buffers come from the tagged allocator and
// go back when the record goes out of scope, on every path; the stored elements live in the
// record itself.
struct BeaconIntake {
    BeaconIntake() = default;
    ~BeaconIntake();
    BeaconIntake(const BeaconIntake&) = delete;
    BeaconIntake& operator=(const BeaconIntake&) = delete;

    BeaconFields Fields{};
    UCHAR VarIes[BEACON_VAR_IE_BUFFER_LEN]{};
};

// TRUE when the frame is usable: the adapter is neither halting nor gone, both buffers were
// taken and the parser accepted the frame (its outputs are then in intake->Fields).
BOOLEAN BeaconIntakeParse(QXMPAdapter* pAd, const MlmeQueueElem* elem, BeaconIntake* intake);
// TRUE when the scan and join SSID filter is off or the frame's SSID is exactly its SSID.
BOOLEAN JoinSsidFilterPasses(const QXMPAdapter* pAd, const BeaconFields& fields);
// The frame's RSSI in dBm: the strongest active receive path of the three converted values.
CHAR BeaconFrameRssi(QXMPAdapter* pAd, const MlmeQueueElem* elem);
// TRUE for a beacon, FALSE for a probe response.
BOOLEAN BeaconFrameIsBeacon(const MlmeQueueElem* elem);
// TRUE when the SSID of the frame is hidden: empty or all zero bytes.
BOOLEAN BeaconSsidHidden(const BeaconFields& fields);
// The hidden mark follows beacons only: a beacon sets it when it hides its SSID and clears it
// otherwise; a probe response leaves it as it is.
void BeaconUpdateHiddenMark(BssEntry* entry, const MlmeQueueElem* elem, const BeaconFields& fields);
// The largest WSC element the join of a frame's WSC fragments makes: one element, its body
// as long as its length byte can say.
constexpr ULONG BEACON_WSC_IE_MAX_LEN = ELEMENT_HEADER_BYTES + std::numeric_limits<UCHAR>::max();

// A frame's stored elements as the scan table takes them: its WSC elements joined into one
// element (empty when it had none), and every other element in frame order.
struct BeaconTableIes {
    UCHAR Wsc[BEACON_WSC_IE_MAX_LEN];
    USHORT WscLen;
    UCHAR Others[BEACON_VAR_IE_BUFFER_LEN];
    USHORT OthersLen;
};
// Splits `length` bytes of stored elements (at most BEACON_VAR_IE_BUFFER_LEN are read). The
// fragments' attributes follow one header in frame order; a fragment that would take the
// joined element past 255 body bytes is left out with the fragments after it. The walk stops
// at an element that runs past the end: those bytes stay with the other elements as they are.
void BeaconSplitWscIes(const UCHAR* ies, ULONG length, BeaconTableIes* out);
// The scan table's input record for this frame, pointing into `fields` and `ies`: the WSC
// element goes into the beacon or the probe-response slot by the frame's kind, the other
// elements into VarIes; `ies` is filled here. updateRssi: the frame was heard on the channel
// it announces.
BssFrameFields BeaconBssFrameFields(const BeaconFields& fields, BOOLEAN isBeacon, CHAR rssi, UCHAR updateRssi,
                                    BeaconTableIes* ies);
// TRUE when both SSIDs are exactly equal (length and bytes).
BOOLEAN BeaconSsidEquals(const UCHAR* ssid, UCHAR ssidLen, const UCHAR* other, UCHAR otherLen);
