/*
 * Implements the crystal error option from end to end: it bounds the ppm value, supplies the
 * registry line, sets the error on the simulated device and judges from the timeline whether the
 * trim came to rest.
 */
#include "tools/qxsim/xtal_option.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sim/air/air.h"
#include "sim/device/crystal.h"
#include "sim/device/sim_usb_device.h"

namespace qxsim {

std::optional<int> ParseXtalPpm(const std::string& text) {
    const size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    // At most three digits may follow the optional minus, so strtol cannot overflow: "-100"
    // passes, while "-", "+5" and "1000" are refused.
    bool digits = text.size() > digitsFrom && text.size() <= digitsFrom + 3;
    for (size_t i = digitsFrom; digits && i < text.size(); ++i) digits = std::isdigit(static_cast<unsigned char>(text[i]));
    const long value = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
    if (!digits || value < -qx::sim::CARRIER_PPM_LIMIT || value > qx::sim::CARRIER_PPM_LIMIT) {
        std::fprintf(stderr, "qxsim: --xtal-ppm takes a whole number from %d to %d\n", -qx::sim::CARRIER_PPM_LIMIT,
                     qx::sim::CARRIER_PPM_LIMIT);
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::string XtalRegistry() { return "AdaptiveFreq = 1\n"; }

void ApplyXtalPpm(qx::sim::SimUsbDevice& device, int ppm) {
    // A device without this behaviour is left unchanged, with no message.
    if (qx::sim::SimCrystal* crystal = device.FindBehaviour<qx::sim::SimCrystal>()) crystal->SetErrorPpm(ppm);
}

bool XtalTrimSettled(const std::vector<TimelineSecond>& seconds) {
    std::vector<int> trims;
    for (const TimelineSecond& s : seconds)
        if (s.linked && s.xtalTrim) trims.push_back(*s.xtalTrim);
    // This also keeps the iterator subtraction below inside the vector. Trims 7, 9, 12, 12, 12,
    // 12, 12 count as settled; one more sample of 13 would not.
    if (trims.size() < XTAL_SETTLED_SECONDS) return false;
    return std::all_of(trims.end() - XTAL_SETTLED_SECONDS, trims.end(), [&](int t) { return t == trims.back(); });
}

}  // namespace qxsim
