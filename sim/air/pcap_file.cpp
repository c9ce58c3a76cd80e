/*
 * Reads and writes classic pcap files. The reader loads the whole file, learns byte order and time
 * unit from the magic number, then steps from record to record, checking each length before using
 * it. The writer puts out the file header in Create and then appends records in little-endian
 * order with microsecond stamps, through a stdio handle it owns until destruction.
 */
#include "sim/air/pcap_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "driver/include/byte_order.h"

namespace qx::sim {
namespace {

constexpr uint32_t MAGIC_US = 0xA1B2C3D4;
constexpr uint32_t MAGIC_NS = 0xA1B23C4D;
constexpr size_t FILE_HEADER_BYTES = 24;
constexpr size_t RECORD_HEADER_BYTES = 16;

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

// A damaged file gives no partial capture: records already read are discarded with the failure.
// `error` is written without a null check and is left untouched on success.
std::optional<PcapCapture> ReadPcapFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open '" + path + "'";
        return std::nullopt;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < FILE_HEADER_BYTES) {
        *error = "'" + path + "' is too short for a pcap file";
        return std::nullopt;
    }
    const uint32_t magic = GetLe32(file.data());
    bool swapped = false, nanoseconds = false;
    if (magic == MAGIC_US || magic == MAGIC_NS) {
        nanoseconds = magic == MAGIC_NS;
    } else if (Swap32(magic) == MAGIC_US || Swap32(magic) == MAGIC_NS) {
        swapped = true;
        nanoseconds = Swap32(magic) == MAGIC_NS;
    } else {
        *error = "'" + path + "' is not a pcap file";
        return std::nullopt;
    }
    // Reads a header word in the file's own byte order. It does no bounds check, so the caller
    // must know that four bytes exist at the offset.
    auto word = [&](size_t at) { return swapped ? Swap32(GetLe32(&file[at])) : GetLe32(&file[at]); };

    PcapCapture capture;
    capture.linkType = word(20);
    for (size_t pos = FILE_HEADER_BYTES; pos < file.size();) {
        if (pos + RECORD_HEADER_BYTES > file.size()) {
            *error = "'" + path + "' ends inside a record header";
            return std::nullopt;
        }
        const uint64_t seconds = word(pos), fraction = word(pos + 4);
        // This is the stored length; the original length at offset 12 of the record header is not
        // read, so a cut record comes back cut.
        const uint32_t included = word(pos + 8);
        pos += RECORD_HEADER_BYTES;
        // pos is at most the file size here, so the subtraction cannot wrap, whereas adding a huge
        // length to pos might on a 32-bit size_t.
        if (included > file.size() - pos) {
            *error = "'" + path + "' ends inside a record";
            return std::nullopt;
        }
        PcapRecord record;
        // Nanoseconds are cut, not rounded: 2 s and 1999 ns become 2000001 us.
        record.timeUs = seconds * 1000000 + (nanoseconds ? fraction / 1000 : fraction);
        record.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(pos),
                            file.begin() + static_cast<std::ptrdiff_t>(pos + included));
        capture.records.push_back(std::move(record));
        pos += included;
    }
    return capture;
}

std::unique_ptr<PcapFileWriter> PcapFileWriter::Create(const std::string& path, uint32_t linkType) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return nullptr;
    uint8_t header[FILE_HEADER_BYTES] = {};
    PutLe32(header, MAGIC_US);
    // Format version 2.4. Bytes 8-15, the time zone and accuracy fields, stay zero from the
    // initialiser.
    PutLe16(header + 4, 2);
    PutLe16(header + 6, 4);
    PutLe32(header + 16, SNAP_LENGTH);
    PutLe32(header + 20, linkType);
    std::fwrite(header, 1, sizeof header, file);
    // The constructor is private, which rules out make_unique; the writer takes over the open
    // handle.
    return std::unique_ptr<PcapFileWriter>(new PcapFileWriter(file));
}

PcapFileWriter::~PcapFileWriter() { std::fclose(file_); }

void PcapFileWriter::Write(uint64_t timeUs, const std::vector<uint8_t>& bytes) {
    // A frame of 70000 bytes is stored as 65535, while offset 12 still records 70000.
    const uint32_t included = static_cast<uint32_t>(std::min<size_t>(bytes.size(), SNAP_LENGTH));
    uint8_t header[RECORD_HEADER_BYTES];
    // 1500000 us is written as 1 s and 500000 us; the seconds field has only 32 bits.
    PutLe32(header, static_cast<uint32_t>(timeUs / 1000000));
    PutLe32(header + 4, static_cast<uint32_t>(timeUs % 1000000));
    PutLe32(header + 8, included);
    PutLe32(header + 12, static_cast<uint32_t>(bytes.size()));
    std::fwrite(header, 1, sizeof header, file_);
    std::fwrite(bytes.data(), 1, included, file_);
}

void PcapFileWriter::Flush() { std::fflush(file_); }

}  // namespace qx::sim
