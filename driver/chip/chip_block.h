// Block of the chip identification and EEPROM configuration subsystem.
#pragma once

#include "driver/chip/asic_state.h"
#include "driver/chip/chip_bringup_block.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/chip/chip_settings.h"
#include "driver/chip/led_state.h"
#include "platform/kernel/nt_types.h"

// Four generation bytes; reported whole by the hardware-version request.
struct HwVersionRecord {
    UCHAR MacGen;
    UCHAR BbpGen;
    UCHAR RfGen;
    UCHAR TxPowerGen;
};
static_assert(sizeof(HwVersionRecord) == 4);

struct ChipBlock {
    ULONG AsicVersionId;       // chip id in bits 16-31, revision in bits 0-15
    HwVersionRecord HwVersion;
    UCHAR VornMcuFlag;
    FirmwareState Fw;          // firmware download
    VhtSwitches Vht;
    USHORT TxWISize;           // bytes
    USHORT RxWISize;
    ChipEepromSettings EepromSettings;
    EepromConfig EepromCfg;    // configuration the EEPROM read consults or derives
    ChipSettings Cfg;          // registry LED values, MAC addresses
    AsicState Asic;            // MAC, baseband and RF bring-up, radio switching
    LedControl Led;            // LED state and LED configuration words
};
