// Software TKIP protection of whole frames: IV words, encryption and decryption in place.
#include "driver/security/tkip.h"

#include <cstring>

#include "driver/data/rx_mic_failure.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/rx_replay.h"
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
    CopySharedBytes(trailer + TRAILER_BSSID_AT, pAd->Sta.Bssid, MAC_ADDR_LEN);
}

// The received trailer names this frame (frame control without the retry bit) and our BSSID.
bool TrailerMatches(QXMPAdapter* pAd, const UCHAR* header, const UCHAR* trailer) {
    UCHAR prefix[TRAILER_FC_AT];
    TrailerPrefix(prefix);
    const USHORT fc = static_cast<USHORT>(GetLe16(header + HDR_FRAME_CONTROL) & ~FC_RETRY);
    return std::memcmp(trailer, prefix, sizeof(prefix)) == 0 && GetLe16(trailer + TRAILER_FC_AT) == fc &&
           SharedBytesEqual(pAd->Sta.Bssid, trailer + TRAILER_BSSID_AT, MAC_ADDR_LEN);
}

// The replay window of a key of the shared-key table; none for other tables.
RxReplayWindow* ReplayWindowOf(QXMPAdapter* pAd, const CipherKey* keys, UCHAR keyIndex) {
    if (keys != pAd->Security.Cfg.SharedKey) return nullptr;
    return &pAd->Security.Replay.Shared[keyIndex];
}

BOOLEAN DropReplay(QXMPAdapter* pAd, UCHAR keyIndex, UCHAR counter) {
    AddShared(pAd->Security.Replay.ReplaysDropped, 1u);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "TKIP replay dropped (key %u, counter %u)", keyIndex, counter);
    return FALSE;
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

BOOLEAN QXMPSoftDecryptTKIP(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, UCHAR tid,
                            CipherKey* keys, BOOLEAN mgmt) {
    if (keys == nullptr || length < (mgmt ? TKIP_MGMT_MIN_LEN : TKIP_OVERHEAD_LEN)) return FALSE;
    const UCHAR keyId = payload[3];
    const UCHAR keyIndex = static_cast<UCHAR>(keyId >> TKIP_KEY_ID_SHIFT);
    CipherKey& key = keys[keyIndex];
    // Without the extended IV the frame is not TKIP.
    if (key.KeyLen == 0 || (keyId & TKIP_EXT_IV_BIT) == 0) return FALSE;

    const USHORT iv16 = WordOfBytes(payload[2], payload[0]);
    const ULONG iv32 = GetLe32(payload + TKIP_IV_LEN);
    const ULONGLONG tsc = static_cast<ULONGLONG>(iv32) << 16 | iv16;
    const UCHAR counter = mgmt ? RX_REPLAY_MGMT : static_cast<UCHAR>(tid % RX_REPLAY_TIDS);
    RxReplayWindow* window = ReplayWindowOf(pAd, keys, keyIndex);
    if (window != nullptr && !RxReplayIsFresh(*window, counter, tsc)) return DropReplay(pAd, keyIndex, counter);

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
        return FALSE;
    }
    const ULONG p = length - TKIP_OVERHEAD_LEN;
    const UCHAR* da = nullptr;
    const UCHAR* sa = nullptr;
    TkipMichaelAddresses(header, &da, &sa);
    if (!QXMPTkipCompareMic(pAd, payload, da, sa, key.RxMic, p, mgmt ? TKIP_MGMT_PRIORITY : tid)) {
        // A good ICV under a wrong MIC is an attack or a wrong key, secured port or not.
        QXMPReportMicError(pAd, &key);
        return FALSE;
    }
    if (mgmt && !TrailerMatches(pAd, header, payload + p - TKIP_MGMT_TRAILER_LEN)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "TKIP management frame without its trailer element: refused");
        return FALSE;
    }
    if (window != nullptr && !RxReplayAccept(*window, counter, tsc)) return DropReplay(pAd, keyIndex, counter);
    return TRUE;
}
