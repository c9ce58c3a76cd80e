// The BSS table's record types: BssEntry (one BSS heard in beacons and probe responses) and
// BssTable (128 entries, packed). Shared by the blocks that keep tables of their own (the
// MLME core's ScanTab, the WPS access-point table, the station's candidate tables); the
// operations on them are in driver/sta/scan/bss_table.h.
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG MAX_LEN_OF_BSS_TABLE = 128;
constexpr ULONG BSS_NOT_FOUND = 0xFFFFFFFF;
constexpr ULONG BSS_VAR_IES_LEN = 1024;          // VarIes and each stored WSC element
constexpr ULONG BSS_RATE_LEN = 12;
constexpr ULONG BSS_HT_CAP_LEN = 26;
constexpr ULONG BSS_ADD_HT_INFO_LEN = 22;
constexpr ULONG BSS_VHT_CAP_LEN = 12;
constexpr ULONG BSS_VHT_OP_LEN = 5;
constexpr ULONG BSS_EDCA_PARM_LEN = 30;
constexpr ULONG BSS_QOS_CAPABILITY_LEN = 5;
constexpr ULONG BSS_QBSS_LOAD_LEN = 8;
constexpr ULONG BSS_SSID_LEN = 32;

constexpr UCHAR BSS_TYPE_ADHOC = 0;
constexpr UCHAR BSS_TYPE_INFRA = 1;
constexpr UCHAR BSS_TYPE_ANY = 2;               // scan requests: either kind

// The beacon parser's CF parameter record.
#pragma pack(push, 1)
struct BssCfParm {
    UCHAR Valid;
    UCHAR CfpCount;
    UCHAR CfpPeriod;
    USHORT CfpMaxDuration;
    USHORT CfpDurRemaining;
};

// The beacon parser's BSS-load record, as BssEntry.QbssLoad keeps it (packed: read its u16
// fields by value, never bind a reference to them).
struct BssQbssLoad {
    UCHAR Valid;                 // 0: the frame had no BSS-load element
    USHORT StationCount;
    UCHAR ChannelUtilization;
    USHORT AvailableCapacity;
    UCHAR Reserved[2];
};

// The fixed elements of an NDIS BSSID-list item.
struct BssFixedIes {
    ULONGLONG TimeStamp;
    USHORT BeaconInterval;
    USHORT Capabilities;
};
#pragma pack(pop)
static_assert(sizeof(BssQbssLoad) == BSS_QBSS_LOAD_LEN);
static_assert(sizeof(BssFixedIes) == 12);

struct BssEntry {
    UCHAR Bssid[MAC_ADDR_LEN];
    UCHAR Channel;
    UCHAR CentralChannel;        // Channel, moved by 2 for a 40 MHz BSS
    UCHAR BssType;               // BSS_TYPE_*
    USHORT AtimWin;              // ad hoc only
    USHORT BeaconPeriod;
    UCHAR SupRate[BSS_RATE_LEN];
    UCHAR SupRateLen;
    UCHAR ExtRate[BSS_RATE_LEN];
    UCHAR ExtRateLen;
    UCHAR HtCapability[BSS_HT_CAP_LEN];
    UCHAR HtCapabilityLen;       // 26 when HtCapability is valid
    UCHAR AddHtInfo[BSS_ADD_HT_INFO_LEN];
    UCHAR AddHtInfoLen;
    UCHAR NewExtChanOffset;
    CHAR Rssi;                   // dBm
    UCHAR Privacy;
    UCHAR HiddenInBeacon;        // the last beacon hid the SSID (written by the scan handler)
    USHORT CapabilityInfo;
    USHORT CfpCount;
    USHORT CfpPeriod;
    USHORT CfpMaxDuration;
    USHORT CfpDurRemaining;
    UCHAR SsidLen;
    UCHAR Ssid[BSS_SSID_LEN];
    UCHAR VendorIe7Seen;
    ULONG GroupWepSuite;         // 1 WEP-40, 5 WEP-104, else 0
    ULONG WpaPairwiseCipher;     // ENCRYPTION_*
    ULONG WpaPairwiseCipherAux;
    ULONG WpaGroupCipher;
    UCHAR WpaMixedCiphers;
    ULONG RsnPairwiseCipher;
    ULONG RsnPairwiseCipherAux;
    ULONG RsnGroupCipher;
    USHORT RsnCapability;
    UCHAR RsnSha256Akm;
    UCHAR RsnMixedCiphers;
    BssFixedIes FixedIes;
    ULONG AuthModeAux;           // AUTH_MODE_*
    ULONG AuthMode;
    ULONG WepStatus;             // ENCRYPTION_*: the BSS's overall cipher setting
    USHORT VarIeLen;
    UCHAR VarIes[BSS_VAR_IES_LEN];
    UCHAR WscBeaconIe[BSS_VAR_IES_LEN];
    USHORT WscBeaconIeLen;
    UCHAR WscProbeRspIe[BSS_VAR_IES_LEN];
    USHORT WscProbeRspIeLen;
    UCHAR CkipFlag;              // 0x08, 0x10, 0x18 or 0
    UCHAR CcxVendorType20;
    ULONG LocalTsfLow;           // written by the scan handler
    ULONGLONG PeerTimestamp;     // written by the scan handler
    ULONG LastBeaconTime;        // up-time ms of the last frame taken while connected
    UCHAR CckmAkm;
    UCHAR EdcaParm[BSS_EDCA_PARM_LEN];          // first byte 0: none
    UCHAR QosCapability[BSS_QOS_CAPABILITY_LEN];  // first byte 0: none
    BssQbssLoad QbssLoad;
    ULONG JoinFailCount;
    UCHAR WscVersion2;
    UCHAR WscApSetupLocked;
    UCHAR P2pSeen;               // written by the scan handler
    UCHAR WscModelMatch;
    UCHAR VhtPresent;
    UCHAR VhtCapability[BSS_VHT_CAP_LEN];
    UCHAR VhtOperation[BSS_VHT_OP_LEN];
};

struct BssTable {
    Shared<UCHAR> BssNr;                 // entries 0..BssNr-1 are valid, packed
    UCHAR BssOverlapNr;          // slot last overwritten while the table was full
    BssEntry Entry[MAX_LEN_OF_BSS_TABLE];
};

// The whole table, its shared count by name.
inline void BssTableCopy(BssTable* to, const BssTable& from) {
    to->BssNr.Write(from.BssNr.Read());
    to->BssOverlapNr = from.BssOverlapNr;
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) to->Entry[i] = from.Entry[i];
}
