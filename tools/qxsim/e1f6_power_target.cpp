/*
 * Works out the transmit power in dBm of a frame from its channel, bandwidth and PHY rate, using a
 * configuration image, registry settings and an optional limit file. The constructor decodes the
 * image once into base targets, corrections and 31 numbered rate slots; the queries after that
 * change nothing. Dbm adds Chain0Target, the power of the channel, to RateValue, the offset of the
 * rate. RateValue gets its slots from ClippedRates, which applies the limit file and the country
 * ceiling on a fresh copy at each call. Targets and rate values count half-dB steps, while limits,
 * ceilings and the percentage reduction are whole dB and are doubled before use.
 */
#include "tools/qxsim/e1f6_power_target.h"

#include <algorithm>
#include <cstring>

#include "platform/ndis/ndis_host.h"

namespace qxsim {
namespace {

using qx::sim::AirMode;
using qx::sim::AirPhy;
using qx::sim::ImageWord;

// In half-dB steps, so the highest target is 23.5 dBm.
constexpr int TARGET_MAX = 47;
// The two bounds are the span of a signed six-bit number, -16 to +15.5 dB.
constexpr int RATE_MIN = -32;
constexpr int RATE_MAX = 31;
// Means no limit: doubled it is 100 steps, above the largest sum clip can form (47 + 31 = 78), so
// it never lowers a value.
constexpr int NO_LIMIT_DB = 50;
constexpr int LIMIT_MODE_FILE = 5;
constexpr uint32_t PERCENT_AUTO = 0xFFFFFFFF;
constexpr size_t LIMIT_RECORD_BYTES = 80;
constexpr size_t LIMIT_RECORDS = 56;

// Wraps to a signed byte instead of saturating: 200 becomes -56, which a later hold to 0 turns
// into 0.
int8_t Byte(int v) { return static_cast<int8_t>(v); }
int Held(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

// An EEPROM correction byte: absent (0x00, 0xFF) or without its valid bit 7 it is 0; bit 6
// the sign (set: plus), bits 0-5 the size.
int Delta(uint8_t b) {
    // 0xFF needs its own test because its bit 7 is set and it would otherwise read as +63.
    // Examples: 0xC4 is +4, 0x84 is -4, 0x44 is 0.
    if (b == 0x00 || b == 0xFF || (b & 0x80) == 0) return 0;
    return (b & 0x40) != 0 ? (b & 0x3F) : -(b & 0x3F);
}
// A byte whose absent values give a default.
int Raw(uint8_t b, int fallback) { return b == 0x00 || b == 0xFF ? fallback : b; }

uint8_t Low(const qx::sim::ConfigImage& image, uint16_t offset) { return static_cast<uint8_t>(ImageWord(image, offset)); }
uint8_t High(const qx::sim::ConfigImage& image, uint16_t offset) { return static_cast<uint8_t>(ImageWord(image, offset) >> 8); }

// The channel's 5 GHz group and its sub-group on its band.
struct Range {
    int first, last, value;
};
constexpr Range GROUPS_5G[] = {{184, 196, 0}, {36, 48, 1}, {52, 64, 2}, {98, 114, 3}, {116, 144, 4}, {149, 165, 5}};
constexpr Range SUBS_2G[] = {{1, 5, 0}, {6, 10, 1}, {11, 14, 2}};
constexpr Range SUBS_5G[] = {{184, 188, 0}, {36, 42, 0},   {52, 56, 0},   {98, 104, 0},  {116, 128, 0}, {149, 156, 0},
                             {192, 196, 1}, {44, 48, 1},   {58, 64, 1},   {106, 114, 1}, {130, 144, 1}, {157, 165, 1}};
template <size_t N>
int Lookup(const Range (&ranges)[N], int channel) {
    for (const Range& r : ranges)
        if (channel >= r.first && channel <= r.last) return r.value;
    // A channel outside the ranges shares value 0 with the first range, so callers cannot tell the
    // two apart; the result is still a valid array index.
    return 0;
}
int Group(int channel) { return Lookup(GROUPS_5G, channel); }
int SubGroup(int channel) { return channel <= 14 ? Lookup(SUBS_2G, channel) : Lookup(SUBS_5G, channel); }

// Per-rate value slots: which slot holds a rate group.
constexpr int CCK_SLOT[4] = {0, 0, 1, 1};
// Indexed by MCS. Neighbouring lower rates share a slot, while the two highest have one each;
// ClippedRates relies on this pairing when it steps through even indexes only.
constexpr int OFDM_SLOT_2G[8] = {2, 2, 3, 3, 4, 4, 5, 6};
constexpr int OFDM_SLOT_5G[8] = {17, 17, 18, 18, 19, 19, 20, 21};
constexpr int HT_SLOT[16] = {7, 7, 8, 8, 9, 9, 10, 11, 12, 12, 13, 13, 14, 14, 15, 16};
constexpr int VHT_SLOT[8] = {22, 22, 23, 23, 24, 24, 25, 26};
// Only for MCS 8 and 9: slots 27 and 28 on 5 GHz, 29 and 30 on 2.4 GHz.
int VhtHighSlot(bool band5G, int mcs) { return (band5G ? 27 : 29) + (mcs - 8); }

// The chip's per-rate fields join an HT group with the VHT group of the same modulation.
constexpr int FIELD_ONE_STREAM[8][2] = {{7, 22}, {7, 22}, {8, 23}, {8, 23}, {9, 24}, {9, 24}, {10, 25}, {11, 26}};
// The second column repeats the one-stream table, since the VHT slots are not split by stream
// count; only the HT slot differs.
constexpr int FIELD_TWO_STREAMS[8][2] = {{12, 22}, {12, 22}, {13, 23}, {13, 23}, {14, 24}, {14, 24}, {15, 25}, {16, 26}};

// Steps, not a formula: 100 gives 0 dB, 90 gives -1, 60 gives -3, 30 gives -6, 15 gives -9 and 9
// gives -12.
int ReductionDb(uint32_t percent) {
    if (percent == PERCENT_AUTO || percent > 90) return 0;
    if (percent > 60) return -1;
    if (percent > 30) return -3;
    if (percent > 15) return -6;
    if (percent >= 10) return -9;
    return -12;
}

int CeilingDb(const E1F6PowerSettings& s, int channel) {
    if (channel <= 14) return static_cast<int>(s.ceiling2G & 0xFF);
    struct CeilingRange {
        int first, last, shift;
    };
    // The 5 GHz ceiling packs four bytes, the lowest channels in the top one: with 0x14151617,
    // channel 36 gets 20 dB and channel 149 gets 23. Channels between or beyond the ranges, such
    // as 144, have no ceiling.
    constexpr CeilingRange RANGES[] = {{36, 48, 24}, {52, 64, 16}, {100, 140, 8}, {149, 173, 0}};
    for (const CeilingRange& r : RANGES)
        if (channel >= r.first && channel <= r.last) return static_cast<int>((s.ceiling5G >> r.shift) & 0xFF);
    return NO_LIMIT_DB;
}

// Two rates share one slot, so the stricter of their limits must hold for both. A zero byte means
// no limit: {0, 18} gives 18, {0, 0} gives NO_LIMIT_DB.
int PairLimit(const uint8_t* bytes) {
    int limit = NO_LIMIT_DB;
    for (int i = 0; i < 2; ++i)
        if (bytes[i] != 0 && bytes[i] < limit) limit = bytes[i];
    return limit;
}
int SingleLimit(uint8_t b) { return b != 0 ? b : NO_LIMIT_DB; }

// A six-bit two's-complement reading of a slot: bit 5 makes it negative.
int SixBit(int v) {
    // Small negatives survive the round trip (-3 is 0xFD and stays -3), but a positive value of 32
    // or more turns negative: +40 is 0x28 and reads as -24.
    const uint8_t raw = static_cast<uint8_t>(v);
    return (raw & 0x20) != 0 ? Byte(raw | 0xC0) : Byte(raw);
}

uint32_t RegistryInteger(const qx::platform::ndis::RegistryStore& store, const char* name, uint32_t fallback,
                         uint32_t highest) {
    const auto value = store.Get(std::string(name));
    if (!value) return fallback;
    const uint32_t v = value->isString ? qx::platform::ndis::ParseRegistryInteger(value->text, 10) : value->integer;
    // A value out of range is dropped for the fallback, not clamped.
    return v <= highest ? v : fallback;
}

}  // namespace

E1F6PowerSettings E1F6PowerSettingsOf(const std::string& registryText) {
    qx::platform::ndis::RegistryStore store;
    store.LoadText(registryText);
    E1F6PowerSettings s;
    // Each setting passes its current value as the fallback, so a missing key keeps the default of
    // the struct.
    s.limitMode = RegistryInteger(store, "CountryTargetTxPowerMode", s.limitMode, 5);
    s.ceiling2G = RegistryInteger(store, "CountryTxPwr", s.ceiling2G, 0xFFFFFFFF);
    s.ceiling5G = RegistryInteger(store, "CountryTxPwr5G", s.ceiling5G, 0xFFFFFFFF);
    s.percent = RegistryInteger(store, "TxPowerDefault", s.percent, 100);
    return s;
}

std::vector<E1F6LimitRecord> E1F6LimitRecordsOf(const std::vector<uint8_t>& file) {
    std::vector<E1F6LimitRecord> out;
    // Exactly 4480 bytes or nothing: any other size gives an empty list, which ClippedRates treats
    // as having no limit file.
    if (file.size() != LIMIT_RECORD_BYTES * LIMIT_RECORDS) return out;
    for (size_t i = 0; i < LIMIT_RECORDS; ++i) {
        // The fields take 75 of the 80 bytes. Starting from the record index each time skips the
        // five unread ones and keeps later records aligned.
        const uint8_t* p = &file[i * LIMIT_RECORD_BYTES];
        E1F6LimitRecord r;
        r.channel = *p++;
        std::memcpy(r.cck, p, 4), p += 4;
        std::memcpy(r.ofdm, p, 8), p += 8;
        std::memcpy(r.ht20, p, 16), p += 16;
        std::memcpy(r.ht40, p, 16), p += 16;
        std::memcpy(r.vht20, p, 10), p += 10;
        std::memcpy(r.vht40, p, 10), p += 10;
        std::memcpy(r.vht80, p, 10);
        out.push_back(r);
    }
    return out;
}

E1F6PowerTarget::E1F6PowerTarget(const qx::sim::ConfigImage& image, E1F6PowerSettings settings,
                                 std::vector<E1F6LimitRecord> limits)
    : settings_(settings), limits_(std::move(limits)) {
    // Per-rate values: a byte each, some shared by several slots.
    struct Source {
        uint16_t offset;
        bool high;
        std::vector<int> slots;
    };
    // Slots listed together start out equal but are clipped separately later, so they can differ
    // by the time RateValue reads them.
    const Source sources[] = {
        {0xA0, false, {0}},  {0xA0, true, {1}},  {0xA2, false, {2}},          {0xA2, true, {3}},
        {0xA4, false, {4}},  {0xA4, true, {5, 6}}, {0xA6, false, {7, 22}},    {0xA6, true, {8, 23}},
        {0xA8, false, {9, 24}}, {0xA8, true, {10, 11, 25, 26}}, {0xAA, false, {12}}, {0xAA, true, {13}},
        {0xAC, false, {14}}, {0xAC, true, {15, 16}}, {0xB2, false, {17}},      {0xB2, true, {18}},
        {0xB4, false, {19}}, {0xB4, true, {20, 21}}, {0xBE, false, {27, 28}},
    };
    for (const Source& s : sources) {
        const int v = Delta(s.high ? High(image, s.offset) : Low(image, s.offset));
        for (int slot : s.slots) rates_[slot] = v;
    }
    const uint8_t vht24G = High(image, 0xBE);   // the byte at 0xBF; absent: the 5 GHz value
    // The fallback copies slot 27, so the loop above must have run. It covers only 0x00 and 0xFF;
    // another byte without bit 7 gives 0 through Delta.
    rates_[29] = rates_[30] = vht24G == 0x00 || vht24G == 0xFF ? rates_[27] : Delta(vht24G);

    bw40_2G_ = Delta(Low(image, 0x50));
    bw40_5G_ = Delta(High(image, 0x50));
    bw80_5G_ = Delta(Low(image, 0x52));
    const uint16_t words2G[2] = {0x56, 0x5C};
    for (int p = 0; p < 2; ++p) {
        const uint16_t w = words2G[p];
        // An absent target becomes 20 steps, which is 10 dBm.
        target2G_[p] = Raw(Low(image, w + 2), 20);
        sub2G_[p][0] = Delta(High(image, w + 2));
        sub2G_[p][1] = Delta(Low(image, w + 4));
        sub2G_[p][2] = Delta(High(image, w + 4));
    }
    const uint16_t bases5G[2] = {0x62, 0x80};
    for (int p = 0; p < 2; ++p) {
        for (int g = 0; g < 6; g += 2) {
            // Each ten-byte block holds two channel groups, hence the step of 2. For the first
            // chain the blocks start at 0x62, 0x6C and 0x76; group 2 has its target at 0x6E and
            // group 3 at 0x73.
            const uint16_t w = static_cast<uint16_t>(bases5G[p] + 5 * g);
            target5G_[p][g] = Raw(Low(image, w + 2), 20);
            sub5G_[p][g][0] = Delta(High(image, w + 2));
            sub5G_[p][g][1] = Delta(Low(image, w + 4));
            target5G_[p][g + 1] = Raw(High(image, w + 6), 20);
            sub5G_[p][g + 1][0] = Delta(Low(image, w + 8));
            sub5G_[p][g + 1][1] = Delta(High(image, w + 8));
        }
    }
}

// Bandwidth 0, 1 and 2 stand for 20, 40 and 80 MHz; a combination without a correction adds 0.
int E1F6PowerTarget::BandwidthDelta(uint8_t channel, uint8_t bandwidth) const {
    if (channel <= 14) return bandwidth == 1 ? bw40_2G_ : 0;
    return bandwidth == 1 ? bw40_5G_ : bandwidth == 2 ? bw80_5G_ : 0;
}

// The base for clipping: the stronger of the two chains, without the sub-group correction and
// percentage reduction that Chain0Target adds.
int E1F6PowerTarget::MaxTarget(uint8_t channel, uint8_t bandwidth) const {
    int best = 0;
    for (int p = 0; p < 2; ++p) {
        const int target = channel <= 14 ? target2G_[p] : target5G_[p][Group(channel)];
        best = std::max(best, Held(Byte(target + BandwidthDelta(channel, bandwidth)), 0, TARGET_MAX));
    }
    return best;
}

int E1F6PowerTarget::Chain0Target(uint8_t channel, uint8_t bandwidth) const {
    const int sub = SubGroup(channel);
    const int d = channel <= 14 ? sub2G_[0][sub] : sub5G_[0][Group(channel)][sub];
    const int target = channel <= 14 ? target2G_[0] : target5G_[0][Group(channel)];
    const int t = Byte(Byte(target + d) + BandwidthDelta(channel, bandwidth));
    // The reduction is doubled into half-dB steps. Target 36, sub-group +2, 40 MHz correction -4
    // and 50 percent (-3 dB) give 36 + 2 - 4 - 6 = 28, or 14 dBm.
    return Held(Byte(t + 2 * ReductionDb(settings_.percent)), 0, TARGET_MAX);
}

// The per-rate values of the link: in mode 5 with a limit file each rate group is held so
// that the larger target plus its value stays within twice the limit and the ceiling.
std::vector<int> E1F6PowerTarget::ClippedRates(uint8_t channel, uint8_t bandwidth) const {
    std::vector<int> r(std::begin(rates_), std::end(rates_));
    if (settings_.limitMode != LIMIT_MODE_FILE || limits_.empty()) return r;
    // Stays null when the file does not list the channel; the limits then drop out, but the
    // country ceiling still applies. The first matching record wins.
    const E1F6LimitRecord* record = nullptr;
    for (const E1F6LimitRecord& rec : limits_) {
        if (rec.channel == channel) {
            record = &rec;
            break;
        }
    }
    const bool band5G = channel > 14;
    const int t = MaxTarget(channel, bandwidth);
    const int ceiling = CeilingDb(settings_, channel);
    // A group's limit bytes start at `bytes` (null without a record).
    auto clip = [&](int slot, const uint8_t* bytes, bool pair) {
        const int limit = bytes == nullptr ? NO_LIMIT_DB : pair ? PairLimit(bytes) : SingleLimit(bytes[0]);
        // With t 36, a slot value of 4 and a limit of 18 dB, p is 40, is cut to 36, and the slot
        // becomes 0.
        int p = Byte(t + SixBit(r[slot]));
        p = std::min(p, 2 * limit);
        p = std::min(p, 2 * ceiling);
        r[slot] = Held(p - t, RATE_MIN, RATE_MAX);
    };
    auto bytesOf = [&](const uint8_t* base, int i) { return base == nullptr ? nullptr : base + i; };
    if (!band5G) {
        // Only the first index of each pair is visited, as PairLimit reads the next byte too.
        for (int i : {0, 2}) clip(CCK_SLOT[i], bytesOf(record ? record->cck : nullptr, i), true);
    }
    const int* ofdm = band5G ? OFDM_SLOT_5G : OFDM_SLOT_2G;
    const uint8_t* ofdmLimits = record ? record->ofdm : nullptr;
    for (int i : {0, 2, 4}) clip(ofdm[i], bytesOf(ofdmLimits, i), true);
    for (int i : {6, 7}) clip(ofdm[i], bytesOf(ofdmLimits, i), false);
    // At 80 MHz the HT slots stay unclipped; joined still respects the limits there, because in
    // this mode it takes the smaller of the HT and VHT slots.
    if (bandwidth <= 1) {
        const uint8_t* ht = record == nullptr ? nullptr : bandwidth == 0 ? record->ht20 : record->ht40;
        for (int i : {0, 2, 4, 8, 10, 12}) clip(HT_SLOT[i], bytesOf(ht, i), true);
        for (int i : {6, 7, 14, 15}) clip(HT_SLOT[i], bytesOf(ht, i), false);
    }
    if (bandwidth <= 2) {
        const uint8_t* vht = record == nullptr ? nullptr
                             : bandwidth == 0 ? record->vht20
                             : bandwidth == 1 ? record->vht40
                                              : record->vht80;
        for (int i : {0, 2, 4}) clip(VHT_SLOT[i], bytesOf(vht, i), true);
        for (int i : {6, 7}) clip(VHT_SLOT[i], bytesOf(vht, i), false);
        clip(VhtHighSlot(band5G, 8), bytesOf(vht, 8), false);
        // At 20 MHz the MCS 9 slot keeps its unclipped value.
        if (bandwidth != 0) clip(VhtHighSlot(band5G, 9), bytesOf(vht, 9), false);
    }
    return r;
}

std::optional<int> E1F6PowerTarget::RateValue(uint8_t channel, uint8_t bandwidth, const AirPhy& phy) const {
    const std::vector<int> r = ClippedRates(channel, bandwidth);
    const bool band5G = channel > 14;
    std::optional<int> v;
    auto joined = [&](const int (&field)[2]) {
        // Mode 0 uses the HT slot even for a VHT frame; the other modes take the lower one. With
        // slot 12 at 4 and slot 22 at -2, mode 0 gives 4 and mode 5 gives -2.
        return settings_.limitMode == 0 ? r[field[0]] : std::min(r[field[0]], r[field[1]]);
    };
    switch (phy.mode) {
        case AirMode::CCK: v = r[CCK_SLOT[phy.mcs & 3]]; break;
        case AirMode::OFDM:
            if (phy.mcs < 8) v = r[(band5G ? OFDM_SLOT_5G : OFDM_SLOT_2G)[phy.mcs]];
            break;
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD:
            if (phy.mcs < 8) v = joined(FIELD_ONE_STREAM[phy.mcs]);
            else if (phy.mcs < 16) v = joined(FIELD_TWO_STREAMS[phy.mcs - 8]);
            break;
        case AirMode::VHT:
            // Tested before the stream count, so MCS 8 and 9 use the same slot for any number of
            // streams.
            if (phy.mcs >= 8 && phy.mcs <= 9) v = r[VhtHighSlot(band5G, phy.mcs)];
            else if (phy.mcs < 8 && phy.streams == 1) v = joined(FIELD_ONE_STREAM[phy.mcs]);
            else if (phy.mcs < 8 && phy.streams == 2) v = joined(FIELD_TWO_STREAMS[phy.mcs]);
            break;
    }
    // An MCS or stream count without a slot yields no value, and Dbm passes that on.
    if (!v) return std::nullopt;
    // Needed when ClippedRates returned early, since Delta can give up to 63 either way.
    return Held(*v, RATE_MIN, RATE_MAX);
}

std::optional<double> E1F6PowerTarget::Dbm(uint8_t channel, uint8_t bandwidth, const AirPhy& phy) const {
    const std::optional<int> rate = RateValue(channel, bandwidth, phy);
    if (!rate) return std::nullopt;
    // A target of 28 and a rate value of -2 make 26 steps, or 13 dBm.
    return 0.5 * (Chain0Target(channel, bandwidth) + *rate);
}

}  // namespace qxsim
