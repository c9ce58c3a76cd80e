// Link settings of the station set handler: the network type in use, the RSSI trigger and
// the desired rates.
#include "driver/oid/sta_set_connect.h"

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"

namespace {

// NetworkTypeInUse values the command thread applies as a wireless mode (Ndis802_11Automode: 4).
constexpr ULONG NETWORK_TYPE_AUTOMODE = 4;
// The RSSI trigger range (dBm).
constexpr LONG RSSI_TRIGGER_MIN = -200;
constexpr LONG RSSI_TRIGGER_MAX = -10;
constexpr ULONG DESIRED_RATES_LEN = 8;

}  // namespace

NDIS_STATUS StaSetNetworkTypeInUse(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(ULONG)) return NDIS_STATUS_INVALID_LENGTH;
    ULONG type = 0;
    NdisMoveMemory(&type, request->Buffer, sizeof(type));
    if (type < Ndis802_11DS || type > NETWORK_TYPE_AUTOMODE) return NDIS_STATUS_INVALID_DATA;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_NETWORK_TYPE_IN_USE, TRUE, request->Buffer, request->Length);
}

NDIS_STATUS StaSetRssiTrigger(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != sizeof(LONG)) return NDIS_STATUS_INVALID_LENGTH;
    LONG dbm = 0;
    NdisMoveMemory(&dbm, request->Buffer, sizeof(dbm));
    if (dbm < RSSI_TRIGGER_MIN || dbm > RSSI_TRIGGER_MAX) return NDIS_STATUS_INVALID_DATA;
    pAd->Oid.RssiTrigger =
        static_cast<UCHAR>(static_cast<UCHAR>(dbm & 0xFF) + static_cast<UCHAR>(pAd->Chip.EepromCfg.RssiToDbmOffset));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetDesiredRates(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != DESIRED_RATES_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG p2pState = pAd->P2p.Ctl.ConnectState;
    if (p2pState == P2P_GO_ASSOC_AUTH || p2pState >= P2P_I_AM_GO_OP) return NDIS_STATUS_SUCCESS;
    return QXUSBEnqueueInternalCmd(pAd, INTCMD_UPDATE_TX_RATES, request->Buffer, request->Length);
}
