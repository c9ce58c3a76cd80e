/*
 * Looks up what a beacon's TIM says for one AID: one function walks the length-prefixed elements
 * to the TIM, the other decodes its body and the bit for the AID.
 */
#include "sim/peers/scripted_station_tim.h"

namespace qx::sim {
namespace {

constexpr size_t TIM_MIN_BODY = 4;         // DTIM count, DTIM period, bitmap control, one octet
constexpr uint8_t GROUP_TRAFFIC = 0x01;
constexpr uint8_t OFFSET_MASK = 0xFE;      // bits 1-7: N1 / 2, i.e. N1 with bit 0 clear
constexpr uint16_t AID_MAX = 2007;
constexpr uint8_t EID_TIM = 5;
constexpr size_t BEACON_ELEMENTS_AT = 24 + 12;

}  // namespace

std::optional<TimReading> ReadTim(const uint8_t* body, size_t length, uint16_t aid) {
    if (length < TIM_MIN_BODY) return std::nullopt;
    TimReading r;
    r.dtimCount = body[0];
    r.dtimPeriod = body[1];
    r.groupTraffic = (body[2] & GROUP_TRAFFIC) != 0;
    const size_t n1 = body[2] & OFFSET_MASK;
    const size_t bitmapLength = length - 3;
    const size_t octet = aid / 8u;
    // AID 35 is bit 3 of octet 4. With a bitmap control of 0x05, n1 is 4, so the bit is read from
    // body[3], the first octet sent. AID 0 is excluded because its bit belongs to group traffic.
    if (aid != 0 && aid <= AID_MAX && octet >= n1 && octet < n1 + bitmapLength)
        r.forAid = (body[3 + octet - n1] >> (aid % 8u) & 1) != 0;
    return r;
}

std::optional<TimReading> ReadBeaconTim(const std::vector<uint8_t>& beacon, uint16_t aid) {
    size_t at = BEACON_ELEMENTS_AT;
    while (at + 2 <= beacon.size()) {
        const uint8_t id = beacon[at];
        const size_t length = beacon[at + 1];
        if (at + 2 + length > beacon.size()) return std::nullopt;
        if (id == EID_TIM) return ReadTim(beacon.data() + at + 2, length, aid);
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace qx::sim
