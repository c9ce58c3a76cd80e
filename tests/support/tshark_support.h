// Running tshark from a test: its presence and the output of a command line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace qx::test
