/*
 * The current level is a thread-local value, so raising it on one thread affects no other, while
 * the assertion handler is one atomic pointer shared by the process. When an installed handler
 * returns, the call that broke the rule carries on and still changes the level.
 */
#include "platform/kernel/irql.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

thread_local KIRQL tIrql = PASSIVE_LEVEL;

void DefaultAssertHandler(const char* message, const char* file, int line) {
    std::fprintf(stderr, "platform assertion failed: %s (%s:%d)\n", message, file, line);
    std::abort();
}

std::atomic<qx::platform::AssertHandler> gAssertHandler{DefaultAssertHandler};

}  // namespace

KIRQL KeGetCurrentIrql() { return tIrql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    QX_PLATFORM_ASSERT(newIrql >= tIrql, "KeRaiseIrql to a lower level");
    *oldIrql = tIrql;
    tIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    QX_PLATFORM_ASSERT(newIrql <= tIrql, "KeLowerIrql to a higher level");
    tIrql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

namespace qx::platform {

AssertHandler SetAssertHandler(AssertHandler handler) {
    // Null selects the default, so AssertFailed always has a function to call.
    return gAssertHandler.exchange(handler ? handler : DefaultAssertHandler);
}

void AssertFailed(const char* message, const char* file, int line) {
    gAssertHandler.load()(message, file, line);
}

}  // namespace qx::platform
