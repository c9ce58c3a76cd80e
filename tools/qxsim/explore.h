// qxsim explore: runs one scenario verb under each seed of a range, each seed in a fresh
// child process (qxsim itself with --seed S --json), J children at a time; groups the seeds
// by outcome, prints the groups and the first failing seed with the command that replays it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/qxsim/run_options.h"

namespace qxsim {

// The verb's usage: its options and what it does.
void PrintExploreUsage(std::FILE* out);

// `args`: what follows "explore", without --schedule and --seed; `self`: how qxsim was
// called (argv[0]), for the replay command. Exit status 0 when every seed passed.
int RunExplore(const std::vector<std::string>& args, const RunOptions& runOptions, const std::string& self);

}  // namespace qxsim
