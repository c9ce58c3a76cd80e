// Why a connect, ad hoc or traffic run failed, in words: the JSON's "problem" and the line on
// standard error. Empty when the run passed. The first failed check of the run names it.
#pragma once

#include <string>

#include "tools/qxsim/adhoc_scenario.h"
#include "tools/qxsim/connect_scenario.h"
#include "tools/qxsim/traffic_scenario.h"

namespace qxsim {

std::string ConnectProblem(const ConnectReport& report, const ConnectOptions& options);
std::string AdhocProblem(const AdhocReport& report);
std::string TrafficProblem(const TrafficReport& report, const TrafficOptions& options);

}  // namespace qxsim
