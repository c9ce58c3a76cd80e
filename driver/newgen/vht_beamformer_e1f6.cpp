/*
 * Prepares the baseband for explicit VHT beamforming and builds the frame that announces a
 * sounding. The channel switch calls the enable routine after each MCU tune command when ETxBfEn
 * is above zero. The announcement is independent of it: it is assembled on the stack, copied into
 * an MLME buffer and handed to the management path.
 */
#include "driver/newgen/vht_beamformer_e1f6.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/usb/register_access.h"

namespace {

// A read-modify-write that E1A4 skips whole (no read, no write).
template <typename Change>
void Modify(QXMPAdapter* pAd, USHORT reg, Change change) {
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4) return;
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, reg, &value);
    QXUSBWriteMACRegister(pAd, reg, change(value));
}

}  // namespace

void EnableE1F6VHTTxBFer(QXMPAdapter* pAd) {
    Modify(pAd, BB_REG_TXBF_CTRL, [](ULONG v) { return v | TXBF_CTRL_ENABLE_BITS; });
    // Unlike the other three, this step clears bits: 0x12345678 becomes 0x00005610.
    Modify(pAd, BB_REG_TXBF_STEERING, [](ULONG v) { return v & TXBF_STEERING_KEEP; });
    Modify(pAd, BB_REG_TXBF_SOUNDING, [](ULONG v) { return v | TXBF_SOUNDING_BITS; });
    Modify(pAd, BB_REG_TXBF_FEEDBACK, [](ULONG v) { return v | TXBF_FEEDBACK_BIT; });
}

void SendE1F6VHTNDPA(QXMPAdapter* pAd, const UCHAR* receiver, const UCHAR* transmitter) {
    PUCHAR buffer = nullptr;
    // Taken before the frame is built, so an empty pool ends the call with nothing to undo.
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return;

    UCHAR frame[VHT_NDPA_LENGTH] = {};
    // Control type 1 in bits 2-3 and subtype 5 in bits 4-7 give 0x0054, sent as the bytes 54 00.
    PutLe16(frame, USHORT(FC_TYPE_CONTROL << 2 | SUBTYPE_VHT_NDP_ANNOUNCE << 4));
    PutLe16(frame + 2, VHT_NDPA_DURATION);
    NdisMoveMemory(frame + 4, receiver, MAC_ADDR_LEN);
    NdisMoveMemory(frame + 10, transmitter, MAC_ADDR_LEN);
    frame[16] = VHT_NDPA_DIALOG_TOKEN;
    // STA Info 1 (bytes 17-18): AID 0, single-user feedback, Nc index 0.

    // The 19 bytes alone: nothing after the station list is defined.
    ULONG length = 0;
    MakeOutgoingFrame(buffer, &length, {{sizeof(frame), frame}});
    MiniportMMRequest(pAd, buffer, length);
}
