// qxsim oid: brings one adapter up on the air among scripted access points (--ap) and makes
// the requests of a script (--script FILE, else standard input; oid_script.h) through the
// host's OID client, printing for each its status, byte counts, completion time and answer
// (decoded for the SSID, BSSID, RSSI, BSSID list and association information).
#pragma once

#include <cstdio>

#include "tools/qxsim/run_options.h"

// The verb's usage: its options and what it does.
void PrintOidUsage(std::FILE* out);

int RunOidVerb(int argc, char** argv, const qxsim::RunOptions& runOptions);
