// qxsim traffic: brings one adapter per chip up on the air, associates it with an open scripted
// access point, sends numbered Ethernet frames through the driver to hosts behind it and
// reports what came back.
#pragma once

#include <cstdio>

#include "tools/qxsim/run_options.h"

// The verb's usage: its options and what it does.
void PrintTrafficUsage(std::FILE* out);

int RunTrafficVerb(int argc, char** argv, const qxsim::RunOptions& runOptions);
