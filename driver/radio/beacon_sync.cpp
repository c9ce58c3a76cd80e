// Beacon and TBTT synchronisation (MAC 0x1114) of station, access-point and ad hoc
// operation, and the ad hoc beacon's copy into the beacon memory.
#include "driver/radio/mac_setters.h"

#include "driver/chip/asic_access.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/include/tx_info.h"
#include "driver/usb/register_access.h"

static_assert(BEACON_BUFFER_TXWI_AREA == TXWI_MAX_SIZE);

namespace {

// 0x1118 for ad hoc operation: bits 0-7 0x40, 8-15 0x20, 16-19 2, 20-23 4.
constexpr ULONG TBTT_SYNC_TIMING_ADHOC = 0x40 | 0x20 << 8 | 2 << 16 | 4 << 20;
constexpr UCHAR BEACON_SLOT_ADHOC = 0;
constexpr UCHAR BEACON_SLOT_LAST = 3;   // D4B8, D4BC and C8F1 send their own beacon from here
constexpr ULONG OFFSET_BYTE_BITS = 8;
constexpr ULONG OFFSET_BYTE_MASK = 0xFF;
constexpr ULONG OFFSET_SLOT3_SHIFT = 24;
constexpr ULONG BEACON_OFFSETS_PER_REG = 4;
constexpr ULONG WORD_BYTES = 4;

ULONG ReadSync(QXMPAdapter* pAd) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TBTT_SYNC_CFG, &value);
    return value;
}

void WriteSync(QXMPAdapter* pAd, ULONG value) {
    QXUSBWriteMACRegister(pAd, MAC_REG_TBTT_SYNC_CFG, value);
    pAd->Cmd.Periodic.Mac1114Shadow = value;
}

// Interval (1/16 TU, cut to 16 bits), timer on, TBTT on, the sync mode; other bits kept.
ULONG WithSync(const QXMPAdapter* pAd, ULONG value, ULONG mode) {
    const ULONG interval = (ULONG(pAd->Sta.Cfg.BeaconPeriod) * TBTT_INTERVAL_UNITS_PER_TU) & TBTT_BEACON_INTERVAL_MASK;
    value &= ~(TBTT_BEACON_INTERVAL_MASK | TBTT_SYNC_MODE_MASK);
    return value | interval | TBTT_TIMER_ENABLE | mode << TBTT_SYNC_MODE_SHIFT | TBTT_TSF_TICKING;
}

bool UsesLastBeaconSlot(const QXMPAdapter* pAd) {
    return AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_C8F1});
}

USHORT BeaconSlotAddress(const QXMPAdapter* pAd, UCHAR slot) {
    const MacRegisterMap& map = MacRegisterMapOf(pAd);
    return slot == BEACON_SLOT_LAST ? map.BeaconBaseSecond
                                    : static_cast<USHORT>(map.BeaconBaseFirst + AsicBeaconSlotBytes(pAd) * slot);
}

ULONG RoundUpToWord(ULONG bytes) { return (bytes + WORD_BYTES - 1) & ~(WORD_BYTES - 1); }

// Copies the TxWI and the frame word by word; the last word may carry up to 3 bytes beyond
// the frame. FALSE (nothing written) when TxWI and frame would run past the slot.
bool CopyAdhocBeacon(QXMPAdapter* pAd, USHORT address) {
    const UCHAR* buffer = pAd->Radio.Mac.BeaconBuffer;
    const ULONG txwiSize = pAd->Chip.TxWISize;
    const ULONG length = TxDescGet(buffer, TxWIFields(TxWILayoutOf(pAd)).MpduLength);
    const ULONG slotBytes = AsicBeaconSlotBytes(pAd);
    if (txwiSize + RoundUpToWord(length) > slotBytes) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME,
                 "ad hoc beacon of %u bytes (TxWI %u) does not fit its %u-byte slot: not written", length, txwiSize,
                 slotBytes);
        return false;
    }
    for (ULONG i = 0; i < txwiSize; i += WORD_BYTES)
        QXUSBWriteMACRegister(pAd, static_cast<USHORT>(address + i), GetLe32(buffer + i));
    const UCHAR* frame = buffer + BEACON_BUFFER_TXWI_AREA;
    for (ULONG i = 0; i < length; i += WORD_BYTES)
        QXUSBWriteMACRegister(pAd, static_cast<USHORT>(address + txwiSize + i), GetLe32(frame + i));
    return true;
}

// Slot 0 points at slot 3 (D4B8, D4BC, C8F1: nothing written when the read fails), or the
// four offsets are written afresh.
void WriteBeaconOffsets(QXMPAdapter* pAd) {
    const MacRegisterMap& map = MacRegisterMapOf(pAd);
    const USHORT reg = map.BeaconOffsetReg[0];
    if (UsesLastBeaconSlot(pAd)) {
        ULONG value = 0;
        if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, reg, &value))) return;
        QXUSBWriteMACRegister(pAd, reg, (value & ~OFFSET_BYTE_MASK) | (value >> OFFSET_SLOT3_SHIFT & OFFSET_BYTE_MASK));
        return;
    }
    ULONG value = 0;
    for (ULONG slot = 0; slot < BEACON_OFFSETS_PER_REG; ++slot)
        value |= ((map.BeaconOffsetFirst + slot * map.BeaconOffsetStep) & OFFSET_BYTE_MASK) << (OFFSET_BYTE_BITS * slot);
    QXUSBWriteMACRegister(pAd, reg, value);
}

}  // namespace

ULONG AsicBeaconSlotBytes(const QXMPAdapter* pAd) {
    return MacMapKindOf(pAd) == MAC_MAP_NEW ? BEACON_SLOT_BYTES_NEW : BEACON_SLOT_BYTES_LEGACY;
}

USHORT AsicOwnBeaconSlotAddress(const QXMPAdapter* pAd) {
    return BeaconSlotAddress(pAd, UsesLastBeaconSlot(pAd) ? BEACON_SLOT_LAST : BEACON_SLOT_ADHOC);
}

void AsicWriteOwnBeaconSlotOffset(QXMPAdapter* pAd) {
    if (UsesLastBeaconSlot(pAd)) WriteBeaconOffsets(pAd);
}

void AsicDisableSync(QXMPAdapter* pAd) {
    WriteSync(pAd, ReadSync(pAd) & ~TBTT_SYNC_BITS);
}

void AsicEnableBssSync(QXMPAdapter* pAd) {
    const bool p2pOn = pAd->P2p.P2pDiscoveryState != P2P_DISABLE;
    const bool apLike = pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP || (p2pOn && pAd->P2p.P2pRole == P2P_ROLE_GO);
    ULONG value = ReadSync(pAd);
    if (p2pOn) {
        value &= ~(TBTT_BEACON_GEN_BIT | TBTT_TIMER_ENABLE | TBTT_TSF_TICKING);
        WriteSync(pAd, value);
    }
    if (apLike)
        value = WithSync(pAd, value, TBTT_SYNC_MODE_AP) | TBTT_BEACON_GEN_BIT;
    else
        value = WithSync(pAd, value, TBTT_SYNC_MODE_STA) & ~TBTT_BEACON_GEN_BIT;
    WriteSync(pAd, value);
}

BeaconLockGuard::BeaconLockGuard(QXMPAdapter* pAd) : pAd_(pAd) {
    KeWaitForSingleObject(&pAd_->Radio.Mac.BeaconLock, Executive, KernelMode, FALSE, nullptr);
}

BeaconLockGuard::~BeaconLockGuard() { KeSetEvent(&pAd_->Radio.Mac.BeaconLock, IO_NO_INCREMENT, FALSE); }

void AsicEnableIbssSync(QXMPAdapter* pAd) {
    const BeaconLockGuard beacon(pAd);
    const ULONG stopped = ReadSync(pAd) & ~(TBTT_BEACON_GEN_BIT | TBTT_TSF_TICKING | TBTT_TIMER_ENABLE);
    WriteSync(pAd, stopped);

    CopyAdhocBeacon(pAd, AsicOwnBeaconSlotAddress(pAd));
    WriteBeaconOffsets(pAd);
    QXUSBWriteMACRegister(pAd, MAC_REG_TBTT_SYNC_TIMING, TBTT_SYNC_TIMING_ADHOC);
    WriteSync(pAd, WithSync(pAd, stopped, TBTT_SYNC_MODE_ADHOC) | TBTT_BEACON_GEN_BIT);

    pAd->Sta.AdhocBeaconCount = 0;
    pAd->Sta.AdhocBeaconFlag = 0;
}
