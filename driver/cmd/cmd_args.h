// Reading a command element's argument: little-endian fields at byte offsets, each read
// only after the caller checked that the argument is long enough (CmdArgHas).
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/cmd/cmd_thread.h"

inline bool CmdArgHas(const CmdWork* work, ULONG length) {
    return work->Elem->Buffer != nullptr && work->Elem->BufferLength >= length;
}
// `length` bytes from `offset` lie inside the argument (no overflow for any length).
inline bool CmdArgHasRange(const CmdWork* work, ULONG offset, ULONG length) {
    return CmdArgHas(work, offset) && work->Elem->BufferLength - offset >= length;
}
inline PUCHAR CmdArgBytes(const CmdWork* work) { return static_cast<PUCHAR>(work->Elem->Buffer); }
inline USHORT CmdArgU16(const CmdWork* work, ULONG offset) {
    const UCHAR* p = CmdArgBytes(work) + offset;
    return static_cast<USHORT>(p[0] | p[1] << 8);
}
inline ULONG CmdArgU32(const CmdWork* work, ULONG offset) {
    const UCHAR* p = CmdArgBytes(work) + offset;
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}
inline void CmdPutU32(PUCHAR p, ULONG value) {
    p[0] = static_cast<UCHAR>(value);
    p[1] = static_cast<UCHAR>(value >> 8);
    p[2] = static_cast<UCHAR>(value >> 16);
    p[3] = static_cast<UCHAR>(value >> 24);
}
inline void CmdPutU64(PUCHAR p, ULONGLONG value) {
    CmdPutU32(p, static_cast<ULONG>(value));
    CmdPutU32(p + 4, static_cast<ULONG>(value >> 32));
}
