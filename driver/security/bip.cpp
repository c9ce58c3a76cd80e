/*
 * Computes the BIP message integrity code of group management frames and checks received ones
 * against it. Both directions share BipMic, which runs AES-CMAC over the AAD followed by the body.
 * Reception takes the key id and IPN from the trailing element, tests the IPN, verifies the MIC
 * and only then commits the IPN to the key's replay window. The caller of PMF_CalculateBIPMIC
 * builds the AAD first, with PmfBuildBipAad.
 */
#include "driver/security/bip.h"

#include <cstring>

#include "driver/core/mlme_pool.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/crypto/aes_cmac.h"
#include "driver/security/rx_replay.h"

namespace {

constexpr USHORT IGTK_KEY_ID_FIRST = 4;
constexpr USHORT IGTK_KEY_ID_LAST = 5;

bool AllZero(const UCHAR* bytes, ULONG length) {
    for (ULONG i = 0; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// AES-128-CMAC over AAD and body in an MLME buffer; with `maskMic` the last BIP_MIC_LEN bytes
// of the body count as zero (the receiver's view of its own Management MIC element).
BOOLEAN BipMic(QXMPAdapter* pAd, const UCHAR* aad, const UCHAR* body, ULONG bodyLength, const UCHAR* key,
               UCHAR* mic, bool maskMic) {
    // The AAD length is subtracted from the constant, so a huge bodyLength cannot wrap the sum and
    // pass.
    if (bodyLength > MLME_BUFFER_SIZE - BIP_AAD_LEN || (maskMic && bodyLength < BIP_MIC_LEN)) return FALSE;
    PUCHAR work = nullptr;
    if (MlmeAllocateMemory(pAd, &work) != NDIS_STATUS_SUCCESS) return FALSE;
    NdisZeroMemory(work, MLME_BUFFER_SIZE);
    std::memcpy(work, aad, BIP_AAD_LEN);
    std::memcpy(work + BIP_AAD_LEN, body, bodyLength);
    if (maskMic) NdisZeroMemory(work + BIP_AAD_LEN + bodyLength - BIP_MIC_LEN, BIP_MIC_LEN);
    UCHAR tag[AES_CMAC_TAG_LEN];
    AesCmac(key, work, static_cast<int>(BIP_AAD_LEN + bodyLength), tag);
    // Only the leading BIP_MIC_LEN bytes of the tag are used; on a FALSE return mic stays
    // unwritten.
    std::memcpy(mic, tag, BIP_MIC_LEN);
    MlmeFreeMemory(pAd, work);
    return TRUE;
}

UCHAR Refuse(const char* why) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "group management frame refused: %s", why);
    return PMF_BIP_FAILED;
}

}  // namespace

void PmfBuildBipAad(const UCHAR* frame, UCHAR aad[BIP_AAD_LEN]) {
    aad[0] = frame[HDR_FRAME_CONTROL];
    // Bits cleared by the mask stay out of the MIC, so both ends agree even if those bits differ.
    aad[1] = static_cast<UCHAR>(frame[HDR_FRAME_CONTROL + 1] & AAD_FC1_MASK);
    std::memcpy(aad + 2, frame + HDR_ADDR1, 3 * MAC_ADDR_LEN);
}

// The body is authenticated exactly as passed: a MIC field inside it must already be zero, because
// the receiver zeroes it before computing.
BOOLEAN PMF_CalculateBIPMIC(QXMPAdapter* pAd, const UCHAR aad[BIP_AAD_LEN], const UCHAR* body, ULONG bodyLength,
                            const UCHAR key[BIP_KEY_LEN], UCHAR mic[BIP_MIC_LEN]) {
    return BipMic(pAd, aad, body, bodyLength, key, mic, false);
}

UCHAR PMF_ExtractBIPAction(QXMPAdapter* pAd, const UCHAR* header, ULONG length) {
    // Keeps the subtractions below from wrapping and the element inside the frame.
    if (length < HDR_LEN_3ADDR + MGMT_MIC_ELEMENT_LEN) return Refuse("no room for a management MIC element");
    if ((pAd->Security.Cfg.PmfConfig & PMF_CONFIG_CAPABLE) == 0) return Refuse("protection not configured");
    const UCHAR* body = header + HDR_LEN_3ADDR;
    const ULONG bodyLength = length - HDR_LEN_3ADDR;
    const UCHAR* element = body + bodyLength - MGMT_MIC_ELEMENT_LEN;
    if (element[0] != EID_MANAGEMENT_MIC || element[1] != MGMT_MIC_ELEMENT_BODY_LEN)
        return Refuse("last element is not a management MIC element");
    const USHORT keyId = GetLe16(element + MGMT_MIC_KEY_ID_AT);
    if (keyId < IGTK_KEY_ID_FIRST || keyId > IGTK_KEY_ID_LAST) return Refuse("key id names no integrity key");
    // Key id 4 gives slot 0 and 5 gives slot 1; the slot selects both the key and its replay
    // window.
    const ULONG slot = keyId - IGTK_KEY_ID_FIRST;
    const UCHAR* key = pAd->Security.Keys.Igtk[slot];
    if (AllZero(key, IGTK_LEN)) return Refuse("integrity key not installed");
    if (bodyLength > MLME_BUFFER_SIZE - BIP_AAD_LEN) return Refuse("frame larger than the work buffer");

    RxReplayWindow& window = pAd->Security.Replay.Igtk[slot];
    const ULONGLONG ipn = RxReplayNumber(element + MGMT_MIC_IPN_AT);
    if (!RxReplayIsFresh(window, RX_REPLAY_MGMT, ipn)) {
        pAd->Security.Replay.ReplaysDropped.Add(1);
        return Refuse("replayed IPN");
    }
    UCHAR aad[BIP_AAD_LEN];
    PmfBuildBipAad(header, aad);
    UCHAR mic[BIP_MIC_LEN];
    // The length checks above leave a failed buffer allocation as the one cause of FALSE here.
    if (!BipMic(pAd, aad, body, bodyLength, key, mic, true)) return Refuse("no work buffer");
    if (std::memcmp(mic, element + MGMT_MIC_MIC_AT, BIP_MIC_LEN) != 0) return Refuse("MIC differs");
    // Committing after the MIC match means a frame that fails verification does not use up its
    // IPN.
    if (!RxReplayAccept(window, RX_REPLAY_MGMT, ipn)) {
        pAd->Security.Replay.ReplaysDropped.Add(1);
        return Refuse("IPN accepted meanwhile");
    }
    return PMF_BIP_ACCEPT;
}
