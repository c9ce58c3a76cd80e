// The 4-way handshake: message 1 (a temporary PTK and message 2) and message 3 (the checks,
// message 4, the pairwise key and, in WPA2, the group keys of its key data).
#include <cstring>

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/key_install_request.h"
#include "driver/security/supplicant.h"
#include "driver/security/supplicant_frames.h"
#include "driver/security/supplicant_group_keys.h"
#include "driver/security/supplicant_state.h"
#include "driver/security/wpa_kdf.h"

namespace {

constexpr ULONG TK = 32;
constexpr ULONG TK_LEN = 32;
constexpr ULONG PAIRWISE_KEY_INDEX = KEY_INDEX_TRANSMIT | KEY_INDEX_PAIRWISE | KEY_INDEX_RSC_VALID;

void PairMsg1(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    EapolKeyView key{};
    if (!SupplicantFrameOf(elem, &key)) return;
    SupplicantState& supp = pAd->Security.Supp;
    UCHAR sNonce[SUPP_NONCE_LEN];
    if (!WpaGenRandom(pAd, sNonce)) return;

    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    NdisMoveMemory(supp.SNonce, sNonce, SUPP_NONCE_LEN);
    NdisMoveMemory(supp.ANonce, key.Nonce, SUPP_NONCE_LEN);
    WpaDerivePtk(pAd, supp.Pmk, supp.ANonce, bssid, supp.SNonce, pAd->Chip.Cfg.CurrentAddress, supp.Tptk,
                 SUPP_PTK_LEN);
    supp.TptkValid = 1;
    NdisZeroMemory(sNonce, sizeof(sNonce));

    UCHAR element[SUPP_ELEMENT_MAX];
    const ULONG elementLength = SupplicantOwnElement(pAd, element);
    EapolKeyOut msg2{};
    msg2.ProtocolVersion = key.ProtocolVersion;
    msg2.KeyInfo = static_cast<USHORT>(SupplicantDescVersion(pAd) | KEY_INFO_PAIRWISE | KEY_INFO_MIC);
    msg2.KeyLength = key.KeyLength;
    msg2.ReplayCounter = key.ReplayCounter;
    msg2.Nonce = supp.SNonce;
    msg2.KeyData = element;
    msg2.KeyDataLength = elementLength;
    SupplicantSendFrame(pAd, msg2, supp.Tptk + KCK);
    pAd->Security.Cfg.WpaSupplicantState = WPA_SUPP_WAIT_MSG3;
}

// The access point's element in message 3's plaintext key data must be its beacon's, byte for
// byte. A mismatch disassociates; an unknown beacon element only drops the frame.
bool ElementMatchesBeacon(QXMPAdapter* pAd, const UCHAR* keyData, ULONG keyDataLength) {
    const UCHAR* beacon = SupplicantBeaconElement(pAd);
    if (beacon == nullptr) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supplicant: message 3 dropped, the beacon's element is not known");
        return false;
    }
    const UCHAR* offered = SupplicantIsWpa2(pAd)
                               ? KeyDataFindElement(keyData, keyDataLength, EID_RSN, nullptr, 0)
                               : KeyDataFindElement(keyData, keyDataLength, EID_VENDOR_SPECIFIC, WPA_OUI_TYPE,
                                                    sizeof(WPA_OUI_TYPE));
    if (offered != nullptr && offered[1] == beacon[1] &&
        std::memcmp(offered, beacon, ELEMENT_HEADER_BYTES + beacon[1]) == 0)
        return true;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supplicant: message 3's element differs from the beacon's: disassociating");
    SupplicantDisassociate(pAd);
    return false;
}

void PairMsg3(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    EapolKeyView key{};
    if (!SupplicantFrameOf(elem, &key)) return;
    SupplicantState& supp = pAd->Security.Supp;
    const bool wpa2 = SupplicantIsWpa2(pAd);

    // The key message 3 must verify with: the temporary PTK of the last message 1, else (a
    // retransmission after the handshake) the PTK in force.
    const UCHAR* ptk = supp.TptkValid ? supp.Tptk : supp.PtkValid ? supp.Ptk : nullptr;
    const char* refusal = nullptr;
    if (EapolKeyDescVersion(key.KeyInfo) != SupplicantDescVersion(pAd))
        refusal = "descriptor version";
    else if (ptk == nullptr)
        refusal = "no message 1";
    else if (!EapolKeyMicValid(key, ptk + KCK))
        refusal = "MIC";
    else if (!ReplayCounterGreater(key.ReplayCounter, supp.ReplayCounter))
        refusal = "replay counter";
    else if (std::memcmp(key.Nonce, supp.ANonce, SUPP_NONCE_LEN) != 0)
        refusal = "ANonce";
    else if (key.KeyLength > TK_LEN)
        refusal = "key length";
    if (refusal != nullptr) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: message 3 dropped (%s)", refusal);
        return;
    }

    UCHAR plain[SUPP_KEY_DATA_MAX];
    ULONG plainLength = 0;
    if (wpa2) {
        if (!SupplicantDecryptKeyData(key, ptk + KEK, plain, &plainLength)) {
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: message 3 key data not decrypted");
            return;
        }
    } else {
        if (key.KeyDataLength > SUPP_KEY_DATA_MAX) return;
        plainLength = key.KeyDataLength;
        NdisMoveMemory(plain, key.KeyData, plainLength);
    }
    GroupKeys group{};
    if (!ElementMatchesBeacon(pAd, plain, plainLength) ||
        (wpa2 && !GroupKeysFromKeyData(pAd, plain, plainLength, &group))) {
        NdisZeroMemory(plain, sizeof(plain));
        return;
    }
    NdisZeroMemory(plain, sizeof(plain));

    // Verified: from here the frame is acted on.
    NdisMoveMemory(supp.ReplayCounter, key.ReplayCounter, SUPP_REPLAY_LEN);
    const bool freshPtk = supp.TptkValid && (!supp.PtkValid || std::memcmp(supp.Tptk, supp.Ptk, SUPP_PTK_LEN) != 0);
    if (supp.TptkValid) {
        NdisMoveMemory(supp.Ptk, supp.Tptk, SUPP_PTK_LEN);
        NdisZeroMemory(supp.Tptk, SUPP_PTK_LEN);
        supp.TptkValid = 0;
        supp.PtkValid = 1;
    }

    EapolKeyOut msg4{};
    msg4.ProtocolVersion = key.ProtocolVersion;
    msg4.KeyInfo = static_cast<USHORT>(EapolKeyDescVersion(key.KeyInfo) | KEY_INFO_PAIRWISE | KEY_INFO_MIC |
                                       (wpa2 ? KEY_INFO_SECURE : 0));
    msg4.KeyLength = key.KeyLength;
    msg4.ReplayCounter = key.ReplayCounter;
    // The new key opens the port below; no data sealed with it may reach the access point
    // before message 4, which lets the access point install the key too.
    if (freshPtk) pAd->Data.HoldForKeyMessage4.Write(UCHAR{1});
    if (!SupplicantSendFrame(pAd, msg4, supp.Ptk + KCK)) pAd->Data.HoldForKeyMessage4.Write(UCHAR{0});

    if (freshPtk) {
        SupplicantAddKey(pAd, PAIRWISE_KEY_INDEX, supp.Ptk + TK, key.KeyLength, key.KeyRsc);
    } else {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: message 3 repeated: answered, key not installed again");
    }
    // A new pairwise key reopens the port only with a group key: the GTK goes in again then.
    if (wpa2) InstallGroupKeys(pAd, group, key.KeyRsc, freshPtk);
    SecureZeroGroupKeys(&group);
    pAd->Security.Cfg.WpaSupplicantState = WPA_SUPP_PTK_DONE;
}

}  // namespace

void WpaPairMsg1Action(QXMPAdapter* pAd, MlmeQueueElem* elem) { PairMsg1(pAd, elem); }
void Wpa2PairMsg1Action(QXMPAdapter* pAd, MlmeQueueElem* elem) { PairMsg1(pAd, elem); }
void WpaPairMsg3Action(QXMPAdapter* pAd, MlmeQueueElem* elem) { PairMsg3(pAd, elem); }
void Wpa2PairMsg3Action(QXMPAdapter* pAd, MlmeQueueElem* elem) { PairMsg3(pAd, elem); }
