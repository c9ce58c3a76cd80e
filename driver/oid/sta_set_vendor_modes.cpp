// Vendor station sets of the operating modes: the wireless mode, the station configuration
// record of the HT bandwidth request, the fixed transmit rate, the operation mode and the
// scan SSID filter.
#include <initializer_list>

#include "driver/ap/ap_block.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/phy_mode.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_set_connect_steps.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/sta/scan/bss_table.h"

namespace {

constexpr ULONG STA_CONFIG_RECORD_LEN = 32;
constexpr ULONG SSID_RECORD_LEN = 36;          // NDIS_802_11_SSID: u32 length, 32 bytes

// Boards whose radio serves no 5 GHz mode with HT: the requested mode is made 2.4 GHz.
constexpr UCHAR RF_IC_24G_ONLY_A = 1;
constexpr UCHAR RF_IC_24G_ONLY_B = 3;
constexpr UCHAR BOARD_ID_NO_HT = 0x27;

bool RfIcOneOf(UCHAR rfIc, std::initializer_list<UCHAR> codes) {
    for (UCHAR c : codes)
        if (rfIc == c) return true;
    return false;
}

// The wireless mode the hardware can serve for a requested one.
ULONG LimitedPhyMode(const QXMPAdapter* pAd, ULONG mode) {
    const UCHAR rfIc = pAd->Chip.EepromSettings.RfIcType;
    const USHORT id = CHIP_ID_OF(pAd);
    const bool narrowRf = RfIcOneOf(rfIc, {5, 7, 8, 11});
    if (rfIc == RF_IC_24G_ONLY_A || rfIc == RF_IC_24G_ONLY_B || id == CHIP_ID_D4B8 || id == CHIP_ID_D4BC ||
        ((id == CHIP_ID_C5A1 || id == CHIP_ID_C5A3 || id == CHIP_ID_C6B8) && narrowRf)) {
        if (mode == PHYMODE_A || mode == PHYMODE_A_B_G || mode == PHYMODE_A_B_G_N || mode == PHYMODE_A_N)
            return PHYMODE_B_G_N;
        return mode;
    }
    if (rfIc == RF_IC_NO_HT || pAd->Chip.EepromSettings.EfuseBoardId == BOARD_ID_NO_HT) {
        if (mode != PHYMODE_B_G && mode != PHYMODE_B && mode != PHYMODE_G) return id == CHIP_ID_C8D3 ? PHYMODE_A_B_G : PHYMODE_B_G;
    }
    return mode;
}

}  // namespace

NDIS_STATUS StaSetPhyMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (StaP2pGroupOwnerBusy(pAd)) return NDIS_STATUS_SUCCESS;
    BssIEStoreReset(pAd);
    const ULONG mode = LimitedPhyMode(pAd, SetArgU32(request));
    StaSettings& sta = pAd->Sta.Cfg;
    const UCHAR current = sta.PhyMode;
    if ((mode & 0xFF) != current) BssTableInit(&pAd->Mlme.ScanTab);
    if (mode == current) return NDIS_STATUS_SUCCESS;
    UCHAR argument[U32_LEN];
    PutLe32(argument, mode | PHY_MODE_REAPPLY_FLAG);
    const UCHAR savedRegistry = pAd->Chip.EepromCfg.WirelessModeSaved;
    sta.PhyMode = static_cast<UCHAR>(mode);
    pAd->Chip.EepromCfg.WirelessModeSaved = static_cast<UCHAR>(mode);
    const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(pAd, OID_QX_PHY_MODE_SET, TRUE, argument, U32_LEN);
    if (status != NDIS_STATUS_SUCCESS) {
        // Not applied: keep the mode in use, so that the same request later is not taken as done.
        sta.PhyMode = current;
        pAd->Chip.EepromCfg.WirelessModeSaved = savedRegistry;
    }
    return status;
}

NDIS_STATUS StaSetHtBandwidth(QXMPAdapter* pAd, OidSetRequest* request) {
    request->Direct = TRUE;
    if (request->Length != STA_CONFIG_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_QX_HT_BANDWIDTH_SET, TRUE, request->Buffer, STA_CONFIG_RECORD_LEN);
}

NDIS_STATUS StaSetTxFixedRate(QXMPAdapter* pAd, OidSetRequest* request) {
    ULONG needed = 0;
    const NDIS_STATUS status = OidSetTxFixedRate(pAd, request->Buffer, request->Length, &needed);
    if (status == NDIS_STATUS_INVALID_LENGTH) *request->BytesNeeded = needed;
    return status;
}

// The mode and its role's operations are in effect for the request paths at once; the switch
// itself runs on the command thread, under the value that arrived.
NDIS_STATUS StaSetOpMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR previous = pAd->Ap.OpMode.Read();
    QXMPChangeOpMode(pAd, static_cast<const UCHAR*>(request->Buffer)[0]);
    const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(pAd, request->Oid, TRUE, request->Buffer, U32_LEN);
    if (status != NDIS_STATUS_SUCCESS) QXMPChangeOpMode(pAd, previous);   // no switch will follow
    return status;
}

// A link is ended first, whatever the SSID; only then is the SSID length checked.
NDIS_STATUS StaSetScanSsidFilter(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != SSID_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) {
        const NDIS_STATUS status = QXUSBEnqueueInternalCmd(pAd, INTCMD_DISCONNECT, nullptr, 0);
        if (status != NDIS_STATUS_SUCCESS) return status;
        StaIndicateMediaDisconnect(pAd);
    }
    const auto* record = static_cast<const UCHAR*>(request->Buffer);
    const ULONG length = GetLe32(record);
    JoinSsidFilterRecord& filter = pAd->Sta.Beacon.JoinSsidFilter;
    if (length == 0) {
        filter.Enabled = 0;
        return NDIS_STATUS_SUCCESS;
    }
    if (length > MAX_SSID_LEN) return NDIS_STATUS_INVALID_LENGTH;
    BssTableInit(&pAd->Mlme.ScanTab);
    BssIEStoreReset(pAd);
    filter.Enabled = 1;
    filter.SsidLen = static_cast<UCHAR>(length);
    NdisZeroMemory(filter.Ssid, MAX_SSID_LEN);
    NdisMoveMemory(filter.Ssid, record + sizeof(ULONG), length);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "scan SSID filter on, %u bytes", length);
    return NDIS_STATUS_SUCCESS;
}
