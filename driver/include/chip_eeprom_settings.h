// What the configuration memory (EEPROM or eFuse) provides the chip set-up. It grows with
// the EEPROM parameter read; the configuration-memory access already needs these fields.
#pragma once

#include "platform/kernel/nt_types.h"

struct ChipEepromSettings {
    UCHAR EfuseModeFlag;     // 1: configuration reads go to the eFuse (set by the ASIC set-up)
    USHORT E1xxPaConfig;     // power-amplifier configuration of the E1xx chips (2 bits)
};
