/*
 * Turns the text CMD[:ID] into a command number with an optional id, and back.
 */
#include "tools/qxsim/mcu_ignore_option.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qxsim {
namespace {

constexpr unsigned long long MAX_COMMAND = 127;   // the 7-bit command field
constexpr unsigned long long MAX_ID = 0xFFFFFFFF;

// Checks every character before strtoull, which by itself would skip leading spaces and take a
// sign. A bare "0x" is too short to count as hexadecimal and fails on its x as a decimal.
std::optional<unsigned long long> ParseNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Ten decimal digits are enough for 4294967295, and ten hexadecimal digits are 40 bits, so the
    // value fits and the caller's range check sees it whole.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    for (char c : digits) {
        const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok) return std::nullopt;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

}  // namespace

std::variant<McuIgnore, std::string> ParseMcuIgnore(const std::string& text) {
    const size_t colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text.
    const std::optional<unsigned long long> command = ParseNumber(text.substr(0, colon));
    if (!command || *command > MAX_COMMAND) return std::string("CMD takes a command number from 0 to 127");
    McuIgnore ignore{static_cast<uint8_t>(*command), std::nullopt};
    if (colon == std::string::npos) return ignore;
    // "31:" leaves an empty ID and "31:7:8" leaves "7:8"; both are refused.
    const std::optional<unsigned long long> id = ParseNumber(text.substr(colon + 1));
    if (!id || *id > MAX_ID) return std::string("ID takes a number from 0 to 0xFFFFFFFF");
    ignore.id = static_cast<uint32_t>(*id);
    return ignore;
}

std::string FormatMcuIgnore(const McuIgnore& ignore) {
    std::string text = std::to_string(ignore.command);
    if (ignore.id) {
        char id[16];
        std::snprintf(id, sizeof id, ":0x%X", static_cast<unsigned>(*ignore.id));
        text += id;
    }
    return text;
}

}  // namespace qxsim
