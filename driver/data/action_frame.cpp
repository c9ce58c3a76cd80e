/*
 * Lays down the leading fields of action frames and Block Ack Requests in a caller's buffer, after
 * which the caller adds the body or completes the control and sequence fields. The buffer must
 * hold the whole header, as it is cleared first.
 */
#include "driver/data/action_frame.h"

#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"

void ActHeaderInit(QXMPAdapter* pAd, PUCHAR header, const UCHAR* destination, const UCHAR* bssid) {
    NdisZeroMemory(header, HDR_LEN_3ADDR);
    PutLe16(header + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_MGMT, SUBTYPE_ACTION));
    NdisMoveMemory(header + HDR_ADDR1, destination, MAC_ADDR_LEN);
    NdisMoveMemory(header + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    NdisMoveMemory(header + HDR_ADDR3, bssid, MAC_ADDR_LEN);
}

void BarHeaderInit(QXMPAdapter* pAd, PUCHAR frame, const UCHAR* receiver) {
    // The BAR's own airtime at the lowest rate plus a SIFS-sized margin.
    constexpr USHORT BAR_DURATION_MARGIN_US = 16;
    // Clearing all 20 bytes leaves the starting sequence at 0 until the caller writes it.
    NdisZeroMemory(frame, BAR_FRAME_BYTES);
    PutLe16(frame + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_CONTROL, SUBTYPE_BLOCK_ACK_REQ));
    PutLe16(frame + HDR_DURATION, static_cast<USHORT>(QXMPCalcDurationByStatus(pAd, LEGACY_RATE_1M, BAR_FRAME_BYTES) +
                                                      BAR_DURATION_MARGIN_US));
    NdisMoveMemory(frame + HDR_ADDR1, receiver, MAC_ADDR_LEN);
    NdisMoveMemory(frame + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    // Stores the whole field, so BaBuildBar can OR the TID and ack policy into clear bits.
    PutLe16(frame + BAR_CONTROL, BAR_CONTROL_COMPRESSED_BITMAP);
}
