// Station queries of the standard 802.11 objects answered from adapter memory: BSSID, SSID,
// infrastructure mode, RSSI trigger, power mode and the constant answers. Request context
// (dispatch level): nothing here waits or touches the device.
#include "driver/oid/sta_query_station.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/supported_oid_list.h"

NDIS_STATUS StaQuerySupportedList(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    const ULONG* list = nullptr;
    ULONG count = 0;
    OidSupportedList(&list, &count);
    OidAnswerBytes(answer, list, count * sizeof(ULONG));
    return NDIS_STATUS_SUCCESS;
}

// The current BSSID while a link is up; after link down, until the delayed disconnect is
// indicated, the lost link's BSSID. The bytes are copied now: link up and down rewrite them.
NDIS_STATUS StaQueryBssid(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const bool linked = (pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0;
    if (!linked && pAd->Sta.Cfg.MediaState.Read() != MEDIA_STATE_CONNECTED) return NDIS_STATUS_ADAPTER_NOT_READY;
    if (OidAnswerTakePool(answer, MAC_ADDR_LEN, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
    PUCHAR bssid = static_cast<PUCHAR>(answer->Pool);
    if (linked)
        pAd->Sta.Bssid.CopyTo(bssid);
    else
        NdisMoveMemory(bssid, pAd->Sta.Link.LastBssid, MAC_ADDR_LEN);
    return NDIS_STATUS_SUCCESS;
}

// SsidLength and the SSID bytes only (4 + SsidLength): the SSID of the link while one is up,
// else the configured one.
NDIS_STATUS StaQuerySsid(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const StaBlock& sta = pAd->Sta;
    const bool linked = (pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0;
    const UCHAR* ssid = linked ? sta.CurrentSsid : sta.Cfg.Ssid;
    ULONG length = linked ? sta.CurrentSsidLen : sta.Cfg.SsidLen;
    if (length > NDIS_802_11_SSID_LEN) length = NDIS_802_11_SSID_LEN;
    if (OidAnswerTakePool(answer, sizeof(ULONG) + length, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_RESOURCES;
    const PUCHAR record = static_cast<PUCHAR>(answer->Pool);
    PutLe32(record, length);
    NdisMoveMemory(record + sizeof(ULONG), ssid, length);
    return NDIS_STATUS_SUCCESS;
}

// Ad hoc, infrastructure or automatic by the BSS type; a Wi-Fi Direct group owner in station
// mode reports infrastructure.
NDIS_STATUS StaQueryInfrastructureMode(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const UCHAR bssType = pAd->Sta.Cfg.InfrastructureMode;
    ULONG mode = bssType == BSS_TYPE_ADHOC ? Ndis802_11IBSS
                 : bssType == BSS_TYPE_INFRA ? Ndis802_11Infrastructure
                                             : Ndis802_11AutoUnknown;
    if (pAd->Ap.OpMode.Read() == OP_MODE_STA && pAd->P2p.P2pRole == P2P_ROLE_GO) mode = Ndis802_11Infrastructure;
    OidAnswerU32(answer, mode);
    return NDIS_STATUS_SUCCESS;
}

// OID_802_11_TEST and OID_802_11_PMKID: the working value 0 as it is.
NDIS_STATUS StaQueryZero(QXMPAdapter*, const OidQueryRequest*, OidAnswer*) { return NDIS_STATUS_SUCCESS; }

// The stored byte minus the EEPROM offset the set added, sign-extended: a trigger of -80
// reads back as -80, not as 176.
NDIS_STATUS StaQueryRssiTrigger(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    const UCHAR offset = static_cast<UCHAR>(pAd->Chip.EepromCfg.RssiToDbmOffset);
    const CHAR dbm = static_cast<CHAR>(static_cast<UCHAR>(pAd->Oid.RssiTrigger - offset));
    OidAnswerU32(answer, static_cast<ULONG>(static_cast<LONG>(dbm)));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaQueryPowerMode(QXMPAdapter* pAd, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerU32(answer, pAd->Sta.Cfg.PsMode);
    return NDIS_STATUS_SUCCESS;
}
