// qxsim traffic: brings one adapter per chip up on the air, links it to echo peers, sends
// numbered Ethernet frames through the driver and reports what came back.
#pragma once

#include "tools/qxsim/run_options.h"

int RunTrafficVerb(int argc, char** argv, const qxsim::RunOptions& runOptions);
