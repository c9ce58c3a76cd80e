// Searching a BSS table: by BSSID in a band (with the WPS access-point search and the Wi-Fi
// Direct any-band rule), by BSSID and SSID, and by BSSID with hidden and wildcard SSIDs.
#include "driver/sta/scan/bss_table.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/pending/wps.h"

namespace {

bool IsWscPinMode(ULONG mode) {
    return mode == WSC_CONFIG_MODE_PIN_1 || mode == WSC_CONFIG_MODE_PIN_2 || mode == WSC_CONFIG_MODE_PIN_3;
}

// Whether the SSID searched for matches the stored one, a hidden one, or the Wi-Fi Direct
// wildcard. A searched SSID over 32 bytes matches only a stored empty SSID.
bool SsidOrHiddenMatches(const BssEntry& e, const UCHAR* ssid, UCHAR ssidLen) {
    if (ssidLen <= MAX_SSID_LEN && (ssidLen == 0 || ssid != nullptr)) {
        if (e.SsidLen == ssidLen && (ssidLen == 0 || NdisEqualMemory(e.Ssid, ssid, ssidLen))) return true;
        if (ssidLen == 0 || QXMPAllZero(ssid, ssidLen)) return true;
        if (ssidLen >= P2P_WILDCARD_SSID_LEN && NdisEqualMemory(ssid, P2P_WILDCARD_SSID, P2P_WILDCARD_SSID_LEN))
            return true;
    }
    return QXMPAllZero(e.Ssid, std::min<ULONG>(e.SsidLen, BSS_SSID_LEN));
}

}  // namespace

ULONG BssTableSearch(QXMPAdapter* pAd, const BssTable* table, const UCHAR* bssid, UCHAR channel) {
    // While a WPS run searches for access points and found exactly one, that one is the answer.
    const WscControl& wsc = pAd->Wps.Ctl;
    if (pAd->Wps.Cfg.WscState == WSC_STATE_AP_SEARCH && pAd->Wps.Cfg.WscStatus == WSC_STATUS_AP_SEARCH) {
        ULONG index = BSS_NOT_FOUND;
        bool searched = true;
        if (wsc.ConfigModeWord == WSC_CONFIG_MODE_PBC)
            WscPBCModeAPSearch(pAd, bssid, channel, &pAd->Wps.Ctl.WscApTable, &index);
        else if (IsWscPinMode(wsc.ConfigModeWord))
            WscPINModeAPSearch(pAd, bssid, channel, &pAd->Wps.Ctl.WscApTable, &index);
        else
            searched = false;
        if (searched && wsc.WscApTable.BssNr.Read() == 1 && index != BSS_NOT_FOUND) {
            if (index < table->BssNr.Read() && SameBand(table->Entry[index].Channel, channel) &&
                BssEntryHasBssid(table->Entry[index], bssid))
                return index;
            return BSS_NOT_FOUND;
        }
    }

    const bool anyBand = pAd->P2p.P2pDiscoveryState != P2P_DISABLE;
    for (ULONG i = 0; i < table->BssNr.Read(); ++i) {
        const BssEntry& e = table->Entry[i];
        if ((anyBand || SameBand(e.Channel, channel)) && BssEntryHasBssid(e, bssid)) return i;
    }
    return BSS_NOT_FOUND;
}

ULONG BssTableSearchWithSsid(const BssTable* table, const UCHAR* bssid, const UCHAR* ssid, UCHAR ssidLen,
                             UCHAR channel) {
    if (ssidLen > MAX_SSID_LEN || (ssidLen != 0 && ssid == nullptr)) return BSS_NOT_FOUND;
    for (ULONG i = 0; i < table->BssNr.Read(); ++i) {
        const BssEntry& e = table->Entry[i];
        if (SameBand(e.Channel, channel) && BssEntryHasBssid(e, bssid) && e.SsidLen == ssidLen &&
            (ssidLen == 0 || NdisEqualMemory(e.Ssid, ssid, ssidLen)))
            return i;
    }
    return BSS_NOT_FOUND;
}

ULONG BssTableSearchWithSsidOrHidden(const BssTable* table, const UCHAR* bssid, const UCHAR* ssid, UCHAR ssidLen,
                                     UCHAR channel) {
    for (ULONG i = 0; i < table->BssNr.Read(); ++i) {
        const BssEntry& e = table->Entry[i];
        if (SameBand(e.Channel, channel) && BssEntryHasBssid(e, bssid) && SsidOrHiddenMatches(e, ssid, ssidLen)) return i;
    }
    return BSS_NOT_FOUND;
}
