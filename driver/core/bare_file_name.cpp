/*
 * Checks names against an allowlist, so path separators, colons, spaces and embedded NULs all
 * fail.
 */
#include "driver/core/bare_file_name.h"

bool IsBareFileName(const CHAR* name, ULONG length) {
    // The length test must precede the name[0] read.
    if (length == 0 || name[0] == '.') return false;
    for (ULONG i = 0; i < length; ++i) {
        const CHAR c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}
