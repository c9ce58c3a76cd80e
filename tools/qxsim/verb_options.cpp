/*
 * Walks a verb's command line and converts option values. WalkVerbOptions pairs each option with
 * its value and hands both to the verb's callback, which can use the other helpers to turn the
 * value into chips or a bounded number. The chip helpers print their own message on failure, while
 * WholeNumber is silent and leaves the reporting to its caller.
 */
#include "tools/qxsim/verb_options.h"

#include <cstdio>
#include <cstdlib>

namespace qxsim {

bool WalkVerbOptions(int argc, char** argv, bool& json, const TakeVerbOption& take) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qxsim: %s needs a value\n", arg.c_str());
            return false;
        }
        // The increment consumes the value, so even "--json" is taken as a value when it follows
        // another option.
        if (!take(arg, argv[++i])) return false;
    }
    return true;
}

const qx::sim::ChipModel* TakeChip(const std::string& value) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel(value);
    if (model == nullptr) std::fprintf(stderr, "qxsim: unknown chip '%s' (qxsim chips lists them)\n", value.c_str());
    return model;
}

bool TakeChips(const std::string& value, std::vector<const qx::sim::ChipModel*>& chips) {
    if (value == "all") {
        for (const qx::sim::ChipModel& model : qx::sim::ChipModels()) chips.push_back(&model);
        return true;
    }
    const qx::sim::ChipModel* model = TakeChip(value);
    if (model != nullptr) chips.push_back(model);
    return model != nullptr;
}

bool UnknownOption(const std::string& option) {
    std::fprintf(stderr, "qxsim: unknown option '%s'\n", option.c_str());
    return false;
}

std::optional<unsigned long> WholeNumber(const std::string& text, unsigned long low, unsigned long high) {
    // The minus sign is refused first because strtoul would turn "-1" into a huge unsigned value.
    if (text.empty() || text.size() > 10 || text[0] == '-') return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace qxsim
