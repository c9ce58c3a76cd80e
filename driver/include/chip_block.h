// Block of the chip identification and EEPROM configuration subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/chip_eeprom_settings.h"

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
    USHORT TxWISize;           // bytes
    USHORT RxWISize;
    ChipEepromSettings EepromSettings;
};
