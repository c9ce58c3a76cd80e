// The Python station of the WAPI tests (tests/sim/fixtures/wai_station.py, written from the
// WAI packet formats and WPI's frame layout): one step runs it with hex arguments and returns
// its output lines (the first "bad: ..." on a failed check).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/eapol_station_support.h"

namespace wai_station {

using eapol_station::Hex;
using eapol_station::HexOf;

inline std::vector<std::string> Run(const std::vector<std::string>& args) {
    std::string command = "/usr/bin/python3 -W ignore " + std::string(QX_SOURCE_DIR) + "/tests/sim/fixtures/wai_station.py";
    for (const std::string& a : args) command += " '" + a + "'";
    std::istringstream out(qx::test::RunCommand(command + " 2>&1"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

}  // namespace wai_station
