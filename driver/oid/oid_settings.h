// Settings reported or changed by the OID handlers: vendor description, second SSID,
// radio status, BSSID-list options, link-speed report mode, packet filter and debug words.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG VENDOR_DESC_LEN = 64;

// RadioStatusCode values.
constexpr ULONG RADIO_STATUS_ON = 0xFFFFFFFF;
constexpr ULONG RADIO_STATUS_OFF_BY_SWITCH = 2;
constexpr ULONG RADIO_STATUS_OFF_BY_REQUEST = 3;

// NDIS packet filter bits used by the defaults.
constexpr ULONG PACKET_FILTER_DIRECTED = 0x1;
constexpr ULONG PACKET_FILTER_MULTICAST = 0x2;
constexpr ULONG PACKET_FILTER_ALL_MULTICAST = 0x4;
constexpr ULONG PACKET_FILTER_BROADCAST = 0x8;
constexpr ULONG PACKET_FILTER_PROMISCUOUS = 0x20;

constexpr ULONG MAX_MULTICAST_LIST = 32;

struct OidSettings {
    UCHAR VendorDesc[VENDOR_DESC_LEN];
    UCHAR VendorDescLen;
    UCHAR KarselSsid[32];
    UCHAR KarselSsidLen;
    UCHAR KarselSsidValid;
    ULONG RadioStatusCode;             // RADIO_STATUS_*
    UCHAR ShowHiddenSsid;              // report hidden SSIDs under the learned SSID
    UCHAR BssidListSortByRssi;
    UCHAR BssidRepositTime;            // seconds saved BSSID-list items stay
    UCHAR LinkSpeedReportMode;
    ULONG LinkQualitySetting;
    ULONG PercentSetting;              // at most 100
    ULONG RegisterDebugValue;
    UCHAR MonitorModeFlag;
    Shared<ULONG> PacketFilter;
    Shared<ULONG> MulticastListCount;          // addresses of MulticastList in use, at most MAX_MULTICAST_LIST
    UCHAR MulticastList[MAX_MULTICAST_LIST][6];
    UCHAR PromiscuousMode;             // receive-all set by a vendor request
    ULONG TestFlags;
    ULONG DebugPrintCategory;
    ULONG BdMsgCtl;
    UCHAR PeriodicScanFilter;          // ignore the system's once-a-minute list scan while connected
};
