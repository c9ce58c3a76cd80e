// The regional channel sets, as data. The 5 GHz lists are put together from the regulatory
// blocks of the band: 36-48, 52-64, 100-140 (with or without the weather-radar channels
// 120-128), 149-165 and the 169/173 channels above it.
#include "driver/sta/scan/channel_regions.h"

// Each row is region code, first channel, last channel. The codes jump from 7 to 31, so a row must
// be found by its Region value: code 31 sits at index 8.
const ChannelRange24G ChannelRanges24G[CHANNEL_RANGES_24G] = {
    {0, 1, 11}, {1, 1, 13}, {2, 10, 11}, {3, 10, 13}, {4, 14, 14},
    {5, 1, 14}, {6, 3, 9},  {7, 5, 13},  {31, 1, 14}, {32, 1, 13},
};

// The macros expand to bare comma-separated lists so that several can be joined inside one
// initialiser.
#define CH_36_48 36, 40, 44, 48
#define CH_52_64 52, 56, 60, 64
#define CH_100_116 100, 104, 108, 112, 116
#define CH_120_128 120, 124, 128
#define CH_132_140 132, 136, 140
#define CH_149_161 149, 153, 157, 161
#define CH_169_173 169, 173

// The row's position is the region code, so rows must not be reordered or removed. The leading
// number must equal the channels listed, which the compiler does not compare: row 0 has 4 + 4 + 4
// + 1 = 13. Slots behind the listed channels are zero, and row 16 fills all 26.
const ChannelList5G ChannelLists5G[REGIONS_5G_FIXED] = {
    {13, {CH_36_48, CH_52_64, CH_149_161, 165}},                                            // 0
    {19, {CH_36_48, CH_52_64, CH_100_116, CH_120_128, CH_132_140}},                         // 1
    {8, {CH_36_48, CH_52_64}},                                                              // 2
    {8, {CH_52_64, CH_149_161}},                                                            // 3
    {5, {CH_149_161, 165}},                                                                 // 4
    {4, {CH_149_161}},                                                                      // 5
    {4, {CH_36_48}},                                                                        // 6
    {24, {CH_36_48, CH_52_64, CH_100_116, CH_120_128, CH_132_140, CH_149_161, 165}},        // 7
    {4, {CH_52_64}},                                                                        // 8
    {21, {CH_36_48, CH_52_64, CH_100_116, CH_132_140, CH_149_161, 165}},                    // 9
    {9, {CH_36_48, CH_149_161, 165}},                                                       // 10
    {18, {CH_36_48, CH_52_64, CH_100_116, 120, CH_149_161}},                                // 11
    {19, {CH_36_48, CH_52_64, CH_100_116, CH_120_128, CH_132_140}},                         // 12
    {19, {CH_52_64, CH_100_116, CH_120_128, CH_132_140, CH_149_161}},                       // 13
    {20, {CH_36_48, CH_52_64, CH_100_116, 136, 140, CH_149_161, 165}},                      // 14
    {7, {CH_149_161, 165, CH_169_173}},                                                     // 15
    {26, {CH_36_48, CH_52_64, CH_100_116, CH_120_128, CH_132_140, CH_149_161, 165, CH_169_173}},  // 16
    {11, {CH_36_48, CH_149_161, 165, CH_169_173}},                                          // 17
};

#undef CH_36_48
#undef CH_52_64
#undef CH_100_116
#undef CH_120_128
#undef CH_132_140
#undef CH_149_161
#undef CH_169_173

namespace {

// One run of mask bits: bits FirstBit..LastBit of one half of the word give channels
// Base + Step x bit, the bit counted inside its half.
struct MaskRun {
    UCHAR Half;      // 0 low 16 bits, 1 high 16 bits
    UCHAR FirstBit;
    UCHAR LastBit;
    // The channel bit 0 of the half would stand for, not the first channel of the run: the run
    // that starts at bit 8 with base 68 begins at 68 + 4 x 8 = 100.
    UCHAR Base;
    UCHAR Step;
};
// The runs cover 8 + 8 + 3 + 5 + 4 = 28 bits, which is MASK_5G_MAX_CHANNELS. Any bit added here
// needs a larger output array in the callers.
constexpr MaskRun MASK_5G_RUNS[] = {
    {0, 0, 7, 36, 4},     // 36-64
    {0, 8, 15, 68, 4},    // 100-128
    {1, 0, 2, 132, 4},    // 132-140
    {1, 3, 7, 137, 4},    // 149-165
    {1, 8, 11, 151, 2},   // 167-173
};

}  // namespace

// Walks the runs in table order and stores one channel per set bit, so the output ascends. Mask
// 0x00080003 gives 36 and 40 from the low half, then 137 + 4 x 3 = 149 from bit 3 of the high
// half, and returns 3. A zero mask returns 0 and leaves the array untouched.
ULONG DecodeChannelMask5G(ULONG mask, UCHAR channels[MASK_5G_MAX_CHANNELS]) {
    ULONG count = 0;
    // Drops bits 28-31, which no run covers.
    mask &= MASK_5G_VALID_BITS;
    for (const MaskRun& run : MASK_5G_RUNS) {
        const ULONG half = run.Half == 0 ? (mask & 0xFFFF) : (mask >> 16);
        for (ULONG b = run.FirstBit; b <= run.LastBit; ++b) {
            if (half & (1u << b)) channels[count++] = static_cast<UCHAR>(run.Base + run.Step * b);
        }
    }
    return count;
}
