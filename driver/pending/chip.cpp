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
