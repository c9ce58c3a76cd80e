// The seed files of a fuzz corpus, for the tests that replay them in the ordinary build.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/source_dir.h"

namespace corpus {

// The seeds of fuzz/corpus/<name>, sorted by file name.
inline std::vector<std::filesystem::path> Seeds(const char* name) {
    const std::filesystem::path dir = std::filesystem::path(QX_SOURCE_DIR) / "fuzz" / "corpus" / name;
    std::vector<std::filesystem::path> seeds;
    if (std::filesystem::is_directory(dir))
        for (const auto& file : std::filesystem::directory_iterator(dir)) seeds.push_back(file.path());
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

inline std::vector<uint8_t> ReadSeed(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The count a seed's name ends with before `unit`: ("e1b3-records-3frames", "frames") -> 3;
// -1 when the name has none.
inline int CountNamed(const std::string& name, const char* unit) {
    const size_t end = name.rfind(unit);
    if (end == std::string::npos) return -1;
    const size_t dash = name.rfind('-', end);
    if (dash == std::string::npos) return -1;
    return std::stoi(name.substr(dash + 1, end - dash - 1));
}

}  // namespace corpus
