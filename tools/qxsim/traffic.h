// qxsim traffic: brings one adapter per chip up on the air, associates it with an open scripted
// access point, sends numbered Ethernet frames through the driver to hosts behind it and
// reports what came back.
#pragma once

#include "tools/qxsim/run_options.h"

int RunTrafficVerb(int argc, char** argv, const qxsim::RunOptions& runOptions);
