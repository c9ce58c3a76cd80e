// Reading a command element's argument: little-endian fields at byte offsets, each read
// only after the caller checked that the argument is long enough (CmdArgHas).
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "driver/core/cmd_work.h"
#include "driver/include/byte_order.h"
#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis_802_11.h"

inline bool CmdArgHas(const CmdWork* work, ULONG length) {
    return work->Elem->Buffer != nullptr && work->Elem->BufferLength >= length;
}
// `length` bytes from `offset` lie inside the argument (no overflow for any length).
inline bool CmdArgHasRange(const CmdWork* work, ULONG offset, ULONG length) {
    return CmdArgHas(work, offset) && work->Elem->BufferLength - offset >= length;
}
inline PUCHAR CmdArgBytes(const CmdWork* work) { return static_cast<PUCHAR>(work->Elem->Buffer); }
inline USHORT CmdArgU16(const CmdWork* work, ULONG offset) { return GetLe16(CmdArgBytes(work) + offset); }
inline ULONG CmdArgU32(const CmdWork* work, ULONG offset) { return GetLe32(CmdArgBytes(work) + offset); }

// Copies the argument's fixed-layout record; false, with nothing copied, when the argument is
// shorter than the record (an argument too short for its layout runs nothing).
template <typename Record>
bool CmdArgRecord(const CmdWork* work, Record* record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (!CmdArgHas(work, sizeof(Record))) return false;
    std::memcpy(record, work->Elem->Buffer, sizeof(Record));
    return true;
}

// ---- Argument records read by offset (little-endian, packed, as the requester lays them out) ----
#pragma pack(push, 1)
// NDIS_802_11_WEP, without its key bytes.
struct WepKeyRecord {
    ULONG Length;
    ULONG KeyIndex;      // bit 31: the transmit key
    ULONG KeyLength;
};
// NDIS_802_11_KEY, without its key bytes.
struct WpaKeyRecord {
    ULONG Length;
    ULONG KeyIndex;
    ULONG KeyLength;
    UCHAR Bssid[6];
    UCHAR Alignment[6];
    ULONGLONG KeyRsc;
};
// NDIS_802_11_REMOVE_KEY, as far as the index.
struct RemoveKeyRecord {
    ULONG Length;
    ULONG KeyIndex;
};
// OID_QX_CCX_KEY_ENTRY: two keys, an IV record and the WCID attribute.
struct CcxKeyEntryRecord {
    USHORT Wcid;
    UCHAR Key1[256];
    UCHAR Key1Length;
    UCHAR Key2[256];
    UCHAR Key2Length;
    UCHAR Iv[16];
    UCHAR IvLength;
    UCHAR Attribute;
    UCHAR AttributeFlag;
    UCHAR Pairwise;
};
// INTCMD_MAC_TABLE_UPDATE: WCID, bits to set, bits to clear (MASK_NONE: none each), 8 bytes.
constexpr ULONG MASK_NONE = 0xFFFFFFFF;
struct MacTableUpdateRecord {
    ULONG Wcid;
    ULONG SetMask;
    ULONG ClearMask;
    UCHAR Reserved[8];
};
// INTCMD_PEER_CIPHER.
struct PeerCipherRecord {
    ULONG Wcid;
    ULONG Cipher;
};
// OID_QX_AP_CONFIG.
struct ApConfigRecord {
    ULONG ShortSlot;
    ULONG Reserved4;
    ULONG ApIsolateStations;
    ULONG BeaconFlag;
    ULONG PeerBeaconSetting;
    ULONG SlotByte;
    USHORT AgeOutTime;          // idle seconds before a station is aged out; 0 never
};
// OID_QX_HT_BANDWIDTH_SET.
struct HtBandwidthRecord {
    ULONG ShortSlot;
    ULONG Reserved4;
    ULONG PeerBeaconSetting;
    ULONG Reserved12;
    ULONG AdhocRate;
    ULONG Reserved20;
    ULONG Flags;         // bit 0 monitor mode, bit 1 40 MHz
};
// INTCMD_WRITE_WCID_WORD.
struct WcidWordRecord {
    UCHAR Kind;
    ULONG Index;
    ULONG Value;
};
// INTCMD_SMPS_ACTION.
struct SmpsActionRecord {
    UCHAR Wcid;
    UCHAR Mode;
    UCHAR AllStations;
};
// The MAC and EEPROM block requests: the data follow the header.
struct BlockRequestHeader {
    USHORT Offset;
    USHORT Length;
};
#pragma pack(pop)
constexpr ULONG BLOCK_HEADER_LEN = sizeof(BlockRequestHeader);

static_assert(sizeof(WepKeyRecord) == 12 && offsetof(WepKeyRecord, KeyLength) == 8);
static_assert(sizeof(WpaKeyRecord) == 32 && offsetof(WpaKeyRecord, Bssid) == 12 && offsetof(WpaKeyRecord, KeyRsc) == 24);
static_assert(sizeof(RemoveKeyRecord) == 8 && offsetof(RemoveKeyRecord, KeyIndex) == 4);
// The heads agree with the NDIS records they read.
static_assert(sizeof(WepKeyRecord) == NDIS_802_11_WEP_MATERIAL_OFFSET &&
              offsetof(WepKeyRecord, KeyLength) == offsetof(NDIS_802_11_WEP, KeyLength));
static_assert(sizeof(WpaKeyRecord) == NDIS_802_11_KEY_MATERIAL_OFFSET &&
              offsetof(WpaKeyRecord, KeyLength) == offsetof(NDIS_802_11_KEY, KeyLength) &&
              offsetof(WpaKeyRecord, Bssid) == offsetof(NDIS_802_11_KEY, BSSID) &&
              offsetof(WpaKeyRecord, KeyRsc) == offsetof(NDIS_802_11_KEY, KeyRSC));
static_assert(offsetof(RemoveKeyRecord, KeyIndex) == offsetof(NDIS_802_11_REMOVE_KEY, KeyIndex));
static_assert(sizeof(CcxKeyEntryRecord) == 536 && offsetof(CcxKeyEntryRecord, Key1) == 2 &&
              offsetof(CcxKeyEntryRecord, Key1Length) == 258 && offsetof(CcxKeyEntryRecord, Key2) == 259 &&
              offsetof(CcxKeyEntryRecord, Key2Length) == 515 && offsetof(CcxKeyEntryRecord, Iv) == 516 &&
              offsetof(CcxKeyEntryRecord, IvLength) == 532 && offsetof(CcxKeyEntryRecord, Pairwise) == 535);
static_assert(sizeof(MacTableUpdateRecord) == 20 && offsetof(MacTableUpdateRecord, ClearMask) == 8);
static_assert(sizeof(PeerCipherRecord) == 8 && offsetof(PeerCipherRecord, Cipher) == 4);
static_assert(sizeof(ApConfigRecord) == 26 && offsetof(ApConfigRecord, BeaconFlag) == 12 &&
              offsetof(ApConfigRecord, PeerBeaconSetting) == 16 && offsetof(ApConfigRecord, AgeOutTime) == 24);
static_assert(sizeof(HtBandwidthRecord) == 28 && offsetof(HtBandwidthRecord, PeerBeaconSetting) == 8 &&
              offsetof(HtBandwidthRecord, AdhocRate) == 16 && offsetof(HtBandwidthRecord, Flags) == 24);
static_assert(sizeof(WcidWordRecord) == 9 && offsetof(WcidWordRecord, Index) == 1 && offsetof(WcidWordRecord, Value) == 5);
static_assert(sizeof(SmpsActionRecord) == 3);
static_assert(sizeof(BlockRequestHeader) == 4);
