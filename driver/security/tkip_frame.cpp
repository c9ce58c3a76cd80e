// Software TKIP protection of whole frames: IV words, encryption and decryption in place.
#include "driver/security/tkip.h"

#include <cstring>

#include "driver/data/rx_drop.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/tkip_mix.h"
#include "driver/security/tx_pn.h"
#include "driver/security/wep.h"

namespace {

constexpr UCHAR TRAILER_LENGTH_FIELD = TKIP_MGMT_TRAILER_LEN - 2;
// The trailer's OUI: a neutral placeholder for the maker's value (the one of the client
// extensions' headers).
constexpr const UCHAR* TRAILER_OUI = CCX_IAPP_OUI_PLACEHOLDER;
constexpr ULONG TRAILER_FC_AT = 6;
constexpr ULONG TRAILER_BSSID_AT = 8;

ULONG TscBytesToIv32(const UCHAR tsc[6]) { return GetLe32(tsc + 2); }
USHORT TscBytesToIv16(const UCHAR tsc[6]) { return WordOfBytes(tsc[0], tsc[1]); }

// The fixed part of the trailer element (element id, length, OUI, type).
void TrailerPrefix(UCHAR prefix[TRAILER_FC_AT]) {
    prefix[0] = EID_VENDOR_SPECIFIC;
    prefix[1] = TRAILER_LENGTH_FIELD;
    std::memcpy(prefix + 2, TRAILER_OUI, 3);
    prefix[5] = TKIP_MGMT_TRAILER_TYPE;
}

void WriteTrailer(QXMPAdapter* pAd, const UCHAR* header, UCHAR* trailer) {
    TrailerPrefix(trailer);
    std::memcpy(trailer + TRAILER_FC_AT, header + HDR_FRAME_CONTROL, 2);
    pAd->Sta.Bssid.CopyTo(trailer + TRAILER_BSSID_AT);
}

// The received trailer names this frame (frame control without the retry bit) and our BSSID.
bool TrailerMatches(QXMPAdapter* pAd, const UCHAR* header, const UCHAR* trailer) {
    UCHAR prefix[TRAILER_FC_AT];
    TrailerPrefix(prefix);
    const USHORT fc = static_cast<USHORT>(GetLe16(header + HDR_FRAME_CONTROL) & ~FC_RETRY);
    return std::memcmp(trailer, prefix, sizeof(prefix)) == 0 && GetLe16(trailer + TRAILER_FC_AT) == fc &&
           pAd->Sta.Bssid.Equals(trailer + TRAILER_BSSID_AT);
}

// A data frame that is one fragment of an MSDU (More Fragments, or a fragment number).
bool IsFragment(const UCHAR* header) {
    return (GetLe16(header + HDR_FRAME_CONTROL) & FC_MORE_FRAGMENTS) != 0 ||
           (GetLe16(header + HDR_SEQ_CTRL) & SEQ_FRAGMENT_MASK) != 0;
}

// The Michael MIC of a whole MSDU in one frame (`length`: the protected body's, IV to ICV);
// a fragment carries only its share of the MSDU's MIC, which the reassembly checks over the
// whole MSDU.
bool MichaelPasses(QXMPAdapter* pAd, const UCHAR* header, const UCHAR* msdu, ULONG length, UCHAR priority,
                   CipherKey& key, BOOLEAN mgmt) {
    if (!mgmt && IsFragment(header)) return true;
    const UCHAR* da = nullptr;
    const UCHAR* sa = nullptr;
    TkipMichaelAddresses(header, &da, &sa);
    if (QXMPTkipCompareMic(pAd, msdu, da, sa, key.RxMic, length - TKIP_OVERHEAD_LEN, priority)) return true;
    // A good ICV under a wrong MIC is an attack or a wrong key, secured port or not.
    QXMPReportMicError(pAd, &key);
    RxDropFrame(pAd, RX_DROP_MIC, "Michael MIC failure");
    return false;
}

}  // namespace

void QXMPTkipBuildIv(UCHAR keyIndex, const UCHAR tsc[6], UCHAR iv[TKIP_IV_LEN], UCHAR eiv[TKIP_EIV_LEN]) {
    iv[0] = tsc[1];
    iv[1] = static_cast<UCHAR>((tsc[1] | 0x20) & 0x7F);
    iv[2] = tsc[0];
    iv[3] = static_cast<UCHAR>((keyIndex << TKIP_KEY_ID_SHIFT) | TKIP_EXT_IV_BIT);
    std::memcpy(eiv, tsc + 2, TKIP_EIV_LEN);
}

BOOLEAN QXMPSoftEncryptTKIP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR userPriority,
                            UCHAR keyIndex, CipherKey* sharedKeys, BOOLEAN mgmt) {
    if (sharedKeys == nullptr || keyIndex >= SHARE_KEY_NUM) return FALSE;
    CipherKey& key = sharedKeys[keyIndex];
    if (key.KeyLen == 0 || length < (mgmt ? TKIP_MGMT_MIN_LEN : TKIP_OVERHEAD_LEN)) return FALSE;
    const ULONG p = length - TKIP_OVERHEAD_LEN;
    const UCHAR* da = nullptr;
    const UCHAR* sa = nullptr;
    TkipMichaelAddresses(header, &da, &sa);
    if (mgmt) WriteTrailer(pAd, header, payload + p - TKIP_MGMT_TRAILER_LEN);

    MichaelState michael;
    // Michael's priority: the TID of a QoS data frame, 0 for other data frames.
    const USHORT fc = GetLe16(header + HDR_FRAME_CONTROL);
    const UCHAR priority = mgmt ? TKIP_MGMT_PRIORITY : (IsQosDataFrame(fc) ? userPriority : 0);
    QXMPInitTxMic(&michael, da, sa, priority, key.TxMic);
    MichaelAppend(&michael, payload, p);
    MichaelGetMic(&michael);

    UCHAR tsc[6];
    const ULONGLONG number = TxPnNext(key);
    for (ULONG i = 0; i < 6; ++i) tsc[i] = static_cast<UCHAR>(number >> (8 * i));
    UCHAR iv[TKIP_IV_LEN];
    UCHAR eiv[TKIP_EIV_LEN];
    QXMPTkipBuildIv(keyIndex, tsc, iv, eiv);

    UCHAR packetKey[TKIP_PACKET_KEY_LEN];
    USHORT ttak[TKIP_TTAK_WORDS];
    TkipMixKey(key.Key, pAd->Chip.Cfg.CurrentAddress, TscBytesToIv16(tsc), TscBytesToIv32(tsc), packetKey, ttak);
    WepEngine engine;
    engine.Crc = CRC32_INITIAL;
    ARC4Init(&engine.Arc4, packetKey, TKIP_PACKET_KEY_LEN);
    QXMPWepEncryptData(&engine, payload, payload, p);
    QXMPWepEncryptData(&engine, michael.Mic, payload + p, MICHAEL_MIC_LEN);
    QXMPSetWepIcv(&engine, payload + p + MICHAEL_MIC_LEN);

    std::memmove(payload + TKIP_IV_LEN + TKIP_EIV_LEN, payload, length - TKIP_IV_LEN - TKIP_EIV_LEN);
    std::memcpy(payload, iv, TKIP_IV_LEN);
    std::memcpy(payload + TKIP_IV_LEN, eiv, TKIP_EIV_LEN);
    std::memset(&engine, 0, sizeof(engine));
    std::memset(&michael, 0, sizeof(michael));
    std::memset(packetKey, 0, sizeof(packetKey));
    return TRUE;
}

ULONG TkipRxOverhead(const UCHAR* header, BOOLEAN mgmt) {
    return mgmt || !IsFragment(header) ? TKIP_OVERHEAD_LEN : TKIP_OVERHEAD_LEN - MICHAEL_MIC_LEN;
}

TkipRxStatus QXMPSoftDecryptTKIPStatus(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR tid,
                                       CipherKey* keys, BOOLEAN mgmt) {
    if (keys == nullptr || length < (mgmt ? TKIP_MGMT_MIN_LEN : TkipRxOverhead(header, FALSE))) return TKIP_RX_NO_KEY;
    const UCHAR keyId = payload[3];
    const UCHAR keyIndex = static_cast<UCHAR>(keyId >> TKIP_KEY_ID_SHIFT);
    CipherKey& key = keys[keyIndex];
    // Without the extended IV the frame is not TKIP.
    if (key.KeyLen == 0 || (keyId & TKIP_EXT_IV_BIT) == 0) return TKIP_RX_NO_KEY;

    const USHORT iv16 = WordOfBytes(payload[2], payload[0]);
    const ULONG iv32 = GetLe32(payload + TKIP_IV_LEN);

    UCHAR packetKey[TKIP_PACKET_KEY_LEN];
    USHORT ttak[TKIP_TTAK_WORDS];
    TkipMixKey(key.Key, header + HDR_ADDR2, iv16, iv32, packetKey, ttak);
    Arc4Context arc4;
    ARC4Init(&arc4, packetKey, TKIP_PACKET_KEY_LEN);
    const ULONG cipherLength = length - TKIP_IV_LEN - TKIP_EIV_LEN;
    ARC4Crypt(&arc4, payload, payload + TKIP_IV_LEN + TKIP_EIV_LEN, cipherLength);
    std::memset(&arc4, 0, sizeof(arc4));
    std::memset(packetKey, 0, sizeof(packetKey));

    const ULONG icvAt = cipherLength - TKIP_ICV_LEN;
    if (GetLe32(payload + icvAt) != ~QXMPCalcCrc32(CRC32_INITIAL, payload, icvAt)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "TKIP ICV mismatch (%u bytes)", length);
        return TKIP_RX_ICV;
    }
    if (!MichaelPasses(pAd, header, payload, length, mgmt ? TKIP_MGMT_PRIORITY : tid, key, mgmt)) return TKIP_RX_MIC;
    if (mgmt && !TrailerMatches(pAd, header, payload + length - TKIP_OVERHEAD_LEN - TKIP_MGMT_TRAILER_LEN)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "TKIP management frame without its trailer element: refused");
        return TKIP_RX_TRAILER;
    }
    return TKIP_RX_OK;
}

BOOLEAN QXMPSoftDecryptTKIP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR tid,
                            CipherKey* keys, BOOLEAN mgmt) {
    return QXMPSoftDecryptTKIPStatus(pAd, header, payload, length, tid, keys, mgmt) == TKIP_RX_OK ? TRUE : FALSE;
}
