/*
 * Keeps one process-wide version number and answers whether a requested version is no newer than
 * it.
 */
#include <atomic>

#include "platform/kernel/wdm.h"

namespace {
std::atomic<unsigned> gWdmVersion{0x0600};  // major in the high byte
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion) {
    // Packing puts the major number above the minor, so integers compare as versions: 5.1 becomes
    // 0x0501, below the default 0x0600, while 6.1 becomes 0x0601 and is refused.
    unsigned asked = static_cast<unsigned>(majorVersion) << 8 | minorVersion;
    return asked <= gWdmVersion.load() ? TRUE : FALSE;
}

namespace qx::platform {
void SetWdmVersion(UCHAR majorVersion, UCHAR minorVersion) {
    gWdmVersion.store(static_cast<unsigned>(majorVersion) << 8 | minorVersion);
}
}  // namespace qx::platform
