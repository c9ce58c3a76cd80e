/*
 * Assembles management frames in a caller's buffer: one function fills in the fixed 24-byte
 * header, the other packs a list of fields back to back. Neither allocates, sends or keeps state.
 */
#include "driver/core/frame_build.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"

ULONG MakeOutgoingFrame(PUCHAR buffer, ULONG* frameLength, std::initializer_list<FrameField> fields) {
    ULONG total = 0;
    if (buffer == nullptr) {
        *frameLength = 0;
        if (fields.size() != 0) QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "frame build without a buffer");
        return 0;
    }
    for (const FrameField& field : fields) {
        // Data is not looked at for an empty field, so it may be null there. Lengths 2, 0 and 6
        // land at offsets 0, 2 and 2, with a total of 8.
        if (field.Length != 0) NdisMoveMemory(buffer + total, field.Data, field.Length);
        total += field.Length;
    }
    *frameLength = total;
    return total;
}

void MgtMacHeaderInit(QXMPAdapter* pAd, PUCHAR header, UCHAR subtype, UCHAR toDs, const UCHAR* addr1,
                      const UCHAR* addr3) {
    NdisZeroMemory(header, HDR_LEN_3ADDR);
    uint16_t fc = FrameControlOf(FC_TYPE_MGMT, static_cast<uint8_t>(subtype & FC_SUBTYPE_MASK));
    if (toDs & 1) fc |= FC_TO_DS;
    PutLe16(header + HDR_FRAME_CONTROL, fc);
    NdisMoveMemory(header + HDR_ADDR1, addr1, MAC_ADDR_LEN);
    NdisMoveMemory(header + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    NdisMoveMemory(header + HDR_ADDR3, addr3, MAC_ADDR_LEN);
}
