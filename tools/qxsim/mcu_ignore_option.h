// The value of the run option `--mcu-ignore CMD[:ID]` (repeatable): the Vorn MCU of every
// simulated E1xx device in the run leaves command CMD (0-127) unanswered, or, with ID, only
// those of its commands whose first payload word is ID (a calibration id: `31:7`). Numbers in
// decimal or with 0x in hexadecimal; ID up to 0xFFFFFFFF.
//
//   ParseMcuIgnore("31:7")
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qxsim {

struct McuIgnore {
    uint8_t command;
    std::optional<uint32_t> id;
};

// The command to leave unanswered, or the reason it is refused (a sentence).
std::variant<McuIgnore, std::string> ParseMcuIgnore(const std::string& text);
// The option's value that ParseMcuIgnore reads back as `ignore` ("31", "31:0x7").
std::string FormatMcuIgnore(const McuIgnore& ignore);

}  // namespace qxsim
