// qxsim scan: brings one adapter up on the air among scripted access points (--ap, or three
// default ones on channels 1, 6 and 36, one of them hidden) and the access points of a played
// capture (--inject-pcap), has connect control scan (a list scan, or with --ssid a connect
// request) by OID and prints the BSSs the BSSID list query then answers.
#pragma once

#include <cstdio>

#include "tools/qxsim/run_options.h"

// The verb's usage: its options and what it does.
void PrintScanUsage(std::FILE* out);

int RunScanVerb(int argc, char** argv, const qxsim::RunOptions& runOptions);
