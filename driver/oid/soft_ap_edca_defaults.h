// The EDCA parameters a soft access point takes when its own record is not filled yet
// (access classes BE, BK, VI, VO; contention windows as exponents, TXOP in 32 us units).
#pragma once

#include "driver/include/edca_parm.h"

inline constexpr EdcaParm SOFT_AP_EDCA_DEFAULTS = {.Valid = 1,
                                                   .Flags = {},
                                                   .UapsdFlag = 0,
                                                   .ParameterSetCount = 0,
                                                   .Aifsn = {3, 7, 1, 1},
                                                   .Cwmin = {4, 4, 3, 2},
                                                   .Cwmax = {10, 6, 4, 3},
                                                   .Txop = {0, 0, 94, 47},
                                                   .Acm = {}};
