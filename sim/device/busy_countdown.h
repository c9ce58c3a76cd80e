// The busy bit of a command register of the simulated chip: a command stays busy for a
// settable number of host reads of its register, so the driver's poll loop runs as it does
// on the chip. Not locked: its owner serialises it.
#pragma once

#include <cstdint>

namespace qx::sim {

class BusyCountdown {
public:
    static constexpr int DEFAULT_READS = 2;
    static constexpr int NEVER = -1;  // the busy bit never clears

    // Host reads a command stays busy for; applies to commands that arrive from now on.
    void SetReads(int reads) { reads_ = reads < 0 ? NEVER : reads; }
    int Reads() const { return reads_; }

    // A command arrived. True when it completes at once (a count of 0).
    bool Start() {
        pending_ = reads_ != 0;
        left_ = reads_;
        return !pending_;
    }
    // The register was overwritten without a command: nothing is pending any more.
    void Cancel() { pending_ = false; }
    // A host read of the register, before its bytes are copied out. True when the pending
    // command completes now, so this read already sees it done.
    bool OnRead() {
        if (!pending_ || left_ == NEVER) return false;
        if (left_ > 0) {
            --left_;
            return false;
        }
        pending_ = false;
        return true;
    }
    bool Pending() const { return pending_; }

private:
    int reads_ = DEFAULT_READS;
    int left_ = 0;
    bool pending_ = false;
};

}  // namespace qx::sim
