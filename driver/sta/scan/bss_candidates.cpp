// Join candidates: the BSSs of the scan table that the station may join for an SSID, best
// first. BssTableSsidSort keeps the entries whose type, channel, SSID and security fit the
// station's configuration, then orders them by signal (with the client extensions' load and
// neighbour preferences), 5 GHz first when asked, and the access point WPS chose first.
// The routines run on the MLME thread or in the OID path and take no lock.
#include "driver/sta/scan/bss_table.h"

#include "driver/core/qxmp_alloc.h"
#include "driver/core/qxmp_memory.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/ext.h"

namespace {

// Radar channels on which an ad hoc network is not joined while radar detection is on.
constexpr UCHAR ADHOC_RADAR_CHANNELS[] = {52, 56, 60, 64};

// Within this RSSI difference (dB, exclusive) the client extensions prefer the less loaded
// or the neighbour access point.
constexpr int LOAD_RULE_RSSI_WINDOW = 20;


bool WpsRunning(const QXMPAdapter* pAd) { return pAd->Wps.Cfg.WscState != 0; }

// The WPA-family test: the configured authentication mode is offered, and the configured
// cipher fits the BSS's WPA or RSN ciphers.
bool WpaFamilyAccepts(const QXMPAdapter* pAd, const BssEntry& e) {
    const ULONG auth = pAd->Security.Cfg.AuthMode;
    const ULONG cipher = pAd->Security.Cfg.EncryptionStatus.Read();
    if (auth != e.AuthMode && auth != e.AuthModeAux) return false;
    if (auth == AUTH_MODE_WPA || auth == AUTH_MODE_WPA_PSK) {
        if (!e.WpaMixedCiphers && cipher != e.WpaGroupCipher) return false;
        // A weaker configured cipher than the group is only the WEP group's case.
        if (cipher < e.WpaGroupCipher && e.GroupWepSuite == 0) return false;
        if (cipher == ENCRYPTION_TKIP_ENABLED && cipher != e.WpaPairwiseCipher && cipher != e.WpaPairwiseCipherAux)
            return false;
    } else if (auth == AUTH_MODE_WPA2 || auth == AUTH_MODE_WPA2_PSK) {
        if (!e.RsnMixedCiphers && cipher != e.RsnGroupCipher) return false;
        if (cipher < e.RsnGroupCipher) return false;
        if (cipher == ENCRYPTION_TKIP_ENABLED && cipher != e.RsnPairwiseCipher && cipher != e.RsnPairwiseCipherAux)
            return false;
    }
    return true;
}

// Open, shared and automatic configurations: the same cipher setting, or a WEP BSS that the
// vendor element or a WEP group suite admits, or (unless strict matching is configured) a
// WEP configuration meeting a BSS with the privacy bit.
bool OpenOrWepAccepts(const QXMPAdapter* pAd, const BssEntry& e) {
    const ULONG cipher = pAd->Security.Cfg.EncryptionStatus.Read();
    if (cipher == e.WepStatus) return true;
    if (e.VendorIe7Seen) return true;
    if (e.GroupWepSuite != 0) return true;
    if (pAd->Sta.Cfg.StrictWepMatch) return false;
    return cipher == ENCRYPTION_WEP_ENABLED && e.Privacy == 1;
}

bool WapiAccepts(const BssEntry& e, ULONG ownMode) {
    return (e.AuthMode == ownMode || e.AuthMode == AUTH_MODE_WAI_PSK_CERT) && e.WepStatus == ENCRYPTION_SMS4_ENABLED;
}

// The security rules of an entry whose type and SSID equal the requested ones (outside WPS).
bool NamedMatchAccepts(const QXMPAdapter* pAd, const BssEntry& e, UCHAR ssidLen) {
    const ULONG auth = pAd->Security.Cfg.AuthMode;
    bool accepted;
    if (auth == AUTH_MODE_WAI_PSK || auth == AUTH_MODE_WAI_CERT)
        accepted = WapiAccepts(e, auth);
    else if (auth >= AUTH_MODE_WPA)
        accepted = WpaFamilyAccepts(pAd, e);
    else
        accepted = OpenOrWepAccepts(pAd, e);
    // An empty requested SSID takes no entry through the named rules.
    return accepted && ssidLen != 0;
}

// Any SSID: an entry of the configured type that last showed its SSID and fits the security.
bool AnySsidAccepts(const QXMPAdapter* pAd, const BssEntry& e) {
    if (e.HiddenInBeacon == 1) return false;
    if (pAd->Security.Cfg.AuthMode >= AUTH_MODE_WPA) return WpaFamilyAccepts(pAd, e);
    return e.WepStatus == pAd->Security.Cfg.EncryptionStatus.Read();
}

// While WPS runs the station takes the security of the candidate the join will use.
void AlignConfigWithCandidate(QXMPAdapter* pAd, const BssEntry& e) {
    SecuritySettings& cfg = pAd->Security.Cfg;
    cfg.AuthMode = e.AuthMode;
    cfg.EncryptionStatus.Write(e.WepStatus);
    if (cfg.AuthMode >= AUTH_MODE_WPA2) {
        cfg.PairCipher = e.RsnPairwiseCipher;
        cfg.GroupCipher = e.RsnGroupCipher;
    } else if (cfg.AuthMode >= AUTH_MODE_WPA) {
        cfg.PairCipher = e.WpaPairwiseCipher;
        cfg.GroupCipher = e.WpaGroupCipher;
    }
}

// TRUE when entry b (later in the table) goes ahead of entry a.
bool SecondGoesFirst(const QXMPAdapter* pAd, const BssEntry& a, const BssEntry& b) {
    // The difference wraps as a signed byte, as the RSSI fields are.
    const int d = static_cast<CHAR>(a.Rssi - b.Rssi);
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) && d > -LOAD_RULE_RSSI_WINDOW &&
        d < LOAD_RULE_RSSI_WINDOW) {
        if (a.QbssLoad.Valid && b.QbssLoad.Valid && b.QbssLoad.ChannelUtilization < a.QbssLoad.ChannelUtilization)
            return true;
        if (CcxNeighborListCheck(&pAd->Ext.CcxNeighborList, &a, &b)) return true;
    }
    return b.Rssi > a.Rssi;
}

void SwapEntries(BssEntry* a, BssEntry* b, BssEntry* scratch) {
    *scratch = *a;
    *a = *b;
    *b = *scratch;
}

}  // namespace

bool IsAdhocRadarChannel(UCHAR channel) {
    for (UCHAR radar : ADHOC_RADAR_CHANNELS)
        if (channel == radar) return true;
    return false;
}

void BssTableSsidSort(QXMPAdapter* pAd, BssTable* out, const UCHAR* ssid, UCHAR ssidLen) {
    BssTableInit(out);
    const BssTable& scan = pAd->Mlme.ScanTab;
    const UCHAR cfgBssType = pAd->Sta.Cfg.InfrastructureMode;
    const bool wps = WpsRunning(pAd);
    for (ULONG i = 0; i < scan.BssNr.Read() && i < MAX_LEN_OF_BSS_TABLE; ++i) {
        const BssEntry& e = scan.Entry[i];
        if (cfgBssType == BSS_TYPE_ADHOC && pAd->Radio.Cfg.DfsEnable && IsAdhocRadarChannel(e.Channel)) continue;
        if (e.BssType != cfgBssType) continue;

        bool accepted;
        if (e.SsidLen == ssidLen && ssidLen <= BSS_SSID_LEN && QXMPEqualMemory(e.Ssid, ssid, ssidLen))
            accepted = wps || NamedMatchAccepts(pAd, e, ssidLen);
        else if (ssidLen == 0)
            accepted = AnySsidAccepts(pAd, e);
        else
            continue;
        if (accepted) out->Entry[out->BssNr.Add(1)] = e;
        if (out->BssNr.Read() >= MAX_LEN_OF_BSS_TABLE) break;
    }

    BssTableSortByRssi(pAd, out);
    if (pAd->Sta.Cfg.PreferABand && out->BssNr.Read() > 0 && pAd->Sta.Cfg.BandSelect == 1) BssTableABandFirst(pAd, out);
    BssTableWPSAPFirst(pAd, out);

    // Aligned with the candidate tried first, once the order is final: not with whichever
    // entry happened to be accepted last.
    if (wps && out->BssNr.Read() > 0) AlignConfigWithCandidate(pAd, out->Entry[0]);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "%u join candidates of %u scanned BSSs", out->BssNr.Read(), scan.BssNr.Read());
}

void BssTableSortByRssi(QXMPAdapter* pAd, BssTable* table) {
    BssEntry scratch;
    for (ULONG i = 0; i < table->BssNr.Read(); ++i)
        for (ULONG j = i + 1; j < table->BssNr.Read(); ++j)
            if (SecondGoesFirst(pAd, table->Entry[i], table->Entry[j]))
                SwapEntries(&table->Entry[i], &table->Entry[j], &scratch);
}

void BssTableABandFirst(QXMPAdapter* pAd, BssTable* table) {
    BssTable* scratch = nullptr;
    if (QXMPAllocTyped(&scratch, sizeof(BssTable), QX_TAG_BSS_SCRATCH_TABLE) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no scratch table: 5 GHz candidates stay in place");
        return;
    }
    const ULONG count = table->BssNr.Read();
    NdisMoveMemory(scratch->Entry, table->Entry, count * sizeof(BssEntry));
    ULONG next = 0;
    for (ULONG i = 0; i < count; ++i)
        if (scratch->Entry[i].Channel > LAST_2G_CHANNEL) table->Entry[next++] = scratch->Entry[i];
    for (ULONG i = 0; i < count; ++i)
        if (scratch->Entry[i].Channel <= LAST_2G_CHANNEL) table->Entry[next++] = scratch->Entry[i];
    QXMPFreeMemory(&scratch, sizeof(BssTable));
}

void BssTableWPSAPFirst(QXMPAdapter* pAd, BssTable* table) {
    BssEntry* scratch = nullptr;
    if (QXMPAllocTyped(&scratch, sizeof(BssEntry), QX_TAG_BSS_SCRATCH_ENTRY) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no scratch entry: the WPS access point stays in place");
        return;
    }
    const UCHAR* wpsBssid = pAd->Wps.ApChoice.WscApBssid;
    // Every match is swapped with index 0, so the last matching entry ends first.
    for (ULONG i = 1; i < table->BssNr.Read(); ++i)
        if (QXMPEqualMemory(table->Entry[i].Bssid, wpsBssid, MAC_ADDR_LEN))
            SwapEntries(&table->Entry[i], &table->Entry[0], scratch);
    QXMPFreeMemory(&scratch, sizeof(BssEntry));
}
