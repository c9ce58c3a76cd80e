// The generic NDIS, 802.3 and 802.11 sets the set front handles itself: packet filter,
// multicast list, power state, transmit power and the two thresholds.
#include <cstring>

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/oid/oid_set_handlers.h"

namespace {

constexpr ULONG MAC_BLOCK_WRITE_RTS_LEN = 8;   // u16 register, u16 length, u32 value

// Rewrites the MAC's RTS configuration from the stored threshold; the adapter's copy is
// already current when the block is posted.
NDIS_STATUS PostRtsConfig(QXMPAdapter* pAd) {
    const USHORT threshold = pAd->Data.Cfg.RtsThreshold;
    const ULONG value = TX_RTS_CFG_RETRY | (threshold < RTS_THRESHOLD_MAX ? ULONG(threshold) << TX_RTS_CFG_THRESHOLD_SHIFT
                                                                             : TX_RTS_CFG_THRESHOLD_OFF);
    UCHAR block[MAC_BLOCK_WRITE_RTS_LEN];
    PutLe16(block, MAC_REG_TX_RTS_CFG);
    PutLe16(block + 2, U32_LEN);
    PutLe32(block + 4, value);
    return QXUSBEnqueueInternalCmd(pAd, OID_QX_MAC_BLOCK_WRITE, block, sizeof block);
}

}  // namespace

NDIS_STATUS OidSetAccepted(QXMPAdapter*, OidSetRequest*) { return NDIS_STATUS_SUCCESS; }

NDIS_STATUS OidSetPacketFilter(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG filter = SetArgU32(request);
    const bool capture = pAd->Oid.Cfg.MonitorModeFlag == 1 || pAd->Oid.SetState.CaptureSwitch != 0;
    if (filter & ~(capture ? PACKET_FILTER_ALLOWED_CAPTURE : PACKET_FILTER_ALLOWED)) return NDIS_STATUS_NOT_SUPPORTED;
    pAd->Oid.Cfg.PacketFilter.Write(filter);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS OidSetMulticastList(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length % MAC_ADDR_LEN != 0) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG count = request->Length / MAC_ADDR_LEN;
    if (count > MAX_MULTICAST_LIST) return NDIS_STATUS_MULTICAST_FULL;
    if (count != 0) std::memcpy(pAd->Oid.Cfg.MulticastList, request->Buffer, request->Length);
    pAd->Oid.Cfg.MulticastListCount.Write(count);
    return NDIS_STATUS_SUCCESS;
}

// The power state is accepted; the device's power is handled by the lifecycle.
NDIS_STATUS OidSetPnpPower(QXMPAdapter*, OidSetRequest* request) {
    return request->Length == U32_LEN ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_LENGTH;
}

NDIS_STATUS OidSetTxPowerLevel(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG percent = SetArgU32(request);
    if (percent > TX_POWER_PERCENT_MAX) return NDIS_STATUS_INVALID_DATA;
    pAd->Radio.Cfg.TxPowerPercentage = percent;
    return NDIS_STATUS_SUCCESS;
}

// 0 switches fragmentation off (the threshold then reads 2346); 256 to 2346 is a threshold.
NDIS_STATUS OidSetFragmentationThreshold(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG value = SetArgU32(request);
    pAd->Oid.SetState.FragmentationOff = 0;
    if (value == 0) {
        pAd->Data.Cfg.FragThreshold = FRAG_THRESHOLD_MAX;
        pAd->Oid.SetState.FragmentationOff = 1;
    } else if (value >= FRAG_THRESHOLD_MIN && value <= FRAG_THRESHOLD_MAX) {
        pAd->Data.Cfg.FragThreshold = static_cast<USHORT>(value);
    } else {
        return NDIS_STATUS_INVALID_DATA;
    }
    return NDIS_STATUS_SUCCESS;
}

// A refused value keeps the old threshold, which is programmed again all the same. A command
// queue that refuses the write is reported: the register would not follow the threshold.
NDIS_STATUS OidSetRtsThreshold(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != U32_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG value = SetArgU32(request);
    const bool valid = value <= RTS_THRESHOLD_MAX;
    if (valid) pAd->Data.Cfg.RtsThreshold = static_cast<USHORT>(value);
    const NDIS_STATUS posted = PostRtsConfig(pAd);
    if (!valid) return NDIS_STATUS_INVALID_DATA;
    return posted;
}

// The antennas are not selectable.
NDIS_STATUS OidSetAntennaSelected(QXMPAdapter*, OidSetRequest*) { return NDIS_STATUS_INVALID_LENGTH; }
