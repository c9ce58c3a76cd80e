// The TIM element: DTIM count and period, group traffic buffered, and this station's bit in
// the partial virtual bitmap.
#include "driver/include/ieee80211.h"
#include "driver/sta/beacon/beacon_parser.h"

namespace {

constexpr ULONG TIM_DTIM_COUNT = 0;              // body offsets
constexpr ULONG TIM_DTIM_PERIOD = 1;
constexpr ULONG TIM_BITMAP_CONTROL = 2;
constexpr ULONG TIM_PARTIAL_BITMAP = 3;
constexpr UCHAR TIM_GROUP_BUFFERED = 0x01;       // bitmap control bit 0
constexpr UCHAR TIM_BITMAP_OFFSET_MASK = 0xFE;   // bitmap control bits 1-7: offset N1 (an even byte number)

}  // namespace

BOOLEAN ParseTimElement(const UCHAR* element, USHORT aid, UCHAR* elementLength, UCHAR* bcastFlag, UCHAR* dtimCount,
                        UCHAR* dtimPeriod, UCHAR* messageToMe) {
    const UCHAR length = element[1];
    const UCHAR* body = element + ELEMENT_HEADER_BYTES;
    *elementLength = length;
    *bcastFlag = 0;
    *messageToMe = 0;
    // Without one bitmap byte the element is malformed: nothing buffered is reported.
    if (length < TIM_MIN_LEN) {
        *dtimCount = 0;
        *dtimPeriod = 0;
        return TRUE;
    }
    *dtimCount = body[TIM_DTIM_COUNT];
    *dtimPeriod = body[TIM_DTIM_PERIOD];
    const UCHAR control = body[TIM_BITMAP_CONTROL];
    if (*dtimCount == 0 && (control & TIM_GROUP_BUFFERED)) *bcastFlag = 1;

    // The partial bitmap covers bytes N1 to N1 + (length - 4) of the virtual bitmap.
    const ULONG n1 = control & TIM_BITMAP_OFFSET_MASK;
    const ULONG bitmapBytes = length - TIM_PARTIAL_BITMAP;
    const ULONG aidByte = aid / 8;
    if (aidByte < n1 || aidByte >= n1 + bitmapBytes) return TRUE;
    *messageToMe = (body[TIM_PARTIAL_BITMAP + aidByte - n1] >> (aid % 8)) & 1;
    return TRUE;
}
