// Placeholders of newer-generation transmit-power control, with their real signatures.
// NOT DONE: each keeps only the behaviour stated beside it.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// External power-limit file of the chip group. Placeholder: no file is read yet; clears
// ExtPwrTabLoaded and returns NDIS_STATUS_FAILURE, leaving every table as it was, which is
// what the loader does when no file is found. Passive level.
NDIS_STATUS LoadExtPwrTab(QXMPAdapter* pAd);
// E1A4 single-SKU set-up of the active SkuTableE1A4. Placeholder: nothing is changed.
void QXMPSetSingleSKUParameters(QXMPAdapter* pAd);
// E1A4 per-channel power deltas from EEPROM words 0xDE-0xEE. Placeholder: nothing is read.
void ReadPerChannelPowerDeltaE1A4(QXMPAdapter* pAd);
// E1F6-class per-rate powers from EEPROM words 0xA0-0xBF. Placeholder: nothing is read.
void LoadTxPowerInfoFromEepromE1F6(QXMPAdapter* pAd);
