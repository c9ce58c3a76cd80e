// The source tree the tests read their fixtures from. Kept out of every other file's compile
// line, so test objects of different checkouts of the tree are the same.
#pragma once

const char* QxSourceDir();
#define QX_SOURCE_DIR QxSourceDir()
