// The NDIS BSSID-list record of the joined BSS.
#include "driver/sta/link/joined_bss_record.h"

#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/sta/beacon/beacon_parser.h"

namespace {

// The fixed beacon fields that open IEs: timestamp, beacon interval, capability.
constexpr ULONG FIXED_IES_LEN = sizeof(BssFixedIes);
constexpr ULONG RECORD_BASE_LEN = NDIS_WLAN_BSSID_EX_FIXED_LEN + FIXED_IES_LEN;   // 128

// An empty range counts as all zero, so an SSID of length 0 is handled like a hidden one.
bool AllZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Supported rates, then extended rates, as far as the record's 16 bytes go.
void FillRates(NDIS_WLAN_BSSID_EX* r, const JoinedBssBeacon& b) {
    // One index runs through both loops, so the extended rates continue where the supported ones
    // stop. With 12 supported and 8 extended rates, only the first 4 extended ones fit; with fewer
    // than 16 in total, the tail keeps the zeros of the cleared record.
    ULONG n = 0;
    for (UCHAR i = 0; i < b.SupRateLen && n < NDIS_802_11_RATES_EX_LEN; ++i) r->SupportedRates[n++] = b.SupRate[i];
    for (UCHAR i = 0; i < b.ExtRateLen && n < NDIS_802_11_RATES_EX_LEN; ++i) r->SupportedRates[n++] = b.ExtRate[i];
}

}  // namespace

ULONG ChannelToDsConfigKhz(UCHAR channel) {
    constexpr ULONG CHANNEL_1_KHZ = 2412000;
    constexpr ULONG BAND_5G_BASE_KHZ = 5000000;
    constexpr ULONG CHANNEL_SPACING_KHZ = 5000;
    // Channel 6 gives 2412000 + 5000 * 5 = 2437000. Channel 14 does not follow this spacing and
    // has its own constant.
    if (channel >= 1 && channel <= 13) return CHANNEL_1_KHZ + CHANNEL_SPACING_KHZ * (channel - 1);
    if (channel == LAST_2G_CHANNEL) return CHANNEL_14_KHZ;
    const bool known5g = channel == 34 || (channel >= 36 && channel <= 48 && channel % 2 == 0) ||
                         (channel >= 52 && channel <= 64 && channel % 4 == 0) ||
                         (channel >= 100 && channel <= 140 && channel % 4 == 0) ||
                         (channel >= 149 && channel <= 165 && channel % 4 == 1) ||
                         (channel >= 167 && channel <= 173 && channel % 2 == 1);
    // Channel 36 gives 5000000 + 5000 * 36 = 5180000. A channel outside the list, 0 included,
    // yields channel 1's frequency, so a caller cannot tell the two apart.
    return known5g ? BAND_5G_BASE_KHZ + CHANNEL_SPACING_KHZ * channel : CHANNEL_1_KHZ;
}

UCHAR DsConfigToChannel(ULONG dsConfigKhz) {
    constexpr UCHAR CHANNEL_FALLBACK = 1;
    // The counter is wider than a channel number because a UCHAR would wrap after 255 and never
    // end the loop. The search ascends, so 2412000, which the unknown channels share, resolves to
    // 1.
    for (ULONG channel = 1; channel <= 0xFF; ++channel)
        if (ChannelToDsConfigKhz(static_cast<UCHAR>(channel)) == dsConfigKhz) return static_cast<UCHAR>(channel);
    return CHANNEL_FALLBACK;
}

void BuildBssidListEntry(QXMPAdapter* pAd, const JoinedBssBeacon& b) {
    JoinedBssRecord& joined = pAd->Sta.JoinedBss;
    if (joined.Valid.Read()) return;
    // Rounds up to a multiple of 4: 101 bytes of IEs give 128 + 101 = 229, hence 232.
    const ULONG size = (RECORD_BASE_LEN + b.VarIeLen + 3) & ~3u;
    NDIS_WLAN_BSSID_EX* r = nullptr;
    if (QXMPAllocTyped(&r, size, QX_TAG_JOINED_BSS_RECORD) != NDIS_STATUS_SUCCESS) return;
    // The rates, SSID bytes and padding that are not filled below rely on this clearing.
    NdisZeroMemory(r, size);

    r->Length = size;
    NdisMoveMemory(r->MacAddress, b.Bssid, MAC_ADDR_LEN);
    // A hidden SSID (all zero bytes) is reported empty.
    const UCHAR ssidLen = b.SsidLen <= NDIS_802_11_SSID_LEN ? b.SsidLen : NDIS_802_11_SSID_LEN;
    if (!AllZero(b.Ssid, ssidLen)) {
        r->Ssid.SsidLength = ssidLen;
        NdisMoveMemory(r->Ssid.Ssid, b.Ssid, ssidLen);
    }
    r->Privacy = (b.CapabilityInfo & CAP_INFO_PRIVACY) ? 1 : 0;
    r->Rssi = b.Rssi;
    r->NetworkTypeInUse = NetworkTypeFromRates(b.Channel, b.SupRate, b.SupRateLen, b.ExtRate, b.ExtRateLen);
    r->Configuration.Length = sizeof(NDIS_802_11_CONFIGURATION);
    r->Configuration.BeaconPeriod = b.BeaconPeriod;
    r->Configuration.ATIMWindow = b.AtimWin;
    r->Configuration.DSConfig = ChannelToDsConfigKhz(b.Channel);
    r->InfrastructureMode = b.BssType == BSS_TYPE_INFRA ? Ndis802_11Infrastructure : Ndis802_11IBSS;
    FillRates(r, b);
    // Counts the IEs without the padding: for 101 variable bytes this is 113, while Length is 232.
    r->IELength = FIXED_IES_LEN + b.VarIeLen;
    UCHAR* ies = r->IEs;
    PutLe64(ies, b.Timestamp);
    PutLe16(ies + 8, b.BeaconPeriod);
    PutLe16(ies + 10, b.CapabilityInfo);
    if (b.VarIeLen != 0) NdisMoveMemory(ies + FIXED_IES_LEN, b.VarIes, b.VarIeLen);

    // The pointer is stored only when the record is complete, and before the flag; the other order
    // would let the query see Valid set without a record.
    joined.Record = r;
    joined.Valid.Write(UCHAR(1));  // publishes Record to the BSSID-list query
}

void JoinedBssRecordFree(QXMPAdapter* pAd) {
    JoinedBssRecord& joined = pAd->Sta.JoinedBss;
    // The build set Length to the allocated size, so it serves as the size to free and must not be
    // changed in between.
    if (joined.Record != nullptr) QXMPFreeMemory(&joined.Record, joined.Record->Length);
    joined.Valid.Write(UCHAR(0));
}
