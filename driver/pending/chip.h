// Placeholders of chip initialisation and radio on/off, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Radio off by chip group. Placeholder: no device access; only marks the RF powered down
// (sets ADAPTER_FLAG_IDLE_RADIO_OFF), which is what callers test afterwards. Passive level.
void AsicRadioOff(QXMPAdapter* pAd);
// Radio on by chip group. Placeholder: no device access, no bulk-in restart; only clears
// ADAPTER_FLAG_IDLE_RADIO_OFF. Passive level.
void AsicRadioOn(QXMPAdapter* pAd);

// Sets the LED state (0 to 20). Placeholder: no LED control yet; traces the state only.
void QXMPSetLED(QXMPAdapter* pAd, UCHAR ledState);
// Switches the WLAN function of an E1xx chip on (on = 1) or off. Placeholder: no device
// access yet; traces the request only.
void AsicWlanChipOnOff(QXMPAdapter* pAd, UCHAR on);
