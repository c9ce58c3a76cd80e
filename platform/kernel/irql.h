// Per-thread interrupt request level, and the platform's assertion for calls that are
// illegal at the caller's level (a blocking call above passive level would crash the
// real system; here it fails an assertion).
#pragma once

#include "platform/kernel/nt_types.h"

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace qx::platform {

// Called when the driver breaks a platform rule. The default handler prints the message
// and aborts; tests install a recording handler to check that a rule trips.
using AssertHandler = void (*)(const char* message, const char* file, int line);
AssertHandler SetAssertHandler(AssertHandler handler);
void AssertFailed(const char* message, const char* file, int line);

}  // namespace qx::platform

#define QX_PLATFORM_ASSERT(cond, message)                                   \
    do {                                                                    \
        if (!(cond)) ::qx::platform::AssertFailed(message, __FILE__, __LINE__); \
    } while (0)

// A call that may block is legal at passive level only.
#define QX_ASSERT_MAY_BLOCK(what) \
    QX_PLATFORM_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL, what " called above passive level")
