// The host's side of the NDIS stand-in: what a simulated operating system creates and
// inspects around a loaded miniport driver.
//
// - DriverRegistration: what DriverEntry registered (wrapper, characteristics).
// - MiniportAdapter: one adapter as NDIS keeps it. Its MiniportHandle() and
//   WrapperConfigurationContext() are the two handles given to the initialise handler; it
//   holds the device objects, the adapter's registry (RegistryStore), the attributes the
//   driver set, and every indication and completion the driver made, in order.
// - RegistryStore: the in-memory registry key, loaded from and saved to a text form.
//
// Registry text form, one value per line:
//     # comment (also after a value)
//     Name = 123          integer (decimal; a leading '-' stores the two's complement)
//     Name = 0x1F         integer written in hexadecimal (saved back in hexadecimal)
//     Name = "text"       string; \" \\ \n \r \t are escapes
// Names are letters, digits and _ - . (they may start with a digit) and are matched
// without regard to case. Blank lines are ignored. A malformed line is reported with its
// number and skipped; the other lines still load.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/ndis/ndis.h"

namespace qx::platform::ndis {

// ---- Driver registration ----
struct DriverRegistration {
    PDRIVER_OBJECT driverObject = nullptr;
    std::u16string registryPath;
    NDIS_HANDLE wrapperHandle = nullptr;
    bool wrapperTerminated = false;
    bool registered = false;
    NDIS51_MINIPORT_CHARACTERISTICS characteristics{};  // zero unless registered
    UINT characteristicsLength = 0;
};

// A copy of the driver object's record; nullopt when it never initialised a wrapper.
std::optional<DriverRegistration> FindDriverRegistration(PDRIVER_OBJECT driverObject);
// Drops the record (the host unloads the driver).
void ForgetDriverRegistration(PDRIVER_OBJECT driverObject);
// Test hooks: the next NdisMInitializeWrapper returns a null handle; the next
// NdisMRegisterMiniport returns the given status without registering.
void FailNextWrapperInitialization();
void FailNextMiniportRegistration(NDIS_STATUS status);

// ---- Registry ----
class RegistryStore {
public:
    struct Value {
        bool isString = false;
        ULONG integer = 0;
        bool hex = false;     // integer written in hexadecimal
        std::u16string text;  // string value
    };
    struct LoadResult {
        bool ok = true;                   // no malformed line
        std::vector<std::string> errors;  // "line N: reason"
        size_t loaded = 0;                // values stored
    };

    RegistryStore();
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    // Adds the text's values to the store (a name already present is replaced; a name
    // given twice in the same text is an error and the later line is skipped).
    LoadResult LoadText(const std::string& text);
    LoadResult LoadFile(const std::string& path);  // an unreadable file: ok false, one error
    // Every value in the order first stored, in the text form (LoadText reads it back).
    std::string SaveText() const;
    bool SaveFile(const std::string& path) const;

    void SetInteger(const std::string& name, ULONG value, bool hex = false);
    void SetString(const std::string& name, const std::string& utf8Text);
    void SetString(const std::string& name, const std::u16string& text);
    bool Remove(const std::string& name);
    void Clear();
    std::optional<Value> Get(const std::string& name) const;
    std::optional<Value> Get(const std::u16string& name) const;
    std::vector<std::string> Names() const;  // as first written, in order
    size_t Size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The integer NDIS reads from a string value: base 10 or 16, leading blanks and one sign
// allowed, no prefix; stops at the first character that is not a digit of the base; wraps
// modulo 2^32. An empty or non-numeric text gives 0.
ULONG ParseRegistryInteger(const std::u16string& text, unsigned base);

// ---- Indications and completions ----
enum class IndicationKind {
    Status,
    StatusComplete,
    EthReceive,
    EthReceiveComplete,
    ReceivePacket,
    SendComplete,
    QueryComplete,
    SetComplete,
    ResetComplete,
};
constexpr int kIndicationKinds = 9;
const char* IndicationKindName(IndicationKind kind);

struct Indication {
    IndicationKind kind = IndicationKind::Status;
    NDIS_STATUS status = 0;        // indicated status, completion status, or the packet's status
    std::vector<uint8_t> header;   // EthReceive: the header bytes
    std::vector<uint8_t> data;     // Status: status buffer; EthReceive: lookahead; ReceivePacket:
                                   // the packet's bytes
    UINT packetSize = 0;           // EthReceive: the packet size given
    UINT headerSize = 0;           // ReceivePacket: the packet's header size
    PNDIS_PACKET packet = nullptr; // SendComplete, ReceivePacket
    NDIS_HANDLE receiveContext = nullptr;  // EthReceive
    NDIS_OID oid = 0;              // Query/SetComplete: the request's OID
    ULONG bytesWritten = 0;        // QueryComplete: bytes written; SetComplete: bytes read
    ULONG bytesNeeded = 0;
    BOOLEAN addressingReset = FALSE;  // ResetComplete
    bool unexpected = false;       // a completion with no such request pending
    KIRQL irql = PASSIVE_LEVEL;    // the caller's level
    Ticks time = 0;                // the clock at the call
};
using IndicationCallback = std::function<void(const Indication&)>;

struct AdapterSetup {
    PDRIVER_OBJECT driverObject = nullptr;
    PDEVICE_OBJECT physicalDeviceObject = nullptr;
    PDEVICE_OBJECT functionalDeviceObject = nullptr;
    PDEVICE_OBJECT nextDeviceObject = nullptr;  // the lower (USB) device object
    std::string name;
};

struct AdapterAttributes {
    bool set = false;  // NdisMSetAttributesEx was called
    NDIS_HANDLE adapterContext = nullptr;
    UINT checkForHangSeconds = 0;
    ULONG flags = 0;
    NDIS_INTERFACE_TYPE interfaceType = NdisInterfaceInternal;
};

struct ErrorLogEntry {
    NDIS_ERROR_CODE code = 0;
    std::vector<ULONG> values;
};

class MiniportAdapter {
public:
    explicit MiniportAdapter(const AdapterSetup& setup);
    ~MiniportAdapter();
    MiniportAdapter(const MiniportAdapter&) = delete;
    MiniportAdapter& operator=(const MiniportAdapter&) = delete;

    // The handles given to the initialise handler.
    NDIS_HANDLE MiniportHandle();
    NDIS_HANDLE WrapperConfigurationContext();
    // The record behind a miniport handle (null for anything else).
    static MiniportAdapter* FromMiniportHandle(NDIS_HANDLE handle);

    const AdapterSetup& Setup() const;
    AdapterAttributes Attributes() const;

    RegistryStore& Registry();
    // While non-zero, NdisOpenConfiguration fails with this status.
    void FailOpenConfiguration(NDIS_STATUS status);
    int OpenConfigurationCount() const;  // opened and not yet closed

    // Every indication and completion, in call order.
    std::vector<Indication> Indications() const;
    std::vector<Indication> Indications(IndicationKind kind) const;
    size_t IndicationCount(IndicationKind kind) const;
    void ClearIndications();
    // Called after recording, in the driver's context (may be dispatch level); a callback for
    // one kind, or for every kind. Pass an empty function to remove. On return the old
    // callback no longer runs on any other thread, so what it refers to may go.
    void SetIndicationCallback(IndicationKind kind, IndicationCallback callback);
    void SetIndicationCallback(IndicationCallback callback);

    std::vector<ErrorLogEntry> ErrorLog() const;

    // ---- Calling the driver's handlers as NDIS does ----
    // Initialise with the given media; NDIS_STATUS_FAILURE when the driver registered none.
    NDIS_STATUS Initialize(const std::vector<NDIS_MEDIUM>& media, UINT* selectedMediumIndex);
    void Halt();
    BOOLEAN CheckForHang();
    void SendPackets(PNDIS_PACKET* packets, UINT count);
    void PnPEventNotify(NDIS_DEVICE_PNP_EVENT event, PVOID buffer, ULONG length);
    void Shutdown();
    // Requests: one query or set at a time, its handler called at dispatch level as NDIS 5.1
    // calls it. The handler's byte counts go to *bytes* when it answers at once. A result of
    // pending keeps the request open until the driver completes it; the buffer must stay
    // valid until then, and the byte counts come with the completion (WaitForRequest, or the
    // QueryComplete/SetComplete indication). `onComplete` is the requester's completion step:
    // called inside the driver's completion call, after it is recorded (it may release the
    // buffer); never called for a request answered at once.
    using RequestCompleteHandler = std::function<void(const Indication&)>;
    NDIS_STATUS QueryInformation(NDIS_OID oid, PVOID buffer, ULONG length, ULONG* bytesWritten,
                                 ULONG* bytesNeeded, RequestCompleteHandler onComplete = {});
    NDIS_STATUS SetInformation(NDIS_OID oid, PVOID buffer, ULONG length, ULONG* bytesRead, ULONG* bytesNeeded,
                               RequestCompleteHandler onComplete = {});
    // A reset has its own slot: it may be issued while a query or set is pending (that
    // request stays pending until the driver completes it). One reset at a time.
    NDIS_STATUS Reset(BOOLEAN* addressingReset);
    bool RequestPending() const;
    bool ResetPending() const;
    // Blocks the host thread (passive level) on the platform clock until the pending query or
    // set completes or `timeout` (relative) passes; returns the completion, or nullopt on
    // time-out or when no request was pended.
    std::optional<Indication> WaitForRequest(Ticks timeout);
    // The same for a pended reset.
    std::optional<Indication> WaitForReset(Ticks timeout);
    // Completions the driver made with no request of their kind pending (a second completion
    // of one request among them); each is also recorded with `unexpected` set.
    size_t UnexpectedCompletionCount() const;

    // Internal: the stand-in's calls record here.
    struct Impl;
    Impl* impl() { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// The adapter record behind a wrapper configuration context (null for anything else).
MiniportAdapter* AdapterFromConfigurationContext(NDIS_HANDLE wrapperConfigurationContext);

// ---- Files ----
int OpenNdisFileCount();
int MappedNdisFileCount();
// Test hook: the next NdisMapFile fails with NDIS_STATUS_FAILURE.
void FailNextFileMap();
// The names of the files NdisOpenFile opened since the last clear, as the driver gave them
// (characters outside ASCII as '?'), in order; the latest 64.
std::vector<std::string> OpenedNdisFileNames();
void ClearOpenedNdisFileNames();

// ---- Pools ----
int LivePacketPoolCount();
int LiveBufferPoolCount();

}  // namespace qx::platform::ndis
