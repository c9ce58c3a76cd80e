// Vendor station sets of power save, radio, transmit power and U-APSD.
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_power_tables.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/oid/sta_query_station.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/radio/radio_settings.h"
#include "driver/sta/upkeep/power_save.h"

namespace {

// Applies power save, radio, transmit power and U-APSD requests to the adapter's settings. Power
// save keeps two values, the mode in effect and the mode last configured, so that a hold can force
// CAM and later give the configured mode back. The radio likewise combines a software switch with
// a hardware one. Most values are simply stored here, while leaving power save, switching the
// radio and the PSM switch are posted as commands.
constexpr ULONG POWER_MODE_NO_CHANGE = 0x10;   // a power mode with this bit is accepted as it stands
constexpr USHORT LISTEN_INTERVAL_MAX_PSP = 5;

// OID_QX_UAPSD bits.
constexpr ULONG UAPSD_ENABLE = 0x01;
constexpr ULONG UAPSD_AC_SHIFT = 1;            // BE, BK, VI, VO in bits 1-4
constexpr ULONG UAPSD_MAX_SP_SHIFT = 5;
constexpr ULONG UAPSD_ACCESS_CLASSES = 4;

// The mode in effect follows the configured one unless power save is held at CAM.
void ConfigurePowerSave(QXMPAdapter* pAd, ULONG mode) {
    StaSettings& sta = pAd->Sta.Cfg;
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_PS_CONFIGURED);
    // During a hold only the saved mode changes. For example, a request for MAX_PSP while held
    // leaves PsMode at CAM and takes effect when StaSetPowerSaveHold releases it.
    if (sta.PsModeHold == 0) sta.PsMode = mode;
    sta.PsModeSaved = mode;
}

}  // namespace

NDIS_STATUS StaSetPowerMode(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG mode = SetArgU32(request);
    // Tested before the switch, because a value such as 0x12 matches no case as a whole and could
    // end as invalid data; here it succeeds and nothing is stored.
    if (mode & POWER_MODE_NO_CHANGE) return NDIS_STATUS_SUCCESS;
    switch (mode) {
        case PS_MODE_CAM: {
            const ULONG argument = PS_MODE_CAM;
            ConfigurePowerSave(pAd, PS_MODE_CAM);
            // The command thread leaves power save at once.
            return QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_POWER_MODE, TRUE, const_cast<ULONG*>(&argument), U32_LEN);
        }
        case PS_MODE_MAX_PSP:
            ConfigurePowerSave(pAd, PS_MODE_MAX_PSP);
            // Unlike CAM, the two PSP modes post no command: they only store the mode and its
            // listen interval.
            pAd->Sta.ListenInterval = LISTEN_INTERVAL_MAX_PSP;
            return NDIS_STATUS_SUCCESS;
        case PS_MODE_FAST_PSP:
            ConfigurePowerSave(pAd, PS_MODE_FAST_PSP);
            pAd->Sta.ListenInterval = LISTEN_INTERVAL_FAST_PSP;
            return NDIS_STATUS_SUCCESS;
        default:
            return NDIS_STATUS_INVALID_DATA;
    }
}

NDIS_STATUS StaSetPowerSaveHold(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    StaSettings& sta = pAd->Sta.Cfg;
    const UCHAR hold = static_cast<const UCHAR*>(request->Buffer)[0];
    if (hold == 1) {
        // A repeated hold changes nothing. PsModeSaved is left alone, since the release depends on
        // it.
        if (sta.PsModeHold != 1) {
            sta.PsMode = PS_MODE_CAM;
            sta.PsModeHold = 1;
        }
    } else if (hold != sta.PsModeHold) {
        // Reached for a byte other than 1 that differs from the stored hold. The hold is then
        // stored as 0, not as the byte that came, so the field stays 0 or 1.
        sta.PsMode = sta.PsModeSaved;
        sta.PsModeHold = 0;
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetRadio(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length == 0) return NDIS_STATUS_INVALID_LENGTH;
    LifecycleSettings& life = pAd->Lifecycle.Cfg;
    const UCHAR software = static_cast<const UCHAR*>(request->Buffer)[0];
    if (software == life.SwRadioOn) return NDIS_STATUS_SUCCESS;
    life.SwRadioOn = software;
    // The radio is on only when both switches are on. With the hardware switch off, a software
    // change is remembered in SwRadioOn, but the result stays 0 and no command is posted.
    const UCHAR radioOn = life.HwRadioOn != 0 && software != 0 ? 1 : 0;
    if (radioOn == life.RadioOn) return NDIS_STATUS_SUCCESS;
    life.RadioOn = radioOn;
    const bool ccxLinked = (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0 &&
                           (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
    // Marks a radio-off that happens during an infrastructure link with CCX enabled; switching the
    // radio on clears the mark.
    pAd->Ext.CcxRadioOffLinked = ccxLinked && radioOn == 0 ? 1 : 0;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "radio %s by request", radioOn ? "on" : "off");
    // The command carries no data, so RadioOn has to hold the new state before it is posted.
    return QXUSBEnqueueCmdFromNdis(pAd, INTCMD_RADIO_ON_OFF, TRUE, nullptr, 0);
}

NDIS_STATUS StaSetTxPowerAdjust(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    ULONG percent = SetArgU32(request);
    // A value above the maximum is not refused but replaced by the automatic setting.
    if (percent > TX_POWER_PERCENT_MAX) percent = TX_POWER_PERCENT_AUTO;
    pAd->Radio.Cfg.TxPowerPercentage = percent;
    pAd->Radio.Cfg.TxPowerPercentageInEffect = percent;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetUapsd(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG word = SetArgU32(request);
    StaSettings& sta = pAd->Sta.Cfg;
    pAd->Ext.ApsdCapable = (word & UAPSD_ENABLE) ? 1 : 0;
    // For example, 0x4B sets bits 0, 1, 3 and 6: U-APSD is enabled, ApsdAc becomes 1, 0, 1, 0 (BE
    // and VI), and the shift by 5 yields 2 for the service period length before masking.
    for (ULONG ac = 0; ac < UAPSD_ACCESS_CLASSES; ++ac) sta.ApsdAc[ac] = (word >> (UAPSD_AC_SHIFT + ac)) & 1;
    sta.MaxSpLength = static_cast<UCHAR>((word >> UAPSD_MAX_SP_SHIFT) & UAPSD_MAX_SP_MASK);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS StaSetPsm(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    // A refused posting loses the switch; the request still succeeds.
    if (QXUSBEnqueueInternalCmd(pAd, OID_QX_PSM_SET, request->Buffer, U32_LEN) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "power-save switch not posted");
    return NDIS_STATUS_SUCCESS;
}
