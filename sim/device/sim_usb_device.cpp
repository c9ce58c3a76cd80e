/*
 * Simulates a USB device at the level of IRPs. A request enters through
 * DispatchInternalDeviceControl, may be caught by an injected fault, and is then executed against
 * the descriptors, register memory, endpoints and attached behaviours. Requests that cannot finish
 * at once wait in held_ until data, a timer, an abort, a cancellation or a port event ends them.
 * Finished ones gather in handover_ and go to the host controller when the outermost Lock is
 * released. The device mutex is recursive, so a behaviour can call back into the device while a
 * request is being processed.
 */
#include "sim/device/sim_usb_device.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <utility>

#include "driver/include/byte_order.h"
#include "platform/usb/host_controller.h"
#include "sim/device/asic_behaviours.h"
#include "sim/device/beacon_memory.h"
#include "sim/device/chip_registers.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/efuse_controller.h"
#include "sim/device/firmware_loaders.h"
#include "sim/device/mcu_models.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

using qx::platform::ClockNow;
using qx::platform::Ticks;

namespace {

// Due time of held requests that no timer ends.
constexpr Ticks kNever = INT64_MAX;
constexpr UCHAR kVendorSpecificClass = 0xFF;
constexpr uint8_t kMaxBulkOutEndpoints = 10;
constexpr uint8_t kGetDescriptorRequest = 0x06;

// Bit 31 of the eFuse control register says the eFuse is in use.
constexpr uint32_t kEfuseInUse = 0x80000000u;

// Derives the IRP status from the URB's. A code without a case of its own, such as a stall,
// becomes STATUS_UNSUCCESSFUL.
NTSTATUS IrpStatusOf(USBD_STATUS status) {
    if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
    switch (status) {
        case USBD_STATUS_CANCELED: return STATUS_CANCELLED;
        case USBD_STATUS_DEVICE_GONE: return STATUS_DEVICE_NOT_CONNECTED;
        case USBD_STATUS_INVALID_PARAMETER:
        case USBD_STATUS_INVALID_PIPE_HANDLE:
        case USBD_STATUS_INVALID_URB_FUNCTION: return STATUS_INVALID_PARAMETER;
        case USBD_STATUS_NO_MEMORY: return STATUS_INSUFFICIENT_RESOURCES;
        default: return STATUS_UNSUCCESSFUL;
    }
}

// Used when a fault names only an IRP status. It is not an exact inverse of IrpStatusOf: three
// codes share DEVICE_GONE, and an unlisted failure reads as a stall.
USBD_STATUS UrbStatusOf(NTSTATUS status) {
    if (NT_SUCCESS(status)) return USBD_STATUS_SUCCESS;
    switch (status) {
        case STATUS_CANCELLED: return USBD_STATUS_CANCELED;
        case STATUS_DEVICE_NOT_CONNECTED:
        case STATUS_DEVICE_REMOVED:
        case STATUS_NO_SUCH_DEVICE: return USBD_STATUS_DEVICE_GONE;
        case STATUS_INVALID_PARAMETER: return USBD_STATUS_INVALID_PARAMETER;
        case STATUS_INSUFFICIENT_RESOURCES: return USBD_STATUS_NO_MEMORY;
        default: return USBD_STATUS_STALL_PID;
    }
}

// Null means either that the IRP is not a URB submission or that it carries no URB, so callers can
// use the result as the test for both.
PURB UrbOf(PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    if (location->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
        location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
        return nullptr;
    }
    return static_cast<PURB>(location->Parameters.Others.Argument1);
}

bool IsVendorOrClass(USHORT function) {
    return function == URB_FUNCTION_VENDOR_DEVICE || function == URB_FUNCTION_CLASS_DEVICE;
}


}  // namespace

// Holds the device lock; IRPs finished while it was held go to the host controller, in the
// order they were finished, when the outermost holder lets go.
class SimUsbDevice::Lock {
public:
    // The depth is changed only with the mutex held, so a plain counter is enough. Nested holders
    // on the same thread raise it above 1, and their release then hands nothing over.
    explicit Lock(SimUsbDevice& device) : device_(device) {
        device_.mutex_.lock();
        ++device_.lockDepth_;
    }
    ~Lock() {
        if (--device_.lockDepth_ == 0 && !device_.handover_.empty()) {
            std::vector<PIRP> finished;
            // Swapping first leaves handover_ empty should a completion lead back into this
            // device. The mutex is still held during the loop, so another thread cannot slip its
            // IRPs in between.
            finished.swap(device_.handover_);
            for (PIRP irp : finished) qx::platform::HostControllerCompleteIrp(irp);
        }
        device_.mutex_.unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    SimUsbDevice& device_;
};

// ---------------------------------------------------------------------------------------
// Construction and teardown

SimUsbDevice::SimUsbDevice(const ChipModel& model, const SimUsbDeviceOptions& options)
    : model_(model),
      spaces_(RegisterSpacesOf(model)),
      speed_(options.speed.value_or(model.maxSpeed)),
      productId_(options.productId.value_or(model.productId)),
      versionWord_(qx::sim::VersionWord(model.chipId, options.revision.value_or(model.revision))),
      mac_(MAC_SPACE_BYTES, 0),
      ext1_(EXT1_SPACE_BYTES, 0),
      eeprom_(model.eepromBytes, 0xFF),
      efuse_(EfuseImageBytes(model), 0x00) {
    // Paired with StopHostController at the end of the destructor.
    qx::platform::StartHostController();
    deviceObject_.StackSize = 1;
    // CancelHeld receives only the device object and finds this simulator through Lower.
    deviceObject_.Lower = this;

    // Keeps the count between 1 and 10 whatever was asked for: 0 becomes 1 and 12 becomes 10.
    uint8_t outs = std::clamp<uint8_t>(options.bulkOutEndpoints.value_or(model.bulkOutEndpoints), 1,
                                       kMaxBulkOutEndpoints);
    // The bulk-in endpoint comes first and the bulk-outs follow at consecutive addresses, so a
    // first address of 0x04 with three endpoints gives 0x04, 0x05 and 0x06. The vector must not
    // grow after construction, because pipe handles are the addresses of its elements.
    endpoints_.push_back({model.bulkInEndpoint, BulkPacketSizeOf(speed_)});
    for (uint8_t i = 0; i < outs; ++i) {
        endpoints_.push_back({static_cast<uint8_t>(model.firstBulkOutEndpoint + i), BulkPacketSizeOf(speed_)});
    }
    // Needs speed_, productId_ and the complete endpoint list, which together decide the
    // descriptors' contents and length.
    BuildDescriptors();

    PutLe32(mac_.data() + model.versionRegister, versionWord_);
    // A device known as E1F6-class only by its product id is also asked at the older chips'
    // version register before the driver has read the product id.
    if (model.chipId == 0xE100) PutLe32(mac_.data() + 0x1000, versionWord_);
    const bool newMap = model.hwVersion[0] == 2;
    const MacRegisterMap& map = newMap ? MAC_REGISTER_MAP_NEW : MAC_REGISTER_MAP_LEGACY;
    for (uint8_t reg = 0; reg < 2; ++reg) PutLe32(mac_.data() + map.BeaconOffsetReg[reg], PowerOnBeaconOffsets(newMap, reg));
    if (model.configMemory == ConfigMemory::EFUSE) {
        uint16_t control = model.hwVersion[0] == 2 ? SimEfuseController::CONTROL_NEW : SimEfuseController::CONTROL_LEGACY;
        PutLe32(mac_.data() + control, kEfuseInUse);
    }
    // This bit mirrors the link speed in register memory; ReturnToBus keeps it in step when the
    // speed changes.
    if (speed_ == UsbSpeed::FULL) PutLe32(ext1_.data() + EXT1_REG_USB_SPEED_MODE, USB_SPEED_MODE_BIT);
    // Behaviours are offered a request in the order they were added and the first to handle it
    // ends the search, so the order of these calls can decide who answers.
    AttachChipRegisters(*this);
    AttachFirmwareLoaders(*this);
    AttachMcuModels(*this);
    AttachAsicBehaviours(*this);
    if (options.configImage) LoadConfigImage(*this, *options.configImage);
}

// Tears down in a fixed order: new requests are refused and held ones ended, running cancel
// routines are waited for, timers are cancelled, and only then is the host controller stopped.
// Changing the order could leave a callback with a pointer into a destroyed device.
SimUsbDevice::~SimUsbDevice() {
    {
        Lock lock(*this);
        gone_ = true;
        // An entry that a cancellation already owns is left in held_; the wait below covers it.
        CompleteHeld(0, true, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    }
    {
        // Cancel routines already running finish their IRPs under the lock.
        std::unique_lock<qx::platform::RecursiveMutex> wait(mutex_);
        // CancelHeld erases its entry and then notifies, which is what ends this wait.
        heldChanged_.Wait(wait, [&] { return held_.empty(); });
    }
    // The ids are copied so that the timers can be cancelled without the device lock, which a
    // callback already running needs in order to finish.
    std::vector<uint64_t> ids;
    {
        Lock lock(*this);
        for (const DueTimer& timer : timers_) ids.push_back(timer.id);
    }
    for (uint64_t id : ids) qx::platform::HostControllerCancelScheduled(id);
    {
        Lock lock(*this);
        // The records may go only after the cancelling, since each scheduled callback has a
        // pointer to its record as context.
        timers_.clear();
    }
    if (!qx::platform::IsHostControllerThread()) qx::platform::FlushHostController();
    qx::platform::StopHostController();
}

// Fills the device descriptor and the configuration block that ExecuteDescriptor hands out. The
// USB version, control packet size and endpoint packet sizes depend on the link speed, so
// ReturnToBus runs this again after changing it.
void SimUsbDevice::BuildDescriptors() {
    deviceDescriptor_.bLength = sizeof(USB_DEVICE_DESCRIPTOR);
    deviceDescriptor_.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    deviceDescriptor_.bcdUSB = BcdUsbOf(speed_);
    deviceDescriptor_.bDeviceClass = 0;
    deviceDescriptor_.bDeviceSubClass = 0;
    deviceDescriptor_.bDeviceProtocol = 0;
    deviceDescriptor_.bMaxPacketSize0 = speed_ == UsbSpeed::SUPER ? 9 : 64;  // 2^9 on a SuperSpeed link
    deviceDescriptor_.idVendor = SIM_USB_VENDOR_ID;
    deviceDescriptor_.idProduct = productId_;
    deviceDescriptor_.bcdDevice = 0x0100;
    deviceDescriptor_.iManufacturer = 0;
    deviceDescriptor_.iProduct = 0;
    deviceDescriptor_.iSerialNumber = 0;
    deviceDescriptor_.bNumConfigurations = 1;

    USB_CONFIGURATION_DESCRIPTOR config{};
    USB_INTERFACE_DESCRIPTOR interface{};
    // The block is one configuration, one interface and one record per endpoint: with seven
    // endpoints, 9 + 9 + 7 * 7 = 67 bytes.
    size_t total = sizeof(config) + sizeof(interface) + endpoints_.size() * sizeof(USB_ENDPOINT_DESCRIPTOR);
    config.bLength = sizeof(config);
    config.bDescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    config.wTotalLength = static_cast<USHORT>(total);
    config.bNumInterfaces = 1;
    config.bConfigurationValue = 1;
    config.iConfiguration = 0;
    config.bmAttributes = USB_CONFIG_BUS_POWERED;
    config.MaxPower = 0xFA;
    interface.bLength = sizeof(interface);
    interface.bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
    interface.bInterfaceNumber = 0;
    interface.bAlternateSetting = 0;
    interface.bNumEndpoints = static_cast<UCHAR>(endpoints_.size());
    interface.bInterfaceClass = kVendorSpecificClass;
    interface.bInterfaceSubClass = kVendorSpecificClass;
    interface.bInterfaceProtocol = kVendorSpecificClass;

    configDescriptor_.resize(total);
    uint8_t* out = configDescriptor_.data();
    std::memcpy(out, &config, sizeof(config));
    out += sizeof(config);
    std::memcpy(out, &interface, sizeof(interface));
    out += sizeof(interface);
    // The records follow the order of endpoints_, the same order in which
    // ExecuteSelectConfiguration fills in the pipes.
    for (const Endpoint& ep : endpoints_) {
        USB_ENDPOINT_DESCRIPTOR descriptor{};
        descriptor.bLength = sizeof(descriptor);
        descriptor.bDescriptorType = USB_ENDPOINT_DESCRIPTOR_TYPE;
        descriptor.bEndpointAddress = ep.address;
        descriptor.bmAttributes = USB_ENDPOINT_TYPE_BULK;
        descriptor.wMaxPacketSize = ep.maxPacketSize;
        descriptor.bInterval = 0;
        std::memcpy(out, &descriptor, sizeof(descriptor));
        out += sizeof(descriptor);
    }
}

// ---------------------------------------------------------------------------------------
// Dispatch

NTSTATUS SimUsbDevice::DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) {
    // Every answer goes back through the host controller, asynchronously to the caller.
    IoMarkIrpPending(irp);
    // Requests finished in Process are handed over when this lock is released, so nothing after
    // that may touch the IRP.
    Lock lock(*this);
    Process(irp);
    return STATUS_PENDING;
}

// Sorts out a new request before it executes: unsupported major functions first, then a device
// that has left the bus, then injected faults. A delayed request resumes in Execute, not here, so
// it is neither matched against the faults again nor reported as submitted twice.
void SimUsbDevice::Process(PIRP irp) {
    // 'S' marks the submission; Complete emits the matching 'C'.
    EmitTransferEvent(irp, 'S');
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    if (location->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        Complete(irp, STATUS_NOT_SUPPORTED, 0, std::nullopt);
        return;
    }
    ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    bool isUrb = code == IOCTL_INTERNAL_USB_SUBMIT_URB;
    // The port status query is let through even when the device is gone, since that is how the
    // host can learn that nothing is connected.
    if (gone_ && code != IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
        if (isUrb && UrbOf(irp)) {
            CompleteUrb(irp, USBD_STATUS_DEVICE_GONE, 0);
        } else {
            Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0, std::nullopt);
        }
        return;
    }
    if (const UsbFault* matched = MatchFault(irp)) {
        // Copied because the erase below destroys the entry that matched points to.
        UsbFault fault = *matched;
        // MatchFault has already counted this use, so a fault injected with a count of 1 is now at
        // 0 and is removed. A negative count never gets here as 0 and stays until ClearFaults.
        if (fault.count == 0) {
            faults_.erase(faults_.begin() + (matched - faults_.data()));
        }
        switch (fault.action) {
            case UsbFault::Action::FAIL: {
                // A fault without a URB status gets one derived from its IRP status, for example
                // USBD_STATUS_CANCELED from STATUS_CANCELLED.
                USBD_STATUS urbStatus = fault.urbStatus != 0 ? fault.urbStatus : UrbStatusOf(fault.status);
                Complete(irp, fault.status, urbStatus, 0);
                return;
            }
            case UsbFault::Action::STALL:
                // No timer ends this one. It waits for a cancellation, an abort of its pipe, a
                // port reset or cycle, an unconfigure, or the device leaving. A request that is
                // not a bulk transfer is held under endpoint 0, which an abort of a pipe does not
                // match.
                Hold(irp, HeldKind::STALLED, EndpointOf(irp), kNever);
                return;
            case UsbFault::Action::DELAY: {
                Ticks due = ClockNow() + fault.delay;
                Hold(irp, HeldKind::DELAYED, EndpointOf(irp), due);
                // If the IRP was already cancelled, Hold has finished it and the timer later finds
                // no entry for it, which RunDue tolerates.
                ScheduleDue(due);
                return;
            }
        }
    }
    Execute(irp);
}

// Runs a request that is past the fault check, either straight from Process or from RunDue once
// its delay is over.
void SimUsbDevice::Execute(PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) {
        PURB urb = UrbOf(irp);
        if (!urb) {
            Complete(irp, STATUS_INVALID_PARAMETER, 0, std::nullopt);
            return;
        }
        ExecuteUrb(irp, urb);
        return;
    }
    if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS || code == IOCTL_INTERNAL_USB_RESET_PORT ||
        code == IOCTL_INTERNAL_USB_CYCLE_PORT) {
        ExecutePortRequest(irp, code);
        return;
    }
    Complete(irp, STATUS_NOT_SUPPORTED, 0, std::nullopt);
}

void SimUsbDevice::ExecuteUrb(PIRP irp, PURB urb) {
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_CLASS_DEVICE: ExecuteVendorOrClass(irp, urb); return;
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: ExecuteDescriptor(irp, urb); return;
        case URB_FUNCTION_SELECT_CONFIGURATION: ExecuteSelectConfiguration(irp, urb); return;
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: ExecuteBulk(irp, urb); return;
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_RESET_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE:
        case URB_FUNCTION_SYNC_CLEAR_STALL: ExecutePipeRequest(irp, urb); return;
        default: CompleteUrb(irp, USBD_STATUS_INVALID_URB_FUNCTION, 0); return;
    }
}

void SimUsbDevice::ExecutePortRequest(PIRP irp, ULONG code) {
    if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
        // Argument1 is the caller's status word here, not a URB. An override wins over the real
        // state; otherwise a gone device reports 0 and a present one enabled and connected.
        auto* status = static_cast<ULONG*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        if (!status) {
            Complete(irp, STATUS_INVALID_PARAMETER, 0, std::nullopt);
            return;
        }
        *status = portStatusOverride_.value_or(gone_ ? 0 : (USBD_PORT_ENABLED | USBD_PORT_CONNECTED));
        Complete(irp, STATUS_SUCCESS, 0, std::nullopt);
        return;
    }
    // A reset or a cycle ends every transfer in progress.
    PortEvent event = code == IOCTL_INTERNAL_USB_RESET_PORT ? PortEvent::RESET : PortEvent::CYCLE;
    if (event == PortEvent::RESET) ++portResets_;
    else ++portCycles_;
    // Held transfers end before the behaviours hear of the event, and the port request is queued
    // last, so the host sees its transfers cancelled first. configured_ is not changed here, so
    // neither event by itself invalidates the pipes.
    CompleteHeld(0, true, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    for (auto& behaviour : behaviours_) behaviour->OnPortEvent(*this, event);
    Complete(irp, STATUS_SUCCESS, 0, std::nullopt);
}

// Offers a control request to the behaviours in order; the first to handle it decides the outcome,
// and HandleControl answers if none does. The result is logged before the URB is completed.
void SimUsbDevice::ExecuteVendorOrClass(PIRP irp, PURB urb) {
    auto& request = urb->UrbControlVendorClassRequest;
    // Data must come through TransferBuffer: an MDL, or a length without a buffer, is refused
    // before anything is counted or logged.
    if (urb->UrbHeader.Length < sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST) ||
        (request.TransferBufferLength > 0 && !request.TransferBuffer) || request.TransferBufferMDL) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PARAMETER, 0);
        return;
    }
    bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    ControlSetup setup{};
    // Builds the request type byte from kind and direction: a vendor read gives 0x40 | 0x80 =
    // 0xC0, a class write 0x20. Reserved bits set by the caller are merged in unchanged.
    setup.requestType = static_cast<uint8_t>((urb->UrbHeader.Function == URB_FUNCTION_CLASS_DEVICE ? 0x20 : 0x40) |
                                             request.RequestTypeReservedBits | (in ? 0x80 : 0));
    setup.request = request.Request;
    setup.value = request.Value;
    setup.index = request.Index;
    setup.length = request.TransferBufferLength;
    // Counted before anyone handles the request, so stalled requests count as well, while those
    // failed by an injected fault never get this far.
    ++controlTransfers_;
    ++requestCounts_[request.Request];

    auto* data = static_cast<uint8_t*>(request.TransferBuffer);
    uint32_t length = request.TransferBufferLength;
    USBD_STATUS status = USBD_STATUS_STALL_PID;
    bool handled = false;
    // A setup stage that says device-to-host with a data stage going out is a protocol error.
    if ((request.RequestTypeReservedBits & 0x80) && !in) {
        // Marking it handled keeps everyone from being asked, so the initial stall status stands.
        handled = true;
    }
    for (size_t i = 0; !handled && i < behaviours_.size(); ++i) {
        handled = behaviours_[i]->OnControlRequest(*this, setup, data, length, status);
    }
    if (!handled) status = HandleControl(setup, data, length);
    // A failure reports no bytes. A successful write reports the full length, even if a handler
    // changed it.
    if (!USBD_SUCCESS(status)) length = 0;
    if (!in && USBD_SUCCESS(status)) length = request.TransferBufferLength;

    // Logged after handling, so a read's entry holds the bytes returned and a write's entry the
    // bytes in the buffer that was sent. A failed request is logged without data.
    ControlLogEntry entry{setup, status, {}};
    if (data && length > 0) entry.data.assign(data, data + length);
    controlLog_.push_back(std::move(entry));
    if (controlLog_.size() > CONTROL_LOG_LIMIT) controlLog_.pop_front();

    CompleteUrb(irp, status, length);
}

// Answers from the stored device or configuration descriptor at index 0 and stalls for any other.
// Behaviours are not consulted, and the request enters the control log but not requestCounts_.
void SimUsbDevice::ExecuteDescriptor(PIRP irp, PURB urb) {
    auto& request = urb->UrbControlDescriptorRequest;
    if (urb->UrbHeader.Length < sizeof(URB_CONTROL_DESCRIPTOR_REQUEST) ||
        (request.TransferBufferLength > 0 && !request.TransferBuffer) || request.TransferBufferMDL) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PARAMETER, 0);
        return;
    }
    ++controlTransfers_;
    const uint8_t* source = nullptr;
    size_t size = 0;
    if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE && request.Index == 0) {
        source = reinterpret_cast<const uint8_t*>(&deviceDescriptor_);
        size = sizeof(deviceDescriptor_);
    } else if (request.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE && request.Index == 0) {
        source = configDescriptor_.data();
        size = configDescriptor_.size();
    }
    // Rebuilds the setup packet this URB stands for, so that the log has one format. The type goes
    // in the high byte of the value: a configuration descriptor, type 2, at index 0 gives 0x0200.
    ControlSetup setup{0x80, kGetDescriptorRequest,
                       static_cast<uint16_t>(request.DescriptorType << 8 | request.Index), request.LanguageId,
                       request.TransferBufferLength};
    USBD_STATUS status = source ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID;
    uint32_t copied = 0;
    if (source) {
        // A short buffer gets the start of the descriptor and still succeeds. A host can thus read
        // the 9-byte configuration header first and take the full length from it.
        copied = static_cast<uint32_t>(std::min<size_t>(size, request.TransferBufferLength));
        if (copied) std::memcpy(request.TransferBuffer, source, copied);
    }
    ControlLogEntry entry{setup, status, {}};
    if (copied) entry.data.assign(source, source + copied);
    controlLog_.push_back(std::move(entry));
    if (controlLog_.size() > CONTROL_LOG_LIMIT) controlLog_.pop_front();
    CompleteUrb(irp, status, copied);
}

// Configures the device and gives out pipe handles, or unconfigures it when no descriptor is
// passed. Bulk and pipe requests are refused until this has succeeded.
void SimUsbDevice::ExecuteSelectConfiguration(PIRP irp, PURB urb) {
    auto& request = urb->UrbSelectConfiguration;
    const size_t interfaceOffset = offsetof(URB_SELECT_CONFIGURATION, Interface);
    // Only the part before Interface is required at first, because an unconfigure request need not
    // carry any interface information.
    if (urb->UrbHeader.Length < interfaceOffset) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PARAMETER);
        return;
    }
    if (!request.ConfigurationDescriptor) {  // unconfigure: the pipes go away
        configured_ = false;
        CompleteHeld(0, true, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        CompleteUrb(irp, USBD_STATUS_SUCCESS);
        return;
    }
    size_t available = urb->UrbHeader.Length - interfaceOffset;
    USBD_INTERFACE_INFORMATION* interface = &request.Interface;
    // The order of these tests matters: the fixed part must be known to fit before Length and the
    // other fields are read. Length must then equal the size for one pipe record per endpoint,
    // which keeps the loop below within the URB.
    bool valid = available >= offsetof(USBD_INTERFACE_INFORMATION, Pipes) && interface->Length <= available &&
                 request.ConfigurationDescriptor->bConfigurationValue == 1 && interface->InterfaceNumber == 0 &&
                 interface->AlternateSetting == 0 && interface->NumberOfPipes == endpoints_.size() &&
                 interface->Length == GET_USBD_INTERFACE_SIZE(static_cast<ULONG>(endpoints_.size()));
    if (!valid) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PARAMETER);
        return;
    }
    request.ConfigurationHandle = &configured_;
    interface->InterfaceHandle = &endpoints_;
    interface->Class = kVendorSpecificClass;
    interface->SubClass = kVendorSpecificClass;
    interface->Protocol = kVendorSpecificClass;
    PUSBD_PIPE_INFORMATION pipes = interface->Pipes;  // NumberOfPipes records follow the header
    for (size_t i = 0; i < endpoints_.size(); ++i) {
        pipes[i].MaximumPacketSize = endpoints_[i].maxPacketSize;
        pipes[i].EndpointAddress = endpoints_[i].address;
        pipes[i].Interval = 0;
        pipes[i].PipeType = UsbdPipeTypeBulk;
        // EndpointByHandle later recognises the pipe by this address.
        pipes[i].PipeHandle = &endpoints_[i];
    }
    configured_ = true;
    // Selecting a configuration is what ends the stale state that ReturnToBus sets.
    staleEnumeration_ = false;
    CompleteUrb(irp, USBD_STATUS_SUCCESS);
}

// An OUT transfer is consumed on the spot by a behaviour or recorded, though its completion may be
// put off. An IN transfer is held until queued data completes it.
void SimUsbDevice::ExecuteBulk(PIRP irp, PURB urb) {
    auto& request = urb->UrbBulkOrInterruptTransfer;
    if (urb->UrbHeader.Length < sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) ||
        (request.TransferBufferLength > 0 && !request.TransferBuffer) || request.TransferBufferMDL) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PARAMETER, 0);
        return;
    }
    // Tested before the handle, because ReturnToBus also clears configured_, which by itself would
    // give an invalid-handle error instead of device gone.
    if (staleEnumeration_) {  // a pipe of the device that left the bus
        CompleteUrb(irp, USBD_STATUS_DEVICE_GONE, 0);
        return;
    }
    const Endpoint* endpoint = configured_ ? EndpointByHandle(request.PipeHandle) : nullptr;
    if (!endpoint) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PIPE_HANDLE, 0);
        return;
    }
    if (USB_ENDPOINT_DIRECTION_OUT(endpoint->address)) {
        auto* data = static_cast<const uint8_t*>(request.TransferBuffer);
        size_t length = request.TransferBufferLength;
        bool consumed = false;
        // A behaviour may set this through FinishBulkOutAt while it handles the data. Clearing it
        // first keeps a time set outside a transfer from delaying this one.
        bulkOutDoneAt_.reset();
        for (size_t i = 0; !consumed && i < behaviours_.size(); ++i) {
            consumed = behaviours_[i]->OnBulkOut(*this, endpoint->address, data, length);
        }
        // Only transfers that no behaviour consumed are recorded, but the count below includes
        // both kinds.
        if (!consumed && recordBulkOut_) RecordBulkOut(endpoint->address, data, length);
        ++bulkOutCount_[endpoint->address];
        const std::optional<Ticks> doneAt = std::exchange(bulkOutDoneAt_, std::nullopt);
        // The data has already been delivered; only the completion waits. A time that is not in
        // the future completes the transfer at once.
        if (doneAt && *doneAt > ClockNow()) {
            Hold(irp, HeldKind::SENDING, endpoint->address, *doneAt);
            ScheduleDue(*doneAt);
            return;
        }
        CompleteUrb(irp, USBD_STATUS_SUCCESS, request.TransferBufferLength);
        return;
    }
    // Joins the end of the list even if data is queued already, so that older transfers are filled
    // first; ServeBulkIn then takes whatever is there.
    Hold(irp, HeldKind::BULK_IN, endpoint->address, kNever);
    ServeBulkIn();
}

// Keeps the latest BULK_OUT_LOG_LIMIT transfers of each endpoint, oldest first, until TakeBulkOut
// collects them.
void SimUsbDevice::RecordBulkOut(uint8_t endpoint, const uint8_t* data, size_t length) {
    std::deque<std::vector<uint8_t>>& records = bulkOut_[endpoint];
    std::vector<uint8_t> record;
    if (records.size() >= BULK_OUT_LOG_LIMIT) {  // the oldest record's storage takes the newest
        record = std::move(records.front());
        records.pop_front();
    }
    record.assign(data, data + length);
    records.push_back(std::move(record));
}

// Only an abort changes anything: it cancels what is held for the pipe. The reset and clear-stall
// functions just check the handle and succeed.
void SimUsbDevice::ExecutePipeRequest(PIRP irp, PURB urb) {
    if (urb->UrbHeader.Length < sizeof(URB_PIPE_REQUEST)) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PARAMETER);
        return;
    }
    if (staleEnumeration_) {
        CompleteUrb(irp, USBD_STATUS_DEVICE_GONE);
        return;
    }
    const Endpoint* endpoint = configured_ ? EndpointByHandle(urb->UrbPipeRequest.PipeHandle) : nullptr;
    if (!endpoint) {
        CompleteUrb(irp, USBD_STATUS_INVALID_PIPE_HANDLE);
        return;
    }
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
        // Comes before the request's own completion, so the cancelled transfers are handed over
        // ahead of the abort.
        CompleteHeld(endpoint->address, false, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    }
    CompleteUrb(irp, USBD_STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------
// Completion and held requests

void SimUsbDevice::Complete(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus, std::optional<uint32_t> transferred) {
    // Only a URB has a second status and a byte count to fill in; port requests skip this part.
    if (PURB urb = UrbOf(irp)) {
        urb->UrbHeader.Status = urbStatus;
        // Without a count the length field keeps the caller's value, which is how a delayed OUT
        // transfer reports its whole buffer as sent.
        if (transferred) {
            switch (urb->UrbHeader.Function) {
                case URB_FUNCTION_VENDOR_DEVICE:
                case URB_FUNCTION_CLASS_DEVICE:
                    urb->UrbControlVendorClassRequest.TransferBufferLength = *transferred;
                    break;
                case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
                    urb->UrbControlDescriptorRequest.TransferBufferLength = *transferred;
                    break;
                case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
                    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = *transferred;
                    break;
                default: break;
            }
        }
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    EmitTransferEvent(irp, 'C');
    // The IRP is only queued here, so the caller must hold Lock, whose outermost release passes it
    // on.
    handover_.push_back(irp);
}

// Finishes a URB by its own status and derives the IRP's from it, so the two agree.
void SimUsbDevice::CompleteUrb(PIRP irp, USBD_STATUS urbStatus, std::optional<uint32_t> transferred) {
    Complete(irp, IrpStatusOf(urbStatus), urbStatus, transferred);
}

// Parks an IRP in held_ and makes it cancellable. From then on whoever gets the cancel routine
// back through Release, or CancelHeld itself, must finish the IRP; the device lock must be held.
void SimUsbDevice::Hold(PIRP irp, HeldKind kind, uint8_t endpoint, Ticks due) {
    held_.push_back(HeldIrp{irp, kind, endpoint, due, 0});
    auto entry = std::prev(held_.end());
    IoSetCancelRoutine(irp, &SimUsbDevice::CancelHeld);
    // Cancelled before the routine was in place: finish it here unless the routine now runs.
    if (IoIsIrpCancelled(irp) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Getting the routine back here means that it will not run, so this path alone completes
        // the IRP.
        held_.erase(entry);
        Complete(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, 0);
    }
}

// Takes a held IRP back from the cancel machinery. False when a cancellation owns it.
bool SimUsbDevice::Release(std::list<HeldIrp>::iterator it) {
    // Swapping in null returns the previous routine, and a cancellation does the same swap, so
    // exactly one side gets the pointer. On true the caller must erase the entry and finish the
    // IRP; on false it must leave both to CancelHeld.
    return IoSetCancelRoutine(it->irp, nullptr) != nullptr;
}

// Ends the held requests of one endpoint, or of all, reporting the bytes each has received so far.
// Entries owned by a cancellation are skipped and stay in the list.
void SimUsbDevice::CompleteHeld(uint8_t endpoint, bool allEndpoints, NTSTATUS status, USBD_STATUS urbStatus) {
    for (auto it = held_.begin(); it != held_.end();) {
        if ((allEndpoints || it->endpoint == endpoint) && Release(it)) {
            PIRP irp = it->irp;
            uint32_t received = it->received;
            it = held_.erase(it);
            Complete(irp, status, urbStatus, received);
        } else {
            ++it;
        }
    }
    heldChanged_.NotifyAll();
}

// Finishes a held IRP for which IoCancelIrp has taken the cancel routine. Other paths leave such
// an entry alone, so it is still in held_ when this gets the lock.
void SimUsbDevice::CancelHeld(PDEVICE_OBJECT device, PIRP irp) {
    // A cancel routine is entered with the system's cancel spin lock held and must release it, at
    // the IRQL saved in the IRP. That has to come before waiting for the device mutex, since a
    // thread must not block while holding a spin lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<SimUsbDevice*>(device->Lower);
    Lock lock(*self);
    for (auto it = self->held_.begin(); it != self->held_.end(); ++it) {
        if (it->irp != irp) continue;
        uint32_t received = it->received;
        self->held_.erase(it);
        self->Complete(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, received);
        break;
    }
    self->heldChanged_.NotifyAll();
}

// Arranges for RunDue to be called at the given time. The record lives in a list, so its address
// stays good as the callback's context while other timers come and go.
void SimUsbDevice::ScheduleDue(Ticks due) {
    timers_.push_back(DueTimer{this, 0});
    DueTimer* timer = &timers_.back();
    // The caller's lock keeps RunDue on the host controller's thread from removing the record
    // before its id is stored.
    timer->id = qx::platform::HostControllerScheduleAt(due, &SimUsbDevice::DueCallback, timer);
}

void SimUsbDevice::DueCallback(PVOID context) {
    auto* timer = static_cast<DueTimer*>(context);
    timer->device->RunDue(timer);
}

// Releases every held request whose time has come, not just the one the timer was set for. Two
// requests due together may both go with the first timer, and the second then finds nothing.
void SimUsbDevice::RunDue(DueTimer* timer) {
    Lock lock(*this);
    // Matched by address; the record is gone after this, so timer must not be used again.
    timers_.remove_if([&](const DueTimer& t) { return &t == timer; });
    Ticks now = ClockNow();
    std::vector<PIRP> due;
    for (auto it = held_.begin(); it != held_.end();) {
        const bool waiting = it->kind == HeldKind::DELAYED || it->kind == HeldKind::SENDING;
        if (waiting && it->due <= now && Release(it)) {
            if (it->kind == HeldKind::SENDING) {
                // Completing only queues the IRP and leaves held_ alone, so it can be done inside
                // the loop.
                CompleteUrb(it->irp, USBD_STATUS_SUCCESS);  // the buffer's length stands as sent
            } else {
                // Executed after the loop, because Execute may itself add entries to held_ or
                // erase them and so invalidate the iterator.
                due.push_back(it->irp);
            }
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    for (PIRP irp : due) Execute(irp);
}

// ---------------------------------------------------------------------------------------
// Bulk-in: packets of the endpoint's size fill the oldest waiting transfer; a transfer ends
// when its buffer is full or a short (or zero-length) packet arrives.

void SimUsbDevice::ServeBulkIn() {
    const uint16_t packetSize = MaxPacketSize();
    for (auto it = held_.begin(); it != held_.end() && !bulkIn_.empty();) {
        // A null cancel routine means a cancellation has claimed the IRP. That can happen on
        // another thread without the device lock, hence the atomic read.
        if (it->kind != HeldKind::BULK_IN ||
            std::atomic_ref<PDRIVER_CANCEL>(it->irp->CancelRoutine).load() == nullptr) {
            ++it;  // not a bulk-in transfer, or one being cancelled
            continue;
        }
        PURB urb = UrbOf(it->irp);
        auto& request = urb->UrbBulkOrInterruptTransfer;
        auto* buffer = static_cast<uint8_t*>(request.TransferBuffer);
        const uint32_t capacity = request.TransferBufferLength;
        USBD_STATUS status = USBD_STATUS_SUCCESS;
        // A zero-length buffer does not count as full: it still takes one packet, which completes
        // it if empty and overruns it otherwise.
        bool done = capacity == it->received && capacity > 0;
        // With 512-byte packets, a 1100-byte chunk goes into a 2048-byte buffer as 512, 512 and 76
        // bytes; the last is short and ends the transfer at 1100.
        while (!done && !bulkIn_.empty()) {
            InChunk& chunk = bulkIn_.front();
            size_t remaining = chunk.data.size() - chunk.offset;
            size_t packet = std::min<size_t>(packetSize, remaining);
            size_t space = capacity - it->received;
            // With 100 bytes of room and a 512-byte packet, the first 100 are copied, the transfer
            // fails and the whole chunk is dropped, including packets not yet sent.
            if (packet > space) {
                // The packet does not fit: the host controller reports an overrun, and the
                // rest of the buffer being sent is lost.
                if (space) std::memcpy(buffer + it->received, chunk.data.data() + chunk.offset, space);
                it->received += static_cast<uint32_t>(space);
                bulkIn_.pop_front();
                status = USBD_STATUS_DATA_OVERRUN;
                done = true;
                break;
            }
            if (packet) std::memcpy(buffer + it->received, chunk.data.data() + chunk.offset, packet);
            it->received += static_cast<uint32_t>(packet);
            // A 1024-byte chunk with endTransfer set takes three rounds at 512: after two full
            // packets nothing remains, and the third, empty packet ends the transfer. If the
            // buffer was full after the second, the next transfer gets the empty one. Without
            // endTransfer the chunk goes after the second round and a transfer with room left
            // continues into the next chunk.
            chunk.offset += packet;
            // A buffer that ends on a full packet keeps its place for the zero-length packet.
            if (chunk.offset == chunk.data.size() && !(chunk.endTransfer && packet == packetSize)) {
                bulkIn_.pop_front();
            }
            if (packet < packetSize) {
                // A short packet is an error only if the caller did not allow it and the buffer
                // still has room; the bytes already copied are reported either way.
                if (!(request.TransferFlags & USBD_SHORT_TRANSFER_OK) && it->received < capacity) {
                    status = USBD_STATUS_ERROR_SHORT_TRANSFER;
                }
                done = true;
            } else if (it->received == capacity) {
                done = true;
            }
        }
        // Progress is kept in received, so the next call resumes filling where this one stopped.
        // Later transfers must not overtake this one.
        if (!done) break;  // the oldest transfer waits for more data
        if (Release(it)) {
            PIRP irp = it->irp;
            uint32_t received = it->received;
            it = held_.erase(it);
            CompleteUrb(irp, status, received);
        } else {
            ++it;  // its cancellation completes it with what it received
        }
    }
}

// ---------------------------------------------------------------------------------------
// Faults

const UsbFault* SimUsbDevice::MatchFault(PIRP irp) {
    // Finds the first fault, in order of injection, that fits the request and uses up one of its
    // count. The pointer leads into faults_ and is good only until that container changes.
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
    PURB urb = UrbOf(irp);
    for (UsbFault& fault : faults_) {
        bool match = false;
        switch (fault.target) {
            case UsbFault::Target::CONTROL_REQUEST:
                // A fault without a value or index matches any, so it can catch every use of a
                // request code.
                match = urb && IsVendorOrClass(urb->UrbHeader.Function) &&
                        urb->UrbControlVendorClassRequest.Request == fault.request &&
                        (!fault.value || *fault.value == urb->UrbControlVendorClassRequest.Value) &&
                        (!fault.index || *fault.index == urb->UrbControlVendorClassRequest.Index);
                break;
            case UsbFault::Target::ENDPOINT:
                match = urb && urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
                        EndpointOf(irp) == fault.endpoint;
                break;
            case UsbFault::Target::URB_FUNCTION:
                match = urb && urb->UrbHeader.Function == fault.function;
                break;
            case UsbFault::Target::PORT_REQUEST:
                match = !urb && code == fault.ioctl;
                break;
        }
        // A fault at 0 is spent and is passed over, letting a later one match. With a count of 2,
        // two requests are caught; the second brings it to 0 and Process removes it.
        if (!match || fault.count == 0) continue;
        if (fault.count > 0) --fault.count;
        return &fault;
    }
    return nullptr;
}

// Gives 0 for anything but a bulk transfer on a known pipe. configured_ is not checked, so a fault
// can catch a transfer that ExecuteBulk would refuse.
uint8_t SimUsbDevice::EndpointOf(PIRP irp) {
    PURB urb = UrbOf(irp);
    if (!urb || urb->UrbHeader.Function != URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) return 0;
    const Endpoint* endpoint = EndpointByHandle(urb->UrbBulkOrInterruptTransfer.PipeHandle);
    return endpoint ? endpoint->address : 0;
}

// The handle is only compared, never dereferenced, so a foreign value simply yields null.
const SimUsbDevice::Endpoint* SimUsbDevice::EndpointByHandle(USBD_PIPE_HANDLE handle) const {
    for (const Endpoint& endpoint : endpoints_) {
        if (handle == &endpoint) return &endpoint;
    }
    return nullptr;
}

void SimUsbDevice::InjectFault(const UsbFault& fault) {
    Lock lock(*this);
    faults_.push_back(fault);
}

void SimUsbDevice::ClearFaults() {
    Lock lock(*this);
    faults_.clear();
}

// Makes the device vanish: unsent bulk-in data is dropped and held requests end as device gone.
// Register memory is not touched, and later requests other than a port status query fail until
// ReturnToBus.
void SimUsbDevice::LeaveBus() {
    Lock lock(*this);
    gone_ = true;
    configured_ = false;
    bulkIn_.clear();
    CompleteHeld(0, true, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
}

// Brings the device back, possibly at another speed. Pipe and bulk requests keep failing as device
// gone until the host selects a configuration again.
void SimUsbDevice::ReturnToBus(UsbSpeed speed) {
    Lock lock(*this);
    speed_ = speed;
    // Changed in place so that the elements keep their addresses; the descriptors are rebuilt
    // afterwards because they carry these sizes.
    for (Endpoint& endpoint : endpoints_) endpoint.maxPacketSize = BulkPacketSizeOf(speed_);
    BuildDescriptors();
    // Read first so that only the speed bit changes and the rest of the register keeps its
    // contents.
    const uint32_t mode = GetLe32(ext1_.data() + EXT1_REG_USB_SPEED_MODE);
    PutLe32(ext1_.data() + EXT1_REG_USB_SPEED_MODE,
            speed_ == UsbSpeed::FULL ? (mode | USB_SPEED_MODE_BIT) : (mode & ~USB_SPEED_MODE_BIT));
    configured_ = false;
    staleEnumeration_ = true;
    gone_ = false;
}

bool SimUsbDevice::IsGone() {
    Lock lock(*this);
    return gone_;
}

// Passing no value removes the override and brings back the status derived from gone_.
void SimUsbDevice::OverridePortStatus(std::optional<ULONG> status) {
    Lock lock(*this);
    portStatusOverride_ = status;
}

size_t SimUsbDevice::HeldRequestCount() {
    Lock lock(*this);
    return held_.size();
}

// ---------------------------------------------------------------------------------------
// Accessors

std::vector<uint8_t> SimUsbDevice::BulkOutEndpointAddresses() const {
    // Takes no lock: the addresses are set in the constructor, and only the packet sizes change
    // later.
    std::vector<uint8_t> addresses;
    for (const Endpoint& endpoint : endpoints_) {
        if (USB_ENDPOINT_DIRECTION_OUT(endpoint.address)) addresses.push_back(endpoint.address);
    }
    return addresses;
}

bool SimUsbDevice::IsConfigured() {
    Lock lock(*this);
    return configured_;
}

// Reads register memory directly without telling the behaviours, so looking at a register this way
// does not trigger what BeforeMacRead does for a host read.
uint32_t SimUsbDevice::ReadMac32(uint16_t offset) {
    Lock lock(*this);
    // The last full word starts 4 bytes before the end. Beyond that a read gives 0 and WriteMac32
    // drops the value; the EXT1 pair does the same.
    if (offset > MAC_SPACE_BYTES - 4) return 0;
    return GetLe32(mac_.data() + offset);
}

void SimUsbDevice::WriteMac32(uint16_t offset, uint32_t value) {
    Lock lock(*this);
    if (offset <= MAC_SPACE_BYTES - 4) PutLe32(mac_.data() + offset, value);
}

uint32_t SimUsbDevice::ReadExt1_32(uint16_t offset) {
    Lock lock(*this);
    if (offset > EXT1_SPACE_BYTES - 4) return 0;
    return GetLe32(ext1_.data() + offset);
}

void SimUsbDevice::WriteExt1_32(uint16_t offset, uint32_t value) {
    Lock lock(*this);
    if (offset <= EXT1_SPACE_BYTES - 4) PutLe32(ext1_.data() + offset, value);
}

std::vector<uint8_t> SimUsbDevice::ReadMacBytes(uint16_t offset, uint32_t length) {
    Lock lock(*this);
    // A range that runs past the end is cut short, so the result may hold fewer bytes than
    // requested.
    length = std::min<uint32_t>(length, MAC_SPACE_BYTES - offset);
    return std::vector<uint8_t>(mac_.begin() + offset, mac_.begin() + offset + length);
}

void SimUsbDevice::WriteMacBytes(uint16_t offset, const std::vector<uint8_t>& bytes) {
    Lock lock(*this);
    size_t length = std::min<size_t>(bytes.size(), MAC_SPACE_BYTES - offset);
    std::copy_n(bytes.begin(), length, mac_.begin() + offset);
}

void SimUsbDevice::SetDeviceModeWord(uint32_t word) {
    Lock lock(*this);
    deviceModeWord_ = word;
}

uint32_t SimUsbDevice::DeviceModeWord() {
    Lock lock(*this);
    return deviceModeWord_;
}

// Queues data for the host and serves waiting transfers at once. With endTransfer set, data whose
// length is a multiple of the packet size is followed by a zero-length packet; otherwise later
// data may continue the same transfer.
void SimUsbDevice::QueueBulkIn(std::vector<uint8_t> data, bool endTransfer) {
    Lock lock(*this);
    if (gone_) return;
    // Empty data with endTransfer set is kept, as it sends a lone zero-length packet.
    if (data.empty() && !endTransfer) return;  // nothing would reach the host
    bulkIn_.push_back(InChunk{std::move(data), 0, endTransfer});
    ServeBulkIn();
}

size_t SimUsbDevice::QueuedBulkInBytes() {
    Lock lock(*this);
    size_t bytes = 0;
    // Counts only bytes not yet sent, so a chunk waiting just for its zero-length packet adds 0.
    for (const InChunk& chunk : bulkIn_) bytes += chunk.data.size() - chunk.offset;
    return bytes;
}

// Bulk-in transfers held by a stall or delay fault have another kind and are not counted.
size_t SimUsbDevice::PendingBulkInTransfers() {
    Lock lock(*this);
    return static_cast<size_t>(
        std::count_if(held_.begin(), held_.end(), [](const HeldIrp& h) { return h.kind == HeldKind::BULK_IN; }));
}

void SimUsbDevice::RecordBulkOutTransfers(bool on) {
    Lock lock(*this);
    recordBulkOut_ = on;
    // Switching off also discards what was recorded and not yet taken.
    if (!on) bulkOut_.clear();
}

std::vector<std::vector<uint8_t>> SimUsbDevice::TakeBulkOut(uint8_t endpoint) {
    Lock lock(*this);
    std::deque<std::vector<uint8_t>>& kept = bulkOut_[endpoint];
    // Moves the records out, oldest first, so a second call returns only what came in since.
    std::vector<std::vector<uint8_t>> records(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    kept.clear();
    return records;
}

// Has an effect only when called from a behaviour's OnBulkOut: ExecuteBulk clears the time before
// asking the behaviours and takes it afterwards. If several calls are made, the last one counts.
void SimUsbDevice::FinishBulkOutAt(Ticks due) {
    Lock lock(*this);
    bulkOutDoneAt_ = due;
}

uint64_t SimUsbDevice::BulkOutTransferCount(uint8_t endpoint) {
    Lock lock(*this);
    return bulkOutCount_[endpoint];
}

uint64_t SimUsbDevice::ControlTransferCount() {
    Lock lock(*this);
    return controlTransfers_;
}

uint64_t SimUsbDevice::RequestCount(uint8_t request) {
    Lock lock(*this);
    // Looked up with find so that asking about an unused request does not create an entry.
    auto it = requestCounts_.find(request);
    return it == requestCounts_.end() ? 0 : it->second;
}

uint64_t SimUsbDevice::PortResetCount() {
    Lock lock(*this);
    return portResets_;
}

uint64_t SimUsbDevice::PortCycleCount() {
    Lock lock(*this);
    return portCycles_;
}

std::vector<ControlLogEntry> SimUsbDevice::ControlLog() {
    Lock lock(*this);
    // Returns a copy and leaves the log in place until ClearControlLog, unlike
    // TakeRegisterAccesses, which empties its log.
    return std::vector<ControlLogEntry>(controlLog_.begin(), controlLog_.end());
}

void SimUsbDevice::ClearControlLog() {
    Lock lock(*this);
    controlLog_.clear();
}

void SimUsbDevice::RecordRegisterAccess(const RegisterAccess& access) {
    Lock lock(*this);
    accessLog_.push_back(access);
    // The oldest access is dropped at the limit, so a long run between two calls of
    // TakeRegisterAccesses loses its beginning.
    if (accessLog_.size() > ACCESS_LOG_LIMIT) accessLog_.pop_front();
}

std::vector<RegisterAccess> SimUsbDevice::TakeRegisterAccesses() {
    Lock lock(*this);
    std::vector<RegisterAccess> taken(accessLog_.begin(), accessLog_.end());
    accessLog_.clear();
    return taken;
}

// Takes ownership. A behaviour added later is asked later, so it sees only the control requests
// and bulk-out data that earlier ones did not handle.
void SimUsbDevice::AddBehaviour(std::unique_ptr<DeviceBehaviour> behaviour) {
    Lock lock(*this);
    behaviours_.push_back(std::move(behaviour));
}

// The pointers are borrowed; the device keeps ownership, so they must not be deleted or outlive
// it.
std::vector<DeviceBehaviour*> SimUsbDevice::Behaviours() {
    Lock lock(*this);
    std::vector<DeviceBehaviour*> all;
    for (auto& behaviour : behaviours_) all.push_back(behaviour.get());
    return all;
}

}  // namespace qx::sim
