// The group-key handshake (WPA and WPA2 rekeys), the protected sender of group message 2 and
// the MIC failure report.
#include <cstring>

#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/auto_responder.h"
#include "driver/radio/key_tables.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/security/ccmp.h"
#include "driver/security/ccmp_frame.h"
#include "driver/security/supplicant.h"
#include "driver/security/supplicant_frames.h"
#include "driver/security/supplicant_group_keys.h"
#include "driver/security/supplicant_state.h"
#include "driver/security/tkip.h"
#include "driver/security/tx_pn.h"
#include "driver/sta/auth/assoc_machine_actions.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "platform/kernel/irql.h"

namespace {

// A frame of the supplicant without key data: header, LLC/SNAP, EAPOL-Key.
constexpr ULONG SHORT_FRAME_LEN = HDR_LEN_3ADDR + LLC_SNAP_BYTES + EAPOL_KEY_DATA;

// Protects the frame with the pairwise key and sends it. FALSE only without an MLME buffer.
// The number in a TKIP IV/EIV (TSC1, seed, TSC0, key id, TSC2-5) or a CCMP header (PN0, PN1,
// reserved, key id, PN2-5).
ULONGLONG HeaderNumber(const UCHAR h[8], bool tkip) {
    const UCHAR low[2] = {tkip ? h[2] : h[0], tkip ? h[0] : h[1]};
    ULONGLONG n = 0;
    for (int i = 7; i >= 4; --i) n = n << 8 | h[i];
    return n << 16 | static_cast<ULONGLONG>(low[1]) << 8 | low[0];
}

// The chip numbers the data frames of the pairwise key from the access point's IV/EIV entry,
// the driver numbers the frames it protects itself from the key record: a frame protected here
// takes a number above both, and the entry moves up to it, so that no number serves twice
// under one key. Register reads need passive level; the MIC failure report (receive path)
// keeps the record's number.
void NumberAfterTheChip(QXMPAdapter* pAd, CipherKey& key, bool tkip) {
    ULONG iv = 0, eiv = 0;
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || !AsicReadWcidIvEiv(pAd, STATION_AP_WCID, &iv, &eiv)) return;
    UCHAR entry[8];
    PutLe32(entry, iv);
    PutLe32(entry + 4, eiv);
    TxPnAtLeast(key, HeaderNumber(entry, tkip) + 1);
}

// Moves the access point's IV/EIV entry to the frame just protected (`header`: its IV/EIV or
// CCMP header), so the chip goes on above it.
void ChipContinuesAfter(QXMPAdapter* pAd, const UCHAR header[8]) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;
    AsicUpdateWcidIvEiv(pAd, STATION_AP_WCID, GetLe32(header), GetLe32(header + 4));
}

bool SendProtected(QXMPAdapter* pAd, const UCHAR* frame, ULONG length) {
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return false;
    if (pAd->Mlme.Psm.Read() == 1) MlmeSetPsm(pAd, 0);
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) AsicForceWakeup(pAd);

    SecuritySettings& sec = pAd->Security.Cfg;
    const CipherKey& key = sec.SharedKey[0];
    const UCHAR cipher = key.CipherAlg;
    const bool tkip = cipher == CIPHER_TKIP || cipher == CIPHER_TKIP_NO_MIC;
    if (key.KeyLen == 0 || (!tkip && cipher != CIPHER_AES) ||
        length + (tkip ? TKIP_OVERHEAD_LEN : CCMP_OVERHEAD) > MLME_BUFFER_SIZE) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supplicant: no pairwise key to protect an EAPOL frame: not sent");
        MlmeFreeMemory(pAd, buffer);
        return true;
    }
    NdisMoveMemory(buffer, frame, length);
    NumberAfterTheChip(pAd, sec.SharedKey[0], tkip);
    // The engines take the body length with the room for what they add.
    const ULONG overhead = tkip ? TKIP_OVERHEAD_LEN : CCMP_OVERHEAD;
    PUCHAR payload = buffer + HDR_LEN_3ADDR;
    const ULONG room = length - HDR_LEN_3ADDR + overhead;
    const BOOLEAN done = tkip ? QXMPSoftEncryptTKIP(pAd, buffer, payload, room, 0, 0, sec.SharedKey, FALSE)
                              : QXMPSoftEncryptCCMP(pAd, buffer, payload, room, 0, sec.SharedKey, FALSE);
    if (!done) {
        // Sending it anyway would put plaintext on the air with the Protected bit set.
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supplicant: EAPOL frame not encrypted: not sent");
        MlmeFreeMemory(pAd, buffer);
        return true;
    }
    ChipContinuesAfter(pAd, payload);
    MiniportMMRequest(pAd, buffer, length + overhead);
    return true;
}

// The group key of a WPA group message 1: the first KeyLength bytes of its deciphered key data.
bool WpaGroupKey(const EapolKeyView& key, const UCHAR* kek, GroupKeys* keys) {
    UCHAR plain[SUPP_KEY_DATA_MAX];
    ULONG plainLength = 0;
    const bool ok = SupplicantDecryptKeyData(key, kek, plain, &plainLength) && key.KeyLength != 0 &&
                    key.KeyLength <= SUPP_GTK_MAX && key.KeyLength <= plainLength;
    if (ok) {
        keys->GtkLen = key.KeyLength;
        keys->GtkIndex = static_cast<UCHAR>((key.KeyInfo & KEY_INFO_INDEX_MASK) >> KEY_INFO_INDEX_SHIFT);
        NdisMoveMemory(keys->Gtk, plain, key.KeyLength);
    }
    NdisZeroMemory(plain, sizeof(plain));
    return ok;
}

bool Wpa2GroupKeys(QXMPAdapter* pAd, const EapolKeyView& key, const UCHAR* kek, GroupKeys* keys) {
    UCHAR plain[SUPP_KEY_DATA_MAX];
    ULONG plainLength = 0;
    const bool ok = SupplicantDecryptKeyData(key, kek, plain, &plainLength) &&
                    GroupKeysFromKeyData(pAd, plain, plainLength, keys);
    NdisZeroMemory(plain, sizeof(plain));
    return ok;
}

}  // namespace

void WpaGroupMsg1Action(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    EapolKeyView key{};
    if (!SupplicantFrameOf(elem, &key)) return;
    SupplicantState& supp = pAd->Security.Supp;
    const bool wpa2 = SupplicantIsWpa2(pAd);

    const char* refusal = nullptr;
    GroupKeys keys{};
    if (!supp.PtkValid)
        refusal = "no pairwise key";
    else if (EapolKeyDescVersion(key.KeyInfo) != SupplicantDescVersion(pAd))
        refusal = "descriptor version";
    else if (!EapolKeyMicValid(key, supp.Ptk + KCK))
        refusal = "MIC";
    else if (!ReplayCounterGreater(key.ReplayCounter, supp.ReplayCounter))
        refusal = "replay counter";
    else if (!(wpa2 ? Wpa2GroupKeys(pAd, key, supp.Ptk + KEK, &keys) : WpaGroupKey(key, supp.Ptk + KEK, &keys)))
        refusal = "key data";
    if (refusal != nullptr) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: group message 1 dropped (%s)", refusal);
        SecureZeroGroupKeys(&keys);
        return;
    }
    NdisMoveMemory(supp.ReplayCounter, key.ReplayCounter, SUPP_REPLAY_LEN);

    EapolKeyOut msg2{};
    msg2.ProtocolVersion = key.ProtocolVersion;
    msg2.KeyInfo = static_cast<USHORT>(EapolKeyDescVersion(key.KeyInfo) | KEY_INFO_MIC | KEY_INFO_SECURE |
                                       (wpa2 ? 0 : key.KeyInfo & KEY_INFO_INDEX_MASK));
    msg2.KeyLength = key.KeyLength;
    msg2.ReplayCounter = key.ReplayCounter;
    UCHAR frame[SHORT_FRAME_LEN];
    const ULONG length = SupplicantBuildFrame(pAd, frame, msg2, supp.Ptk + KCK, TRUE);
    WpaSendGroupMsg2(pAd, frame, length);

    InstallGroupKeys(pAd, keys, key.KeyRsc, false);
    SecureZeroGroupKeys(&keys);
    pAd->Security.Cfg.WpaSupplicantState = WPA_SUPP_GTK_DONE;
}

void WpaSendGroupMsg2(QXMPAdapter* pAd, PUCHAR frame, ULONG length) {
    if (SendProtected(pAd, frame, length)) return;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "supplicant: no MLME buffer for group message 2");
    AssocSetState(pAd, ASSOC_IDLE);
    MlmeCntlConfirm(pAd, CNTL_MSG_ASSOC_CONF, MLME_STATUS_NO_RESOURCE);
}

void WpaSendMicFailureReport(QXMPAdapter* pAd, BOOLEAN pairwise) {
    SupplicantState& supp = pAd->Security.Supp;
    if (!SupplicantInUse(pAd) || !supp.PtkValid) return;
    PutBe64(supp.RequestCounter, GetBe64(supp.RequestCounter) + 1);

    EapolKeyOut report{};
    report.ProtocolVersion = EAPOL_VERSION_1;   // a request of the station's own: the version all take
    report.KeyInfo = static_cast<USHORT>(SupplicantDescVersion(pAd) | KEY_INFO_MIC | KEY_INFO_SECURE |
                                         KEY_INFO_ERROR | KEY_INFO_REQUEST | (pairwise ? KEY_INFO_PAIRWISE : 0));
    report.ReplayCounter = supp.RequestCounter;
    UCHAR frame[SHORT_FRAME_LEN];
    const ULONG length = SupplicantBuildFrame(pAd, frame, report, supp.Ptk + KCK, TRUE);
    if (!SendProtected(pAd, frame, length))
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "supplicant: no MLME buffer for the MIC failure report");
    else
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "supplicant: MIC failure reported (%s key)", pairwise ? "pairwise" : "group");
}
