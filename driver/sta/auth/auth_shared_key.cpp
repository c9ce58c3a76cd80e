// Shared-key authentication frame 3: the challenge of frame 2 returned under WEP with the
// default shared key.
#include "driver/sta/auth/auth_machine.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/security/wep.h"
#include "driver/sta/checks/mlme_sanity.h"

namespace {

constexpr USHORT AUTH_SEQ_3 = 3;
constexpr ULONG AUTH_FIXED_FIELDS_LEN = 6;   // algorithm, sequence, status
constexpr ULONG CHALLENGE_ELEMENT_HEADER_LEN = 2;

}  // namespace

// Gets one MLME buffer and fills it front to back through the cursor `at`, so each step must
// advance by exactly what it wrote.
BOOLEAN AuthSendSharedKeyFrame3(QXMPAdapter* pAd, const UCHAR* peer, USHORT alg, const UCHAR* challenge) {
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return FALSE;
    MgtMacHeaderInit(pAd, buffer, SUBTYPE_AUTH, 0, peer, pAd->Sta.MlmeAux.Bssid);
    // ORed into the frame control the header init has just written, so it must come after that
    // call.
    PutLe16(buffer, static_cast<USHORT>(GetLe16(buffer) | FC_PROTECTED));

    UCHAR fixed[AUTH_FIXED_FIELDS_LEN];
    PutLe16(fixed, alg);
    PutLe16(fixed + 2, AUTH_SEQ_3);
    PutLe16(fixed + 4, 0);
    const UCHAR element[CHALLENGE_ELEMENT_HEADER_LEN] = {EID_CHALLENGE_TEXT, CHALLENGE_TEXT_LEN};

    const SecuritySettings& sec = pAd->Security.Cfg;
    // The modulo keeps any configured index inside SharedKey.
    const UCHAR keyIndex = sec.DefaultKeyIndex % SHARE_KEY_NUM;
    const CipherKey& key = sec.SharedKey[keyIndex];
    WepEngine engine;   // this frame's own cipher state
    UCHAR* at = buffer + HDR_LEN_3ADDR;
    QXMPInitWepEngine(pAd, &engine, key.Key, keyIndex, key.KeyLen, at);
    at += WEP_IV_FIELD_LEN;
    // The IV field ahead stays in clear. The three calls continue one key stream, so they must run
    // in frame order, and the ICV closes it last.
    QXMPWepEncryptData(&engine, fixed, at, sizeof(fixed));
    at += sizeof(fixed);
    QXMPWepEncryptData(&engine, element, at, sizeof(element));
    at += sizeof(element);
    QXMPWepEncryptData(&engine, challenge, at, CHALLENGE_TEXT_LEN);
    at += CHALLENGE_TEXT_LEN;
    QXMPSetWepIcv(&engine, at);
    at += WEP_ICV_LEN;
    NdisZeroMemory(&engine, sizeof(engine));
    // The cursor gives the length: with the standard sizes, 24 + 4 + 6 + 2 + 128 + 4 = 168 bytes.
    MiniportMMRequest(pAd, buffer, static_cast<ULONG>(at - buffer));
    return TRUE;
}
