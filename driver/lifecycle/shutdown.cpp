// System shutdown: the LEDs go off, the adapter is marked halting, and the command thread
// powers the radio down at passive level while the handler waits for it (bounded).
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/miniport.h"
#include "driver/usb/register_access.h"

namespace {

// The first sleep is taken even when the command was refused, so a shutdown lasts at least these
// 100 ms.
constexpr ULONG SHUTDOWN_FIRST_SLEEP_US = 100000;
constexpr ULONG SHUTDOWN_POLL_US = 100000;
// Bounds the wait: 600 polls of 100000 us are 60 s, on top of the first sleep.
constexpr ULONG SHUTDOWN_MAX_POLLS = 600;
constexpr ULONG POWER_DOWN_LED_SLEEP_US = 500000;

}  // namespace

void QXMPAdapterShutdownHandler(PVOID shutdownContext) {
    auto* pAd = static_cast<QXMPAdapter*>(shutdownContext);
    QXMPSetLED(pAd, LED_NORMAL);
    QXMPSetLED(pAd, LED_HALT);
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    // The handler waits only for a power-down that was actually queued.
    pAd->Lifecycle.State.PowerDownWait.Write(1);
    // PowerDownWait is raised before the command is queued because the command thread may clear it
    // before this call returns. Raised afterwards, it would overwrite that clear and the loop
    // would run to its full bound. A refused command takes it back to 0, so the loop ends at its
    // first test.
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_SHUTDOWN, nullptr, 0) != NDIS_STATUS_SUCCESS) {
        pAd->Lifecycle.State.PowerDownWait.Write(0);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "shutdown: power-down not queued");
    }
    NdisMSleep(SHUTDOWN_FIRST_SLEEP_US);
    for (ULONG polls = 0; polls < SHUTDOWN_MAX_POLLS && pAd->Lifecycle.State.PowerDownWait.Read() == 1;
         ++polls)
        NdisMSleep(SHUTDOWN_POLL_US);
    if (pAd->Lifecycle.State.PowerDownWait.Read() == 1)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "shutdown: radio power-down did not finish");
}

// Does the power-down that QXMPAdapterShutdownHandler waits for. Only E1XX chips get the radio-off
// and the pin register write; the LED steps and the release of the waiter run on every chip.
void QXMPRadioOffForPowerDown(QXMPAdapter* pAd) {
    if (IS_E1XX_CHIP(pAd)) {
        AsicRadioOff(pAd);
        QXUSBWriteMACRegister(pAd, MAC_REG_PWR_PIN_CFG, 0);
    }
    if ((pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) == LED_MODE_CONNECT_9) {
        const UCHAR state = LED_NORMAL;
        QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_LED, &state, sizeof(state));
        NdisMSleep(POWER_DOWN_LED_SLEEP_US);
    }
    QXMPSetLED(pAd, LED_HALT);
    QXMPSetSignalLED(pAd, LED_SIGNAL_OFF_DBM);
    // Comes after the radio and LED steps, since the handler may return as soon as it reads 0.
    pAd->Lifecycle.State.PowerDownWait.Write(0);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "radio powered down for shutdown");
}
