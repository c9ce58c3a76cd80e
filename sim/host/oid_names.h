// The host's table of OID names: every value the driver knows by name and the standard
// objects a host sends. Test equipment: it keeps its own copy of the values (a test checks
// it against the driver's header).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qx::sim {

struct OidName {
    std::string_view name;
    uint32_t value;
};

// Every entry, in table order (one value may carry several names).
std::span<const OidName> OidNames();
// The value of a name (exact match), or nullopt.
std::optional<uint32_t> OidByName(std::string_view name);
// A name or a number (0x... hexadecimal, else decimal); nullopt when it is neither.
std::optional<uint32_t> ParseOid(std::string_view text);
// The first name of a value, or empty.
std::string_view OidNameOf(uint32_t value);

}  // namespace qx::sim
