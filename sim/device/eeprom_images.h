// Configuration-memory images of the simulated boards: for every chip model a plausible
// image in the EEPROM word map (address, NIC configuration words, country regions, antenna,
// LED words, gains, TSSI bounds, channel and per-rate powers), and a blank one. An image is
// always in the EEPROM layout; a chip that keeps its configuration in the eFuse gets it
// programmed into its physical eFuse (16-byte blocks and the block map), which the eFuse
// controller then answers logical reads from.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/device/chip_models.h"

namespace qx::sim {

class SimUsbDevice;

// Locally administered unicast prefix of the boards' addresses: no maker's OUI.
constexpr std::array<uint8_t, 3> SIM_BOARD_ADDRESS_PREFIX = {0x02, 0x51, 0x58};

// An image in the EEPROM layout, model.eepromBytes long; unprogrammed bytes are 0xFF.
using ConfigImage = std::vector<uint8_t>;

ConfigImage BlankConfigImage(const ChipModel& model);
// The board of the model: what a factory-programmed adapter of this chip carries.
ConfigImage BuildBoardImage(const ChipModel& model);
// The address BuildBoardImage places at 0x04: the prefix, the chip id, then 0x01.
std::array<uint8_t, 6> BoardAddress(const ChipModel& model);

// Little-endian word access; offsets past the image read as blank and are not written.
uint16_t ImageWord(const ConfigImage& image, uint16_t offset);
void SetImageWord(ConfigImage& image, uint16_t offset, uint16_t value);

// The physical eFuse of the model holding the image: each 16-byte logical block (EEPROM
// offsets below 0x400) with a programmed byte goes to the next physical block from block 0
// up, with its map byte. Blocks that do not fit are dropped (they read as blank).
std::vector<uint8_t> ProgramEfuseImage(const ChipModel& model, const ConfigImage& image);

// Puts the image where the chip keeps its configuration: the eFuse (whose previous content
// is replaced) and, on the older chips, also the EEPROM, since an older chip running its
// installed firmware has its configuration read through the eFuse. Call before the driver
// reads it.
void LoadConfigImage(SimUsbDevice& device, const ConfigImage& image);

}  // namespace qx::sim
