// The association information the operating system queries after a connection: the fixed
// fields of the last (re)association request and response, and their elements. The request
// half is written when a request is built, the response half when a response is accepted;
// link down resets it.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG ASSOC_INFO_LENGTH = 40;        // Length and the offset of the request elements
constexpr ULONG ASSOC_IES_MAX = 1024;          // bytes kept of each side's elements

// AvailableRequestFixedIEs / AvailableResponseFixedIEs bits.
constexpr USHORT ASSOC_REQ_FIXED_CAPABILITIES = 0x1;
constexpr USHORT ASSOC_REQ_FIXED_LISTEN_INTERVAL = 0x2;
constexpr USHORT ASSOC_REQ_FIXED_CURRENT_AP = 0x4;
constexpr USHORT ASSOC_RSP_FIXED_ALL = 0x7;    // capabilities, status code, association id

// The platform's association-information record (40 bytes, natural alignment).
struct AssocInformation {
    ULONG Length;
    USHORT AvailableRequestFixedIEs;
    USHORT RequestCapabilities;
    USHORT RequestListenInterval;
    UCHAR RequestCurrentApAddress[6];
    ULONG RequestIELength;
    ULONG OffsetRequestIEs;
    USHORT AvailableResponseFixedIEs;
    USHORT ResponseCapabilities;
    USHORT ResponseStatusCode;
    USHORT ResponseAssociationId;
    ULONG ResponseIELength;
    ULONG OffsetResponseIEs;
};
static_assert(sizeof(AssocInformation) == ASSOC_INFO_LENGTH);

struct AssocIeBuffer {
    USHORT Length;                             // at most ASSOC_IES_MAX
    UCHAR Ies[ASSOC_IES_MAX];
};

struct AssocInfoRecord {
    AssocInformation Info;
    AssocIeBuffer ReqIes;                      // AssocReqIes
    AssocIeBuffer RspIes;                      // AssocRspIes
};
