// PnP notifications: surprise removal ends a USB speed switch in progress; a change of the
// power source selects the power-save setting of the new source.
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/miniport.h"
#include "driver/radio/auto_responder.h"
#include "driver/sta/upkeep/power_save.h"

namespace {

// The bit of OpStatusFlags a power-profile change sets.
constexpr ULONG OP_STATUS_PROFILE_APPLIED = 0x20;
constexpr USHORT LISTEN_INTERVAL_OTHER = 5;

// CAM leaves power save at once, through MlmeSetPsm with 0, and keeps the listen interval as it
// is. The other settings only store an interval here: PS_MODE_FAST_PSP its own constant, any
// remaining value 5.
void ApplyPowerSetting(QXMPAdapter* pAd, ULONG setting) {
    if (setting == PS_MODE_CAM) MlmeSetPsm(pAd, 0);
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_PROFILE_APPLIED);
    if (setting == PS_MODE_FAST_PSP)
        pAd->Sta.ListenInterval = LISTEN_INTERVAL_FAST_PSP;
    else if (setting != PS_MODE_CAM)
        pAd->Sta.ListenInterval = LISTEN_INTERVAL_OTHER;
}

}  // namespace

void QXMPPnPEventNotify(NDIS_HANDLE miniportAdapterContext, NDIS_DEVICE_PNP_EVENT pnpEvent, PVOID informationBuffer,
                        ULONG informationBufferLength) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    switch (pnpEvent) {
        case NdisDevicePnPEventSurpriseRemoved: {
            BOOLEAN cancelled = FALSE;
            // Whether the timer was still pending only matters for the trace; both outcomes leave
            // the handler the same way.
            QXMPCancelTimer(&pAd->Usb.Mcu.UsbSwitchTimer, &cancelled);
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "surprise removal (speed-switch timer cancelled: %u)", cancelled);
            break;
        }
        case NdisDevicePnPEventPowerProfileChanged: {
            // The buffer comes from outside: a missing or short one changes nothing.
            if (informationBuffer == nullptr || informationBufferLength < sizeof(ULONG)) {
                QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "power profile change without a profile (%u bytes)",
                         informationBufferLength);
                break;
            }
            ULONG profile = 0;
            // Copied bytewise, since nothing promises that the caller's buffer is aligned for a
            // ULONG; bytes after the first four are ignored.
            NdisMoveMemory(&profile, informationBuffer, sizeof(profile));
            LifecycleSettings& cfg = pAd->Lifecycle.Cfg;
            // A repeated notice of the same source ends here, so ApplyPowerSetting does not run
            // again for a setting already applied.
            if (profile == cfg.PowerProfile) break;
            cfg.PowerProfile = profile;
            const LifecycleState& s = pAd->Lifecycle.State;
            // Every profile other than battery, unknown numbers included, takes the AC setting.
            const ULONG setting = profile == NdisPowerProfileBattery ? s.PsModeBattery : s.PsModeAc;
            ApplyPowerSetting(pAd, setting);
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "power profile %u: power-save setting %u", profile, setting);
            break;
        }
        default:
            break;
    }
}
