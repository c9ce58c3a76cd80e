// Wi-Fi Protected Setup configuration and start state: option bits, version, the device
// name, push-button preferences and the work area of customised device information.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG WSC_DEVICE_NAME_LEN = 32;
constexpr ULONG WSC_CUSTOM_INFO_LEN = 218;

// WscOptions bits.
constexpr ULONG WSC_OPTION_TEST_MODE = 0x01;
constexpr ULONG WSC_OPTION_IE_FRAGMENT = 0x02;
constexpr ULONG WSC_OPTION_V1_ONLY = 0x04;
constexpr ULONG WSC_OPTION_ASSOC_IE = 0x08;
constexpr ULONG WSC_OPTION_FRAGMENT = 0x10;

// WscState from which received EAPOL frames belong to the WPS machine (link up).
constexpr ULONG WSC_STATE_LINK_UP = 5;

// The WPS profile a configuration utility reads: u32 count, then 8 credentials.
constexpr ULONG WSC_PROFILE_LEN = 996;
// WscPbcApSelectMode at initialise.
constexpr ULONG WSC_PBC_AP_SELECT_DEFAULT = 2;

constexpr UCHAR WSC_VERSION_2 = 0x20;
constexpr UCHAR WSC_VERSION_TEST = 0x57;

struct WpsSettings {
    ULONG WscOptions;                  // WSC_OPTION_*
    UCHAR WscVersion2Setting;
    UCHAR WscVersion2Saved;            // the configured version before the test-mode override
    ULONG WscState;
    ULONG WscStatus;
    UCHAR GetApSettingsOnly;
    UCHAR CustomDeviceInfo[WSC_CUSTOM_INFO_LEN];
    UCHAR StrictPinMode;
    UCHAR PbcBandPreference;
    UCHAR PbcEnrolleeCount;
    UCHAR PinForOneEnrollee;
    UCHAR PbcSession;
    UCHAR PbcRegistrar;
    Shared<UCHAR> WpsButtonPressed;
    UCHAR DeviceName[WSC_DEVICE_NAME_LEN];
    UCHAR DeviceNameLen;
    UCHAR WscHwPbcMode;
    UCHAR HwPbcProtect;
    UCHAR WscProfile[WSC_PROFILE_LEN];   // credentials of the last registration
    ULONG WscPbcApSelectMode;          // access-point choice of the PBC search (0, 1, 2)
    UCHAR WscPeerAddress[6];           // the registration peer; all zero: none
};
