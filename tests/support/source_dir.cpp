/*
 * Returns the path macro that this one file's compile line supplies.
 */
#include "tests/support/source_dir.h"

const char* QxSourceDir() { return QX_SOURCE_DIR_VALUE; }
