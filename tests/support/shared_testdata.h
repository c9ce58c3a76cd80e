// Where the real captures live: shared/testdata beside the repository, or the directory
// named by QX_TESTDATA_DIR. Tests that use them skip when a file is absent.
#pragma once

#include <cstdlib>
#include <string>
#include "tests/support/source_dir.h"

namespace qx::test {

inline std::string SharedTestDataDir() {
    if (const char* dir = std::getenv("QX_TESTDATA_DIR")) return dir;
    return std::string(QX_SOURCE_DIR) + "/../shared/testdata";
}

}  // namespace qx::test
