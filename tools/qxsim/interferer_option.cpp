/*
 * Parses a comma-separated list of key=value items into a SimInterferer, or returns a message
 * about the first error met. Each value is checked as its item is read; missing keys and the order
 * of from and to are checked after the loop, so items may come in any order.
 */
#include "tools/qxsim/interferer_option.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include "tools/qxsim/run_options.h"

namespace qxsim {
namespace {

// The whole text must be one finite number: "1e1" gives 10, while "5x", "inf" and "nan" give
// nothing.
std::optional<double> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Accepted values fit in 8 bits, so the caller's cast to uint8_t loses nothing.
bool ValidChannel(double ch) {
    if (ch != std::floor(ch)) return false;
    return (ch >= 1 && ch <= 14) || (ch >= 36 && ch <= 177);
}

qx::platform::Ticks TicksOf(double seconds) {
    return static_cast<qx::platform::Ticks>(std::llround(seconds * qx::platform::kTicksPerSecond));
}

}  // namespace

std::variant<qx::sim::SimInterferer, std::string> ParseInterferer(const std::string& text) {
    qx::sim::SimInterferer source;
    // Without a "to" item the end stays at the largest tick value.
    source.to = std::numeric_limits<qx::platform::Ticks>::max();
    std::set<std::string> seen;
    bool haveFrom = false, haveTo = false;
    double from = 0, to = 0;
    size_t at = 0;
    // The bound is inclusive so that empty text or a trailing comma yields an empty item, which is
    // refused for having no '='.
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? text.size() + 1 : comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return "each item is key=value ('" + item + "')";
        const std::string key = item.substr(0, eq);
        // A bad number is not reported yet, so a repeated or unknown key is named first.
        const std::optional<double> value = Number(item.substr(eq + 1));
        if (!seen.insert(key).second) return "'" + key + "' is given twice";
        if (key == "ch") {
            if (!value || !ValidChannel(*value)) return "ch takes a channel: 1 to 14 or 36 to 177";
            source.channel = static_cast<uint8_t>(*value);
        } else if (key == "dbm") {
            if (!value || *value != std::floor(*value) || *value < -100 || *value > 0)
                return "dbm takes a whole number from -100 to 0";
            source.dbm = static_cast<int>(*value);
        } else if (key == "duty") {
            const std::optional<double> share = ParseShare(item.substr(eq + 1));
            if (!share || *share <= 0) return "duty takes a share above 0 up to 1";
            source.duty = *share;
        } else if (key == "from" || key == "to") {
            if (!value || *value < 0 || *value > INTERFERER_MAX_SECONDS)
                return key + " takes virtual seconds from 0 to 3600";
            (key == "from" ? from : to) = *value;
            (key == "from" ? haveFrom : haveTo) = true;
        } else {
            return "unknown key '" + key + "' (ch, dbm, duty, from, to)";
        }
    }
    if (seen.count("ch") == 0) return "ch is missing";
    if (seen.count("dbm") == 0) return "dbm is missing";
    if (haveFrom) source.from = TicksOf(from);
    if (haveTo) {
        // Without a "from" item, from is 0 here, so "to=0" alone is refused.
        if (to <= from) return "to must come after from";
        source.to = TicksOf(to);
    }
    return source;
}

}  // namespace qxsim
