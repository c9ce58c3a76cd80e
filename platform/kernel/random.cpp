/*
 * Serves RandomBytes from an injected source, OpenSSL or a seeded stream, checked in that order.
 * The mutex is released before an injected source or OpenSSL runs, but stays held while the seeded
 * stream advances, so concurrent calls get separate stretches of it.
 */
#include "platform/kernel/random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/kernel/clock.h"

namespace qx::platform {

namespace {

struct RandomState {
    std::mutex mutex;
    ScopedRandomSource::Source injected;
    std::optional<uint64_t> streamSeed;  // seed of the virtual stream below
    std::optional<SeededRandom> stream;
};

RandomState& R() {
    static RandomState state;
    return state;
}

// One step of the SplitMix64 generator: fast, every seed gives a full-period stream.
uint64_t NextBlock(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool OpenSslBytes(void* buffer, size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // RAND_bytes takes an int length, so a longer request is filled in pieces of at most
        // INT_MAX bytes.
        const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        if (RAND_bytes(out, chunk) != 1) return false;
        out += chunk;
        length -= static_cast<size_t>(chunk);
    }
    return true;
}

}  // namespace

void SeededRandom::Fill(void* buffer, size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        // used_ starts at 8, so the first byte draws a block. Leftover bytes carry over between
        // calls: filling 3 bytes and then 5 gives the same bytes as filling 8 at once.
        if (used_ == sizeof(block_)) {
            block_ = NextBlock(state_);
            used_ = 0;
        }
        out[i] = static_cast<unsigned char>(block_ >> (8 * used_++));
    }
}

bool RandomBytes(void* buffer, size_t length) {
    RandomState& r = R();
    std::unique_lock lock(r.mutex);
    if (r.injected) {
        // The copy stays callable if the injected source is replaced once the lock is released.
        ScopedRandomSource::Source source = r.injected;
        lock.unlock();  // the source may take its own locks
        if (source(buffer, length)) return true;
    } else if (IsRealTime()) {
        lock.unlock();
        if (OpenSslBytes(buffer, length)) return true;
    } else {
        const uint64_t seed = RunSeed();
        // An empty streamSeed differs from every seed, so the first call also creates the stream,
        // even for seed 0.
        if (r.streamSeed != seed) {
            r.streamSeed = seed;
            r.stream.emplace(seed);
        }
        r.stream->Fill(buffer, length);
        return true;
    }
    std::memset(buffer, 0, length);
    return false;
}

ScopedRandomSource::ScopedRandomSource(Source source) {
    std::lock_guard lock(R().mutex);
    // Scopes must end in reverse order of creation, since each destructor puts back the source it
    // found.
    previous_ = std::move(R().injected);
    R().injected = std::move(source);
}

ScopedRandomSource::~ScopedRandomSource() {
    std::lock_guard lock(R().mutex);
    R().injected = std::move(previous_);
}

}  // namespace qx::platform
