// Placeholders of chip initialisation and radio on/off, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

struct QXMPAdapter;

// Radio off by chip group. Placeholder: no device access; only marks the RF powered down
// (sets ADAPTER_FLAG_IDLE_RADIO_OFF), which is what callers test afterwards. Passive level.
void AsicRadioOff(QXMPAdapter* pAd);
// Radio on by chip group. Placeholder: no device access, no bulk-in restart; only clears
// ADAPTER_FLAG_IDLE_RADIO_OFF. Passive level.
void AsicRadioOn(QXMPAdapter* pAd);
