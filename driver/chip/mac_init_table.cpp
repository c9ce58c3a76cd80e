// MAC and baseband defaults written at every bring-up, as data: the older chips' MAC and
// baseband tables and the MAC tables of the three E1xx groups. The order of the rows is the
// order of writing; the older chips' 0x1330 row is replaced per chip before it is written.
#include "driver/chip/asic_init.h"

#include <cstddef>

// clang-format off
const MacInitRow MAC_INIT_TABLE[MAC_INIT_TABLE_ROWS] = {
    {0x1014, 0x0000013F},   // legacy basic rates 1, 2, 5.5, 11, 6, 12 Mbit/s
    {0x1018, 0x00008003},   // HT basic rates MCS 0-1
    {0x102C, 0x00000000},   // multicast hash filter low
    {0x1040, 0x0000001F},   // transmit retry set-up
    {0x1104, 0x00000209},   // backoff slot 9 us, CCA after 2 us
    {0x110C, 0x00000000},   // channel-busy backoff off
    {0x1118, 0x0000000A},   // TBTT pre-wake
    {0x1124, 0x00080606},   // beacon timer interrupt window
    {0x1208, 0x00000000},   // auto wake-up off
    {0x1214, 0x00000001},   // power-save set-up
    {0x1300, 0x00064320},   // EDCA AC0 (best effort): AIFS 2, CWmin 3, CWmax 6
    {0x1304, 0x00064320},   // EDCA AC1 (background)
    {0x1308, 0x00053210},   // EDCA AC2 (video)
    {0x130C, 0x00042110},   // EDCA AC3 (voice)
    {0x1330, 0x00000408},   // transmit switch timing (replaced per chip)
    {0x1348, 0x000A2090},   // transmit time-out set-up
    {0x134C, 0x47D01F0F},   // transmit retry limits
    {0x1350, 0x00001020},   // automatic responder set-up
    // Fallback rates until link up programs them from the rate-switch table (a nibble per rate).
    {0x1354, 0x00003F4A},   // fallback of HT MCS 0-7
    {0x1358, 0x00001F0F},   // fallback of HT MCS 8-15
    {0x135C, 0x00000007},   // fallback of the OFDM rates
    {0x1360, 0x00000000},   // fallback of the CCK rates
    {0x1364, 0x05740003},   // CCK protection
    {0x1368, 0x05740003},   // OFDM protection
    {0x136C, 0x01744004},   // MM20 protection
    {0x1370, 0x03F44084},   // MM40 protection
    {0x1374, 0x01744004},   // GF20 protection
    {0x1378, 0x03F44084},   // GF40 protection
    {0x1400, 0x00017F97},   // receive filter: drop errored, foreign and control frames
    {0x1408, 0x0000015F},   // legacy basic-rate set of responses
    {0x140C, 0x00000000},   // extended receive filter off
};

const RegValue8 BBP_INIT_TABLE[BBP_INIT_TABLE_ROWS] = {
    {65, 0x2C}, {66, 0x38}, {68, 0x0B}, {69, 0x12}, {70, 0x0A}, {73, 0x10}, {81, 0x37}, {82, 0x62},
    {83, 0x6A}, {84, 0x99}, {86, 0x00}, {91, 0x04}, {92, 0x00}, {103, 0x00}, {105, 0x05},
};
// clang-format on

// ---- E1xx MAC defaults ----
// The three E1xx tables share their first rows (the same MAC core) and end with rows of
// their own group. None of them writes a register the bring-up programs afterwards.
namespace {

// clang-format off
constexpr MacInitRow E1XX_COMMON_ROWS[] = {
    // Basic rate sets: the mandatory rates 1, 2, 5.5, 11, 6, 12, 24 Mbit/s and MCS 0-1.
    {0x1014, 0x0000015F},
    {0x1018, 0x00000003},
    {0x1408, 0x0000015F},   // rates of control responses: the basic rates
    // Timing.
    {0x1040, 0x0000001F},   // transmit retry set-up
    {0x1104, 0x00000209},   // backoff slot 9 us, CCA after 2 us
    {0x110C, 0x00000000},   // channel-busy backoff off
    {0x1118, 0x0000000A},   // TBTT pre-wake
    {0x1124, 0x00080606},   // beacon timer interrupt window
    {0x1208, 0x00000000},   // auto wake-up off
    {0x1214, 0x00000001},   // power-save set-up
    // EDCA, the standard's default parameter set: TXOP in 32 us units (bits 0-7), AIFSN
    // (8-11), ECWmin (12-15), ECWmax (16-19).
    {0x1300, 0x000A4300},   // AC_BE: AIFSN 3, CW 15-1023
    {0x1304, 0x000A4700},   // AC_BK: AIFSN 7, CW 15-1023
    {0x1308, 0x0004325E},   // AC_VI: AIFSN 2, CW 7-15, TXOP 3.008 ms
    {0x130C, 0x0003222F},   // AC_VO: AIFSN 2, CW 3-7, TXOP 1.504 ms
    // Transmit set-up and protection rates.
    {0x1348, 0x000A2090},   // transmit time-out set-up
    {0x134C, 0x47D01F0F},   // transmit retry limits
    {0x1350, 0x00001020},   // automatic responder set-up
    // Fallback rates until link up programs them from the rate-switch table (a nibble per rate).
    {0x1354, 0x00003F4A},   // fallback of HT MCS 0-7
    {0x1358, 0x00001F0F},   // fallback of HT MCS 8-15
    {0x135C, 0x00000007},   // fallback of the OFDM rates
    {0x1360, 0x00000000},   // fallback of the CCK rates
    // Protection: CCK, OFDM, MM20, MM40, GF20, GF40 (saved by the bring-up afterwards).
    {0x1364, 0x05740003},
    {0x1368, 0x05740003},
    {0x136C, 0x01744004},
    {0x1370, 0x03F44084},
    {0x1374, 0x01744004},
    {0x1378, 0x03F44084},
    // Receive filter: drop errored, foreign and control frames; extended filter off.
    {0x1400, 0x00017F97},
    {0x140C, 0x00000000},
    // Aggregation: A-MPDU length exponent 7 for every MCS, 4 us start spacing, block-ack
    // window of 64.
    {0x1610, 0x77777777},
    {0x1614, 0x77777777},
    {0x1618, 0x77777777},
    {0x161C, 0x77777777},
    {0x1620, 0x00000005},
    {0x1624, 0x00000040},
    // Transmit queue to access-category map (queues 0-3: BE, BK, VI, VO) and queue sizes.
    {0x1480, 0x00003210},
    {0x1484, 0x10101010},
    // Beacon: no TIM-based wake-up, beacon loss after 7 beacons.
    {0x1128, 0x00000000},
    {0x112C, 0x00000007},
    // Duplicate detection and receive time-outs.
    {0x1410, 0x00000001},
    {0x1414, 0x000003E8},
    // Transmit status FIFO thresholds and interrupt moderation.
    {0x1488, 0x00000808},
    {0x148C, 0x00000000},
    // Power-save poll and null-frame responses by the MAC itself.
    {0x1218, 0x00000003},
    {0x121C, 0x00000000},
    // Extended inter-frame space and slot timing of 2.4 GHz OFDM (SIFS 10 us + 6 us extension).
    {0x1108, 0x0000060A},
    {0x1110, 0x00000000},
    // Counters: reset-on-read statistics enabled.
    {0x1720, 0x00000001},
    {0x1724, 0x00000000},
};

// VHT and the 80 MHz channel of the E1F6 class.
constexpr MacInitRow E1F6_OWN_ROWS[] = {
    {0x1628, 0x0000000F},   // A-MPDU length exponent of VHT: 2^20 - 1 octets
    {0x162C, 0x00000001},   // VHT single-user aggregation on
    {0x1630, 0x00000000},   // VHT multi-user off
    {0x1490, 0x0000003F},   // VHT basic MCS 0-7, one stream
    {0x1494, 0x00000000},
    {0x1498, 0x000000FF},   // 80 MHz transmit bandwidth allowed
    {0x149C, 0x00000000},
    {0x14A0, 0x00000A0A},   // secondary-channel CCA thresholds
    {0x14A4, 0x00000000},
    {0x1130, 0x00000010},   // channel-switch guard
    {0x1134, 0x00000000},
    {0x1728, 0x00000001},   // VHT counters enabled
    {0x14A8, 0x00000002},   // transmit streams
    {0x14AC, 0x00000002},   // receive streams
};

// Jx4x: VHT without the multi-user and 80 MHz extras.
constexpr MacInitRow JX4X_OWN_ROWS[] = {
    {0x1628, 0x0000000F},   // A-MPDU length exponent of VHT
    {0x162C, 0x00000001},   // VHT single-user aggregation on
    {0x14A8, 0x00000002},   // transmit streams
    {0x14AC, 0x00000002},   // receive streams
};

// E1A4: one stream, no VHT; its own receive and beacon timing.
constexpr MacInitRow E1A4_OWN_ROWS[] = {
    {0x14A8, 0x00000001},   // transmit streams
    {0x14AC, 0x00000001},   // receive streams
    {0x1628, 0x00000000},   // no VHT aggregation
    {0x162C, 0x00000000},
    {0x14A0, 0x00000A0A},   // CCA thresholds
    {0x14A4, 0x00000000},
    {0x1130, 0x00000010},   // channel-switch guard
    {0x1134, 0x00000000},
    {0x1138, 0x00000064},   // beacon interval of its own beacons: 100 TU
    {0x113C, 0x00000000},
    {0x1728, 0x00000000},
    {0x172C, 0x00000000},
};
// clang-format on

template <size_t First, size_t Second>
constexpr std::array<MacInitRow, First + Second> JoinRows(const MacInitRow (&first)[First],
                                                          const MacInitRow (&second)[Second]) {
    std::array<MacInitRow, First + Second> rows{};
    for (size_t i = 0; i < First; ++i) rows[i] = first[i];
    for (size_t i = 0; i < Second; ++i) rows[First + i] = second[i];
    return rows;
}

}  // namespace

const std::array<MacInitRow, MAC_INIT_TABLE_E1F6_ROWS> MAC_INIT_TABLE_E1F6 = JoinRows(E1XX_COMMON_ROWS, E1F6_OWN_ROWS);
const std::array<MacInitRow, MAC_INIT_TABLE_JX4X_ROWS> MAC_INIT_TABLE_JX4X = JoinRows(E1XX_COMMON_ROWS, JX4X_OWN_ROWS);
const std::array<MacInitRow, MAC_INIT_TABLE_E1A4_ROWS> MAC_INIT_TABLE_E1A4 = JoinRows(E1XX_COMMON_ROWS, E1A4_OWN_ROWS);
