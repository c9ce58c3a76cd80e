// A thread of the simulated host or of a test (not a driver system thread). It is known to
// the clock from its creation, so it takes its turns under the run token, and it is joined in
// a platform wait, so virtual time moves while the joiner waits.
#pragma once

#include <functional>
#include <thread>

#include "platform/kernel/mutex.h"

namespace qx::platform {

class HostThread {
public:
    explicit HostThread(std::function<void()> body);
    ~HostThread() { Join(); }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Waits (passive level) until the body has returned.
    void Join();

private:
    std::function<void()> body_;
    Mutex mutex_;
    Condition ended_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace qx::platform
