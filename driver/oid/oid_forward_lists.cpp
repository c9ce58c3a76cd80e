/*
 * Two constant tables of inclusive OID ranges, handed out as spans, and one search that works on
 * either. A caller picks the table of its own handler and asks OidInRanges whether a value belongs
 * to it. The order of the tables is checked while compiling, so a misplaced entry stops the build.
 */
#include "driver/oid/oid_forward_lists.h"

#include <cstddef>

namespace {

// Shares some values with the station list, 0x0D810209 for one, so being in one table says nothing
// about the other.
constexpr OidRange QUERY_FRONT_FORWARD[] = {
    {0x0D71013E, 0x0D71013E},
    {0x0D810205, 0x0D810205},
    {0x0D810209, 0x0D810209},
    {0x0D81020A, 0x0D81020A},
    {0x0D81020C, 0x0D81020C},
    {0x0D81020D, 0x0D81020D},
    {0x0D8C004E, 0x0D8C004E},
    {0x0DF10101, 0x0DF10101},
    {0x0DF10105, 0x0DF10105},
    {0x0DF10107, 0x0DF10107},
    {0x0DF10128, 0x0DF10128},
    {0x0DF1012B, 0x0DF1012E},
    {0x0DF10137, 0x0DF10137},
    {0x0DF10138, 0x0DF10138},
    {0x0DF1013A, 0x0DF1013D},
    {0x0DF10149, 0x0DF10149},
    {0x0DF101A1, 0x0DF101A1},
    {0x0DF101A4, 0x0DF101A4},
    {0x0DF101D4, 0x0DF101D6},
    {0x0DF101D8, 0x0DF101DA},
    {0x0DF10206, 0x0DF10206},
    {0x0DF1020A, 0x0DF1020A},
    {0x0DF1020B, 0x0DF1020B},
    {0x0DF10220, 0x0DF10220},
    {0xFF8C0003, 0xFF8C0003},
    {0xFF8C0008, 0xFF8C0008},
    {0xFF8C0025, 0xFF8C0028},
    {0xFFF101D3, 0xFFF101D3},
    {0xFFF10336, 0xFFF10336}
};

// A range counts both ends: 0x0D810118 to 0x0D81011E covers seven values.
constexpr OidRange STA_QUERY_FORWARD[] = {
    {0x0D810101, 0x0D810101},
    {0x0D810102, 0x0D810102},
    {0x0D810108, 0x0D810108},
    {0x0D810113, 0x0D810115},
    {0x0D810118, 0x0D81011E},
    {0x0D810204, 0x0D810204},
    {0x0D810207, 0x0D810207},
    {0x0D810209, 0x0D810209},
    {0x0D81020A, 0x0D81020A},
    {0x0D810210, 0x0D810210},
    {0x0D810211, 0x0D810211},
    {0x0D810216, 0x0D810216},
    {0x0DF10104, 0x0DF10104},
    {0x0DF10108, 0x0DF10108},
    {0x0DF1010C, 0x0DF1010C},
    {0x0DF10111, 0x0DF10111},
    {0x0DF10116, 0x0DF10116},
    {0x0DF10118, 0x0DF10118},
    {0x0DF1011C, 0x0DF1011C},
    {0x0DF1011E, 0x0DF1011E},
    {0x0DF10126, 0x0DF10126},
    {0x0DF10127, 0x0DF10127},
    {0x0DF1012A, 0x0DF1012A},
    {0x0DF1012B, 0x0DF1012B},
    {0x0DF1012F, 0x0DF1012F},
    {0x0DF10131, 0x0DF10131},
    {0x0DF10132, 0x0DF10132},
    {0x0DF10139, 0x0DF10139},
    {0x0DF1013F, 0x0DF1013F},
    {0x0DF10140, 0x0DF10140},
    {0x0DF10142, 0x0DF10144},
    {0x0DF10146, 0x0DF10148},
    {0x0DF10150, 0x0DF10150},
    {0x0DF10151, 0x0DF10151},
    {0x0DF10154, 0x0DF10154},
    {0x0DF10160, 0x0DF10160},
    {0x0DF101A0, 0x0DF101A0},
    {0x0DF101C3, 0x0DF101C3},
    {0x0DF101E1, 0x0DF101E1},
    {0x0DF101E2, 0x0DF101E2},
    {0x0DF101E5, 0x0DF101E7},
    {0xFF7101EA, 0xFF7101EA},
    {0xFF81018E, 0xFF81018E},
    {0xFF8C0002, 0xFF8C0002},
    {0xFF8C0007, 0xFF8C0007},
    {0xFF8C001A, 0xFF8C001A},
    {0xFF8C002A, 0xFF8C002C},
    {0xFF8C003B, 0xFF8C003B},
    {0xFF8C0045, 0xFF8C0045},
    {0xFF8C0049, 0xFF8C004C},
    {0xFFEE0003, 0xFFEE0003},
    {0xFFF10153, 0xFFF10153},
    {0xFFF10155, 0xFFF10155},
    {0xFFF10168, 0xFFF10168},
    {0xFFF101EA, 0xFFF101EA},
    {0xFFF10352, 0xFFF10352}
};

// Rejects reversed ranges, overlaps and duplicates. Neighbours may touch without being merged:
// 0x0D810209 followed by 0x0D81020A passes. An empty table passes too.
constexpr bool Ascending(std::span<const OidRange> ranges) {
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].First > ranges[i].Last) return false;
        if (i > 0 && ranges[i - 1].Last >= ranges[i].First) return false;
    }
    return true;
}
static_assert(Ascending(QUERY_FRONT_FORWARD) && Ascending(STA_QUERY_FORWARD));

}  // namespace

// The span refers to a static table, so it stays valid for as long as the driver is loaded.
std::span<const OidRange> QueryFrontForwardRanges() { return QUERY_FRONT_FORWARD; }
std::span<const OidRange> StaQueryForwardRanges() { return STA_QUERY_FORWARD; }

// A linear scan that does not depend on the order. In the front's list 0x0DF1012D matches through
// the range 0x0DF1012B to 0x0DF1012E, while 0x0DF1012F matches nothing; an empty span gives false.
bool OidInRanges(std::span<const OidRange> ranges, NDIS_OID oid) {
    for (const OidRange& r : ranges)
        if (oid >= r.First && oid <= r.Last) return true;
    return false;
}
