// The simulated USB Wi-Fi device: the lower device object the driver sends its URBs and port
// requests to. Configured per chip model (sim/device/chip_models.h). It answers the vendor
// control requests against a MAC register file and the Ext1 register space, the EEPROM
// requests against an EEPROM image, the standard descriptor and configuration requests, pipe
// reset and abort, and the port requests; bulk-out transfers are recorded per endpoint, and
// bulk-in transfers wait for data queued with QueueBulkIn.
//
// Timing: a request is answered as soon as it arrives (no time passes on the clock); its
// completion is handed to the host controller, which runs the driver's completion routines
// on its own thread at dispatch level. A DELAY fault makes a request take longer, and a
// behaviour may finish the bulk-out transfer it is handling later (FinishBulkOutAt).
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/kernel/io.h"
#include "platform/kernel/mutex.h"
#include "platform/usb/usb.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/register_access_log.h"
#include "sim/device/register_spaces.h"
#include "sim/device/usb_fault.h"
#include "sim/device/usb_transfer_tap.h"

namespace qx::sim {

struct SimUsbDeviceOptions {
    std::optional<UsbSpeed> speed;            // default: the model's fastest
    std::optional<uint16_t> revision;         // default: the model's revision
    std::optional<uint16_t> productId;        // default: the model's product id
    std::optional<uint8_t> bulkOutEndpoints;  // default: the model's count (1 to 10)
    // Configuration memory in the EEPROM layout (sim/device/eeprom_images.h), loaded into the
    // EEPROM or, on eFuse chips, programmed into the eFuse. Default: blank.
    std::optional<std::vector<uint8_t>> configImage;
};

// One control transfer as the device saw it (data: what went out, or what was returned).
struct ControlLogEntry {
    ControlSetup setup;
    USBD_STATUS status;
    std::vector<uint8_t> data;
};

class SimUsbDevice final : public qx::platform::LowerDevice {
public:
    static constexpr uint32_t MAC_SPACE_BYTES = 0x10000;
    static constexpr uint32_t EXT1_SPACE_BYTES = 0x10000;
    static constexpr size_t CONTROL_LOG_LIMIT = 4096;  // oldest entries are dropped
    static constexpr size_t ACCESS_LOG_LIMIT = 4096;   // oldest entries are dropped
    // Bulk-out transfers no behaviour consumed, kept per endpoint; the oldest are dropped, so
    // a long run holds the last few only.
    static constexpr size_t BULK_OUT_LOG_LIMIT = 256;

    explicit SimUsbDevice(const ChipModel& model, const SimUsbDeviceOptions& options = {});
    // Completes every request still held (cancelled) and waits until the host controller has
    // handed them back. The driver must not send anything afterwards.
    ~SimUsbDevice() override;
    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    // The lower device object to give the driver (StackSize 1, Lower = this device).
    PDEVICE_OBJECT LowerDeviceObject() { return &deviceObject_; }

    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT* device, PIRP irp) override;

    // ---- identity ----
    const ChipModel& Model() const { return model_; }
    const RegisterSpaces& Spaces() const { return spaces_; }
    uint32_t VersionWord() const { return versionWord_; }
    uint16_t ProductId() const { return productId_; }
    UsbSpeed Speed() const { return speed_; }
    uint16_t MaxPacketSize() const { return BulkPacketSizeOf(speed_); }
    uint8_t BulkInEndpoint() const { return model_.bulkInEndpoint; }
    std::vector<uint8_t> BulkOutEndpointAddresses() const;
    const USB_DEVICE_DESCRIPTOR& DeviceDescriptor() const { return deviceDescriptor_; }
    // The whole configuration descriptor (configuration, interface, endpoints).
    const std::vector<uint8_t>& ConfigurationDescriptor() const { return configDescriptor_; }
    bool IsConfigured();

    // ---- device-side state (no hooks run) ----
    uint32_t ReadMac32(uint16_t offset);
    void WriteMac32(uint16_t offset, uint32_t value);
    uint32_t ReadExt1_32(uint16_t offset);
    void WriteExt1_32(uint16_t offset, uint32_t value);
    std::vector<uint8_t> ReadMacBytes(uint16_t offset, uint32_t length);
    void WriteMacBytes(uint16_t offset, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t>& Eeprom() { return eeprom_; }  // unprogrammed bytes are 0xFF
    std::vector<uint8_t>& Efuse() { return efuse_; }    // unprogrammed bytes are 0x00
    void SetDeviceModeWord(uint32_t word);              // answer of request 0x01 value 0x11
    uint32_t DeviceModeWord();

    // ---- bulk pipes ----
    // Queues data the device sends on its bulk-in endpoint, in packets of MaxPacketSize().
    // With endTransfer, a buffer whose length is a whole number of packets (0 included) is
    // followed by a zero-length packet, so the host's transfer ends with it; without, the
    // host's transfer may run on into the next queued buffer.
    void QueueBulkIn(std::vector<uint8_t> data, bool endTransfer = true);
    size_t QueuedBulkInBytes();
    size_t PendingBulkInTransfers();  // host transfers waiting for data
    // Bulk-out transfers recorded on an endpoint, the newest BULK_OUT_LOG_LIMIT of them
    // (taken: the record is emptied).
    std::vector<std::vector<uint8_t>> TakeBulkOut(uint8_t endpoint);
    // Whether bulk-out transfers are recorded for TakeBulkOut (on by default); a run that
    // never takes them (qxsim) spares the copies. They are counted either way.
    void RecordBulkOutTransfers(bool on);
    uint64_t BulkOutTransferCount(uint8_t endpoint);
    // From a behaviour's OnBulkOut: the transfer completes at `due` on the clock, not at once
    // (the device is busy sending it); the latest call for the transfer counts.
    void FinishBulkOutAt(qx::platform::Ticks due);

    // ---- faults ----
    void InjectFault(const UsbFault& fault);
    void ClearFaults();
    // The device leaves the bus: held requests complete with STATUS_DEVICE_NOT_CONNECTED,
    // every later request fails with it, and the port reports neither connected nor enabled.
    void LeaveBus();
    // The device comes back on the bus (after LeaveBus) at a new speed: a fresh device
    // descriptor with that speed's bcdUSB, endpoints of that speed's packet size, the Ext1
    // speed-mode bit set on a full-speed link only, and no configuration selected. Register
    // contents and behaviours stay. Until a configuration is selected again, bulk and pipe
    // requests (necessarily on the pipes of the enumeration that left) fail as on a device
    // that is gone, as the host's stack fails requests on a removed device's handles.
    void ReturnToBus(UsbSpeed speed);
    bool IsGone();
    // The status word the port reports from now on, whatever the device's state (a device
    // that stops answering while the port reports it disconnected); nullopt restores it.
    void OverridePortStatus(std::optional<ULONG> status);
    // Requests held by the device (stalled, delayed or bulk-in waiting for data).
    size_t HeldRequestCount();

    // ---- reporting ----
    uint64_t ControlTransferCount();         // vendor, class and descriptor transfers
    uint64_t RequestCount(uint8_t request);  // vendor/class transfers with that request code
    uint64_t PortResetCount();
    uint64_t PortCycleCount();
    std::vector<ControlLogEntry> ControlLog();
    void ClearControlLog();
    // Register accesses carried out (sim/device/register_access_log.h); taken: the log empties.
    void RecordRegisterAccess(const RegisterAccess& access);
    std::vector<RegisterAccess> TakeRegisterAccesses();

    // ---- extension ----
    void AddBehaviour(std::unique_ptr<DeviceBehaviour> behaviour);
    // The behaviours added so far, in order (the device owns them).
    std::vector<DeviceBehaviour*> Behaviours();
    // The first behaviour of type T, or null.
    template <typename T>
    T* FindBehaviour() {
        for (DeviceBehaviour* behaviour : Behaviours()) {
            if (T* found = dynamic_cast<T*>(behaviour)) return found;
        }
        return nullptr;
    }
    // Shows every transfer to the tap (sim/device/usb_transfer_tap.h), e.g. a usbmon capture
    // (sim/device/usbmon_pcap.h). One tap may watch several devices.
    void AddTransferTap(std::shared_ptr<UsbTransferTap> tap);

private:
    class Lock;
    enum class HeldKind : uint8_t { STALLED, DELAYED, BULK_IN, SENDING };
    struct HeldIrp {
        PIRP irp;
        HeldKind kind;
        uint8_t endpoint;  // 0 for the default pipe and port requests
        qx::platform::Ticks due;
        uint32_t received;  // bulk-in: bytes already placed in the host's buffer
    };
    struct Endpoint {
        uint8_t address;
        uint16_t maxPacketSize;
    };
    struct InChunk {
        std::vector<uint8_t> data;
        size_t offset;
        bool endTransfer;
    };
    struct DueTimer {
        SimUsbDevice* device;
        uint64_t id;
    };

    void BuildDescriptors();
    void Process(PIRP irp);
    void Execute(PIRP irp);
    void ExecuteUrb(PIRP irp, PURB urb);
    void ExecutePortRequest(PIRP irp, ULONG code);
    void ExecuteVendorOrClass(PIRP irp, PURB urb);
    void ExecuteDescriptor(PIRP irp, PURB urb);
    void ExecuteSelectConfiguration(PIRP irp, PURB urb);
    void ExecuteBulk(PIRP irp, PURB urb);
    void ExecutePipeRequest(PIRP irp, PURB urb);
    void RecordBulkOut(uint8_t endpoint, const uint8_t* data, size_t length);
    USBD_STATUS HandleControl(const ControlSetup& setup, uint8_t* data, uint32_t& length);
    void EmitTransferEvent(PIRP irp, char type);  // to the taps: 'S' submitted, 'C' completed
    USBD_STATUS MacRead(uint16_t offset, uint8_t* data, uint32_t length);
    USBD_STATUS MacWrite(uint16_t offset, const uint8_t* data, uint32_t length);
    USBD_STATUS Ext1Read(uint16_t offset, uint8_t* data, uint32_t length);
    USBD_STATUS Ext1Write(uint16_t offset, const uint8_t* data, uint32_t length);

    const UsbFault* MatchFault(PIRP irp);
    void Complete(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus, std::optional<uint32_t> transferred);
    void CompleteUrb(PIRP irp, USBD_STATUS urbStatus, std::optional<uint32_t> transferred = std::nullopt);
    void Hold(PIRP irp, HeldKind kind, uint8_t endpoint, qx::platform::Ticks due);
    bool Release(std::list<HeldIrp>::iterator it);
    void CompleteHeld(uint8_t endpoint, bool allEndpoints, NTSTATUS status, USBD_STATUS urbStatus);
    void ServeBulkIn();
    void ScheduleDue(qx::platform::Ticks due);
    void RunDue(DueTimer* timer);
    uint8_t EndpointOf(PIRP irp);
    const Endpoint* EndpointByHandle(USBD_PIPE_HANDLE handle) const;

    static void CancelHeld(PDEVICE_OBJECT device, PIRP irp);
    static void DueCallback(PVOID context);

    const ChipModel& model_;
    const RegisterSpaces spaces_;
    UsbSpeed speed_;
    uint16_t productId_;
    uint32_t versionWord_;
    DEVICE_OBJECT deviceObject_{};

    qx::platform::RecursiveMutex mutex_;
    int lockDepth_ = 0;
    std::vector<PIRP> handover_;  // finished while locked; handed to the host controller on unlock
    qx::platform::Condition heldChanged_;

    USB_DEVICE_DESCRIPTOR deviceDescriptor_{};
    std::vector<uint8_t> configDescriptor_;
    std::vector<Endpoint> endpoints_;  // bulk-in first, then the bulk-out endpoints
    bool configured_ = false;
    bool staleEnumeration_ = false;  // back on the bus, not configured since

    std::vector<uint8_t> mac_;
    std::vector<uint8_t> ext1_;
    std::vector<uint8_t> eeprom_;
    std::vector<uint8_t> efuse_;
    uint32_t deviceModeWord_ = 0;

    std::list<HeldIrp> held_;
    std::deque<InChunk> bulkIn_;
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> bulkOut_;
    bool recordBulkOut_ = true;
    std::map<uint8_t, uint64_t> bulkOutCount_;
    std::optional<qx::platform::Ticks> bulkOutDoneAt_;  // the transfer in hand's, from FinishBulkOutAt
    std::list<DueTimer> timers_;

    std::vector<UsbFault> faults_;
    bool gone_ = false;
    std::optional<ULONG> portStatusOverride_;

    uint64_t controlTransfers_ = 0;
    std::map<uint8_t, uint64_t> requestCounts_;
    uint64_t portResets_ = 0;
    uint64_t portCycles_ = 0;
    std::deque<ControlLogEntry> controlLog_;
    std::deque<RegisterAccess> accessLog_;

    std::vector<std::unique_ptr<DeviceBehaviour>> behaviours_;
    std::vector<std::shared_ptr<UsbTransferTap>> taps_;
};

}  // namespace qx::sim
