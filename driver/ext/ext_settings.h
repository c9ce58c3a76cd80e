// Configuration and work areas of QoS, direct links and the client extensions: the CCX
// control word and factors, admission-control drop rules, coexistence
// settings, and the capture, report, diagnostic and measurement areas.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG CCX_AP_HISTORY_ENTRIES = 5;
constexpr ULONG CCX_AP_HISTORY_ENTRY_LEN = 98;

// CcxControlWord bits.
constexpr ULONG CCX_CONTROL_ENABLE = 0x00000001;
constexpr ULONG CCX_CONTROL_CCKM = 0x00000002;          // the joined network offers fast roaming keys (CCKM)
constexpr ULONG CCX_CONTROL_RADIO_MEASUREMENT = 0x00000004;   // probe requests carry the capability element
constexpr ULONG CCX_CONTROL_NETWORK_EAP = 0x00000040;   // authenticate with the network-EAP algorithm
constexpr ULONG CCX_CONTROL_ROAM_BY_RSSI = 0x00000020;
constexpr ULONG CCX_CONTROL_RSSI_THRESHOLD_SHIFT = 8;
constexpr ULONG CCX_CONTROL_RSSI_THRESHOLD_MASK = 0x0000FF00;
constexpr ULONG CCX_CONTROL_ASSOC_FLAG = 0x04000000;   // bit 0 of the type-0x14 element of WPA2 association requests
constexpr ULONG CCX_CONTROL_ROAM_CHECK = 0x08000000;   // the 100 ms tick runs CcxRoamCheck

// CcxControlWord bits that let received frames with ToDS set through.
constexpr ULONG CCX_CONTROL_ACCEPT_TO_DS = 0x00000006;
constexpr UCHAR CCX_FRAME_REPORT_ON = 4;

constexpr ULONG CCX_NOISE_HISTOGRAM_CELLS = 8;

// Client-extension statistics of the receive path: bytes heard (the channel load) and the
// RSSI bands of frames with an FCS error.
struct CcxChannelLoadStats {
    Shared<ULONG> ByteCount;
    Shared<USHORT> NoiseHistogram[CCX_NOISE_HISTOGRAM_CELLS];
};
constexpr ULONG CCX_CONTROL_TRAFFIC_ROAM = 0x10000000;     // bit 28

struct CcxApHistory {
    UCHAR NewestIndex;
    UCHAR EntryCount;
    UCHAR Entry[CCX_AP_HISTORY_ENTRIES][CCX_AP_HISTORY_ENTRY_LEN];
};

struct ExtSettings {
    Shared<ULONG> CcxControlWord;              // CCX_CONTROL_*
    UCHAR NhFactor;
    UCHAR ClFactor;
    UCHAR CcxDbmOffset;
    ULONG CacDropPeriod;
    CHAR CacDropCriteria;
    ULONG CcxPktLossLimitTime;
    UCHAR BtSoftwareOn;
    ULONG BtConfiguration;
    UCHAR BtCoexHt20Only;
    UCHAR BtHtEnabled;
    UCHAR PalRegulatoryClass;
    UCHAR PalCapability;
    UCHAR PalVersionSpecifier;
    ULONG PalCompanyId;
    USHORT PalSubVersion;
    ULONG SavedEncryptionStatus;
    UCHAR CaptureArea[3093];
    UCHAR ReportArea1[17];
    UCHAR ReportArea2[52];
    UCHAR ReportArea3[60];
    UCHAR ReportArea4[8];
    UCHAR DiagnosticArea[1536];
    UCHAR MeasurementArea[1036];
    CcxApHistory ApHistory;
};
