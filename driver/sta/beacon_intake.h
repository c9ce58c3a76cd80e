// The intake every beacon handler shares (scan, join and the connected state): the parse
// with its buffers, the SSID filter of scans and joins, the frame's RSSI, the hidden-SSID
// mark, and the one translation of a parsed frame into the scan table's input record.
// MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/mlme/bss_table.h"
#include "driver/sta/beacon_parser.h"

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
// The scan table's input record for this frame, pointing into `fields`. updateRssi: the frame
// was heard on the channel it announces.
BssFrameFields BeaconBssFrameFields(const BeaconFields& fields, CHAR rssi, UCHAR updateRssi);
// TRUE when both SSIDs are exactly equal (length and bytes).
BOOLEAN BeaconSsidEquals(const UCHAR* ssid, UCHAR ssidLen, const UCHAR* other, UCHAR otherLen);
