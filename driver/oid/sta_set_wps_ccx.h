// Station set requests of a configuration utility's WPS and client-extension (CCX) control.
// Request context: nothing here waits or touches the chip; LED states and device work are
// posted to the command thread, connect and CCX requests queued to the MLME.
#pragma once

#include <array>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_request.h"

// The handlers take the adapter only by pointer, so a declaration is enough here and includers are
// spared the full adapter header.
struct QXMPAdapter;

// Record sizes and offsets of the WPS requests.
constexpr ULONG WSC_START_RECORD_LEN = 56;
constexpr ULONG WSC_START_MODE = 0;
constexpr ULONG WSC_START_PIN = 4;
constexpr ULONG WSC_START_SHORT_PIN = 8;
// The six address bytes fill 48 to 53, which puts the channel byte at 54 and the role byte at 55,
// the last of the 56-byte record.
constexpr ULONG WSC_START_BSSID = 48;
constexpr ULONG WSC_START_CHANNEL = 54;
constexpr ULONG WSC_START_ROLE = 55;
// Selects the top four bits of a 32-bit word: 0x10000002 masked with it gives 0x10000000.
constexpr ULONG WSC_CONFIG_MODE_MASK = 0xF0000000;

// The parts add up without padding: 1 kind byte, two 6-byte addresses, 1025 data bytes and a
// 2-byte length make 1040. StaSetWscEnrolleeMessage accepts no other size, so moving one offset
// means moving those after it.
constexpr ULONG WSC_RELAY_RECORD_LEN = 1040;
// Zero marks a registration message, whose type is looked up in the data; another value skips the
// registrar and goes straight to the push-button session check.
constexpr ULONG WSC_RELAY_KIND = 0;
constexpr ULONG WSC_RELAY_ENROLLEE = 1;
constexpr ULONG WSC_RELAY_SECOND_ADDRESS = 7;
constexpr ULONG WSC_RELAY_DATA = 13;
// Upper bound for the length the caller states. A stated 2000 is cut to 1025, so the attribute
// walk ends at 13 + 1025 = 1038, just before the length field.
constexpr ULONG WSC_RELAY_DATA_MAX = 1025;
// Two bytes, read little-endian, unlike the big-endian attribute headers inside the data.
constexpr ULONG WSC_RELAY_DATA_LEN = 1038;

constexpr ULONG WSC_DEVICE_INFO_LEN = 218;
constexpr ULONG WSC_PIN_RECORD_LEN = 8;

// Record sizes and offsets of the CCX requests.
constexpr ULONG CCX_FAIL_RECORD_LEN = 18;       // BSSID at 12
constexpr ULONG CCX_FAIL_RECORD_KIND = 4;
constexpr ULONG CCX_FAIL_RECORD_RESULT = 8;
constexpr ULONG CCX_FAIL_RECORD_BSSID = 12;
constexpr ULONG CCX_CAPTURE_RECORD_LEN = 18;
constexpr ULONG CCX_CCKM_KEY_AT = 32;
constexpr ULONG CCX_CCKM_RECORD_LEN = 48;       // the key's 16 bytes end here
constexpr ULONG CCX_KEY_HOLD_RECORD_LEN = 7;    // BSSID, flag byte
constexpr ULONG CCX_IAPP_FRAME_MIN = 26;
constexpr ULONG CCX_IAPP_FRAME_ARG_MAX = 2048;
// 32 bytes below CCX_IAPP_FRAME_ARG_MAX, so a length within that bound, such as 2040, can still
// exceed this one.
constexpr ULONG CCX_IAPP_FRAME_QUEUED_MAX = 2016;

// The handlers share one signature so that a table row can hold a pointer to whichever serves its
// OID.
NDIS_STATUS StaSetWscMode(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscProfile(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscSpareSwitch(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscAssocIe(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscProbeIe(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscDeviceInfo(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscStopOnError(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscPin(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscPbcMode(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscOverlapStop(QXMPAdapter* pAd, OidSetRequest* request);
// Returns success without looking at the buffer while no registrar is active; the length check
// comes after that. A repeated M1 from the current peer in an advanced state first sets the state
// back to waiting, then goes to WscRegistrarEAPAction. Only an M1 or a non-registration record can
// be noted as a push-button session.
NDIS_STATUS StaSetWscEnrolleeMessage(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscVersion(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscOptions(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscRegistrarOption(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscRegistrarAccept(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetWscCustomizedIe(QXMPAdapter* pAd, OidSetRequest* request);

NDIS_STATUS StaSetCcxControl(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxFailList(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxDot1x(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxOption03(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxOption05(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxKeyReady(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxCckmKey(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxCckmKeyClear(QXMPAdapter* pAd, OidSetRequest* request);
// Serves two OIDs, the plain and the private form, so a change here affects both.
NDIS_STATUS StaSetCcxKeyHold(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxIappFrame(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxDiagMode(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxCapture(QXMPAdapter* pAd, OidSetRequest* request);
NDIS_STATUS StaSetCcxDiagText(QXMPAdapter* pAd, OidSetRequest* request);

// The count must follow the rows: a 38th row does not compile, while removing one without lowering
// the count leaves an empty row that is merged too. An OID already claimed by another station set
// table fails the assertion in sta_tables.h. Rows added here also reach the supported list.
inline constexpr std::array<OidSetRow, 37> STA_SET_WPS_CCX_ROWS{{
    {OID_QX_WSC_MODE, StaSetWscMode},
    {OID_QXC_WSC_MODE, StaSetWscMode},
    {OID_QX_WSC_PROFILE_SET, StaSetWscProfile},
    {OID_QXC_WSC_PROFILE_SET, StaSetWscProfile},
    {OID_QX_WSC_SPARE_SWITCH, StaSetWscSpareSwitch},
    {OID_QXC_WSC_SPARE_SWITCH, StaSetWscSpareSwitch},
    {OID_QX_WSC_ASSOC_IE, StaSetWscAssocIe},
    {OID_QXC_WSC_ASSOC_IE, StaSetWscAssocIe},
    {OID_QX_WSC_PROBE_IE, StaSetWscProbeIe},
    {OID_QXC_WSC_PROBE_IE, StaSetWscProbeIe},
    {OID_QX_WSC_DEVICE_INFO, StaSetWscDeviceInfo},
    {OID_QXC_WSC_DEVICE_INFO, StaSetWscDeviceInfo},
    {OID_QX_WSC_STOP_ON_ERROR, StaSetWscStopOnError},
    {OID_QXC_WSC_STOP_ON_ERROR, StaSetWscStopOnError},
    {OID_QXC_WSC_PIN, StaSetWscPin},
    {OID_QX_WSC_PBC_MODE_SET, StaSetWscPbcMode},
    {OID_QX_WSC_OVERLAP_STOP, StaSetWscOverlapStop},
    {OID_QX_WSC_ENROLLEE_MESSAGE, StaSetWscEnrolleeMessage},
    {OID_QX_WSC_VERSION_SET, StaSetWscVersion},
    {OID_QX_WSC_OPTIONS_SET, StaSetWscOptions},
    {OID_QX_WSC_REGISTRAR_OPTION, StaSetWscRegistrarOption},
    {OID_QX_WSC_REGISTRAR_ACCEPT, StaSetWscRegistrarAccept},
    {OID_QX_WSC_CUSTOMIZED_IE, StaSetWscCustomizedIe},
    {OID_QX_CCX_CONTROL_SET, StaSetCcxControl},
    {OID_QX_CCX_FAIL_LIST, StaSetCcxFailList},
    {OID_QX_CCX_DOT1X, StaSetCcxDot1x},
    {OID_QX_CCX_OPTION_03, StaSetCcxOption03},
    {OID_QX_CCX_OPTION_05, StaSetCcxOption05},
    {OID_QX_CCX_KEY_READY, StaSetCcxKeyReady},
    {OID_QX_CCX_CCKM_KEY, StaSetCcxCckmKey},
    {OID_QX_CCX_CCKM_KEY_CLEAR, StaSetCcxCckmKeyClear},
    {OID_QX_CCX_KEY_HOLD, StaSetCcxKeyHold},
    {OID_QX_CCX_KEY_HOLD_PRIVATE, StaSetCcxKeyHold},
    {OID_QX_CCX_IAPP_FRAME_SET, StaSetCcxIappFrame},
    {OID_QX_CCX_DIAG_MODE, StaSetCcxDiagMode},
    {OID_QX_CCX_CAPTURE, StaSetCcxCapture},
    {OID_QX_CCX_DIAG_TEXT, StaSetCcxDiagText},
}};
