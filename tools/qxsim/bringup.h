// qxsim bringup: loads the driver, initialises one adapter per chip on the simulated device,
// runs virtual time (while --inject-pcap plays on the air), halts and reports.
#pragma once

#include <cstdio>

#include "tools/qxsim/run_options.h"

// The verb's usage: its options and what it does.
void PrintBringupUsage(std::FILE* out);

int RunBringup(int argc, char** argv, const qxsim::RunOptions& runOptions);
