/*
 * Starts a host thread whose scheduler record is announced before the std::thread exists, and
 * joins it in two steps: a platform wait for done_, then the native join.
 */
#include "platform/kernel/host_thread.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/scheduler.h"

namespace qx::platform {

HostThread::HostThread(std::function<void()> body) : body_(std::move(body)) {
    detail::ThreadRecord* record;
    {
        auto lock = detail::LockScheduler();
        record = detail::AnnounceThreadLocked();
    }
    thread_ = std::thread([this, record] {
        detail::AdoptAnnouncedThread(record);
        body_();
        {
            MutexLock guard(mutex_);
            done_ = true;
            ended_.NotifyAll();
        }
        detail::LeaveThread();
    });
    detail::SchedulingPoint();
}

void HostThread::Join() {
    // A second call, such as the destructor's after an explicit Join, finds the thread already
    // joined and returns here.
    if (!thread_.joinable()) return;
    QX_ASSERT_MAY_BLOCK("HostThread::Join");
    {
        std::unique_lock<Mutex> lock(mutex_);
        ended_.Wait(lock, [this] { return done_; });
    }
    thread_.join();  // the body has returned and the thread has left the clock
}

}  // namespace qx::platform
