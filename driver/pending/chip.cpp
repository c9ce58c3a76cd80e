#include "driver/pending/chip.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void AsicRadioOff(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "radio off not built yet: flag only");
    QXMPSetFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
}

void AsicRadioOn(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "radio on not built yet: flag only");
    QXMPClearFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
}

void QXMPSetLED(QXMPAdapter*, UCHAR ledState) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "LED state %u: LED control not built yet", ledState);
}

void AsicWlanChipOnOff(QXMPAdapter*, UCHAR on) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "WLAN function %s: not built yet", on == 1 ? "on" : "off");
}
