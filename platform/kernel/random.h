// Random bytes for the driver (keys, nonces, IVs, challenge texts, back-off spreads).
//
// Real-time mode: OpenSSL's generator. Virtual mode: a deterministic stream keyed by the
// run's seed (RunSeed), so a simulated run replays byte for byte; the stream starts again
// from its first byte whenever the seed changes. A source a test injects wins over both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qx::platform {

// Fills `buffer` with `length` random bytes; false when the source failed (the buffer is
// then zero-filled, never left as it was).
bool RandomBytes(void* buffer, size_t length);

// A deterministic byte stream: the same seed gives the same bytes, in any run.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    void Fill(void* buffer, size_t length);

private:
    uint64_t state_;
    uint64_t block_ = 0;
    unsigned used_ = sizeof(uint64_t);  // bytes of block_ already handed out
};

// Replaces the source of RandomBytes while it exists; the previous source returns after it.
class ScopedRandomSource {
public:
    using Source = std::function<bool(void* buffer, size_t length)>;
    explicit ScopedRandomSource(Source source);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

private:
    Source previous_;
};

}  // namespace qx::platform
