// A capture of the simulated devices' USB traffic in the Linux usbmon format, as Wireshark
// and tshark read it: a pcap file of link type 220 (LINKTYPE_USB_LINUX_MMAPPED), one record
// per submission ('S') and completion ('C'), each a 64-byte usbmon header followed by the
// data (out data with the submission, in data with the completion). Control submissions
// carry their setup packet. Time stamps come from the platform clock. The usbmon id of a
// transfer is its number on its device (1, 2, 3, ... in submission order), the same on its
// submission and its completion, so a repeated run writes the same bytes.
//
//   auto pcap = qx::sim::UsbPcapWriter::Create("usb.pcap");
//   device.AddTransferTap(pcap);   // every device added gets its own device number
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/kernel/mutex.h"
#include "sim/device/usb_transfer_tap.h"

namespace qx::sim {

constexpr uint32_t LINKTYPE_USB_LINUX_MMAPPED = 220;
constexpr uint32_t USBMON_HEADER_BYTES = 64;

class UsbPcapWriter final : public UsbTransferTap {
public:
    static constexpr uint32_t SNAP_LENGTH = 262144;  // longer records keep their first bytes

    // Creates (truncates) the file and writes the pcap header; null when it cannot be opened.
    // Devices appear on bus `busNumber`, numbered 1, 2, ... in the order they are attached.
    static std::shared_ptr<UsbPcapWriter> Create(const std::string& path, uint16_t busNumber = 1);
    ~UsbPcapWriter() override;
    UsbPcapWriter(const UsbPcapWriter&) = delete;
    UsbPcapWriter& operator=(const UsbPcapWriter&) = delete;

    void OnAttach(SimUsbDevice& device) override;
    void OnUsbTransfer(SimUsbDevice& device, const UsbTransferEvent& event) override;

    // Writes buffered records to the file (the destructor does too).
    void Flush();
    uint64_t RecordCount();
    // The device number a device carries in the capture (0 if it was never attached).
    uint8_t DeviceNumber(const SimUsbDevice& device);
    const std::string& Path() const { return path_; }

private:
    UsbPcapWriter(std::FILE* file, std::string path, uint16_t busNumber);
    // A device's place on the bus and the numbers of its transfers.
    struct DeviceState {
        uint8_t number = 0;
        uint64_t lastTransfer = 0;
        std::map<uint64_t, uint64_t> open;  // the tap's event id -> the transfer's number
    };
    DeviceState& DeviceStateLocked(const SimUsbDevice& device);
    uint64_t TransferNumberLocked(DeviceState& state, const UsbTransferEvent& event);

    qx::platform::Mutex mutex_;
    std::FILE* file_;
    std::string path_;
    uint16_t busNumber_;
    std::map<const SimUsbDevice*, DeviceState> devices_;
    uint64_t attached_ = 0;                   // devices attached so far
    uint64_t records_ = 0;
};

}  // namespace qx::sim
