// The receive check of frames protected with CKIP key permutation.
#include "driver/security/ckip.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/security/wep.h"

namespace {

constexpr ULONG L2_PAD_BYTES = 2;
constexpr UCHAR DS_BITS = 0x03;   // frame-control byte 1: ToDS, FromDS

}  // namespace

BOOLEAN QXMPCkipRxCheck(QXMPAdapter* pAd, PUCHAR header, ULONG mpduLength, BOOLEAN l2Pad) {
    const USHORT fc = GetLe16(header + HDR_FRAME_CONTROL);
    const ULONG headerLength = DataHeaderLength(fc);
    if (mpduLength < headerLength + WEP_IV_FIELD_LEN + WEP_ICV_LEN) return FALSE;
    // The padding sits between header and IV and is not counted in mpduLength, so it moves body
    // but stays out of the length arithmetic.
    PUCHAR body = header + headerLength + (l2Pad ? L2_PAD_BYTES : 0);
    const UCHAR keyIndex = static_cast<UCHAR>(body[WEP_IV_LEN] >> IV_KEY_ID_SHIFT);
    UCHAR ckipKey[CKIP_KEY_LEN];
    if (!CkipExpandKey(pAd->Security.Cfg.SharedKey[keyIndex], ckipKey)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "CKIP key %u unusable: frame dropped", keyIndex);
        return FALSE;
    }
    UCHAR packetKey[CKIP_KEY_LEN];
    // The direction bits are an input of the permutation, so header must still hold the
    // frame-control byte the sender used. The IV is read from the start of body.
    CkipKeyPermute(packetKey, ckipKey, static_cast<UCHAR>(header[1] & DS_BITS), body);
    // This length covers the data and the ICV without the IV field. The check at the top keeps the
    // subtraction from wrapping.
    const BOOLEAN ok = QXMPSoftDecryptWEP(pAd, body, packetKey, mpduLength - headerLength - WEP_IV_FIELD_LEN);
    std::memset(ckipKey, 0, sizeof(ckipKey));
    std::memset(packetKey, 0, sizeof(packetKey));
    return ok;
}
