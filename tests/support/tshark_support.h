// Running tshark from a test: its presence and the output of a command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace qx::test {

// The standard output of a shell command ("" when it cannot run).
inline std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

inline bool TsharkPresent() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// A capture file in the temporary directory whose name carries the process id, so test runs
// of several builds at once never write the same file.
inline std::string TempCapturePath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("qx-" + name + "-" + std::to_string(::getpid()) + ".pcap")).string();
}

// The named fields of every frame of a capture, one map per frame (absent fields empty).
// `options` go on tshark's command line before the field list.
inline std::vector<std::map<std::string, std::string>> TsharkFieldRows(const std::string& path,
                                                                        const std::vector<std::string>& fields,
                                                                        const std::string& options = "") {
    std::string command = "tshark -r " + path + " " + options + " -T fields -E separator=/t";
    for (const std::string& f : fields) command += " -e " + f;
    std::istringstream lines(RunCommand(command + " 2>/dev/null"));
    std::vector<std::map<std::string, std::string>> out;
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> row;
        std::istringstream cells(line);
        std::string cell;
        for (const std::string& f : fields) {
            if (!std::getline(cells, cell, '\t')) cell.clear();
            row[f] = cell;
        }
        out.push_back(row);
    }
    return out;
}

// A field's number (decimal or 0x-prefixed; booleans as 1/0 or True/False), -1 when absent.
inline long TsharkNumber(const std::string& text) {
    if (text.empty()) return -1;
    if (text == "True") return 1;
    if (text == "False") return 0;
    return std::stol(text, nullptr, 0);
}

// Writes 802.11 frames without radiotap (link type 105) to a capture file for tshark.
inline void WriteWlanPcap(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    auto put32 = [f](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    put32(0xA1B2C3D4);
    put32(0x00040002);   // version 2.4
    put32(0);
    put32(0);
    put32(65535);
    put32(105);
    for (const std::vector<uint8_t>& frame : frames) {
        put32(0);
        put32(0);
        put32(static_cast<uint32_t>(frame.size()));
        put32(static_cast<uint32_t>(frame.size()));
        std::fwrite(frame.data(), 1, frame.size(), f);
    }
    std::fclose(f);
}

// A 6-byte address as tshark prints it.
inline std::string TsharkMac(const std::vector<uint8_t>& a) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

}  // namespace qx::test
