// LED patterns of the E1xx chips by LED mode (rows) and LED state (columns). The MCU firmware
// knows the patterns by number:
//   1 off, 2 on, 3 slow blink (no link, idle radio), 4 fast blink (connecting),
//   5 WPS in progress, 6 WPS error, 7 WPS overlap, 8 on with activity blinks (link),
//   18 WPS success (held 6 s).
// LED_PATTERN_NONE (0xFF) leaves the LEDs as they are. States 16-18 are looked up as 11, 5
// and 2, so their own columns are never read.
#include "driver/chip/led.h"

namespace {

constexpr ULONG N = LED_PATTERN_NONE;

}  // namespace

// clang-format off
const ULONG LedPatternTable[LED_MODE_COUNT][LED_STATE_VALUES] = {
    //  0  1  2  3  4  5  6  7  8  9 10  11 12  13 14 15 16 17 18 19 20
    {   N, N, N, N, N, N, N, N, N, N, N,  N, N,  N, N, N, N, N, N, N, N},  // 0: no LED control
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 1: default
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 2},  // 2: attempt and result
    {   3, 2, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 2, 2, N, N, N, 4, 2},  // 3: steady link
    {   1, 2, 1, 1, 1, 5, N, 1, 5, 6, 7, 18, 1, 18, 2, 2, N, N, N, 4, 2},  // 4: dark while idle
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 5
    {   3, 8, 1, 3, 1, 5, 4, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 6: scanning blinks
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 7: WPS LED
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 8: WPS LED
    {   3, 8, 1, 3, 1, 5, N, 3, 4, 6, 7, 18, 3, 18, 2, 8, N, N, N, 4, 8},  // 9: open / secured link
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 10: OID-driven
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 11
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 12: WPS LED
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 13
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 14: dual LED by band
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 15: WPS LED
    {   3, 8, 1, 3, 1, 5, N, 3, 5, 6, 7, 18, 3, 18, 8, 8, N, N, N, 4, 8},  // 16
};
// clang-format on
