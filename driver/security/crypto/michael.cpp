/*
 * Computes the Michael tag by mixing the message into L and R one little-endian 32-bit word at a
 * time. MichaelSetKey starts each message, the append functions gather bytes in M and run Block on
 * every fourth, and MichaelGetMic pads through the same path.
 */
#include "driver/security/crypto/michael.h"

#include "driver/include/byte_order.h"

namespace {

constexpr ULONG RotL(ULONG v, int n) { return (v << n) | (v >> (32 - n)); }
constexpr ULONG RotR(ULONG v, int n) { return (v >> n) | (v << (32 - n)); }
// Exchanges the two bytes of each 16-bit half.
constexpr ULONG SwapHalves(ULONG v) { return ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8); }

constexpr UCHAR MICHAEL_PAD_FIRST = 0x5A;

// The block function b(L, R).
void Block(MichaelState* st) {
    st->R ^= RotL(st->L, 17);
    st->L += st->R;
    st->R ^= SwapHalves(st->L);
    st->L += st->R;
    st->R ^= RotL(st->L, 3);
    st->L += st->R;
    st->R ^= RotR(st->L, 2);
    st->L += st->R;
}

}  // namespace

void MichaelSetKey(MichaelState* st, const UCHAR key[MICHAEL_KEY_LEN]) {
    st->K0 = GetLe32(key);
    st->K1 = GetLe32(key + 4);
    st->L = st->K0;
    st->R = st->K1;
    st->M = 0;
    st->Bytes = 0;
}

void MichaelAppendByte(MichaelState* st, UCHAR byte) {
    st->M |= static_cast<ULONG>(byte) << (8 * st->Bytes);
    if (++st->Bytes < 4) return;
    st->L ^= st->M;
    Block(st);
    st->M = 0;
    st->Bytes = 0;
}

void MichaelAppend(MichaelState* st, const UCHAR* data, ULONG length) {
    for (ULONG i = 0; i < length; ++i) MichaelAppendByte(st, data[i]);
}

// The padding changes the state, so a new message needs MichaelSetKey again. With Bytes = 3, 0x5A
// completes the word and four zeros follow; with Bytes = 0, seven zeros are needed.
void MichaelGetMic(MichaelState* st) {
    MichaelAppendByte(st, MICHAEL_PAD_FIRST);
    for (int i = 0; i < 4; ++i) MichaelAppendByte(st, 0);
    while (st->Bytes != 0) MichaelAppendByte(st, 0);
    PutLe32(st->Mic, st->L);
    PutLe32(st->Mic + 4, st->R);
}
