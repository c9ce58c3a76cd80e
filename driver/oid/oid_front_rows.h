// The rows the front doors answer themselves (generic and private queries and sets). The
// dispatch consults them before the station or access-point handlers. Filled by the issue that
// builds those objects; empty now.
#pragma once

#include <array>

#include "driver/oid/oid_request.h"

inline constexpr std::array<OidQueryRow, 0> FRONT_QUERY_ROWS{};
inline constexpr std::array<OidSetRow, 0> FRONT_SET_ROWS{};
