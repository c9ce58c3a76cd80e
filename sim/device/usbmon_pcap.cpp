/*
 * Turns the USB transfer events of simulated devices into pcap records and appends them to one
 * file. Create opens the file and writes the pcap header, so a writer handed to a caller already
 * has a valid start. OnUsbTransfer builds each record in a Bytes buffer and writes it under
 * mutex_, which also guards the device table, the transfer numbers and the record count. An attach
 * gives a device fresh state, and a completion finds the number of its submission through the
 * event id.
 */
#include "sim/device/usbmon_pcap.h"

#include <algorithm>
#include <cstring>

#include "platform/usb/urb.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {
namespace {

constexpr uint32_t kPcapMagicMicroseconds = 0xA1B2C3D4;
constexpr uint8_t kXferControl = 2;
constexpr uint8_t kXferBulk = 3;
constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

// Linux error numbers usbmon reports.
constexpr int32_t kEinprogress = -115;
constexpr int32_t kEnoent = -2;  // killed (cancelled)
constexpr int32_t kEnomem = -12;
constexpr int32_t kEinval = -22;
constexpr int32_t kEpipe = -32;  // stall
constexpr int32_t kEproto = -71;
constexpr int32_t kEoverflow = -75;
constexpr int32_t kEshutdown = -108;  // device gone
constexpr int32_t kEremoteio = -121;  // short transfer not accepted

// A growing byte buffer that stores integers low byte first by shifting, so the result does not
// depend on the byte order of the host.
class Bytes {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void Raw(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    const std::vector<uint8_t>& Data() const { return bytes_; }

private:
    // With n = 2, the value 0x1234 is stored as 34 12.
    void Put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

// A submission has no result yet, so its status fields are ignored. For a completion the USB
// status decides first. The IRP status counts only when the USB status is a success, so a failed
// IRP with a successful USB status gives -71.
int32_t UsbmonStatus(const UsbTransferEvent& event) {
    if (event.type == 'S') return kEinprogress;
    if (USBD_SUCCESS(event.usbStatus)) return NT_SUCCESS(event.irpStatus) ? 0 : kEproto;
    switch (event.usbStatus) {
        case USBD_STATUS_STALL_PID:
        case USBD_STATUS_ENDPOINT_HALTED: return kEpipe;
        case USBD_STATUS_CANCELED: return kEnoent;
        case USBD_STATUS_DEVICE_GONE: return kEshutdown;
        case USBD_STATUS_DATA_OVERRUN: return kEoverflow;
        case USBD_STATUS_ERROR_SHORT_TRANSFER: return kEremoteio;
        case USBD_STATUS_NO_MEMORY: return kEnomem;
        case USBD_STATUS_INVALID_PARAMETER:
        case USBD_STATUS_INVALID_PIPE_HANDLE:
        case USBD_STATUS_INVALID_URB_FUNCTION: return kEinval;
        default: return kEproto;
    }
}

}  // namespace

std::shared_ptr<UsbPcapWriter> UsbPcapWriter::Create(const std::string& path, uint16_t busNumber) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return nullptr;
    std::shared_ptr<UsbPcapWriter> writer(new UsbPcapWriter(file, path, busNumber));
    Bytes header;
    header.U32(kPcapMagicMicroseconds);
    header.U16(2);  // version 2.4
    header.U16(4);
    header.U32(0);  // time zone
    header.U32(0);  // accuracy
    header.U32(SNAP_LENGTH);
    header.U32(LINKTYPE_USB_LINUX_MMAPPED);
    // The writer already owns the file here, so returning null destroys it and its destructor
    // closes the file.
    if (std::fwrite(header.Data().data(), 1, header.Data().size(), file) != header.Data().size()) return nullptr;
    std::fflush(file);
    return writer;
}

UsbPcapWriter::UsbPcapWriter(std::FILE* file, std::string path, uint16_t busNumber)
    : file_(file), path_(std::move(path)), busNumber_(busNumber) {}

UsbPcapWriter::~UsbPcapWriter() {
    if (file_) std::fclose(file_);
}

// A device attaching is a new device, even at the address of one destroyed before it: it
// gets the next number and its transfers count from 1 again.
void UsbPcapWriter::OnAttach(SimUsbDevice& device) {
    qx::platform::MutexLock guard(mutex_);
    // Dropping the old entry also forgets its open transfers. Without this, a new device at a
    // reused address would inherit the old number and transfer count.
    devices_.erase(&device);
    DeviceStateLocked(device);
}

// The caller must hold mutex_. The reference stays valid until the entry is erased, because
// inserting into a std::map does not move its other entries.
UsbPcapWriter::DeviceState& UsbPcapWriter::DeviceStateLocked(const SimUsbDevice& device) {
    auto it = devices_.find(&device);
    if (it != devices_.end()) return it->second;
    // Addresses 1 to 127; the 128th device on one writer shares the last address.
    DeviceState state;
    // The clamp works on 64 bits before the narrowing cast. A 256th device therefore gets 127,
    // where a bare cast would give 0, the value DeviceNumber returns for an unknown device.
    state.number = static_cast<uint8_t>(std::min<uint64_t>(++attached_, 127));
    return devices_.emplace(&device, state).first->second;
}

uint64_t UsbPcapWriter::TransferNumberLocked(DeviceState& state, const UsbTransferEvent& event) {
    if (event.type == 'S') {
        state.open[event.id] = ++state.lastTransfer;
        return state.lastTransfer;
    }
    auto it = state.open.find(event.id);
    if (it == state.open.end()) return ++state.lastTransfer;  // submitted before the tap was added
    const uint64_t number = it->second;
    // Open holds just the transfers in flight, so an event id may be used again after its
    // completion.
    state.open.erase(it);
    return number;
}

uint8_t UsbPcapWriter::DeviceNumber(const SimUsbDevice& device) {
    qx::platform::MutexLock guard(mutex_);
    auto it = devices_.find(&device);
    return it == devices_.end() ? 0 : it->second.number;
}

void UsbPcapWriter::OnUsbTransfer(SimUsbDevice& device, const UsbTransferEvent& event) {
    // Leaves room for the header within the snap length. A transfer of 300000 bytes keeps 262080,
    // and its record states 262144 bytes captured out of 300064.
    const uint32_t captured = std::min<uint32_t>(event.dataLength, SNAP_LENGTH - USBMON_HEADER_BYTES);

    // Both clocks count 100 ns units, hence the division by 10. A system time before 1970 would
    // give a negative stamp, so the event's other clock is used instead.
    int64_t microseconds = event.systemTime >= kUnixEpochIn100ns ? (event.systemTime - kUnixEpochIn100ns) / 10
                                                                 : event.time / 10;
    Bytes record;
    record.U32(static_cast<uint32_t>(microseconds / 1000000));
    record.U32(static_cast<uint32_t>(microseconds % 1000000));
    record.U32(USBMON_HEADER_BYTES + captured);
    record.U32(USBMON_HEADER_BYTES + event.dataLength);

    qx::platform::MutexLock guard(mutex_);
    if (!file_) return;
    DeviceState& state = DeviceStateLocked(device);
    // The 64-byte usbmon header, in host (little-endian) order.
    record.U64(TransferNumberLocked(state, event));
    record.U8(static_cast<uint8_t>(event.type));
    record.U8(event.transfer == UsbTransferType::CONTROL ? kXferControl : kXferBulk);
    record.U8(event.endpoint);
    record.U8(state.number);
    record.U16(busNumber_);
    // Zero marks the setup bytes as present, any other character says why they are not.
    record.U8(event.hasSetup ? 0 : '-');                               // setup flag
    record.U8(captured > 0 ? 0 : (event.type == 'S' ? '<' : '>'));     // data flag
    record.U64(static_cast<uint64_t>(microseconds / 1000000));
    record.U32(static_cast<uint32_t>(microseconds % 1000000));
    // The negative error number is stored as its two's complement, so -115 becomes 0xFFFFFF8D.
    record.U32(static_cast<uint32_t>(UsbmonStatus(event)));
    record.U32(event.length);
    record.U32(captured);
    // The other header fields add up to 56 bytes, so setup must be 8 bytes long for the header to
    // match USBMON_HEADER_BYTES.
    record.Raw(event.setup, sizeof(event.setup));  // zero unless a setup packet
    record.U32(0);                                 // interval
    record.U32(0);                                 // start frame
    record.U32(0);                                 // transfer flags
    record.U32(0);                                 // isochronous descriptors
    if (captured) record.Raw(event.data, captured);
    // The whole record goes out in one call under the lock, so records from different threads
    // cannot mix.
    std::fwrite(record.Data().data(), 1, record.Data().size(), file_);
    ++records_;
}

void UsbPcapWriter::Flush() {
    qx::platform::MutexLock guard(mutex_);
    if (file_) std::fflush(file_);
}

uint64_t UsbPcapWriter::RecordCount() {
    qx::platform::MutexLock guard(mutex_);
    return records_;
}

}  // namespace qx::sim
