// The option parsing the scenario verbs share: the walk over a verb's own options (--json is
// a flag, every other option takes a value), --chip and whole-number values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/chip_models.h"

namespace qxsim {

// Takes one option and its value; false after saying why on stderr.
using TakeVerbOption = std::function<bool(const std::string& option, const std::string& value)>;

// Walks argv from the option after the verb: --json sets `json`, any other option hands its
// value to `take`. False, with a message on stderr, when a value is missing or `take` refuses.
bool WalkVerbOptions(int argc, char** argv, bool& json, const TakeVerbOption& take);

// The chip model a --chip value names; nothing (after saying so on stderr) when none does.
const qx::sim::ChipModel* TakeChip(const std::string& value);
// Adds the chips a --chip value names ("all" or one model) to `chips`; false, with a message
// on stderr, when the name is unknown.
bool TakeChips(const std::string& value, std::vector<const qx::sim::ChipModel*>& chips);

// Says on stderr that `option` is unknown; false, for `take` to return.
bool UnknownOption(const std::string& option);

// A decimal whole number from `low` to `high`; nothing otherwise.
std::optional<unsigned long> WholeNumber(const std::string& text, unsigned long low, unsigned long high);

}  // namespace qxsim
