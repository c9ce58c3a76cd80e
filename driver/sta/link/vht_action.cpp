#include "driver/sta/link/ht_action.h"

#include "driver/core/mlme_pool.h"
#include "driver/data/action_frame.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/trace_flags.h"

namespace {

// Every VHT action acted on is exactly the header, category, action and one field byte.
constexpr ULONG VHT_ACTION_FRAME_LEN = HT_ACTION_FRAME_LEN;

// The request's packed byte: bits 0-1 width, 2-4 RX NSS, 5 RX NSS type.
constexpr ULONG OPMODE_REQUEST_FIELDS = MAC_ADDR_LEN;
constexpr UCHAR REQUEST_WIDTH_MASK = 0x03;
constexpr UCHAR REQUEST_NSS_SHIFT = 2;
constexpr UCHAR REQUEST_NSS_BITS = 0x07;
constexpr UCHAR REQUEST_NSS_TYPE = 0x20;

constexpr UCHAR NSS_TYPE_BEAMFORMING = 1;

}  // namespace

void PeerVHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (elem->Wcid >= MAX_MAC_TABLE_ENTRIES || elem->MsgLen != VHT_ACTION_FRAME_LEN) return;
    const UCHAR action = elem->Msg[ACTION_FRAME_CODE];
    const UCHAR field = elem->Msg[ACTION_FRAME_FIELDS];
    if (action == VHT_ACTION_OPERATING_MODE_NOTIFICATION) {
        PeerVHTOperatingModeNotificationAction(pAd, elem->Wcid, field & OP_MODE_WIDTH_MASK,
                                               (field & OP_MODE_RX_NSS_MASK) >> OP_MODE_RX_NSS_SHIFT,
                                               (field & OP_MODE_RX_NSS_TYPE) ? 1 : 0);
        return;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "VHT action %u from WCID %u: no change", action, elem->Wcid);
}

void PeerVHTOperatingModeNotificationAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR width, UCHAR nss, UCHAR nssType) {
    // Callers pass the WCID a frame arrived with: 255 when the sender has no entry.
    if (wcid >= MAX_MAC_TABLE_ENTRIES || nssType == NSS_TYPE_BEAMFORMING || width == OP_MODE_WIDTH_160) return;
    const ULONG txPaths = (pAd->Chip.EepromSettings.NicConfig0 & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT;
    if ((txPaths == 1 && nss > 0) || (txPaths == 2 && nss > 1)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "operating mode of %u streams beyond %u paths ignored", nss + 1, txPaths);
        return;
    }
    // Only this peer's transmit setting follows its notification; the adapter's own path and
    // stream configuration serves every peer and stays as configured.
    MacTableEntry& entry = pAd->Ap.MacTab.Content[wcid];
    WRITE_PHY_CFG_BW(pAd, &entry.HTPhyMode, width);
    WRITE_PHY_CFG_NSS(pAd, &entry.HTPhyMode, nss);
    entry.VhtOpMode[0] = width;   // the notified width caps the peer's bandwidth
}

void MlmeVhtOperatingModeNotificationAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    if (elem->MsgLen < VHT_OPMODE_REQUEST_LEN) return;
    const UCHAR request = elem->Msg[OPMODE_REQUEST_FIELDS];
    const UCHAR opMode = static_cast<UCHAR>((request & REQUEST_WIDTH_MASK) |
                                            ((request >> REQUEST_NSS_SHIFT & REQUEST_NSS_BITS) << OP_MODE_RX_NSS_SHIFT) |
                                            ((request & REQUEST_NSS_TYPE) ? OP_MODE_RX_NSS_TYPE : 0));
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffer: operating mode notification not sent");
        return;
    }
    const ULONG length = BuildActionFieldFrame(pAd, buffer, elem->Msg, ACTION_CATEGORY_VHT,
                                               VHT_ACTION_OPERATING_MODE_NOTIFICATION, opMode);
    MiniportMMRequest(pAd, buffer, length);
}
