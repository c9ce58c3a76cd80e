/*
 * Maps a frequency to its channel through a table of runs, and picks a random channel that avoids
 * the previous one. Neither function keeps state; the random number comes from the caller, so
 * equal inputs give equal results.
 */
#include "driver/oid/ap_channel_choice.h"

#include "driver/include/ieee80211.h"

namespace {

constexpr UCHAR BAND_SELECT_5G_ONLY = 2;
constexpr UCHAR DEFAULT_CHANNEL = 1;

// Entry i pairs FirstKHz + i * StepKHz with FirstChannel + i * ChannelStep: in the run from
// 5260000, i = 2 gives 5300000 and channel 60.
struct FrequencyRun {
    ULONG FirstKHz;
    ULONG StepKHz;
    UCHAR FirstChannel;
    UCHAR ChannelStep;
    UCHAR Count;
};

// The frequency table: runs of equally spaced channels.
constexpr FrequencyRun FREQUENCY_RUNS[] = {
    {2412000, 5000, 1, 1, 13},   {2484000, 0, 14, 0, 1},      {5170000, 10000, 34, 2, 8},
    {5260000, 20000, 52, 4, 4},  {5500000, 20000, 100, 4, 11}, {5745000, 20000, 149, 4, 5},
    {5835000, 10000, 167, 2, 4},
};

}  // namespace

UCHAR ApChannelOfFrequency(ULONG kHz) {
    for (const FrequencyRun& run : FREQUENCY_RUNS) {
        for (UCHAR i = 0; i < run.Count; ++i)
            if (kHz == run.FirstKHz + run.StepKHz * i) return static_cast<UCHAR>(run.FirstChannel + run.ChannelStep * i);
    }
    return DEFAULT_CHANNEL;
}

UCHAR ApAutoChannel(const UCHAR* channels, ULONG count, UCHAR bandSelect, UCHAR previous, ULONGLONG r) {
    ULONG m = 0;
    while (m < count && channels[m] <= LAST_2G_CHANNEL) ++m;

    if (bandSelect == BAND_SELECT_5G_ONLY) {
        // Also keeps the modulo below from dividing by zero.
        if (count <= m) return previous;
        ULONG index = m + static_cast<ULONG>(r % (count - m));
        // Steps to the next 5 GHz entry, wrapping to the first; a lone entry wraps to itself.
        if (channels[index] == previous) index = index + 1 < count ? index + 1 : m;
        return channels[index];
    }
    // Guards both channels[m - 1] and r % m.
    if (m == 0) return previous;
    if (channels[0] == 1 && channels[m - 1] >= 11) {
        // r = 5 gives 2 * 5 + 1 = 11; if that was the previous channel, the choice wraps to 1.
        UCHAR channel = static_cast<UCHAR>((r % 3) * 5 + 1);
        if (channel == previous) channel = channel + 5 <= 11 ? static_cast<UCHAR>(channel + 5) : UCHAR{1};
        return channel;
    }
    ULONG index = static_cast<ULONG>(r % m);
    if (channels[index] == previous) index = index == m - 1 ? 0 : index + 1;
    return channels[index];
}
