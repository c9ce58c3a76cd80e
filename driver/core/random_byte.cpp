/*
 * Supplies bytes from two sources: the platform generator, and a shift register in the adapter
 * that the generator seeds. After seeding, the register's output follows entirely from its state.
 */
#include "driver/core/random_byte.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "platform/kernel/random.h"

void LfsrInit(QXMPAdapter* pAd, ULONG seed) { pAd->Mlme.Core.LfsrState.Write(seed == 0 ? 1u : seed); }

void LfsrSeedRandom(QXMPAdapter* pAd) {
    ULONG seed = 0;
    if (!qx::platform::RandomBytes(&seed, sizeof(seed)))
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "random source failed: shift register seeded with 1");
    LfsrInit(pAd, seed);
}

UCHAR LfsrRandomByte(QXMPAdapter* pAd) {
    ULONG state = pAd->Mlme.Core.LfsrState.Read();
    if (state == 0) state = 1;  // never seeded
    UCHAR result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        UCHAR out = 0;
        if (state & 1) {
            // State 1 gives 0xA0000002 after the exclusive or, 0x50000001 after the shift and
            // 0xD0000001 with the top bit set; the output bit is 1.
            state = ((state ^ LFSR_FEEDBACK_MASK) >> 1) | 0x80000000;
            out = 1;
        } else {
            state >>= 1;
        }
        result = static_cast<UCHAR>(result << 1 | out);
    }
    pAd->Mlme.Core.LfsrState.Write(state);
    return result;
}

UCHAR RandomByte(QXMPAdapter*) {
    UCHAR value = 0;
    if (!qx::platform::RandomBytes(&value, 1)) QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "random source failed");
    return value;
}

void MacAddrRandomLocal(QXMPAdapter* pAd, PUCHAR address) {
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) address[i] = RandomByte(pAd);
    // Only the two low bits are forced: 0x01 becomes 0x02 and 0xFF becomes 0xFE.
    address[0] = static_cast<UCHAR>((address[0] & 0xFE) | 0x02);
}
