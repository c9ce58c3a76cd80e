// MACHINE_WPA: its set-up, the dispatcher of EAPOL-Key frames, the PMK request, link down.
#include "driver/security/supplicant.h"

#include <cstring>

#include "driver/core/cmd_args.h"
#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/supplicant_frames.h"

namespace {

// None is also the result for a frame that matches no row, so the dispatcher drops it with a
// trace.
enum class KeyKind { None, PairMsg1, PairMsg3, GroupMsg1 };

// The key-information patterns of the frames the supplicant takes: the bits of Mask must
// equal Value; a WPA group message also needs a non-zero key index.
struct KindRow {
    bool Wpa2;
    KeyKind Kind;
    // Bits outside Mask are ignored, so the descriptor version is left to Admissible and the
    // Install bit is not looked at.
    USHORT Mask;
    USHORT Value;
    bool IndexNonZero;
};
// A bit that is in a row's Mask but not in its Value has to be clear. Error and Request are in
// this set and in no Value, so a frame with either of them matches no row.
constexpr USHORT COMMON_BITS =
    KEY_INFO_PAIRWISE | KEY_INFO_ACK | KEY_INFO_MIC | KEY_INFO_SECURE | KEY_INFO_ERROR | KEY_INFO_REQUEST;
// WPA puts the group key index in the key information, so its pairwise rows require those bits to
// be zero. WPA2 instead tests the Encrypted Data bit, and its message 3 and group message 1 differ
// only in the Pairwise bit.
constexpr KindRow KIND_ROWS[] = {
    {false, KeyKind::PairMsg1, COMMON_BITS | KEY_INFO_INDEX_MASK, KEY_INFO_PAIRWISE | KEY_INFO_ACK, false},
    {false, KeyKind::PairMsg3, COMMON_BITS | KEY_INFO_INDEX_MASK, KEY_INFO_PAIRWISE | KEY_INFO_ACK | KEY_INFO_MIC,
     false},
    {false, KeyKind::GroupMsg1, COMMON_BITS, KEY_INFO_ACK | KEY_INFO_MIC | KEY_INFO_SECURE, true},
    {true, KeyKind::PairMsg1, COMMON_BITS | KEY_INFO_ENCRYPTED_DATA, KEY_INFO_PAIRWISE | KEY_INFO_ACK, false},
    {true, KeyKind::PairMsg3, COMMON_BITS | KEY_INFO_ENCRYPTED_DATA,
     KEY_INFO_PAIRWISE | KEY_INFO_ACK | KEY_INFO_MIC | KEY_INFO_SECURE | KEY_INFO_ENCRYPTED_DATA, false},
    {true, KeyKind::GroupMsg1, COMMON_BITS | KEY_INFO_ENCRYPTED_DATA,
     KEY_INFO_ACK | KEY_INFO_MIC | KEY_INFO_SECURE | KEY_INFO_ENCRYPTED_DATA, false},
};

// Example with the standard bit layout: a WPA2 message 3 with key information 13ca, masked with
// 1f88, gives 1388, which is the Value of the PairMsg3 row. The version (2) and Install (40) bits
// fall away in the mask.
KeyKind Classify(bool wpa2, USHORT keyInfo) {
    for (const KindRow& row : KIND_ROWS) {
        if (row.Wpa2 != wpa2 || (keyInfo & row.Mask) != row.Value) continue;
        // WpaGroupKey takes the index of the new key from these bits, so a WPA group message
        // without one is not classified as such.
        if (row.IndexNonZero && (keyInfo & KEY_INFO_INDEX_MASK) == 0) continue;
        return row.Kind;
    }
    return KeyKind::None;
}

bool PskMode(ULONG authMode) { return authMode == AUTH_MODE_WPA_PSK || authMode == AUTH_MODE_WPA2_PSK; }

// The checks before classification; FALSE drops the frame (traced).
bool Admissible(QXMPAdapter* pAd, const MlmeQueueElem* elem, const EapolKeyView& key) {
    // The first check that fails names the refusal. The MIC is not verified yet at this point, so
    // nothing is stored here, not even the replay counter.
    const SecuritySettings& sec = pAd->Security.Cfg;
    const char* refusal = nullptr;
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    const USHORT version = EapolKeyDescVersion(key.KeyInfo);
    // SupplicantFrameOf has already required the full header, so the sender's address lies within
    // the received bytes.
    if (std::memcmp(elem->Msg + HDR_ADDR2, bssid, MAC_ADDR_LEN) != 0)
        refusal = "sender is not the access point";
    else if (key.ProtocolVersion < EAPOL_VERSION_1 || key.ProtocolVersion > EAPOL_VERSION_LAST)
        refusal = "EAPOL version";
    else if (key.DescriptorType != SupplicantDescType(pAd))
        refusal = "descriptor type";
    else if ((sec.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED && version != KEY_DESC_VERSION_SHA1_AES) ||
             (sec.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED && version != KEY_DESC_VERSION_MD5_ARC4))
        refusal = "descriptor version";
    else if (!ReplayCounterIsZero(key.ReplayCounter) &&
             !ReplayCounterGreater(key.ReplayCounter, pAd->Security.Supp.ReplayCounter))
        refusal = "replay counter";
    // A zero replay counter passes the last check although it is not greater than the stored one:
    // after a link down the stored counter is itself zero, and a strict test would refuse a first
    // message that starts at 0. WpaGroupMsg1Action makes the strict test again after its MIC
    // check.
    if (refusal == nullptr) return true;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: EAPOL-Key dropped (%s)", refusal);
    return false;
}

// WAPI with a pre-shared key: the request carries the WAPI key itself rather than a PMK.
bool WapiPskMode(const QXMPAdapter* pAd) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    return (sec.WapiEnable & WAPI_ENABLE_ON) != 0 && sec.AuthMode == AUTH_MODE_WAI_PSK;
}

// The whole buffer is the key: 1 to 64 bytes (an empty or longer key is refused rather than
// overrunning the key field).
NDIS_STATUS SetWapiPsk(QXMPAdapter* pAd, const void* buffer, ULONG length) {
    // Both refusals come before the first write, so a refused request leaves the former key and
    // state as they were.
    if (pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_SMS4_ENABLED) return NDIS_STATUS_NOT_SUPPORTED;
    if (length == 0 || length > WAPI_PSK_FIELD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    WapiAdapterState& wapi = pAd->Security.Wapi;
    // The whole field is cleared first so that a shorter key leaves no tail of the former one:
    // after a 20-byte key, an 8-byte key would otherwise keep bytes 8 to 19.
    NdisZeroMemory(wapi.StaWapiPsk, sizeof(wapi.StaWapiPsk));
    NdisMoveMemory(wapi.StaWapiPsk, buffer, length);
    wapi.StaWapiPskLen = static_cast<UCHAR>(length);
    wapi.StaWapiPskConfigured = 1;
    pAd->Security.Cfg.WpaSupplicantState = WAPI_KEEP_SUPPLICANT_STATE;
    // SupplicantInUse still returns FALSE in this mode, because PskMode accepts only the two WPA
    // modes.
    pAd->Security.DriverSupplicant = 1;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "supplicant: WAPI key of %u bytes set", length);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

void WpaStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    // This fills the table with DropAction, so the one real action has to be set after it. The
    // machine's single state says nothing about the handshake; its progress is kept in
    // WpaSupplicantState.
    StateMachineInit(sm, table, WPA_DIMS.NrState, WPA_DIMS.NrMsg, DropAction, 0, 0);
    StateMachineSetAction(sm, 0, EAPOL_TYPE_KEY, WpaEAPOLKeyAction);
}

BOOLEAN EapolTypeToMsg(UCHAR eapolType, ULONG* msgType) {
    // On refusal *msgType is not written, so the caller must test the result before using it.
    if (eapolType > EAPOL_TYPE_LAST) return FALSE;
    *msgType = eapolType;
    return TRUE;
}

void WpaEAPOLKeyAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    // Read once, before a handler can move the state; the checks below and the closing trace all
    // use this value.
    const ULONG state = pAd->Security.Cfg.WpaSupplicantState;
    if (!PskMode(pAd->Security.Cfg.AuthMode) || state < WPA_SUPP_WAIT_MSG1 || state > WPA_SUPP_GTK_DONE) return;
    EapolKeyView key{};
    // Parsing comes first because Admissible and Classify read the fields of the view. The
    // handlers receive only the element, so they parse it again.
    if (!SupplicantFrameOf(elem, &key)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: malformed EAPOL-Key frame (%u bytes)", elem->MsgLen);
        return;
    }
    if (!Admissible(pAd, elem, key)) return;

    const bool wpa2 = SupplicantIsWpa2(pAd);
    switch (Classify(wpa2, key.KeyInfo)) {
    case KeyKind::PairMsg1:
        wpa2 ? Wpa2PairMsg1Action(pAd, elem) : WpaPairMsg1Action(pAd, elem);
        return;
    case KeyKind::PairMsg3:
        // Message 3 is verified with the temporary PTK that message 1 derives, so it is not taken
        // while message 1 is still awaited.
        if (state == WPA_SUPP_WAIT_MSG1) break;
        wpa2 ? Wpa2PairMsg3Action(pAd, elem) : WpaPairMsg3Action(pAd, elem);
        return;
    case KeyKind::GroupMsg1:
        // Only with a pairwise key in force (a message 1 since then does not shut it out).
        if (!pAd->Security.Supp.PtkValid) break;
        WpaGroupMsg1Action(pAd, elem);
        return;
    case KeyKind::None:
        break;
    }
    // Reached by an unknown bit pattern and by a known message that arrives at the wrong time.
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "supplicant: key information %04x not taken in state %u",
             key.KeyInfo, state);
}

NDIS_STATUS SupplicantSetPmk(QXMPAdapter* pAd, const void* buffer, ULONG length) {
    if (buffer == nullptr) return NDIS_STATUS_INVALID_DATA;
    // Decided before the record is looked at, since in this mode the buffer is bare key bytes
    // without a record header.
    if (WapiPskMode(pAd)) return SetWapiPsk(pAd, buffer, length);
    if (length < sizeof(WpaKeyRecord)) return NDIS_STATUS_INVALID_LENGTH;
    WpaKeyRecord head;
    // Copied out because the caller's buffer need not be aligned for the structure.
    std::memcpy(&head, buffer, sizeof(head));
    // The subtraction cannot wrap, as length was just found to be at least the record's size. A
    // 32-byte key needs a buffer of sizeof(WpaKeyRecord) + 32 bytes; one byte less is refused
    // here.
    if (head.Length != length || head.KeyLength > length - sizeof(WpaKeyRecord)) return NDIS_STATUS_INVALID_LENGTH;
    if (!PskMode(pAd->Security.Cfg.AuthMode)) return NDIS_STATUS_NOT_SUPPORTED;
    if (head.KeyLength != SUPP_PMK_LEN) return NDIS_STATUS_INVALID_DATA;

    SupplicantState& supp = pAd->Security.Supp;
    // All refusals lie above this line, so the PMK and the state change together or not at all.
    NdisMoveMemory(supp.Pmk, static_cast<const UCHAR*>(buffer) + sizeof(WpaKeyRecord), SUPP_PMK_LEN);
    supp.PmkLen = SUPP_PMK_LEN;
    pAd->Security.Cfg.WpaSupplicantState = WPA_SUPP_WAIT_MSG1;
    pAd->Security.DriverSupplicant = 1;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "supplicant: PMK of %u bytes set", SUPP_PMK_LEN);
    return NDIS_STATUS_SUCCESS;
}

BOOLEAN SupplicantInUse(const QXMPAdapter* pAd) {
    const ULONG state = pAd->Security.Cfg.WpaSupplicantState;
    // The flag alone is not enough: it is also set for a WAPI key, and the authentication mode can
    // be one this supplicant does not handle.
    return pAd->Security.DriverSupplicant != 0 && PskMode(pAd->Security.Cfg.AuthMode) &&
                   state >= WPA_SUPP_WAIT_MSG1 && state <= WPA_SUPP_LAST_LINK
               ? TRUE
               : FALSE;
}

void SupplicantLinkDown(QXMPAdapter* pAd) {
    ULONG& state = pAd->Security.Cfg.WpaSupplicantState;
    // In a state outside this range nothing is cleared, neither keys nor counters.
    if (state < WPA_SUPP_WAIT_MSG1 || state > WPA_SUPP_LAST_LINK) return;
    state = WPA_SUPP_WAIT_MSG1;
    SupplicantState& supp = pAd->Security.Supp;
    // A kept counter would shut out the next handshake: with 7 stored, an access point that starts
    // again at 1 would be refused by Admissible.
    NdisZeroMemory(supp.ReplayCounter, sizeof(supp.ReplayCounter));
    NdisZeroMemory(supp.RequestCounter, sizeof(supp.RequestCounter));
    NdisZeroMemory(supp.Ptk, sizeof(supp.Ptk));
    NdisZeroMemory(supp.Tptk, sizeof(supp.Tptk));
    // With PtkValid at 0, group messages and MIC failure reports are refused until a new pairwise
    // handshake completes.
    supp.PtkValid = 0;
    supp.TptkValid = 0;
    // These records are how a repeated group key is recognised. Were they kept, the same key
    // offered on the next link would count as installed already and be skipped.
    NdisZeroMemory(supp.Gtk, sizeof(supp.Gtk));
    supp.GtkLen = 0;
    supp.GtkIndex = 0;
    NdisZeroMemory(supp.Igtk, sizeof(supp.Igtk));
    supp.IgtkIndex = 0;
}
