// MAC and baseband defaults the older chips get at every bring-up, as data. The order of
// the rows is the order of writing; the 0x1330 row is replaced per chip before it is written.
#include "driver/chip/asic_init.h"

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
    {0x1354, 0x00003F4A},   // CCK protection rate
    {0x1358, 0x00001F0F},   // OFDM protection rate
    {0x135C, 0x00000007},   // MIMO protection set-up
    {0x1360, 0x00000000},   // responder power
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
