// The station's security configuration: authentication mode, encryption status and its
// copies, the four shared-key records with the default key index, the protected
// management frame settings, and the key of the registry's encoded strings.
#pragma once

#include "driver/include/shared_field.h"

#include "driver/include/cipher_key.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG SHARE_KEY_NUM = 4;
constexpr ULONG PMF_SETTINGS_LEN = 12;
// Bytes of PmfSettings, the 12-byte PMF test request.
constexpr ULONG PMF_TEST_CAPABLE = 0;
constexpr ULONG PMF_TEST_REQUIRED = 1;
constexpr ULONG PMF_TEST_SHA256_AKM = 2;    // requests name the SHA-256 AKM suites
constexpr ULONG PMF_TEST_SEND_DISASSOC = 3; // 1: disassociation; another non-zero value: deauthentication
constexpr ULONG PMF_TEST_SEND_DEAUTH = 4;
constexpr ULONG PMF_TEST_SEND_ASSOC = 5;
constexpr ULONG PMF_TEST_SEND_REASSOC = 6;
constexpr ULONG PMF_TEST_SEND_SA_QUERY = 7;
constexpr ULONG PMF_TEST_CORRUPT_KEY = 8;
constexpr ULONG PMF_TEST_SEND_UNPROTECTED = 9;
constexpr ULONG PMF_TEST_LINK_DOWN = 10;
constexpr ULONG PMF_TEST_RUN = 11;

// Authentication modes; the first eight equal NDIS's.
constexpr ULONG AUTH_MODE_OPEN = 0;
constexpr ULONG AUTH_MODE_SHARED = 1;
constexpr ULONG AUTH_MODE_AUTO_SWITCH = 2;
constexpr ULONG AUTH_MODE_WPA = 3;
constexpr ULONG AUTH_MODE_WPA_PSK = 4;
constexpr ULONG AUTH_MODE_WPA_NONE = 5;
constexpr ULONG AUTH_MODE_WPA2 = 6;
constexpr ULONG AUTH_MODE_WPA2_PSK = 7;
constexpr ULONG AUTH_MODE_WPA1_WPA2 = 8;           // soft access point: WPA and WPA2 with 802.1X
constexpr ULONG AUTH_MODE_WPA1_PSK_WPA2_PSK = 9;   // soft access point: WPA-PSK and WPA2-PSK
constexpr ULONG AUTH_MODE_WAI_PSK = 10;
constexpr ULONG AUTH_MODE_WAI_CERT = 11;
constexpr ULONG AUTH_MODE_WAI_PSK_CERT = 12;   // a WAPI BSS offering both AKM suites

// Encryption settings; the first eight equal NDIS's.
constexpr ULONG ENCRYPTION_WEP_ENABLED = 0;
constexpr ULONG ENCRYPTION_DISABLED = 1;
constexpr ULONG ENCRYPTION_WEP_KEY_ABSENT = 2;
constexpr ULONG ENCRYPTION_NOT_SUPPORTED = 3;
constexpr ULONG ENCRYPTION_TKIP_ENABLED = 4;
constexpr ULONG ENCRYPTION_TKIP_KEY_ABSENT = 5;
constexpr ULONG ENCRYPTION_AES_ENABLED = 6;
constexpr ULONG ENCRYPTION_AES_KEY_ABSENT = 7;
constexpr ULONG ENCRYPTION_TKIP_AES_MIX = 8;         // TKIP group cipher, TKIP or AES pairwise
constexpr ULONG ENCRYPTION_SMS4_ENABLED = 9;          // WAPI

// Bit of WapiEnable: WAPI in use.
constexpr UCHAR WAPI_ENABLE_ON = 0x01;

// Port states of the supplicant.
constexpr UCHAR PORT_SECURED = 1;             // pairwise and group keys installed
constexpr UCHAR PORT_PTK_INSTALLED = 2;       // pairwise key installed, group key not yet
constexpr UCHAR PORT_NOT_SECURED = 3;

// RSN capability bits of PmfConfig.
constexpr UCHAR PMF_CONFIG_CAPABLE = 0x80;
constexpr UCHAR PMF_CONFIG_REQUIRED = 0x40;

struct SecuritySettings {
    ULONG AuthMode;                    // AUTH_MODE_*
    Shared<ULONG> EncryptionStatus;            // ENCRYPTION_*, as configured
    ULONG PairCipher;                  // the three copies the handshakes refine
    ULONG GroupCipher;
    ULONG OrigEncryptionStatus;
    UCHAR DefaultKeyIndex;             // 0-3
    CipherKey SharedKey[SHARE_KEY_NUM];
    Shared<UCHAR> PortSecured;                 // WPA state of the station
    ULONG WpaSupplicantState;          // the driver's supplicant; 7 and up: a peer's WAPI element is kept
    UCHAR WapiEnable;
    UCHAR PmfCapable;                  // configured protected management frames
    UCHAR PmfRequired;
    UCHAR PmfConfig;                   // PMF_CONFIG_* bits
    UCHAR PmfSettings[PMF_SETTINGS_LEN];  // byte 0 bit 0 capable, byte 1 bit 0 required
    UCHAR PmfOption;                   // vendor request: apply the unicast robust-frame rules always
    UCHAR AuthTolerance;
    ULONG EncodedStringKey;            // key of the registry's encoded strings
    UCHAR PmfTestUnprotected;          // test: protected management frames go out unprotected
    UCHAR PmfTestBadKey;               // test: they are encrypted with a wrong key
};
