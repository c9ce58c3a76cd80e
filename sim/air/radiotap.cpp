/*
 * Converts between the air's PHY description and radiotap capture headers. Fields have no tags:
 * the present word says which exist, and they follow in bit order, each aligned from the header's
 * start. BuildRadiotap therefore has to append in exactly the order of the present bits, and
 * ParseRadiotap has to step over even the fields it ignores. The two share the bit numbers and
 * flag constants, so a change to one side usually needs its counterpart.
 */
#include "sim/air/radiotap.h"

#include <array>

#include "driver/include/byte_order.h"

namespace qx::sim {
namespace {

// Present bits of the fields the air reads or writes.
constexpr int RT_FLAGS = 1;
constexpr int RT_RATE = 2;
constexpr int RT_CHANNEL = 3;
constexpr int RT_SIGNAL_DBM = 5;
constexpr int RT_NOISE_DBM = 6;
constexpr int RT_TX_POWER_DBM = 10;
constexpr int RT_MCS = 19;
constexpr int RT_VHT = 21;
constexpr int RT_EXT = 31;
constexpr size_t RT_FIXED_BYTES = 8;  // version, pad, length, first present word

// Size and alignment of the fields of bits 0 to 21, in present-bit order.
struct FieldShape {
    uint8_t size;
    uint8_t align;
};
// The index is the present bit, so an entry must not be moved or left out: bit 3 (channel) is 4
// bytes aligned to 2, bit 19 (MCS) 3 bytes unaligned, bit 21 (VHT) 12 bytes aligned to 2.
constexpr std::array<FieldShape, 22> FIELD_SHAPES{{
    {8, 8}, {1, 1}, {1, 1}, {4, 2}, {2, 1}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {2, 2}, {1, 1},
    {1, 1}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {1, 1}, {1, 1}, {8, 4}, {3, 1}, {8, 4}, {12, 2},
}};

constexpr uint8_t FLAG_SHORT_PREAMBLE = 0x02;
constexpr uint8_t FLAG_FCS_AT_END = 0x10;
constexpr uint8_t FLAG_SHORT_GI = 0x80;
constexpr uint16_t CHAN_CCK = 0x0020;
constexpr uint16_t CHAN_OFDM = 0x0040;
constexpr uint16_t CHAN_2GHZ = 0x0080;
constexpr uint16_t CHAN_5GHZ = 0x0100;
constexpr uint8_t MCS_KNOWN_BW = 0x01, MCS_KNOWN_MCS = 0x02, MCS_KNOWN_GI = 0x04, MCS_KNOWN_FORMAT = 0x08;
constexpr uint8_t MCS_BW_MASK = 0x03, MCS_BW_40 = 1, MCS_SHORT_GI = 0x04, MCS_GREENFIELD = 0x08;
constexpr uint16_t VHT_KNOWN_GI = 0x0004, VHT_KNOWN_BEAMFORMED = 0x0020, VHT_KNOWN_BW = 0x0040;
constexpr uint8_t VHT_SHORT_GI = 0x04, VHT_BEAMFORMED = 0x20;
constexpr uint8_t VHT_BW_20 = 0, VHT_BW_40 = 1, VHT_BW_80 = 4, VHT_BW_160 = 11;

// Pads by the vector's size, which equals the header offset only because the vector starts with
// the header.
void Align(std::vector<uint8_t>& out, size_t align) {
    while (out.size() % align != 0) out.push_back(0);
}

}  // namespace

std::vector<uint8_t> BuildRadiotap(uint8_t channel, const AirPhy& phy, int8_t signalDbm, int8_t noiseDbm,
                                   std::optional<int8_t> txPowerDbm) {
    const bool legacy = phy.mode == AirMode::CCK || phy.mode == AirMode::OFDM;
    const bool vht = phy.mode == AirMode::VHT;
    uint32_t present = 1u << RT_FLAGS | 1u << RT_CHANNEL | 1u << RT_SIGNAL_DBM | 1u << RT_NOISE_DBM;
    const std::optional<uint8_t> rate = LegacyRate500Kbps(phy);
    // A legacy PHY without a rate code leaves the rate field out; its bit and its byte must agree,
    // or a reader misplaces what follows.
    if (legacy && rate) present |= 1u << RT_RATE;
    if (!legacy) present |= 1u << (vht ? RT_VHT : RT_MCS);
    if (txPowerDbm) present |= 1u << RT_TX_POWER_DBM;

    std::vector<uint8_t> out(RT_FIXED_BYTES, 0);
    // Bytes 0 and 1, version and pad, stay zero; the length at bytes 2-3 is filled in last.
    PutLe32(&out[4], present);
    uint8_t flags = 0;
    if (phy.mode == AirMode::CCK && phy.shortPreamble) flags |= FLAG_SHORT_PREAMBLE;
    if (!legacy && phy.shortGi) flags |= FLAG_SHORT_GI;
    out.push_back(flags);
    if (present & 1u << RT_RATE) out.push_back(*rate);
    // Flags end at offset 9. With a rate byte the channel field starts at 10 without padding;
    // without one, a zero byte is inserted.
    Align(out, 2);
    const uint16_t band = channel <= 14 ? CHAN_2GHZ : CHAN_5GHZ;
    const uint16_t modulation = phy.mode == AirMode::CCK ? CHAN_CCK : CHAN_OFDM;
    out.resize(out.size() + 4);
    PutLe16(&out[out.size() - 4], ChannelToMhz(channel));
    PutLe16(&out[out.size() - 2], static_cast<uint16_t>(band | modulation));
    out.push_back(static_cast<uint8_t>(signalDbm));
    out.push_back(static_cast<uint8_t>(noiseDbm));
    // Bit 10 comes after noise (bit 6) and before MCS (19) and VHT (21), which fixes its place
    // here.
    if (txPowerDbm) out.push_back(static_cast<uint8_t>(*txPowerDbm));
    if (vht) {
        Align(out, 2);
        const size_t at = out.size();
        out.resize(at + 12, 0);
        // Only guard interval, beamforming and bandwidth are declared known; the remaining bytes
        // of the field stay zero.
        PutLe16(&out[at], VHT_KNOWN_GI | VHT_KNOWN_BEAMFORMED | VHT_KNOWN_BW);
        out[at + 2] = static_cast<uint8_t>((phy.shortGi ? VHT_SHORT_GI : 0) | (phy.beamformed ? VHT_BEAMFORMED : 0));
        out[at + 3] = phy.bandwidthMhz == 160 ? VHT_BW_160
                   : phy.bandwidthMhz == 80  ? VHT_BW_80
                   : phy.bandwidthMhz == 40  ? VHT_BW_40
                                             : VHT_BW_20;
        // The first user's byte has the MCS in the high half and the streams in the low half: MCS
        // 9 with 2 streams gives 0x92. The other three users stay zero, meaning absent.
        out[at + 4] = static_cast<uint8_t>(phy.mcs << 4 | (phy.streams & 0x0F));
    } else if (!legacy) {
        out.push_back(MCS_KNOWN_BW | MCS_KNOWN_MCS | MCS_KNOWN_GI | MCS_KNOWN_FORMAT);
        uint8_t mcsFlags = phy.bandwidthMhz == 40 ? MCS_BW_40 : 0;
        if (phy.shortGi) mcsFlags |= MCS_SHORT_GI;
        if (phy.mode == AirMode::HT_GREENFIELD) mcsFlags |= MCS_GREENFIELD;
        out.push_back(mcsFlags);
        out.push_back(phy.mcs);
    }
    // The length is known only now. An OFDM header with a rate and no transmit power takes 16
    // bytes, an HT one without transmit power 19, including its padding byte.
    PutLe16(&out[2], static_cast<uint16_t>(out.size()));
    return out;
}

// Gives nothing for a header that is too short, has a nonzero version, or claims more bytes than
// were passed. Once accepted, headerLength rather than length bounds every later read.
std::optional<RadiotapInfo> ParseRadiotap(const uint8_t* data, size_t length) {
    if (length < RT_FIXED_BYTES || data[0] != 0) return std::nullopt;
    RadiotapInfo info;
    info.headerLength = GetLe16(data + 2);
    if (info.headerLength < RT_FIXED_BYTES || info.headerLength > length) return std::nullopt;
    const uint32_t present = GetLe32(data + 4);
    // Further present words follow while bit 31 is set; the fields come after the last.
    size_t pos = 4;
    // With one extension word, pos goes from 4 to 8 here and the fields start at 12. The bound
    // check also ends a chain whose bit 31 never clears.
    for (uint32_t word = present; word & 1u << RT_EXT;) {
        pos += 4;
        if (pos + 4 > info.headerLength) return std::nullopt;
        word = GetLe32(data + pos);
    }
    pos += 4;

    std::optional<uint8_t> rate;
    bool shortPreamble = false;
    for (int bit = 0; bit < static_cast<int>(FIELD_SHAPES.size()); ++bit) {
        if (!(present & 1u << bit)) continue;
        const FieldShape shape = FIELD_SHAPES[bit];
        // Rounds up to the field's alignment, counted from the header's start: offset 9 with
        // alignment 2 becomes 10.
        pos = (pos + shape.align - 1) / shape.align * shape.align;
        if (pos + shape.size > info.headerLength) return std::nullopt;
        const uint8_t* field = data + pos;
        switch (bit) {
            case RT_FLAGS:
                info.fcsAtEnd = (field[0] & FLAG_FCS_AT_END) != 0;
                // Kept aside because the flags come before the fields that settle the PHY; it is
                // applied after the loop, to CCK only.
                shortPreamble = (field[0] & FLAG_SHORT_PREAMBLE) != 0;
                break;
            case RT_RATE: rate = field[0]; break;
            case RT_CHANNEL: info.channelMhz = GetLe16(field); break;
            case RT_SIGNAL_DBM: info.signalDbm = static_cast<int8_t>(field[0]); break;
            case RT_NOISE_DBM: info.noiseDbm = static_cast<int8_t>(field[0]); break;
            case RT_TX_POWER_DBM: info.txPowerDbm = static_cast<int8_t>(field[0]); break;
            case RT_MCS: {
                AirPhy phy;
                phy.mode = (field[1] & MCS_GREENFIELD) ? AirMode::HT_GREENFIELD : AirMode::HT_MIXED;
                phy.mcs = field[2];
                // Only code 1 means 40 MHz; the other codes, including the 20 MHz sidebands, read
                // as 20.
                phy.bandwidthMhz = (field[1] & MCS_BW_MASK) == MCS_BW_40 ? 40 : 20;
                phy.shortGi = (field[1] & MCS_SHORT_GI) != 0;
                // Without the known bit the MCS byte means nothing, so the PHY stays unset and a
                // legacy rate may still supply it.
                if (field[0] & MCS_KNOWN_MCS) info.phy = phy;
                break;
            }
            case RT_VHT: {
                AirPhy phy;
                phy.mode = AirMode::VHT;
                phy.mcs = field[4] >> 4;
                phy.streams = field[4] & 0x0F;
                phy.shortGi = (field[2] & VHT_SHORT_GI) != 0;
                phy.beamformed = (field[2] & VHT_BEAMFORMED) != 0;
                phy.bandwidthMhz = field[3] == VHT_BW_160 ? 160 : field[3] == VHT_BW_80 ? 80 : field[3] == VHT_BW_40 ? 40 : 20;
                // Zero streams means the first user is absent, so no PHY is taken from the field.
                if (phy.streams != 0) info.phy = phy;
                break;
            }
            default: break;
        }
        // Skipped fields advance pos too; otherwise the next one would be read from the wrong
        // offset.
        pos += shape.size;
    }
    // Fields of higher present bits come after these; none of them is read.
    if (!info.phy && rate) {
        info.phy = PhyOfLegacyRate(*rate);
        if (info.phy && info.phy->mode == AirMode::CCK) info.phy->shortPreamble = shortPreamble;
    }
    return info;
}

}  // namespace qx::sim
