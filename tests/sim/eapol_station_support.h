// The Python station of the authenticator tests (tests/sim/fixtures/eapol_station.py, written
// from 802.11): one step runs it with hex arguments and returns its output lines (the first
// "bad: ..." on a failed check).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/source_dir.h"
#include "tests/support/tshark_support.h"

namespace eapol_station {

using Bytes = std::vector<uint8_t>;

inline std::string HexOf(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s.push_back(digits[v >> 4]);
        s.push_back(digits[v & 15]);
    }
    return s;
}

inline Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::vector<std::string> Station(const std::vector<std::string>& args) {
    std::string command = "/usr/bin/python3 " + std::string(QX_SOURCE_DIR) + "/tests/sim/fixtures/eapol_station.py";
    for (const std::string& a : args) command += " " + a;
    std::istringstream out(qx::test::RunCommand(command + " 2>&1"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

}  // namespace eapol_station
