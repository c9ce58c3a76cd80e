// pcap files of captured frames: a writer of one link type, and a reader of whole files in
// either byte order with micro- or nanosecond time stamps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::sim {

constexpr uint32_t LINKTYPE_IEEE802_11 = 105;
constexpr uint32_t LINKTYPE_IEEE802_11_RADIOTAP = 127;

struct PcapRecord {
    uint64_t timeUs = 0;  // since the epoch of the capture's clock
    std::vector<uint8_t> bytes;
};

struct PcapCapture {
    uint32_t linkType = 0;
    std::vector<PcapRecord> records;
};

// Reads a whole file; nothing, with the reason in `error`, when it is not a readable pcap.
std::optional<PcapCapture> ReadPcapFile(const std::string& path, std::string* error);

class PcapFileWriter {
public:
    static constexpr uint32_t SNAP_LENGTH = 65535;

    // Creates (truncates) the file and writes its header; null when it cannot be opened.
    static std::unique_ptr<PcapFileWriter> Create(const std::string& path, uint32_t linkType);
    ~PcapFileWriter();
    PcapFileWriter(const PcapFileWriter&) = delete;
    PcapFileWriter& operator=(const PcapFileWriter&) = delete;

    // Appends one record (cut to SNAP_LENGTH, its original length kept).
    void Write(uint64_t timeUs, const std::vector<uint8_t>& bytes);
    void Flush();

private:
    explicit PcapFileWriter(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

}  // namespace qx::sim
