/*
 * Maps a register space to a fixed string literal, which the caller need not free, with "?" for a
 * value outside the enumeration.
 */
#include "sim/device/register_access_log.h"

namespace qx::sim {

const char* RegisterSpaceName(RegisterSpace space) {
    switch (space) {
        case RegisterSpace::MAC: return "MAC";
        case RegisterSpace::EXT1: return "EXT1";
        case RegisterSpace::BBP: return "BBP";
        case RegisterSpace::RF: return "RF";
        case RegisterSpace::RF_INDIRECT: return "RF_INDIRECT";
        case RegisterSpace::EEPROM: return "EEPROM";
        case RegisterSpace::EFUSE: return "EFUSE";
    }
    return "?";
}

}  // namespace qx::sim
