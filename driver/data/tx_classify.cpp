#include "driver/data/tx_classify.h"

#include "driver/include/usb_transfer.h"

const UCHAR UpToAcTable[8] = {AC_BE, AC_BK, AC_BK, AC_BE, AC_VI, AC_VI, AC_VO, AC_VO};

namespace {

constexpr ULONG ETH_TO_LLC_SHRINK = 6;   // 14-byte 802.3 header replaced by 8-byte LLC/SNAP
constexpr ULONG FRAGMENT_OVERHEAD = 28;  // 24-byte header and 4-byte FCS per fragment

// The byte at `offset` of the chain from `buffer`, or false past its end or on a mapping failure.
bool ChainByte(PNDIS_BUFFER buffer, ULONG offset, PUCHAR out) {
    ULONG skipped = 0;
    while (buffer != nullptr) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(buffer, &va, &length, NormalPagePriority);
        if (va == nullptr) return false;
        if (offset < skipped + length) {
            *out = static_cast<PUCHAR>(va)[offset - skipped];
            return true;
        }
        skipped += length;
        NdisGetNextBuffer(buffer, &buffer);
    }
    return false;
}

}  // namespace

bool TxReadChainBytes(PNDIS_BUFFER buffer, ULONG offset, PUCHAR out, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        if (!ChainByte(buffer, offset + i, out + i)) return false;
    return true;
}

UCHAR TxFragmentsNeeded(ULONG length, USHORT fragThreshold) {
    const ULONG payload = length - ETH_TO_LLC_SHRINK;
    const ULONG perFragment = ULONG(fragThreshold) - FRAGMENT_OVERHEAD;
    ULONG n = payload / perFragment + 1;
    if (payload % perFragment == 0) --n;
    return static_cast<UCHAR>(n);
}

NDIS_STATUS Sniff2BytesFromNdisBuffer(PNDIS_BUFFER firstBuffer, UCHAR offset, PUCHAR byte0, PUCHAR byte1) {
    UCHAR b0 = 0, b1 = 0;
    if (!ChainByte(firstBuffer, offset, &b0) || !ChainByte(firstBuffer, ULONG(offset) + 1, &b1))
        return NDIS_STATUS_FAILURE;
    *byte0 = b0;
    *byte1 = b1;
    return NDIS_STATUS_SUCCESS;
}
