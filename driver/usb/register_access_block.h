// Adapter state of MAC, BBP and RF register access and of the eFuse layout (part of the
// USB block).
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG BBP_REGISTER_COUNT = 256;

struct RegisterAccessBlock {
    UCHAR BbpBusy;                         // BBP control register owned; changed under BbpLock
    Shared<UCHAR> BbpShadow[BBP_REGISTER_COUNT];   // last value written to each BBP register
    // 1 while the station reassociates to a roaming candidate: 32-bit MAC writes of E1A4
    // and the older chips then go as one block request. Written by connection management,
    // read by every register writer: access it through the two helpers below.
    Shared<UCHAR> RoamingInProgress;
    UCHAR VendorWrite16Flag;               // Ext1 and EEPROM writes as 16-bit value-field requests
    UCHAR MacBlockWrite16Flag;             // Jx4x block writes as 16-bit requests
    Shared<UCHAR> HwBypassFlag;                    // EEPROM, serial RF and RF-table access do nothing
};

inline UCHAR RoamingInProgressRead(const RegisterAccessBlock& block) {
    return block.RoamingInProgress.Read();
}
inline void RoamingInProgressWrite(RegisterAccessBlock& block, UCHAR value) {
    block.RoamingInProgress.Write(value);
}

// The eFuse layout of the chip (InitEFuseConfig): physical 16-byte blocks in bytes
// 0 .. EfuseDataSize - 1, then one block-map byte per block up to EfuseMapEnd.
struct EfuseLayout {
    USHORT EfuseDataSize;
    USHORT EfuseMapEnd;
    USHORT EfuseBlockCount;
};
