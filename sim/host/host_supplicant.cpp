// The supplicant on an adapter: EAPOL frames from the indications, answers sent down as
// Ethernet packets, keys installed by OID_802_11_ADD_KEY through the host's OID client.
#include "sim/host/host_supplicant.h"

#include <algorithm>
#include <deque>

#include "driver/include/byte_order.h"
#include "driver/include/oid_codes.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/wdm.h"
#include "sim/host/oid_client.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {
namespace {

using platform::ndis::Indication;
using platform::ndis::IndicationKind;

// The destination address sits at offset 0, the source at 6 and the ethertype at 12.
constexpr size_t ETH_HEADER = 14;
// Sizes both pools as well, so each slot gets one packet and one buffer of its own.
constexpr UINT SEND_SLOTS = 8;
// Leaves 512 bytes for the EAPOL frame; Send() drops anything longer.
constexpr size_t SEND_MAX = ETH_HEADER + 512;
constexpr int64_t SEND_DRAIN_MS = 5000;
constexpr int64_t ADD_KEY_WAIT_MS = 30000;
constexpr int64_t WAIT_STEP_MS = 10;

// The adapter's MIC failure indication: the 802.11 status with one authentication request
// (status type 0, the request's flags at offset 16: pairwise error 6, group error 14).
constexpr size_t AUTH_REQUEST_RECORD = 20;
constexpr size_t AUTH_REQUEST_FLAGS_AT = 16;
constexpr uint32_t STATUS_TYPE_AUTHENTICATION = 0;
// Enough to tell the two apart: 6 is 0110 in binary and lacks this bit, 14 is 1110 and has it.
constexpr uint32_t AUTH_REQUEST_GROUP_ERROR_BIT = 0x08;

}  // namespace

// What the indications bring (driver context, any thread) and the host thread takes.
struct HostSupplicant::Shared {
    // Guards the queues, counters, outcomes and busy flags. A slot's bytes are filled outside it,
    // by the thread that claimed the slot.
    platform::Mutex mutex;
    // Auto-reset: several signals before a wait collapse into one, so a woken thread must look at
    // the state again and not count wake-ups.
    KEVENT wake{};
    std::deque<SupplicantBytes> eapol;           // from the access point, not yet answered
    std::deque<bool> micFailures;                // indicated, not yet reported (true: pairwise)
    uint32_t micFailureReports = 0;
    std::vector<AddKeyOutcome> addKeys;
    // An index and not a pointer, since addKeys may reallocate as it grows.
    std::optional<size_t> pendingAddKey;         // the outcome whose completion is awaited
    uint32_t stray = 0;
    uint32_t sent = 0, indicated = 0;

    NDIS_HANDLE packetPool = nullptr, bufferPool = nullptr;
    struct Slot {
        PNDIS_PACKET packet = nullptr;
        PNDIS_BUFFER buffer = nullptr;
        // The slot's NDIS buffer describes this array for as long as it exists, so a slot must not
        // move in memory.
        std::array<uint8_t, SEND_MAX> bytes{};
        bool busy = false;
    };
    std::array<Slot, SEND_SLOTS> slots{};
};

HostSupplicant::HostSupplicant(platform::ndis::MiniportAdapter& ndis, OidClient& oids, SupplicantConfig config)
    : HostSupplicant(ndis, std::move(config)) {
    // The callback is already registered by now, but it does not read oids_; only Install() does.
    oids_ = &oids;
}

// Members initialise in declaration order, so config_ takes its copy before the handshake takes
// the original by move.
HostSupplicant::HostSupplicant(platform::ndis::MiniportAdapter& ndis, SupplicantConfig config)
    : ndis_(ndis), config_(config), handshake_(std::move(config)), shared_(std::make_unique<Shared>()) {
    Shared& s = *shared_;
    KeInitializeEvent(&s.wake, SynchronizationEvent, FALSE);
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &s.packetPool, SEND_SLOTS, PROTOCOL_RESERVED_SIZE_IN_PACKET);
    NdisAllocateBufferPool(&status, &s.bufferPool, SEND_SLOTS);
    for (Shared::Slot& slot : s.slots) {
        NdisAllocatePacket(&status, &slot.packet, s.packetPool);
        // A slot without a packet or buffer stays in the array, and Send() passes over it.
        if (status != NDIS_STATUS_SUCCESS) slot.packet = nullptr;
        NdisAllocateBuffer(&status, &slot.buffer, s.bufferPool, slot.bytes.data(), SEND_MAX);
        if (status != NDIS_STATUS_SUCCESS) slot.buffer = nullptr;
        // Chained once for the slot's lifetime; Send() changes only the buffer's length.
        if (slot.packet != nullptr && slot.buffer != nullptr) NdisChainBufferAtBack(slot.packet, slot.buffer);
    }

    // The callback only queues, counts and signals. Handshake work, sends and key installs wait
    // for Service(), so none of them runs inside an indication.
    ndis_.SetIndicationCallback([this](const Indication& i) {
        Shared& sh = *shared_;
        const AirAddress& own = config_.spa;
        const AirAddress& ap = config_.aa;
        bool wake = false;
        {
            platform::MutexLock guard(sh.mutex);
            if (i.kind == IndicationKind::EthReceive || i.kind == IndicationKind::ReceivePacket) {
                // EthReceive brings header and body apart; ReceivePacket brings the whole frame in
                // data, which is cut at 14 bytes to the same shape.
                SupplicantBytes header = i.header, body = i.data;
                if (i.kind == IndicationKind::ReceivePacket && i.data.size() >= ETH_HEADER) {
                    header.assign(i.data.begin(), i.data.begin() + ETH_HEADER);
                    body.assign(i.data.begin() + ETH_HEADER, i.data.end());
                }
                // The size test comes first because the reads behind it reach to offset 13. Only
                // frames from the access point to this very station pass; a broadcast one does
                // not.
                if (header.size() == ETH_HEADER && GetBe16(header.data() + 12) == ETHERTYPE_EAPOL &&
                    std::equal(own.begin(), own.end(), header.begin()) &&
                    std::equal(ap.begin(), ap.end(), header.begin() + 6)) {
                    sh.eapol.push_back(std::move(body));
                    ++sh.indicated;
                    wake = true;
                }
            } else if (i.kind == IndicationKind::Status && i.status == NDIS_STATUS_MEDIA_SPECIFIC_INDICATION &&
                       i.data.size() >= AUTH_REQUEST_RECORD && GetLe32(i.data.data()) == STATUS_TYPE_AUTHENTICATION) {
                // Flags 6 give 6 & 8 = 0, so true (pairwise); flags 14 give 8, so false (group).
                // The 20-byte minimum covers this four-byte read at 16.
                sh.micFailures.push_back((GetLe32(i.data.data() + AUTH_REQUEST_FLAGS_AT) & AUTH_REQUEST_GROUP_ERROR_BIT) == 0);
                wake = true;
            } else if (i.kind == IndicationKind::SendComplete) {
                // The packet pointer identifies the slot. The send's status is not looked at:
                // completion alone frees the slot.
                for (Shared::Slot& slot : sh.slots)
                    if (slot.packet == i.packet) slot.busy = false;
                wake = true;
            } else if (i.kind == IndicationKind::SetComplete && i.oid == OID_802_11_ADD_KEY) {
                if (i.unexpected || !sh.pendingAddKey) {
                    ++sh.stray;
                } else {
                    // pendingAddKey stays set here, so a second completion of the same request
                    // raises this to 2 instead of passing unnoticed.
                    ++sh.addKeys[*sh.pendingAddKey].completions;
                }
                wake = true;
            }
        }
        // Signalled once the guard is gone, so the woken thread does not run straight into a held
        // mutex.
        if (wake) KeSetEvent(&sh.wake, 0, FALSE);
    });
}

// The callback must stay registered during the drain, since it is what clears the busy flags. It
// goes before the slots do, because it captures this object.
HostSupplicant::~HostSupplicant() {
    Shared& s = *shared_;
    // Packets still with the driver come back before their pool goes.
    const platform::Ticks deadline = platform::ClockNow() + SEND_DRAIN_MS * platform::kTicksPerMs;
    while (platform::ClockNow() < deadline) {
        {
            platform::MutexLock guard(s.mutex);
            if (std::none_of(s.slots.begin(), s.slots.end(), [](const Shared::Slot& x) { return x.busy; })) break;
        }
        LARGE_INTEGER due;
        // A negative due time is relative to now. The short step lets the loop check its deadline
        // even when nothing is indicated.
        due.QuadPart = -WAIT_STEP_MS * platform::kTicksPerMs;
        KeWaitForSingleObject(&s.wake, Executive, KernelMode, FALSE, &due);
    }
    ndis_.SetIndicationCallback(platform::ndis::IndicationCallback{});
    for (Shared::Slot& slot : s.slots) {
        if (slot.packet != nullptr) {
            PNDIS_BUFFER b = nullptr;
            // NdisFreePacket does not free chained buffers, so the buffer is taken off first and
            // freed through the slot's own pointer.
            NdisUnchainBufferAtFront(slot.packet, &b);
            NdisFreePacket(slot.packet);
        }
        if (slot.buffer != nullptr) NdisFreeBuffer(slot.buffer);
    }
    if (s.bufferPool != nullptr) NdisFreeBufferPool(s.bufferPool);
    if (s.packetPool != nullptr) NdisFreePacketPool(s.packetPool);
}

// Best effort: a frame that is too long or finds no slot is dropped without a word to the caller,
// and is not counted as sent.
void HostSupplicant::Send(const SupplicantBytes& eapol) {
    Shared& s = *shared_;
    const size_t length = ETH_HEADER + eapol.size();
    if (length > SEND_MAX) return;
    Shared::Slot* slot = nullptr;
    {
        platform::MutexLock guard(s.mutex);
        for (Shared::Slot& candidate : s.slots)
            if (!candidate.busy && candidate.packet != nullptr && candidate.buffer != nullptr) {
                slot = &candidate;
                break;
            }
        if (slot == nullptr) return;   // every slot on its way: the access point sends again
        // Claiming under the mutex makes the slot this thread's own, so the rest runs unlocked.
        // SendPackets must too: a SendComplete arriving during the call takes the same mutex.
        slot->busy = true;
        ++s.sent;
    }
    std::copy(config_.aa.begin(), config_.aa.end(), slot->bytes.begin());
    std::copy(config_.spa.begin(), config_.spa.end(), slot->bytes.begin() + 6);
    PutBe16(slot->bytes.data() + 12, ETHERTYPE_EAPOL);
    std::copy(eapol.begin(), eapol.end(), slot->bytes.begin() + ETH_HEADER);
    // The buffer was allocated over SEND_MAX bytes, so each send sets its real length: a 99-byte
    // EAPOL frame gives 113.
    NdisAdjustBufferLength(slot->buffer, static_cast<UINT>(length));
    NDIS_SET_PACKET_STATUS(slot->packet, NDIS_STATUS_SUCCESS);
    PNDIS_PACKET packet = slot->packet;
    ndis_.SendPackets(&packet, 1);
}

// The outcome is entered before the request is made, so a completion indicated during the call
// finds it. Until the result is copied in, its status reads as failure and the key does not count
// as installed.
void HostSupplicant::Install(const SupplicantKey& key) {
    Shared& s = *shared_;
    size_t at;
    {
        platform::MutexLock guard(s.mutex);
        at = s.addKeys.size();
        s.addKeys.push_back(AddKeyOutcome{key});
        s.pendingAddKey = at;
    }
    SupplicantBytes record = AddKeyRecord(key, config_.aa);
    AddKeyOutcome done;
    if (oids_ != nullptr) {
        const OidResult result = oids_->Set(OID_802_11_ADD_KEY, record);
        done.status = result.status;
        done.pended = result.pended;
        done.completed = result.completed;
    } else {
        ULONG read = 0, needed = 0;
        done.status =
            ndis_.SetInformation(OID_802_11_ADD_KEY, record.data(), static_cast<ULONG>(record.size()), &read, &needed);
        done.pended = done.status == NDIS_STATUS_PENDING;
        done.completed = !done.pended;
        if (done.pended) {
            // Reached only for a pended request. With no completion in 30000 ms the outcome is
            // recorded as failed and not completed.
            const std::optional<Indication> completion = ndis_.WaitForRequest(ADD_KEY_WAIT_MS * platform::kTicksPerMs);
            done.completed = completion.has_value();
            done.status = completion ? completion->status : NDIS_STATUS_FAILURE;
        }
    }
    // The record held key material: it does not outlive the request.
    std::fill(record.begin(), record.end(), 0);
    platform::MutexLock guard(s.mutex);
    // Looked up again by index. Only three fields are copied, because the callback may have raised
    // completions meanwhile and a whole assignment would reset it.
    AddKeyOutcome& o = s.addKeys[at];
    o.status = done.status;
    o.pended = done.pended;
    o.completed = done.completed;
    // A later completion of this one is still counted against it; one answered at once has none.
    if (!done.pended) s.pendingAddKey.reset();
}

// Takes one item per turn and releases the mutex before handling it, as Send() and Install() lock
// it themselves. EAPOL frames go first, so a queued message 3 can put its PTK in force before a
// queued MIC failure needs it.
void HostSupplicant::Service() {
    for (;;) {
        SupplicantBytes frame;
        std::optional<bool> micFailure;
        {
            platform::MutexLock guard(shared_->mutex);
            if (!shared_->eapol.empty()) {
                frame = std::move(shared_->eapol.front());
                shared_->eapol.pop_front();
            } else if (!shared_->micFailures.empty()) {
                micFailure = shared_->micFailures.front();
                shared_->micFailures.pop_front();
            } else {
                return;
            }
        }
        if (micFailure) {
            const std::optional<SupplicantBytes> report = handshake_.MicFailureReport(*micFailure);
            // Without a PTK there is no key to sign with; the failure is discarded, not queued
            // again.
            if (!report) continue;
            Send(*report);
            platform::MutexLock guard(shared_->mutex);
            ++shared_->micFailureReports;
            continue;
        }
        const HandshakeSupplicant::Answer answer = handshake_.Receive(frame);
        // Frames before keys: message 4 is handed down before the ADD_KEY that installs the new
        // pairwise key.
        for (const SupplicantBytes& f : answer.frames) Send(f);
        for (const SupplicantKey& k : answer.keys) Install(k);
    }
}

// Services and tests done() before looking at the clock, so a timeout of 0 still makes one full
// pass. A pass can overrun timeoutMs, since Service() waits for each ADD_KEY.
bool HostSupplicant::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const platform::Ticks deadline = platform::ClockNow() + timeoutMs * platform::kTicksPerMs;
    for (;;) {
        Service();
        if (done()) return true;
        if (platform::ClockNow() >= deadline) return false;
        LARGE_INTEGER due;
        due.QuadPart = -WAIT_STEP_MS * platform::kTicksPerMs;
        // The wait's result does not matter: signal or 10 ms step, the loop starts over, so a
        // done() that depends on something other than indications is noticed too.
        KeWaitForSingleObject(&shared_->wake, Executive, KernelMode, FALSE, &due);
    }
}

bool HostSupplicant::PairwiseKeyInstalled() const {
    platform::MutexLock guard(shared_->mutex);
    // Searches the whole history, so one success keeps this true even if a later pairwise ADD_KEY
    // fails.
    return std::any_of(shared_->addKeys.begin(), shared_->addKeys.end(),
                       [](const AddKeyOutcome& o) { return o.key.pairwise && o.status == NDIS_STATUS_SUCCESS; });
}

bool HostSupplicant::GroupKeyInstalled() const {
    platform::MutexLock guard(shared_->mutex);
    return std::any_of(shared_->addKeys.begin(), shared_->addKeys.end(),
                       [](const AddKeyOutcome& o) { return !o.key.pairwise && o.status == NDIS_STATUS_SUCCESS; });
}

std::vector<AddKeyOutcome> HostSupplicant::AddKeys() const {
    platform::MutexLock guard(shared_->mutex);
    // A snapshot made under the mutex; the copies include the key material.
    return shared_->addKeys;
}

uint32_t HostSupplicant::StrayCompletions() const {
    platform::MutexLock guard(shared_->mutex);
    return shared_->stray;
}

uint32_t HostSupplicant::EapolFramesSent() const {
    platform::MutexLock guard(shared_->mutex);
    return shared_->sent;
}

uint32_t HostSupplicant::MicFailureReportsSent() const {
    platform::MutexLock guard(shared_->mutex);
    return shared_->micFailureReports;
}

uint32_t HostSupplicant::EapolFramesIndicated() const {
    platform::MutexLock guard(shared_->mutex);
    // Counts frames queued by the callback, including those the handshake later rejects.
    return shared_->indicated;
}

}  // namespace qx::sim
