// Chip configuration from the registry: LED overrides, GPIO sharing, the MAC addresses with
// the configured-address flag, and the LED run-time bytes the defaults reset.
#pragma once

#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct ChipSettings {
    UCHAR LedCtlBySw;                  // the registry LED values override the EEPROM's
    UCHAR LedModeRegistry;
    USHORT LedConfigRegistry[3];       // LED configuration, activity and polarity words
    ULONG LedCfg;
    UCHAR GpioPinSharingMode;
    UCHAR PermanentAddress[MAC_ADDR_LEN];
    UCHAR CurrentAddress[MAC_ADDR_LEN];
    UCHAR CurrentAddressValid;         // CurrentAddress was configured: keep it over the EEPROM's
    UCHAR LastSignalLevel;             // signal-strength LED level
    Shared<ULONG> LastLedPattern;              // last LED pattern sent to an E1xx chip (0xFF: none)
    ULONG LedIgnoreRadioOff;           // set by the LED vendor OID
};
