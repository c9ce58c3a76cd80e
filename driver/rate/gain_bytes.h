// Byte-wise steps of gain and power registers: each byte moves on its own and stops at 0 or
// 255, so a step never wraps a byte nor carries into its neighbour. Pure; any IRQL.
#pragma once

#include "platform/kernel/nt_types.h"

// `word` with each of its low `byteCount` bytes moved by `delta`, clamped to 0-255; the
// bytes above them are kept.
constexpr ULONG StepGainBytes(ULONG word, LONG delta, ULONG byteCount) {
    for (ULONG i = 0; i < byteCount && i < 4; ++i) {
        const ULONG shift = i * 8;
        LONG value = static_cast<LONG>((word >> shift) & 0xFF) + delta;
        if (value < 0) value = 0;
        if (value > 0xFF) value = 0xFF;
        word = (word & ~(0xFFu << shift)) | (static_cast<ULONG>(value) << shift);
    }
    return word;
}
