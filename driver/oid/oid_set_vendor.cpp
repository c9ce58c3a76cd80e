// The vendor sets the set front handles itself: the deferred preamble and register poke, the
// country region, the one-byte switches, and the LED requests.
#include "driver/chip/led.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/sta/scan/bss_table.h"

namespace {

constexpr ULONG SWITCH_LEN = 1;

UCHAR ArgByte(const OidSetRequest* request, ULONG at = 0) { return static_cast<const UCHAR*>(request->Buffer)[at]; }

}  // namespace

NDIS_STATUS OidSetTxPreamble(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_QX_TX_PREAMBLE_SET, TRUE, request->Buffer, request->Length);
}

// Both forms run under the private code. A buffer shorter than the access record is refused
// here: the deferred set is never completed, so a refusal by the command thread is not seen.
NDIS_STATUS OidSetHardwareRegister(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < sizeof(HwRegisterAccess)) return NDIS_STATUS_INVALID_LENGTH;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_QX_HARDWARE_REGISTER_SET, TRUE, request->Buffer, request->Length);
}

// Byte 0 the 2.4 GHz region, byte 1 the 5 GHz one. A region fixed by the EEPROM stays; a
// changed pair empties the scan results. The wireless mode is applied again in any case.
NDIS_STATUS OidSetCountryRegion(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < COUNTRY_REGION_ARG_LEN) return NDIS_STATUS_INVALID_LENGTH;
    StaSettings& cfg = pAd->Sta.Cfg;
    if ((cfg.CountryRegion | cfg.CountryRegionABand) & COUNTRY_REGION_FIXED) return NDIS_STATUS_SUCCESS;
    const ULONG regions = SetArgU32(request);
    // Wi-Fi Direct admits clients or operates as group owner: the region must not move under it.
    if (StaP2pGroupOwnerBusy(pAd)) return NDIS_STATUS_SUCCESS;
    const auto region = static_cast<UCHAR>(regions);
    const auto regionABand = static_cast<UCHAR>(regions >> 8);
    if (region != cfg.CountryRegion || regionABand != cfg.CountryRegionABand) {
        BssTableInit(&pAd->Mlme.ScanTab);
        BssIEStoreReset(pAd);
    }
    cfg.CountryRegion = region;
    cfg.CountryRegionABand = regionABand;
    UCHAR mode[U32_LEN];
    PutLe32(mode, ULONG(cfg.PhyMode) | PHY_MODE_REAPPLY_FLAG);
    return QXUSBEnqueueCmdFromNdis(pAd, OID_QX_PHY_MODE_SET, TRUE, mode, sizeof mode);
}

NDIS_STATUS OidSetRadarCheck(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != SWITCH_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if ((pAd->Sta.Cfg.CountryRegionABand & ~COUNTRY_REGION_FIXED) != COUNTRY_REGION_NO_RADAR_SWITCH)
        pAd->Oid.RadarCheckSwitch = ArgByte(request);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidSetMultiPipeSwitch(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != SWITCH_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (pAd->Usb.Device.BulkOutPipeCount >= MULTI_PIPE_MIN_BULK_OUT) pAd->Oid.MultiPipeSwitch = ArgByte(request);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidSetStaModeSwitch(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != SWITCH_LEN) return NDIS_STATUS_INVALID_LENGTH;
    pAd->Oid.SetState.StaModeSwitch = ArgByte(request);
    return NDIS_STATUS_SUCCESS;
}

// Only the EEPROM's OID-driven LED mode lets a utility drive the LED; the command thread turns
// the value into LED state 16, 17 or 18.
NDIS_STATUS OidSetLed(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    if (LedModeOf(pAd) != LED_MODE_OID) return NDIS_STATUS_INVALID_DATA;
    if (SetArgU32(request) >= LED_OID_VALUES) return NDIS_STATUS_INVALID_DATA;
    return QXUSBEnqueueInternalCmd(pAd, OID_QX_LED, request->Buffer, U32_LEN);
}

NDIS_STATUS OidSetWscDeviceInfoSwitch(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < SWITCH_LEN) return NDIS_STATUS_INVALID_LENGTH;
    pAd->Oid.SetState.WscDeviceInfoSwitch = 1;
    return NDIS_STATUS_SUCCESS;
}

// The new word takes effect when the current LED state is applied again.
NDIS_STATUS OidSetLedConfig(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_DATA;
    pAd->Oid.SetState.LedConfigWord = SetArgU32(request);
    const UCHAR state = pAd->Chip.Led.LedSavedState.Read();
    return QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &state, sizeof state);
}
