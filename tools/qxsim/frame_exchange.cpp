#include "tools/qxsim/frame_exchange.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/kernel/mutex.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/wdm.h"

namespace qxsim {
namespace {

using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;

constexpr size_t ETH_HEADER = 14;
constexpr uint16_t ETHERTYPE_LOCAL_EXPERIMENTAL = 0x88B5;
constexpr size_t SEQUENCE_BYTES = 4;                 // the frame's number, big-endian
constexpr size_t PEER_BYTE = SEQUENCE_BYTES;         // then the peer it went to
constexpr size_t PATTERN_FROM = PEER_BYTE + 1;
constexpr UINT WINDOW = 64;                          // frames on their way at once
constexpr int64_t WAIT_STEP_MS = 10;                 // longest wait for a completion or frame
constexpr int64_t STALL_MS = 100;                    // a full window without progress: written off
constexpr int64_t QUIET_MS = 1000;                   // no progress this long ends the run
constexpr int64_t RETURN_MS = 30000;                 // longest wait for the packets still away
constexpr size_t INDICATIONS_KEPT = 64;  // the NDIS stand-in's record is cleared this often (its buffers stay warm)

// Byte `at` of frame `sequence`'s payload is sequence * 31 + at * 7 (mod 256). As 7 is odd it
// has an inverse mod 256 (183), so that is 7 * (start + at) with start = sequence * 31 * 183:
// every payload is a window of one row of multiples of 7, written and checked as a whole.
constexpr uint32_t SEVEN_INVERSE = 183;
static_assert(7 * SEVEN_INVERSE % 256 == 1);

class PatternRow {
public:
    PatternRow() {
        for (size_t j = 0; j < row_.size(); ++j) row_[j] = static_cast<uint8_t>(j * 7);
    }
    // The pattern bytes of frame `sequence`'s payload, from byte 0 on.
    const uint8_t* Of(uint32_t sequence) const { return row_.data() + (sequence * 31 * SEVEN_INVERSE) % 256; }

private:
    std::array<uint8_t, 256 + EXCHANGE_MAX_SIZE> row_{};
};

const PatternRow& Pattern() {
    static const PatternRow row;
    return row;
}

// Where the frames go: the sender's address and each peer's destination; the receiver's
// address and the source each peer's frames come back from.
struct Route {
    Address sender;
    std::function<Address(uint32_t)> to;
    Address receiver;
    std::function<Address(uint32_t)> from;
};

// Writes frame `sequence` of `size` bytes to `f`.
void TrafficFrame(const Route& route, uint32_t peers, uint32_t sequence, uint32_t size, uint8_t* f) {
    const uint32_t peer = sequence % peers;
    const Address to = route.to(peer);
    std::copy(to.begin(), to.end(), f);
    std::copy(route.sender.begin(), route.sender.end(), f + 6);
    f[12] = ETHERTYPE_LOCAL_EXPERIMENTAL >> 8;
    f[13] = ETHERTYPE_LOCAL_EXPERIMENTAL & 0xFF;
    uint8_t* payload = f + ETH_HEADER;
    for (size_t i = 0; i < SEQUENCE_BYTES; ++i) payload[i] = static_cast<uint8_t>(sequence >> (8 * (3 - i)));
    payload[PEER_BYTE] = static_cast<uint8_t>(peer);
    const uint8_t* pattern = Pattern().Of(sequence);
    std::copy(pattern + PATTERN_FROM, pattern + (size - ETH_HEADER), payload + PATTERN_FROM);
}

// What came back, from the indications (dispatch level, any thread).
class Receiver {
public:
    Receiver(const Route& route, const ExchangePlan& options, PKEVENT progress, std::vector<HostFrame>* foreign)
        : route_(route), options_(options), progress_(progress), foreignFrames_(foreign), seen_(options.frames, 0) {}

    void OnIndication(const Indication& i) {
        {
            qx::platform::MutexLock guard(mutex_);
            Check(i);
        }
        KeSetEvent(progress_, 0, FALSE);
    }

    uint64_t Received() {
        qx::platform::MutexLock guard(mutex_);
        return received_;
    }
    void Finish(ExchangeCounts& report) {
        qx::platform::MutexLock guard(mutex_);
        report.received = received_;
        report.duplicated = duplicated_;
        report.reordered = reordered_;
        report.corrupted = corrupted_;
        report.bytes = bytes_;
        report.foreign = foreign_;
        report.lost = report.sent - received_;
    }

private:
    void Check(const Indication& i) {
        const std::vector<uint8_t>& d = i.data;
        if (i.header.size() == ETH_HEADER && (i.header[12] != (ETHERTYPE_LOCAL_EXPERIMENTAL >> 8) ||
                                              i.header[13] != (ETHERTYPE_LOCAL_EXPERIMENTAL & 0xFF))) {
            ++foreign_;
            if (foreignFrames_ != nullptr) {
                HostFrame f{i.time, i.packetSize, i.header};
                f.bytes.insert(f.bytes.end(), d.begin(), d.end());
                foreignFrames_->push_back(std::move(f));
            }
            return;
        }
        if (i.header.size() != ETH_HEADER || d.size() != i.packetSize || d.size() < PATTERN_FROM) {
            ++corrupted_;
            return;
        }
        uint32_t sequence = 0;
        for (size_t k = 0; k < SEQUENCE_BYTES; ++k) sequence = sequence << 8 | d[k];
        const uint8_t peer = d[PEER_BYTE];
        bool intact = sequence < options_.frames && peer == sequence % options_.peers &&
                      d.size() + ETH_HEADER == options_.size &&
                      std::equal(route_.receiver.begin(), route_.receiver.end(), i.header.begin()) &&
                      i.header[12] == (ETHERTYPE_LOCAL_EXPERIMENTAL >> 8) &&
                      i.header[13] == (ETHERTYPE_LOCAL_EXPERIMENTAL & 0xFF);
        if (intact) {
            const Address from = route_.from(peer);
            intact = std::equal(from.begin(), from.end(), i.header.begin() + 6);
        }
        intact = intact && std::equal(d.begin() + PATTERN_FROM, d.end(), Pattern().Of(sequence) + PATTERN_FROM);
        if (!intact) {
            ++corrupted_;
            return;
        }
        if (seen_[sequence]++ != 0) {
            ++duplicated_;
            return;
        }
        ++received_;
        bytes_ += ETH_HEADER + d.size();
        if (any_ && sequence < highest_) ++reordered_;
        highest_ = any_ ? std::max(highest_, sequence) : sequence;
        any_ = true;
    }

    const Route& route_;
    const ExchangePlan options_;
    PKEVENT progress_;
    std::vector<HostFrame>* foreignFrames_;  // under mutex_
    qx::platform::Mutex mutex_;
    std::vector<uint8_t> seen_;
    bool any_ = false;
    uint32_t highest_ = 0;
    uint64_t received_ = 0, duplicated_ = 0, reordered_ = 0, corrupted_ = 0, bytes_ = 0, foreign_ = 0;
};

// Waits on the clock until something happened or `ms` passed.
void WaitForProgress(PKEVENT progress, int64_t ms) {
    LARGE_INTEGER due;
    due.QuadPart = -ms * (qx::platform::kTicksPerSecond / 1000);
    KeWaitForSingleObject(progress, Executive, KernelMode, FALSE, &due);
}

// WINDOW packets, each over its own frame buffer, handed to the send handler and taken back
// at their send completion.
class Sender {
public:
    Sender(qx::platform::ndis::MiniportAdapter& ndis, PKEVENT progress) : ndis_(ndis), progress_(progress) {
        NDIS_STATUS status;
        NdisAllocatePacketPool(&status, &packetPool_, WINDOW, PROTOCOL_RESERVED_SIZE_IN_PACKET);
        ok_ = status == NDIS_STATUS_SUCCESS;
        NdisAllocateBufferPool(&status, &bufferPool_, WINDOW);
        ok_ = ok_ && status == NDIS_STATUS_SUCCESS;
        for (UINT i = 0; ok_ && i < WINDOW; ++i) {
            Slot& slot = slots_[i];
            NdisAllocatePacket(&status, &slot.packet, packetPool_);
            ok_ = status == NDIS_STATUS_SUCCESS;
            if (!ok_) break;
            NdisAllocateBuffer(&status, &slot.buffer, bufferPool_, slot.bytes.data(), EXCHANGE_MAX_SIZE);
            ok_ = status == NDIS_STATUS_SUCCESS;
            if (!ok_) break;
            NdisChainBufferAtBack(slot.packet, slot.buffer);
            free_.push_back(i);
        }
    }
    // A packet the send handler took is the miniport's until its send completion: one still
    // away (the driver never gave it back) is left to it rather than freed under it.
    ~Sender() {
        qx::platform::MutexLock guard(mutex_);
        for (Slot& slot : slots_) {
            if (slot.away) continue;
            if (slot.packet != nullptr) {
                PNDIS_BUFFER b = nullptr;
                NdisUnchainBufferAtFront(slot.packet, &b);
                NdisFreePacket(slot.packet);
            }
            if (slot.buffer != nullptr) NdisFreeBuffer(slot.buffer);
        }
        if (bufferPool_ != nullptr) NdisFreeBufferPool(bufferPool_);
        if (packetPool_ != nullptr) NdisFreePacketPool(packetPool_);
    }
    bool Ok() const { return ok_; }

    void OnSendComplete(const Indication& i) {
        {
            qx::platform::MutexLock guard(mutex_);
            for (UINT k = 0; k < WINDOW; ++k)
                if (slots_[k].packet == i.packet) {
                    slots_[k].away = false;
                    completed_.push_back(k);
                }
        }
        KeSetEvent(progress_, 0, FALSE);
    }

    // Hands as many frames to the send handler as free slots allow; `make` writes each frame's
    // bytes to its slot and returns their count. Returns how many were handed on.
    template <typename Make>
    uint32_t SendSome(uint32_t wanted, Make make) {
        {
            qx::platform::MutexLock guard(mutex_);
            free_.insert(free_.end(), completed_.begin(), completed_.end());
            completed_.clear();
        }
        std::vector<PNDIS_PACKET> batch;
        while (batch.size() < wanted && !free_.empty()) {
            Slot& slot = slots_[free_.back()];
            free_.pop_back();
            NdisAdjustBufferLength(slot.buffer, make(slot.bytes.data()));
            NDIS_SET_PACKET_STATUS(slot.packet, NDIS_STATUS_SUCCESS);
            {
                qx::platform::MutexLock guard(mutex_);
                slot.away = true;
            }
            batch.push_back(slot.packet);
        }
        if (!batch.empty()) ndis_.SendPackets(batch.data(), static_cast<UINT>(batch.size()));
        return static_cast<uint32_t>(batch.size());
    }

    bool AllBack() {
        qx::platform::MutexLock guard(mutex_);
        return free_.size() + completed_.size() == WINDOW;
    }

    // Waits on the clock until every packet came back or RETURN_MS passed.
    void AwaitAllBack() {
        const qx::platform::Ticks until = qx::platform::ClockNow() + RETURN_MS * (qx::platform::kTicksPerSecond / 1000);
        while (!AllBack() && qx::platform::ClockNow() < until) WaitForProgress(progress_, WAIT_STEP_MS);
    }

private:
    struct Slot {
        PNDIS_PACKET packet = nullptr;
        PNDIS_BUFFER buffer = nullptr;
        std::array<uint8_t, EXCHANGE_MAX_SIZE> bytes{};
        bool away = false;  // handed to the send handler, no completion yet (under mutex_)
    };
    qx::platform::ndis::MiniportAdapter& ndis_;
    PKEVENT progress_;
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
    bool ok_ = false;
    std::array<Slot, WINDOW> slots_{};
    std::vector<UINT> free_;                 // host thread only
    qx::platform::Mutex mutex_;
    std::vector<UINT> completed_;
};

// Sends the frames with at most WINDOW of them on their way (sent and not yet back) and waits
// for them to come back. Frames still away after STALL_MS with the window full are written off
// (lost, or late: they still count when they arrive), so that sending goes on; the exchange
// ends when every frame is back, or QUIET_MS after the last progress. Returns the frames sent.
uint64_t Exchange(const ExchangePlan& options, const Route& route, Sender& sender, Receiver& receiver,
                  PKEVENT progress, qx::platform::ndis::MiniportAdapter& sending,
                  qx::platform::ndis::MiniportAdapter& receiving) {
    constexpr qx::platform::Ticks TICKS_PER_MS = qx::platform::kTicksPerSecond / 1000;
    uint32_t next = 0;
    uint32_t last = options.frames;  // a timed plan ends at the frames handed on in its time
    uint64_t writtenOff = 0;
    uint64_t lastReceived = 0;
    size_t sinceClear = 0;
    const qx::platform::Ticks start = qx::platform::ClockNow();
    qx::platform::Ticks lastProgress = start;
    for (;;) {
        if (options.forMs != 0 && qx::platform::ClockNow() - start >= options.forMs * TICKS_PER_MS) last = next;
        const uint64_t received = receiver.Received();
        const uint64_t away = next - std::min<uint64_t>(next, received + writtenOff);
        const uint32_t room = away >= WINDOW ? 0 : static_cast<uint32_t>(WINDOW - away);
        uint32_t wanted = std::min(room, last - next);
        if (options.perSecond != 0) {
            // Frames due by now: frame k is due k / perSecond seconds after the start.
            const uint64_t due =
                static_cast<uint64_t>(qx::platform::ClockNow() - start) * options.perSecond / qx::platform::kTicksPerSecond + 1;
            wanted = static_cast<uint32_t>(std::min<uint64_t>(wanted, due > next ? due - next : 0));
        }
        const uint32_t handed = sender.SendSome(wanted,
                                                [&](uint8_t* frame) {
                                                    TrafficFrame(route, options.peers, next++, options.size, frame);
                                                    return options.size;
                                                });
        sinceClear += handed;
        if (sinceClear >= INDICATIONS_KEPT) {
            sending.ClearIndications();
            if (&receiving != &sending) receiving.ClearIndications();
            sinceClear = 0;
        }
        const qx::platform::Ticks now = qx::platform::ClockNow();
        if (handed != 0 || received != lastReceived) lastProgress = now;
        lastReceived = received;
        if (next == last && received == last && sender.AllBack()) break;
        if (now - lastProgress > QUIET_MS * TICKS_PER_MS && next == last) break;
        if (room == 0 && now - lastProgress > STALL_MS * TICKS_PER_MS) {
            writtenOff = next - received;
            lastProgress = now;
        }
        WaitForProgress(progress, WAIT_STEP_MS);
    }
    return next;
}

}  // namespace

Address HostAddress(uint32_t peer) { return {0x02, 0x51, 0x4D, 0xEC, 0x00, static_cast<uint8_t>(peer + 1)}; }

void SleepMs(int64_t ms) {
    LARGE_INTEGER due;
    due.QuadPart = -ms * (qx::platform::kTicksPerSecond / 1000);
    KeDelayExecutionThread(KernelMode, FALSE, &due);
}

namespace {

ExchangeCounts Run(qx::platform::ndis::MiniportAdapter& sending, qx::platform::ndis::MiniportAdapter& receiving,
                   const Route& route, const ExchangePlan& plan, const ExchangeListening& listening = {}) {
    ExchangeCounts counts;
    KEVENT progress;
    KeInitializeEvent(&progress, SynchronizationEvent, FALSE);
    Receiver receiver(route, plan, &progress, listening.foreign);
    Sender sender(sending, &progress);
    receiving.SetIndicationCallback(IndicationKind::EthReceive,
                                    [&receiver](const Indication& i) { receiver.OnIndication(i); });
    sending.SetIndicationCallback(IndicationKind::SendComplete, [&sender](const Indication& i) { sender.OnSendComplete(i); });
    if (sender.Ok()) {
        counts.sent = Exchange(plan, route, sender, receiver, &progress, sending, receiving);
        sender.AwaitAllBack();  // a scan may still hold some back; they are freed only once returned
    }
    if (listening.afterwards) listening.afterwards();
    receiving.SetIndicationCallback(IndicationKind::EthReceive, {});
    sending.SetIndicationCallback(IndicationKind::SendComplete, {});
    receiver.Finish(counts);
    counts.allBack = sender.AllBack();
    return counts;
}

}  // namespace

ExchangeCounts ExchangeFrames(qx::platform::ndis::MiniportAdapter& ndis, const Address& own, const ExchangePlan& plan,
                              const ExchangeListening& listening) {
    return Run(ndis, ndis, Route{own, HostAddress, own, HostAddress}, plan, listening);
}

ExchangeCounts PassFrames(qx::platform::ndis::MiniportAdapter& fromNdis, const Address& fromAddress,
                          qx::platform::ndis::MiniportAdapter& toNdis, const Address& toAddress, ExchangePlan plan) {
    plan.peers = 1;
    const auto to = [toAddress](uint32_t) { return toAddress; };
    const auto from = [fromAddress](uint32_t) { return fromAddress; };
    return Run(fromNdis, toNdis, Route{fromAddress, to, toAddress, from}, plan);
}

}  // namespace qxsim
