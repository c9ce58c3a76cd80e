// Filling the BSS table: emptying a table and the element store, storing a beacon or probe
// response in its entry (merged over what earlier frames left), and the full-table rule.
#include "driver/sta/scan/bss_table.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/wsc_ie.h"

namespace {

// Bits of the HT capabilities and HT operation bodies the centre channel depends on.
constexpr UCHAR HT_CAP_40MHZ = 0x02;              // bit 1 of the first capability word
constexpr ULONG HT_OP_PRIMARY_CHANNEL = 0;
constexpr ULONG HT_OP_OFFSET_BYTE = 1;
constexpr UCHAR HT_OP_OFFSET_MASK = 0x03;
constexpr UCHAR HT_OFFSET_ABOVE = 1;
constexpr UCHAR HT_OFFSET_BELOW = 3;

// Copies at most `room` bytes (a null source copies nothing) and returns the bytes copied.
ULONG CopyBounded(UCHAR* field, ULONG room, const UCHAR* source, ULONG length) {
    const ULONG n = source == nullptr ? 0 : std::min(length, room);
    if (n != 0) NdisMoveMemory(field, source, n);
    return n;
}

// Reads the stored WSC element's attributes: AP Setup Locked and the Version2 subelement of
// the Wi-Fi Alliance vendor extension. The walk stops at the element's end: an attribute or
// subelement whose length runs past what remains ends it, keeping what was read before.
void ReadWscAttributes(BssEntry* entry, const UCHAR* ie, ULONG ieLen) {
    ULONG pos = WSC_IE_ATTRS_OFFSET;
    while (pos + WSC_ATTR_HEADER_LEN <= ieLen) {
        const USHORT type = GetBe16(ie + pos);
        const ULONG length = GetBe16(ie + pos + 2);
        const UCHAR* data = ie + pos + WSC_ATTR_HEADER_LEN;
        if (length > ieLen - pos - WSC_ATTR_HEADER_LEN) return;
        if (type == WSC_ATTR_VENDOR_EXTENSION && length >= sizeof(WFA_VENDOR_EXTENSION_ID) &&
            NdisEqualMemory(data, WFA_VENDOR_EXTENSION_ID, sizeof(WFA_VENDOR_EXTENSION_ID))) {
            const UCHAR* sub = data + sizeof(WFA_VENDOR_EXTENSION_ID);
            ULONG remaining = length - sizeof(WFA_VENDOR_EXTENSION_ID);
            while (remaining > 2) {
                const ULONG subLen = sub[1];
                if (subLen + 2 > remaining) break;
                if (sub[0] == WFA_SUBELEM_VERSION2 && subLen >= 1) entry->WscVersion2 = sub[2];
                sub += subLen + 2;
                remaining -= subLen + 2;
            }
        } else if (type == WSC_ATTR_AP_SETUP_LOCKED && length >= 1) {
            entry->WscApSetupLocked = data[0];
        }
        pos += WSC_ATTR_HEADER_LEN + length;
    }
}

// The centre channel of a 40 MHz BSS from its HT operation body.
void SetCentralChannel(BssEntry* entry) {
    if ((entry->HtCapability[0] & HT_CAP_40MHZ) == 0) return;
    const UCHAR primary = entry->AddHtInfo[HT_OP_PRIMARY_CHANNEL];
    const UCHAR offset = entry->AddHtInfo[HT_OP_OFFSET_BYTE] & HT_OP_OFFSET_MASK;
    if (primary > 2 && offset == HT_OFFSET_BELOW)
        entry->CentralChannel = static_cast<UCHAR>(primary - 2);
    else if (offset == HT_OFFSET_ABOVE)
        entry->CentralChannel = static_cast<UCHAR>(primary + 2);
    // Channels 12 and 13 have no channel 4 above them.
    if (primary == 13) entry->CentralChannel = 11;
    if (primary == 12) entry->CentralChannel = 10;
}

bool SsidEquals(const UCHAR* a, const UCHAR* b, ULONG length) {
    return length == 0 || NdisEqualMemory(a, b, length);
}

}  // namespace

void BssTableInit(BssTable* table) { NdisZeroMemory(table, sizeof(*table)); }

void BssIEStoreReset(QXMPAdapter* pAd) {
    MlmeBlock& mlme = pAd->Mlme;
    if (mlme.BssIEStore == nullptr) return;
    NdisZeroMemory(mlme.BssIEStore, BSS_IE_STORE_SIZE);  // the item count included
    NdisZeroMemory(mlme.BssIEStoreStamp, sizeof(mlme.BssIEStoreStamp));
}

ULONG BssTableSetEntry(QXMPAdapter* pAd, BssTable* table, const BssFrameFields& fields) {
    const ULONG index =
        BssTableSearchWithSsidOrHidden(table, fields.Bssid, fields.Ssid, fields.SsidLen, fields.Channel);
    if (index != BSS_NOT_FOUND) {
        BssEntrySet(pAd, &table->Entry[index], fields);
        return index;
    }
    if (table->BssNr.Read() < MAX_LEN_OF_BSS_TABLE) {
        const ULONG slot = table->BssNr.Read();
        BssEntrySet(pAd, &table->Entry[slot], fields);
        table->BssNr.Write(static_cast<UCHAR>(slot + 1));
        return slot;
    }

    // Full: while not connected, only the network being joined takes over a slot, in turn.
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) return BSS_NOT_FOUND;
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const bool joining = NdisEqualMemory(fields.Bssid, aux.Bssid, MAC_ADDR_LEN) ||
                         (fields.SsidLen == aux.SsidLen && fields.SsidLen <= MAX_SSID_LEN &&
                          (fields.SsidLen == 0 || (fields.Ssid != nullptr && SsidEquals(fields.Ssid, aux.Ssid, aux.SsidLen))));
    if (!joining) return BSS_NOT_FOUND;
    table->BssOverlapNr = static_cast<UCHAR>((table->BssOverlapNr + 1) % MAX_LEN_OF_BSS_TABLE);
    BssEntrySet(pAd, &table->Entry[table->BssOverlapNr], fields);
    return table->BssOverlapNr;
}

void BssEntrySet(QXMPAdapter* pAd, BssEntry* entry, const BssFrameFields& f) {
    NdisMoveMemory(entry->Bssid, f.Bssid, MAC_ADDR_LEN);

    // A hidden SSID (empty or all zero) never erases one learnt before; one over 32 bytes is refused.
    if (f.SsidLen > 0 && f.SsidLen <= MAX_SSID_LEN && f.Ssid != nullptr && !QXMPAllZero(f.Ssid, f.SsidLen)) {
        NdisZeroMemory(entry->Ssid, sizeof(entry->Ssid));
        NdisMoveMemory(entry->Ssid, f.Ssid, f.SsidLen);
        entry->SsidLen = f.SsidLen;
    }

    entry->BssType = f.BssType;
    entry->BeaconPeriod = f.BeaconPeriod;
    if (f.BssType == BSS_TYPE_INFRA) {
        if (f.CfParm != nullptr && f.CfParm->Valid != 0) {
            entry->CfpCount = f.CfParm->CfpCount;
            entry->CfpPeriod = f.CfParm->CfpPeriod;
            entry->CfpMaxDuration = f.CfParm->CfpMaxDuration;
            entry->CfpDurRemaining = f.CfParm->CfpDurRemaining;
        }
    } else {
        entry->AtimWin = f.AtimWin;
    }

    entry->CapabilityInfo = f.CapabilityInfo;
    entry->Privacy = (f.CapabilityInfo & CAP_INFO_PRIVACY) ? 1 : 0;

    // Rate lists: the lengths never claim more than the fields hold.
    entry->SupRateLen = static_cast<UCHAR>(CopyBounded(entry->SupRate, BSS_RATE_LEN, f.SupRate, f.SupRateLen));
    const UCHAR extRateLen = static_cast<UCHAR>(CopyBounded(entry->ExtRate, BSS_RATE_LEN, f.ExtRate, f.ExtRateLen));

    const ULONG htCapLen = CopyBounded(entry->HtCapability, BSS_HT_CAP_LEN, f.HtCapability, f.HtCapabilityLen);
    const ULONG addHtLen = CopyBounded(entry->AddHtInfo, BSS_ADD_HT_INFO_LEN, f.AddHtInfo, f.AddHtInfoLen);

    entry->NewExtChanOffset = f.NewExtChanOffset;
    entry->ExtRateLen = extRateLen;
    entry->Channel = f.Channel;
    entry->CentralChannel = f.Channel;
    entry->WscApSetupLocked = 0;

    if (f.UpdateRssi == 1 || entry->Rssi == 0) entry->Rssi = f.Rssi;

    entry->CkipFlag = f.CkipFlag;
    entry->CcxVendorType20 = f.CcxVendorType20;

    // WSC elements: a frame without one keeps what an earlier frame brought.
    if (f.WscBeaconIeLen != 0 && f.WscBeaconIe != nullptr)
        entry->WscBeaconIeLen =
            static_cast<USHORT>(CopyBounded(entry->WscBeaconIe, BSS_VAR_IES_LEN, f.WscBeaconIe, f.WscBeaconIeLen));
    if (f.WscProbeRspIeLen != 0 && f.WscProbeRspIe != nullptr)
        entry->WscProbeRspIeLen = static_cast<USHORT>(
            CopyBounded(entry->WscProbeRspIe, BSS_VAR_IES_LEN, f.WscProbeRspIe, f.WscProbeRspIeLen));
    if (entry->WscProbeRspIeLen != 0)
        ReadWscAttributes(entry, entry->WscProbeRspIe, entry->WscProbeRspIeLen);
    else if (entry->WscBeaconIeLen != 0)
        ReadWscAttributes(entry, entry->WscBeaconIe, entry->WscBeaconIeLen);

    entry->FixedIes.TimeStamp = f.TimeStamp;
    entry->FixedIes.BeaconInterval = f.BeaconPeriod;
    entry->FixedIes.Capabilities = f.CapabilityInfo;

    // Elements: while WPS runs, a shorter list never replaces a longer one.
    if (f.VarIeLen != 0 && f.VarIes != nullptr) {
        if (f.VarIeLen > entry->VarIeLen || pAd->Wps.Cfg.WscState == WSC_STATE_IDLE)
            entry->VarIeLen = static_cast<USHORT>(CopyBounded(entry->VarIes, BSS_VAR_IES_LEN, f.VarIes, f.VarIeLen));
    } else {
        entry->VarIeLen = 0;
    }
    // One WSC element goes after them, the longer of the two, when it fits.
    if (entry->WscBeaconIeLen != 0 || entry->WscProbeRspIeLen != 0) {
        const bool beacon = entry->WscBeaconIeLen > entry->WscProbeRspIeLen;
        const UCHAR* wsc = beacon ? entry->WscBeaconIe : entry->WscProbeRspIe;
        const ULONG wscLen = beacon ? entry->WscBeaconIeLen : entry->WscProbeRspIeLen;
        if (entry->VarIeLen + wscLen <= BSS_VAR_IES_LEN) {
            NdisMoveMemory(entry->VarIes + entry->VarIeLen, wsc, wscLen);
            entry->VarIeLen = static_cast<USHORT>(entry->VarIeLen + wscLen);
        }
    }

    const UCHAR phyMode = pAd->Sta.Cfg.PhyMode;
    if (phyMode >= PHYMODE_HT_FIRST && phyMode <= PHYMODE_HT_LAST && htCapLen != 0) {
        entry->HtCapabilityLen = static_cast<UCHAR>(htCapLen);
        if (addHtLen != 0) {
            entry->AddHtInfoLen = static_cast<UCHAR>(addHtLen);
            SetCentralChannel(entry);
        } else {
            entry->AddHtInfoLen = 0;
        }
    } else {
        entry->HtCapabilityLen = 0;
    }

    if (pAd->Chip.Vht.StaVhtEnabled == 1) {
        CopyBounded(entry->VhtCapability, BSS_VHT_CAP_LEN, f.VhtCapability, BSS_VHT_CAP_LEN);
        CopyBounded(entry->VhtOperation, BSS_VHT_OP_LEN, f.VhtOperation, BSS_VHT_OP_LEN);
        if (f.VhtCapability == nullptr) NdisZeroMemory(entry->VhtCapability, BSS_VHT_CAP_LEN);
        if (f.VhtOperation == nullptr) NdisZeroMemory(entry->VhtOperation, BSS_VHT_OP_LEN);
        entry->VhtPresent = !QXMPAllZero(entry->VhtCapability, BSS_VHT_CAP_LEN) && !QXMPAllZero(entry->VhtOperation, BSS_VHT_OP_LEN);
    }

    BssCipherParse(entry);

    if (f.EdcaParm != nullptr)
        NdisMoveMemory(entry->EdcaParm, f.EdcaParm, BSS_EDCA_PARM_LEN);
    else
        entry->EdcaParm[0] = 0;
    if (f.QosCapability != nullptr)
        NdisMoveMemory(entry->QosCapability, f.QosCapability, BSS_QOS_CAPABILITY_LEN);
    else
        entry->QosCapability[0] = 0;
    if (f.QbssLoad != nullptr)
        NdisMoveMemory(&entry->QbssLoad, f.QbssLoad, BSS_QBSS_LOAD_LEN);
    else
        entry->QbssLoad.Valid = 0;

    entry->JoinFailCount = 0;
}
