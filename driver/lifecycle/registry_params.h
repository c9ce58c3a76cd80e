// The adapter's registry parameters: the parameter table, its reader with the fix-ups that
// make the settings consistent, the single-value routines around it ("SafelyRemoveOff" and
// the two USB-speed write-backs), the driver's encoded string form and the hexadecimal
// conversions of key and address strings. Everything here runs at passive level inside
// initialise.
#pragma once

#include "driver/include/driver_instance.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ---- The parameter table ----
// One row: the value name, whether a missing value fails the read, the NDIS type used for
// the read, where the value goes (integer: byte offset in QXMPAdapter; string: a string slot
// id), the width of an integer target (1, 2 or 4; REG_PARAM_SIZE_STRING for strings), the
// default used when the value is missing or out of range, and the accepted range (unsigned).
struct RegParamEntry {
    NDIS_STRING Name;
    UCHAR Required;
    NDIS_PARAMETER_TYPE Type;
    ULONG Target;
    ULONG Size;
    ULONG Default;
    ULONG Minimum;
    ULONG Maximum;
};

constexpr ULONG REG_PARAM_SIZE_STRING = 0;
constexpr ULONG REG_PARAM_COUNT = 182;

// The string slots of the driver instance, in the order of their table rows.
enum RegStringSlotId : ULONG {
    REG_STR_SSID = 0,
    REG_STR_VENDOR_DESC,
    REG_STR_WPS_DEV_NAME,
    REG_STR_WEP_KEY1,
    REG_STR_WEP_KEY2,
    REG_STR_WEP_KEY3,
    REG_STR_WEP_KEY4,
    REG_STR_NETWORK_ADDRESS,
    REG_STR_COUNTRY_CODE,
    REG_STR_KARSEL_SSID,
    REG_STR_EXT_PWR_TABLE_FILE,
    REG_STR_WAPI_DEFAULT_KEY,
};
static_assert(REG_STR_WAPI_DEFAULT_KEY + 1 == REG_STRING_SLOT_COUNT);

// The table (REG_PARAM_COUNT rows, in reading order) and the capacity in bytes of each
// string slot.
extern const RegParamEntry RegParamTable[REG_PARAM_COUNT];
extern const USHORT RegStringSlotCapacity[REG_STRING_SLOT_COUNT];

// Built-in texts used when the registry names none.
extern const char QX_BUILTIN_VENDOR_DESC[];
extern const char QX_BUILTIN_WPS_DEVICE_NAME[];
// The access point's WAPI key while none is configured, when "WapiDefaultKey" is absent.
// Insecure: a well-known value, kept only for compatibility; set the value to something else,
// or to an invalid one (empty, or not 1 to 10 printable characters) to have no default key.
extern const char QX_BUILTIN_WAPI_DEFAULT_KEY[];

// ---- Encoded registry strings ----
// "QX" <key high> <body: hexadecimal pairs> <key low> <check: two hexadecimal characters>.
// The string is encoded when it has at least 7 characters, an even length, the marker, and
// key byte + check byte (0..510, no wrap-around) equal the check value. Body pair i decodes
// to pair XOR (key byte + step x (i + 1)) mod 256.
//
// The step and the check value form the decoding key: a setting, read first from the
// registry value "EncodedStringKey" (bits 0-7 the step, bits 8-16 the check value, at most
// 510); without it (or with a check value above 510) the default below applies.
constexpr char REG_ENCODED_MARKER[] = "QX";
constexpr ULONG REG_ENCODED_KEY_DEFAULT = (0x15A << 8) | 0x3B;
constexpr ULONG REG_ENCODED_CHECK_MAX = 510;
inline UCHAR RegEncodedStep(ULONG key) { return static_cast<UCHAR>(key & 0xFF); }
inline ULONG RegEncodedCheckValue(ULONG key) { return (key >> 8) & 0x1FF; }
// The key setting's value name.
#define REG_ENCODED_KEY_NAME "EncodedStringKey"

// TRUE when the zero-terminated 8-bit text is in the encoded form for the key.
BOOLEAN QXMPIsEncodedRegString(const UCHAR* text, ULONG key = REG_ENCODED_KEY_DEFAULT);
// Decodes `length` characters of source into destination (which must hold length + 1
// bytes; it may be the source itself) and zero-terminates; a source that is not encoded is
// copied with its terminator. Returns the length of the result.
ULONG QXMPDecodeRegString(const UCHAR* source, UCHAR* destination, ULONG length,
                          ULONG key = REG_ENCODED_KEY_DEFAULT);

// ---- Hexadecimal conversions ----
// 0-9 for "0"-"9", 10-15 for "A"-"F" and "a"-"f", 255 for anything else.
UCHAR QXMPHexCharToValue(UCHAR character);
// `count` pairs into `count` bytes, each (first x 16 + second) mod 256; a non-hexadecimal
// character counts as 255.
void QXMPHexStringToBytes(const UCHAR* text, UCHAR* bytes, ULONG count);

// ---- Reading ----
// Reads the table into the adapter and the string slots, applies the fix-ups and returns
// success, the status of opening the configuration, or NDIS_STATUS_FAILURE when a required
// parameter is missing (the fix-ups still run then).
NDIS_STATUS NICReadRegParameters(QXMPAdapter* pAd, NDIS_HANDLE wrapperConfigurationContext);
// Reads the rows of a table through an open configuration into the adapter and the string
// slots of its driver instance (which it first empties). NDIS_STATUS_FAILURE when a required
// row is missing: reading stops there.
NDIS_STATUS NICReadRegParameterTable(QXMPAdapter* pAd, NDIS_HANDLE configurationHandle, const RegParamEntry* table,
                                     ULONG count);

// TRUE when "SafelyRemoveOff" is present and non-zero; FALSE when it is absent, zero, or the
// configuration cannot be opened.
BOOLEAN QXMPReadSafelyRemoveOff(QXMPAdapter* pAd, NDIS_HANDLE wrapperConfigurationContext);
// Write "UsbSpeedSwitchCount" / "MaxPlatformUsbSpeed" as integers holding the low 16 bits of
// value. The status of opening the configuration on failure, else the write's.
NDIS_STATUS QXMPWriteUsbSpeedSwitchCount(QXMPAdapter* pAd, NDIS_HANDLE wrapperConfigurationContext, ULONG value);
NDIS_STATUS QXMPWriteMaxPlatformUsbSpeed(QXMPAdapter* pAd, NDIS_HANDLE wrapperConfigurationContext, ULONG value);
