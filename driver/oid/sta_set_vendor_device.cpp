// Vendor station sets of the device: HT PHY settings, switches of the configuration utility,
// the USB speed switch and the PMF test record.
#include <array>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/p2p_control.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/security/pmf.h"

namespace {

constexpr ULONG HT_PHY_MODE_REQUEST_LEN = 12;
constexpr ULONG HT_PHY_MODE_TX_PATHS_OFFSET = 4;

// The chips whose USB version can be switched while running.
bool UsbSpeedSwitchable(const QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    return (id == CHIP_ID_E1F6 || id == CHIP_ID_E1B5 || id == CHIP_ID_E1A8) &&
           pAd->Usb.Device.UsbProductId != USB_PRODUCT_ID_E100;
}

}  // namespace

bool StaP2pGroupOwnerBusy(const QXMPAdapter* pAd) {
    const ULONG state = pAd->P2p.Ctl.ConnectState;
    return state == P2P_GO_ASSOC_AUTH || state >= P2P_I_AM_GO_OP;
}

NDIS_STATUS StaSetHtPhyMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != HT_PHY_MODE_REQUEST_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (StaP2pGroupOwnerBusy(pAd)) return NDIS_STATUS_SUCCESS;
    auto* record = static_cast<UCHAR*>(request->Buffer);
    record[HT_PHY_MODE_TX_PATHS_OFFSET] = static_cast<UCHAR>(AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord));
    if (!PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) return NDIS_STATUS_SUCCESS;
    // The settings program registers: the command thread applies them.
    return QXUSBEnqueueInternalCmd(pAd, INTCMD_APPLY_HT_VHT, record, HT_PHY_MODE_REQUEST_LEN);
}

NDIS_STATUS StaSetVendorNoEffect(QXMPAdapter*, OidSetRequest*) { return NDIS_STATUS_SUCCESS; }

NDIS_STATUS StaSetEventLogEnable(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    pAd->Lifecycle.State.EventLog.Enable.Write(SetArgU32(request));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetRxFilterOpen(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length == 0) return NDIS_STATUS_INVALID_LENGTH;
    if (request->Buffer == nullptr) return NDIS_STATUS_INVALID_DATA;
    pAd->Chip.Asic.StaRxFilterOption = static_cast<const UCHAR*>(request->Buffer)[0];
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetConnectDisable(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (request->Buffer == nullptr) return NDIS_STATUS_INVALID_DATA;
    pAd->Oid.ConnectDisableWord = SetArgU32(request);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetDataPathOption(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (request->Buffer == nullptr) return NDIS_STATUS_INVALID_DATA;
    // Bit 0 is the only feature the driver knows: WAPI.
    pAd->Security.Cfg.WapiEnable = static_cast<UCHAR>(SetArgU32(request) & WAPI_ENABLE_ON);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetUsb2AtStart(QXMPAdapter* pAd, OidSetRequest*) {
    pAd->Lifecycle.Cfg.Usb3To2Request = 1;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetUsbSpeedSwitch(QXMPAdapter* pAd, OidSetRequest* request) {
    if (!UsbSpeedSwitchable(pAd)) return NDIS_STATUS_NOT_SUPPORTED;
    if (request->Length < U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (request->Buffer == nullptr) return NDIS_STATUS_INVALID_DATA;
    const ULONG version = SetArgU32(request);
    const UCHAR platformMax = pAd->Lifecycle.Cfg.MaxPlatformUsbSpeed;
    if ((platformMax != 0 && version > platformMax) || version == pAd->Usb.Device.UsbVersionClass)
        return NDIS_STATUS_SUCCESS;
    // List scans are ignored from now on; the command thread waits for a running scan, ends
    // the link and switches.
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(UCHAR{1});
    const NDIS_STATUS status = QXUSBEnqueueCmdFromNdis(pAd, OID_QX_USB_SPEED_SWITCH_SET, TRUE, request->Buffer, U32_LEN);
    if (status != NDIS_STATUS_SUCCESS) pAd->Usb.Mcu.UsbSpeedSwitchPending.Write(UCHAR{0});
    return status;
}

// The record goes to PMF with its link-down byte cleared; the link is ended by the command
// thread, since link down writes registers.
NDIS_STATUS StaSetPmfTest(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Buffer == nullptr || request->Length != PMF_SETTINGS_LEN)
        return PmfTestOidSet(pAd, request->Buffer, request->Length);
    std::array<UCHAR, PMF_SETTINGS_LEN> record;
    NdisMoveMemory(record.data(), request->Buffer, PMF_SETTINGS_LEN);
    const bool linkDown = record[PMF_TEST_LINK_DOWN] != 0;
    record[PMF_TEST_LINK_DOWN] = 0;
    const NDIS_STATUS status = PmfTestOidSet(pAd, record.data(), PMF_SETTINGS_LEN);
    if (status != NDIS_STATUS_SUCCESS || !linkDown) return status;
    return QXUSBEnqueueInternalCmd(pAd, INTCMD_PMF_TEST_LINK_DOWN, nullptr, 0);
}
