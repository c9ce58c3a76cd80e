#include "tools/qxsim/snr_option.h"

#include <cmath>
#include <cstdlib>

namespace qxsim {
namespace {

// A whole decimal number, optionally signed and with a fraction ("12", "-3.5"); nothing for
// anything else (no exponent, no hex, no "inf" or "nan").
std::optional<double> Decimal(const std::string& text) {
    size_t at = text.empty() || text[0] != '-' ? 0 : 1;
    bool digits = false, point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::optional<std::vector<qx::sim::SnrPoint>> SnrProfileOption(const std::string& text) {
    std::vector<qx::sim::SnrPoint> points;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const size_t colon = item.find(':');
        if (colon == std::string::npos) return std::nullopt;
        const std::optional<double> seconds = Decimal(item.substr(0, colon));
        const std::optional<double> db = Decimal(item.substr(colon + 1));
        if (!seconds || !db || *seconds < 0 || *seconds > SNR_OPTION_MAX_SECONDS || *db < SNR_OPTION_MIN_DB ||
            *db > SNR_OPTION_MAX_DB)
            return std::nullopt;
        const auto ticks = static_cast<qx::platform::Ticks>(std::llround(*seconds * qx::platform::kTicksPerSecond));
        if (!points.empty() && ticks < points.back().time) return std::nullopt;
        if (points.size() == SNR_OPTION_MAX_POINTS) return std::nullopt;
        points.push_back({ticks, *db});
        if (comma == std::string::npos) return points;
        from = comma + 1;
    }
}

}  // namespace qxsim
