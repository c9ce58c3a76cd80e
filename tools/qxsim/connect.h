// qxsim connect: brings one station adapter per chip up on the air among scripted access
// points (--ap, or one with the SSID and security asked for), connects it by SSID (a WEP key
// handed over as the add-WEP request does), passes N Ethernet frames each way through the
// access point, disassociates and reports: phases, frames, media indications, leftovers. With
// --adhoc N, N station adapters form one ad hoc network instead and pass frames to each other.
#pragma once

#include <cstdio>

#include "tools/qxsim/run_options.h"

// The verb's usage: its options and what it does.
void PrintConnectUsage(std::FILE* out);

int RunConnectVerb(int argc, char** argv, const qxsim::RunOptions& runOptions);
