// The EDCA parameter record: what the station takes from a WMM parameter element and the MAC
// setters program into the four access classes. Every array is indexed by the WMM access
// category index (ACI): AC_BE, AC_BK, AC_VI, AC_VO. Packed (30 bytes); read the u16 TXOPs by
// value, never through a reference.
#pragma once

#include "driver/include/bss_entry.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG EDCA_AC_COUNT = 4;
constexpr ULONG EDCA_AC_BE = 0;
constexpr ULONG EDCA_AC_BK = 1;
constexpr ULONG EDCA_AC_VI = 2;
constexpr ULONG EDCA_AC_VO = 3;

#pragma pack(push, 1)
struct EdcaParm {
    UCHAR Valid;                  // 0: no record (the non-WMM defaults apply)
    UCHAR Flags[3];
    UCHAR UapsdFlag;              // bit 7 of the element's QoS Info
    UCHAR ParameterSetCount;      // QoS Info bits 0-3
    UCHAR Aifsn[EDCA_AC_COUNT];
    UCHAR Cwmin[EDCA_AC_COUNT];   // exponents: CW = 2^n - 1
    UCHAR Cwmax[EDCA_AC_COUNT];
    USHORT Txop[EDCA_AC_COUNT];   // units of 32 microseconds
    UCHAR Acm[EDCA_AC_COUNT];     // admission control mandatory
};
#pragma pack(pop)
static_assert(sizeof(EdcaParm) == BSS_EDCA_PARM_LEN);
