#include "sim/air/air_phy.h"

#include <array>

namespace qx::sim {
namespace {

// Rates in 100 kb/s units, indexed by MCS.
constexpr std::array<uint32_t, 4> CCK_RATES{10, 20, 55, 110};
constexpr std::array<uint32_t, 8> OFDM_RATES{60, 90, 120, 180, 240, 360, 480, 540};
// Data bits per OFDM symbol of one stream at 20, 40 and 80 MHz, by MCS 0-9 (HT uses 0-7).
constexpr std::array<uint32_t, 10> DBPS_20{26, 52, 78, 104, 156, 208, 234, 260, 312, 0};
constexpr std::array<uint32_t, 10> DBPS_40{54, 108, 162, 216, 324, 432, 486, 540, 648, 720};
constexpr std::array<uint32_t, 10> DBPS_80{117, 234, 351, 468, 702, 936, 1053, 1170, 1404, 1560};
constexpr std::array<uint32_t, 8> OFDM_DBPS{24, 36, 48, 72, 96, 144, 192, 216};

constexpr uint32_t CCK_LONG_PREAMBLE_US = 192;
constexpr uint32_t CCK_SHORT_PREAMBLE_US = 96;
constexpr uint32_t OFDM_PREAMBLE_US = 20;       // training fields and SIGNAL
constexpr uint32_t HT_MIXED_PREAMBLE_US = 32;   // legacy preamble, HT-SIG, HT-STF, first HT-LTF
constexpr uint32_t HT_GREENFIELD_PREAMBLE_US = 24;
constexpr uint32_t VHT_PREAMBLE_US = 36;        // legacy preamble, VHT-SIG-A/B, VHT-STF, first VHT-LTF
constexpr uint32_t LTF_US = 4;                  // each further long training field
constexpr uint32_t SERVICE_AND_TAIL_BITS = 22;  // 16 service bits, 6 tail bits
constexpr uint32_t SYMBOL_US = 4;

// Stream count and per-stream MCS of an HT or VHT setting; nothing when out of range.
bool StreamsOf(const AirPhy& phy, uint32_t* streams, uint32_t* mcs) {
    if (phy.mode == AirMode::VHT) {
        if (phy.mcs > 9 || phy.streams < 1 || phy.streams > 4) return false;
        *streams = phy.streams;
        *mcs = phy.mcs;
        return true;
    }
    if (phy.mcs > 31) return false;
    *streams = phy.mcs / 8 + 1u;
    *mcs = phy.mcs % 8;
    return true;
}

// Data bits per symbol across all streams; 0 when the combination does not exist.
uint32_t HighThroughputDbps(const AirPhy& phy) {
    uint32_t streams = 0, mcs = 0;
    if (!StreamsOf(phy, &streams, &mcs)) return 0;
    switch (phy.bandwidthMhz) {
        case 20: return DBPS_20[mcs] * streams;
        case 40: return DBPS_40[mcs] * streams;
        case 80: return phy.mode == AirMode::VHT ? DBPS_80[mcs] * streams : 0;
        default: return 0;
    }
}

uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

}  // namespace

std::optional<uint32_t> DataRate100Kbps(const AirPhy& phy) {
    switch (phy.mode) {
        case AirMode::CCK:
            if (phy.mcs < CCK_RATES.size()) return CCK_RATES[phy.mcs];
            return std::nullopt;
        case AirMode::OFDM:
            if (phy.mcs < OFDM_RATES.size()) return OFDM_RATES[phy.mcs];
            return std::nullopt;
        default: {
            const uint32_t dbps = HighThroughputDbps(phy);
            if (dbps == 0) return std::nullopt;
            // bits per symbol / symbol time: 4 us long GI, 3.6 us short GI.
            return phy.shortGi ? dbps * 100 / 36 : dbps * 10 / 4;
        }
    }
}

std::optional<uint32_t> AirtimeUs(const AirPhy& phy, uint32_t length) {
    const uint64_t bits = uint64_t(length) * 8;
    switch (phy.mode) {
        case AirMode::CCK: {
            if (phy.mcs >= CCK_RATES.size()) return std::nullopt;
            const bool shortPreamble = phy.shortPreamble && phy.mcs != 0;
            const uint32_t preamble = shortPreamble ? CCK_SHORT_PREAMBLE_US : CCK_LONG_PREAMBLE_US;
            return preamble + CeilDiv(bits * 10, CCK_RATES[phy.mcs]);
        }
        case AirMode::OFDM:
            if (phy.mcs >= OFDM_DBPS.size()) return std::nullopt;
            return OFDM_PREAMBLE_US + SYMBOL_US * CeilDiv(bits + SERVICE_AND_TAIL_BITS, OFDM_DBPS[phy.mcs]);
        default: {
            const uint32_t dbps = HighThroughputDbps(phy);
            if (dbps == 0) return std::nullopt;
            uint32_t streams = 0, mcs = 0;
            StreamsOf(phy, &streams, &mcs);
            const uint32_t preamble = phy.mode == AirMode::HT_MIXED        ? HT_MIXED_PREAMBLE_US
                                      : phy.mode == AirMode::HT_GREENFIELD ? HT_GREENFIELD_PREAMBLE_US
                                                                           : VHT_PREAMBLE_US;
            const uint32_t ltfs = streams == 3 ? 4 : streams;  // three streams train with four fields
            const uint32_t symbols = CeilDiv(bits + SERVICE_AND_TAIL_BITS, dbps);
            // Short GI symbols last 3.6 us; the total is rounded up to whole microseconds.
            const uint32_t dataUs = phy.shortGi ? CeilDiv(uint64_t(symbols) * 36, 10) : symbols * SYMBOL_US;
            return preamble + (ltfs - 1) * LTF_US + dataUs;
        }
    }
}

std::optional<uint8_t> LegacyRate500Kbps(const AirPhy& phy) {
    if (phy.mode != AirMode::CCK && phy.mode != AirMode::OFDM) return std::nullopt;
    const std::optional<uint32_t> rate = DataRate100Kbps(phy);
    if (!rate) return std::nullopt;
    return static_cast<uint8_t>(*rate / 5);
}

std::optional<AirPhy> PhyOfLegacyRate(uint8_t rate500Kbps) {
    for (uint8_t mcs = 0; mcs < CCK_RATES.size(); ++mcs) {
        if (CCK_RATES[mcs] == rate500Kbps * 5u) return AirPhy{AirMode::CCK, mcs};
    }
    for (uint8_t mcs = 0; mcs < OFDM_RATES.size(); ++mcs) {
        if (OFDM_RATES[mcs] == rate500Kbps * 5u) return AirPhy{AirMode::OFDM, mcs};
    }
    return std::nullopt;
}

uint16_t ChannelToMhz(uint8_t channel) {
    if (channel == 14) return 2484;
    if (channel >= 1 && channel <= 13) return static_cast<uint16_t>(2407 + 5 * channel);
    return static_cast<uint16_t>(5000 + 5 * channel);
}

uint8_t MhzToChannel(uint16_t mhz) {
    if (mhz == 2484) return 14;
    if (mhz >= 2412 && mhz <= 2472 && (mhz - 2407) % 5 == 0) return static_cast<uint8_t>((mhz - 2407) / 5);
    if (mhz >= 5005 && mhz <= 5000 + 5 * 255 && mhz % 5 == 0) return static_cast<uint8_t>((mhz - 5000) / 5);
    return 0;
}

}  // namespace qx::sim
