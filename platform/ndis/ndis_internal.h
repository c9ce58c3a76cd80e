// Internal to platform/ndis: the adapter record behind the miniport handles, handle
// validation and text conversions shared by the stand-in's files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/mutex.h"
#include "platform/ndis/ndis_host.h"

namespace qx::platform::ndis::detail {

// Every handle the stand-in gives out points at a block that starts with one of these.
enum : uint32_t {
    MAGIC_MINIPORT = 0x4E444D50,        // "NDMP"
    MAGIC_CONFIG_CONTEXT = 0x4E444343,  // "NDCC"
    MAGIC_CONFIG_HANDLE = 0x4E444348,   // "NDCH"
    MAGIC_WRAPPER = 0x4E445752,         // "NDWR"
    MAGIC_FILE = 0x4E444649,            // "NDFI"
    MAGIC_PACKET_POOL = 0x4E445050,     // "NDPP"
    MAGIC_BUFFER_POOL = 0x4E444250,     // "NDBP"
    MAGIC_DEAD = 0x44454144,            // a released block
};

struct HandleBlock {
    uint32_t magic;
    MiniportAdapter* owner;
};

// Asserts and returns null when the handle is not a live miniport handle.
MiniportAdapter::Impl* AdapterFromHandle(NDIS_HANDLE miniportAdapterHandle, const char* caller);

// UTF-8 <-> UTF-16. Utf8ToUtf16 returns false for malformed input.
bool Utf8ToUtf16(const std::string& in, std::u16string* out);
using qx::platform::Utf16ToUtf8;
// The text of a counted string (empty for null).
std::u16string FromNdisString(const NDIS_STRING* s);
// ASCII case folding for registry names.
std::string FoldCase(const std::string& s);

}  // namespace qx::platform::ndis::detail

namespace qx::platform::ndis {

enum class PendingRequest { None, Query, Set, Reset };

struct MiniportAdapter::Impl {
    explicit Impl(MiniportAdapter* self, const AdapterSetup& s)
        : setup(s), miniportBlock{detail::MAGIC_MINIPORT, self}, configBlock{detail::MAGIC_CONFIG_CONTEXT, self} {}

    AdapterSetup setup;
    detail::HandleBlock miniportBlock;
    detail::HandleBlock configBlock;
    RegistryStore registry;

    mutable qx::platform::Mutex mutex;
    AdapterAttributes attributes;
    NDIS_STATUS failOpenConfiguration = 0;
    int openConfigurations = 0;
    std::vector<Indication> indications;
    // Cleared entries, whose buffers the next records reuse (at most SPARE_INDICATIONS).
    static constexpr size_t SPARE_INDICATIONS = 1024;
    std::vector<Indication> spare;
    IndicationCallback callbacks[kIndicationKinds];
    IndicationCallback anyCallback;
    // Callbacks running now, per kind (the last slot is the every-kind callback), so that
    // replacing one waits until the old one has returned.
    int callbacksRunning[kIndicationKinds + 1] = {};
    qx::platform::Condition callbackReturned;
    std::vector<ErrorLogEntry> errorLog;
    bool initialized = false;

    // The one query or set NDIS has outstanding with the driver.
    PendingRequest pending = PendingRequest::None;
    NDIS_OID pendingOid = 0;
    ULONG requestBytesDone = 0;    // handed to the handler as bytes written / read
    ULONG requestBytesNeeded = 0;  // handed to the handler as bytes needed
    MiniportAdapter::RequestCompleteHandler requestComplete;
    std::optional<Indication> completion;
    KEVENT requestDone;
    // The reset, in a slot of its own.
    bool resetPending = false;
    BOOLEAN requestAddressingReset = FALSE;
    std::optional<Indication> resetCompletion;
    KEVENT resetDone;
    size_t unexpectedCompletions = 0;

    // Stamps, stores and reports an indication (callbacks run without the lock). The caller
    // keeps `indication` and its buffers; the record holds a copy.
    void Record(Indication& indication);
    // A copy of `indication` for the record, in a spare entry's buffers when it has bytes.
    Indication CopyForRecordLocked(Indication& indication);
    // Replaces the callback in `slot` and waits until no other thread still runs the old one.
    void ReplaceCallback(int slot, IndicationCallback callback);
    // Records a request completion of the given kind.
    void Complete(IndicationKind kind, PendingRequest expected, NDIS_STATUS status, BOOLEAN addressingReset);
};

}  // namespace qx::platform::ndis
