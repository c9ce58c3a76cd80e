// The second, reduced pass over a beacon or probe response for 20/40 MHz coexistence: the
// Overlapping BSS Scan Parameters and the current operating class.
#include "driver/sta/beacon/beacon_parser.h"

#include "driver/include/trace_flags.h"
#include "driver/sta/link/coexistence.h"
#include "platform/trace/trace.h"

// Walks the elements after the 36 bytes of header and fixed fields. TRUE speaks for the scan
// parameters alone, so an operating class can come with FALSE. Both outputs are zeroed first, and
// a repeated element overwrites the earlier one.
BOOLEAN PeerBeaconAndProbeRspSanity2(QXMPAdapter*, const UCHAR* frame, ULONG frameLength, UCHAR obssScanParams[14],
                                     UCHAR* operatingClass) {
    *operatingClass = 0;
    NdisZeroMemory(obssScanParams, OVERLAP_BSS_SCAN_PARAMS_LEN);
    BOOLEAN found = FALSE;
    ULONG offset = HDR_LEN_3ADDR + BEACON_FIXED_BYTES;
    while (offset + ELEMENT_HEADER_BYTES <= frameLength) {
        const UCHAR* element = frame + offset;
        const UCHAR length = element[1];
        // An element that runs past the frame ends the walk with what was found so far: at offset
        // 40 of 50 bytes, a length of 9 would need 51.
        if (offset + ELEMENT_HEADER_BYTES + length > frameLength) break;
        const UCHAR* body = element + ELEMENT_HEADER_BYTES;
        switch (element[0]) {
        case EID_OVERLAP_BSS_SCAN_PARAMS:
            if (length == OVERLAP_BSS_SCAN_PARAMS_LEN) {
                NdisMoveMemory(obssScanParams, body, OVERLAP_BSS_SCAN_PARAMS_LEN);
                found = TRUE;
            } else {
                QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "overlapping BSS scan parameters of %u bytes", length);
            }
            break;
        case EID_SUPPORTED_OPERATING_CLASSES:
            // The class is the first body byte; an empty element has none to give.
            if (length != 0) *operatingClass = body[0];
            break;
        case EID_EXT_CHANNEL_SWITCH:
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "extended channel switch announcement seen");
            break;
        default: break;
        }
        offset += ELEMENT_HEADER_BYTES + length;
    }
    return found;
}
