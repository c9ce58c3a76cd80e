// The key installer, step by step: validate, store an integrity group key or fill the shared
// and access-point records, choose the cipher, program the chip, then re-open transmission,
// set the port state and release what waited for the key.
#include "driver/newgen/calibration_sets_jx4x.h"
#include "driver/security/key_install.h"

#include <algorithm>
#include <cstring>

#include "driver/chip/chip_id.h"
#include "driver/data/rx_data_steps.h"
#include "driver/data/tx_security.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/p2p_control.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/pending/p2p.h"
#include "driver/radio/key_tables.h"
#include "driver/security/key_install_pmkid.h"
#include "driver/security/key_install_release.h"
#include "driver/security/key_install_request.h"
#include "driver/security/key_install_wcid.h"
#include "driver/security/peer_group_keys.h"
#include "driver/security/pmf.h"
#include "driver/security/rx_replay.h"
#include "driver/usb/bulk_out.h"

namespace {

// Validates an add-key request, keeps the key in the driver's records and writes it into the
// chip's tables. QXMPWPAAddKeyProc decodes the record, takes the install lock and runs Install,
// which refuses a bad request before it changes anything and sends integrity group keys to their
// own store. For other keys FillRecords reports whether the key in force came again, and the chip
// steps use that answer to keep counters. Port state, waiting frames and the dequeue timer follow
// the chip write, because they let traffic use the key.
constexpr ULONG GROUP_WEP40_SUITE = 1;
constexpr ULONG GROUP_WEP104_SUITE = 5;
constexpr ULONG CKIP128_KEY_LEN = 16;
constexpr ULONG MIC_FIRST = 16;               // key material bytes 16-23
constexpr ULONG MIC_SECOND = 24;              // key material bytes 24-31

constexpr UCHAR ZERO_ADDR[MAC_ADDR_LEN] = {};

bool SameAddress(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, MAC_ADDR_LEN) == 0; }

ULONG OpStatus(const QXMPAdapter* pAd) { return pAd->Mlme.OpStatusFlags.Read(); }
bool InfraOn(const QXMPAdapter* pAd) { return (OpStatus(pAd) & OP_STATUS_INFRA_ON) != 0; }
bool AdhocOn(const QXMPAdapter* pAd) { return (OpStatus(pAd) & OP_STATUS_ADHOC_ON) != 0; }
bool Roaming(const QXMPAdapter* pAd) { return pAd->Sta.Connect.RoamingInProgress.Read() == 1; }
bool StationOperation(const QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_STA; }
bool FastRoamKeys(const QXMPAdapter* pAd) { return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0; }
ULONG WepStatus(const QXMPAdapter* pAd) { return pAd->Security.Cfg.EncryptionStatus.Read(); }
bool TkipOrAes(const QXMPAdapter* pAd) {
    return WepStatus(pAd) == ENCRYPTION_TKIP_ENABLED || WepStatus(pAd) == ENCRYPTION_AES_ENABLED;
}
bool GroupWepSuite(const QXMPAdapter* pAd) {
    const ULONG suite = pAd->Sta.Connect.GroupWepSuite;
    return suite == GROUP_WEP40_SUITE || suite == GROUP_WEP104_SUITE;
}
bool CkipInUse(const QXMPAdapter* pAd) {
    return (pAd->Ext.CkipFlags & CKIP_FLAG_KEY_PERMUTATION) != 0 && pAd->Ext.CkipActive == 1;
}

// Ad hoc WPA2 with AES: keys belong to peers.
bool AdhocWpa2Aes(const QXMPAdapter* pAd) {
    return AdhocOn(pAd) && pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA2_PSK && WepStatus(pAd) == ENCRYPTION_AES_ENABLED;
}
bool AdhocWpa2Case(const QXMPAdapter* pAd, const AddKeyRequest& r) {
    return AdhocWpa2Aes(pAd) && !SameAddress(r.Bssid, ZERO_ADDR);
}

// Protected management frames are in play (or software protection is forced).
bool PmfInPlay(const QXMPAdapter* pAd) {
    const bool negotiated = PmfInForce(pAd);
    return negotiated || pAd->Security.Keys.ForceSoftwareCipher != 0;
}

// A pairwise key must have index 0, be a transmit key and not name the broadcast address; with
// TKIP it must also bring the full material, Michael keys included. A group key may name the
// broadcast address, the current BSSID or a peer in the MAC table. Index 5 passes the limit of 6,
// index 6 does not.
bool Acceptable(QXMPAdapter* pAd, const AddKeyRequest& r) {
    if (r.Pairwise) {
        if (r.Index != 0 || !r.Transmit || SameAddress(r.Bssid, BROADCAST_ADDR)) return false;
        return !(pAd->Security.Cfg.PairCipher == ENCRYPTION_TKIP_ENABLED && r.KeyLength != TKIP_KEY_MATERIAL_LEN);
    }
    if (r.Index >= GROUP_KEY_INDEX_LIMIT) return false;
    return SameAddress(r.Bssid, BROADCAST_ADDR) || pAd->Sta.Bssid.Equals(r.Bssid) ||
           MacTableLookup(pAd, r.Bssid) != nullptr;
}

// For keys whose cipher only the length can tell. A 16-byte key is CKIP whether or not CkipInUse
// holds; a length outside the three cases gives CIPHER_NONE.
UCHAR LengthRule(const QXMPAdapter* pAd, ULONG keyLen) {
    switch (keyLen) {
    case WEP40_KEY_LEN:
        return CkipInUse(pAd) ? CIPHER_CKIP64 : CIPHER_WEP64;
    case WEP104_KEY_LEN:
        return CkipInUse(pAd) ? CIPHER_CKIP104 : CIPHER_WEP128;
    case CKIP128_KEY_LEN:
        return CIPHER_CKIP128;
    default:
        return CIPHER_NONE;
    }
}

// Works in two passes: the encryption status (or the length, for a WEP group suite) gives a first
// answer, then under WPA the group cipher overrides it for group keys. With AES as status and TKIP
// for the group, a group key first becomes CIPHER_AES, then CIPHER_TKIP. The WPA test relies on
// the numeric order of the authentication modes.
UCHAR ChooseCipher(const QXMPAdapter* pAd, const AddKeyRequest& r, ULONG keyLen) {
    UCHAR cipher = CIPHER_NONE;
    if (!r.Pairwise && GroupWepSuite(pAd))
        cipher = LengthRule(pAd, keyLen);
    else if (WepStatus(pAd) == ENCRYPTION_AES_ENABLED)
        cipher = CIPHER_AES;
    else if (WepStatus(pAd) == ENCRYPTION_TKIP_ENABLED)
        cipher = CIPHER_TKIP;
    else if (WepStatus(pAd) == ENCRYPTION_WEP_ENABLED)
        cipher = LengthRule(pAd, keyLen);
    if (!r.Pairwise && pAd->Security.Cfg.AuthMode >= AUTH_MODE_WPA) {
        if (pAd->Security.Cfg.GroupCipher == ENCRYPTION_AES_ENABLED) cipher = CIPHER_AES;
        if (pAd->Security.Cfg.GroupCipher == ENCRYPTION_TKIP_ENABLED) cipher = CIPHER_TKIP;
    }
    return cipher;
}

void SetTxTscToOne(CipherKey* key) {
    NdisZeroMemory(key->TxTsc, sizeof(key->TxTsc));
    key->TxTsc[0] = 1;
}

// A record of length 0 never matches, so an empty slot counts as a new key. Comparing the whole
// key array works because FillRecords clears the tail behind a short key. The same bytes for
// another peer are a new key.
bool SameKey(const CipherKey& a, const CipherKey& b) {
    return a.KeyLen != 0 && a.KeyLen == b.KeyLen && a.CipherAlg == b.CipherAlg &&
           std::memcmp(a.Key, b.Key, sizeof(a.Key)) == 0 && std::memcmp(a.RxMic, b.RxMic, sizeof(a.RxMic)) == 0 &&
           std::memcmp(a.TxMic, b.TxMic, sizeof(a.TxMic)) == 0 && SameAddress(a.PeerAddr, b.PeerAddr);
}

// Fills SharedKey[index] and the access point's record, and chooses the cipher. Returns true
// when the key in force was installed again: its counters then stay.
bool FillRecords(QXMPAdapter* pAd, const AddKeyRequest& r) {
    CipherKey& slot = pAd->Security.Cfg.SharedKey[r.Index];
    CipherKey& ap = pAd->Ap.MacTab.Content[STATION_AP_WCID].PairwiseKey;

    // Where the two Michael keys lie in the material.
    ULONG rxMicAt = MIC_FIRST, txMicAt = MIC_SECOND;
    // By default receive takes bytes 16-23 and transmit 24-31. Under WPA-None both directions use
    // 16-23. With AuthenticatorMic the halves swap: receive 24-31, transmit 16-23.
    if (pAd->Security.Cfg.AuthMode == AUTH_MODE_WPA_NONE)
        txMicAt = MIC_FIRST;
    else if (r.AuthenticatorMic)
        rxMicAt = MIC_SECOND, txMicAt = MIC_FIRST;

    // The new contents are built in copies, because the old slot is still needed for the
    // comparison and for its counters. Fields not set below carry over from the old records.
    CipherKey next = slot;
    CipherKey nextAp = ap;
    const UCHAR keyLen = static_cast<UCHAR>(r.KeyLength);
    const ULONG keyBytes = std::min(r.KeyLength, CIPHER_KEY_LEN);
    for (CipherKey* k : {&next, &nextAp}) {
        k->KeyLen = keyLen;
        NdisZeroMemory(k->Key, sizeof(k->Key));   // nothing of a longer earlier key stays
        std::memcpy(k->Key, r.Material, keyBytes);
        if (r.KeyLength == KEY_MATERIAL_MAX) {
            std::memcpy(k->RxMic, r.Material + rxMicAt, sizeof(k->RxMic));
            std::memcpy(k->TxMic, r.Material + txMicAt, sizeof(k->TxMic));
        }
        SetTxTscToOne(k);
    }
    // The length so far counts the Michael keys too. The slot must hold the cipher key's length
    // alone, because ChooseCipher and SameKey go by it.
    if (r.KeyLength == KEY_MATERIAL_MAX) next.KeyLen = static_cast<UCHAR>(CIPHER_KEY_LEN);
    if (r.RscValid) {
        std::memcpy(next.RxTsc, r.Rsc, KEY_RSC_BYTES);
        std::memcpy(nextAp.RxTsc, r.Rsc, KEY_RSC_BYTES);
    } else {
        NdisZeroMemory(next.RxTsc, sizeof(next.RxTsc));
    }
    std::memcpy(next.PeerAddr, r.Bssid, MAC_ADDR_LEN);
    next.CipherAlg = ChooseCipher(pAd, r, next.KeyLen);
    if (StationOperation(pAd)) {
        nextAp.CipherAlg = next.CipherAlg;
        nextAp.KeyLen = next.KeyLen;
    }

    // Compared before the slot is overwritten. If the slot's transmit counter stands at 500, the
    // copy holds 1 at this point; putting 500 back keeps packet numbers from being used twice
    // under the same key.
    const bool reinstall = SameKey(slot, next);
    if (reinstall) {
        std::memcpy(next.TxTsc, slot.TxTsc, sizeof(next.TxTsc));
        std::memcpy(next.RxTsc, slot.RxTsc, sizeof(next.RxTsc));
        std::memcpy(nextAp.TxTsc, ap.TxTsc, sizeof(nextAp.TxTsc));
        std::memcpy(nextAp.RxTsc, ap.RxTsc, sizeof(nextAp.RxTsc));
    }
    slot = next;
    ap = nextAp;
    // A new key starts a new packet-number space: a group key above the RSC it came with (its
    // sender has used the numbers up to it), a pairwise key from the start. The same key
    // installed again keeps its window, so frames it already accepted stay replays.
    RxReplayWindow& window = pAd->Security.Replay.Shared[r.Index];
    if (!reinstall && !r.Pairwise && r.RscValid)
        RxReplayStartAbove(window, RxReplayNumber(r.Rsc));
    else if (!reinstall)
        RxReplayReset(window);
    NdisZeroMemory(&next, sizeof(next));
    NdisZeroMemory(&nextAp, sizeof(nextAp));
    return reinstall;
}

// Hardware for the ad hoc WPA2 pairwise key: the peer's own entry. FALSE when the peer
// cannot be entered in the MAC table.
bool ProgramAdhocPeerKey(QXMPAdapter* pAd, const AddKeyRequest& r, bool reinstall) {
    // A missing entry is created and given its cipher attribute first, since the key is written
    // under the entry's Aid. If the insertion fails, nothing goes to the chip and Install reports
    // NDIS_STATUS_FAILURE.
    MacTableEntry* peer = MacTableLookup(pAd, r.Bssid);
    if (peer == nullptr) {
        peer = MacTableInsertEntry(pAd, r.Bssid, FALSE);
        if (peer == nullptr) return false;
        QXMPInitCipherAttrib(pAd, peer);
    }
    peer->Sst = SST_ASSOC;
    // A re-installed key keeps the peer's IV/EIV entry; its attribute is already right.
    AsicAddSharedKeyEntry(pAd, peer->Aid, 0, static_cast<UCHAR>(r.Index), &pAd->Security.Cfg.SharedKey[r.Index], TRUE,
                          reinstall ? FALSE : TRUE);
    return true;
}

enum class HardwareCase { GroupWep, AdhocGroup, AdhocPairwise, SharedSlot };

// The order decides: a group key with a WEP suite is GroupWep even on an ad hoc WPA2 network.
// Group keys that fit neither group case, and pairwise keys outside ad hoc WPA2 with AES, end in
// SharedSlot.
HardwareCase HardwareCaseOf(const QXMPAdapter* pAd, const AddKeyRequest& r) {
    if (!r.Pairwise && GroupWepSuite(pAd)) return HardwareCase::GroupWep;
    if (!r.Pairwise && AdhocWpa2Case(pAd, r)) return HardwareCase::AdhocGroup;
    if (r.Pairwise && r.Transmit && AdhocWpa2Aes(pAd)) return HardwareCase::AdhocPairwise;
    return HardwareCase::SharedSlot;
}

// Writes the key into the chip; FALSE only when an ad hoc peer has no MAC-table entry.
bool ProgramHardware(QXMPAdapter* pAd, const AddKeyRequest& r, HardwareCase which, bool reinstall) {
    const UCHAR index = static_cast<UCHAR>(r.Index);
    const CipherKey& slot = pAd->Security.Cfg.SharedKey[r.Index];
    switch (which) {
    case HardwareCase::GroupWep:
        AsicAddSharedKeyEntryFromTable(pAd, 0, index, slot.CipherAlg, slot.Key, nullptr, nullptr);
        return true;
    case HardwareCase::AdhocGroup:
        if (r.Transmit)
            QXMPSetOwnGroupKey(pAd, r.Bssid, index, WepStatus(pAd), r.KeyLength, r.Material);
        else
            QXMPSetPeerGroupKey(pAd, 0, r.Bssid, index, WepStatus(pAd), r.KeyLength, r.Material);
        return true;
    case HardwareCase::AdhocPairwise:
        return ProgramAdhocPeerKey(pAd, r, reinstall);
    case HardwareCase::SharedSlot:
        // The older chips protect a pairwise key in software while management frames are
        // protected: the hardware slot stays out of it.
        if (r.Pairwise && !TxSecHardwareWapiChip(pAd) && TkipOrAes(pAd) && PmfInPlay(pAd)) return true;
        AsicAddSharedKeyEntryFromTable(pAd, 0, index, slot.CipherAlg, slot.Key, slot.TxMic, slot.RxMic);
        return true;
    }
    return true;
}

void ReopenAggregation(QXMPAdapter* pAd) {
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    if (bo.BulkAggregationMode != BULK_AGGREGATION_NOT_CONFIGURED) bo.DualBulkOutMode.Write(static_cast<UCHAR>(1));
    bo.BulkAggregationLimit.Write(BULK_AGGREGATION_LIMIT_DEFAULT);
}

// A due time of zero has already passed, so the timer expires at once and its DPC is queued
// without delay.
void RestartDequeue(QXMPAdapter* pAd) {
    LARGE_INTEGER now{};
    KeSetTimer(&pAd->Lifecycle.DeQueueTimer, now, &pAd->Lifecycle.DeQueueDpc);
}

void PostKeyCalibration(QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    if (id == CHIP_ID_E1B3 || id == CHIP_ID_E1D9) {
        LinkUpFullCalibration(pAd, 0);
    } else if (id == CHIP_ID_E1A4) {
        DPDCalibrationE1A4(pAd, static_cast<ULONG>(pAd->TxPower.TempDeltaE1A4));
        PerformRxDCOCCalibrationJx4x(pAd, 0);
    }
}

NDIS_STATUS Install(QXMPAdapter* pAd, const AddKeyRequest& r) {
    if (!Acceptable(pAd, r)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "key %u (pairwise %u, transmit %u, %u bytes) refused", r.Index,
                 r.Pairwise, r.Transmit, r.KeyLength);
        return NDIS_STATUS_INVALID_DATA;
    }
    // Indexes 4 and 5 leave here: going on would index past the four shared-key records. They
    // change neither the port state nor the add-key flag.
    if (!r.Pairwise && r.Index >= IGTK_FIRST_INDEX) {
        StoreIntegrityGroupKey(pAd, r);
        return NDIS_STATUS_SUCCESS;
    }

    SecuritySettings& sec = pAd->Security.Cfg;
    // Read once, so the transmission hold and the later calibration use the same answer even if
    // roaming ends meanwhile.
    const bool roaming = Roaming(pAd);
    // A group key of a roaming reassociation does not hold transmission.
    const bool hold = r.Pairwise || !roaming;
    if (hold) QXMPSetFlag(pAd, ADAPTER_FLAG_ADD_KEY);

    if (r.Pairwise) {
        // The kind is set before FillRecords, which starts from a copy of the slot and so carries
        // it into the new record. Acceptable has already made sure that a pairwise key has index
        // 0.
        sec.SharedKey[0].KeyKind = KEY_KIND_PAIRWISE;
        if (InfraOn(pAd) && sec.AuthMode == AUTH_MODE_WPA2) QXMPIndicateWPA2Status(pAd);
    } else {
        if (r.Transmit) sec.DefaultKeyIndex = static_cast<UCHAR>(r.Index);
        sec.SharedKey[r.Index].KeyKind = KEY_KIND_GROUP;
    }

    // The receive path decrypts with these records, and advances their counters, as frames arrive.
    NdisAcquireSpinLock(&pAd->Locks.KeyLock);
    // Comparison, counter copy and assignment stay under one lock hold; otherwise a counter
    // advanced in between would be set back to its older value.
    const bool reinstall = FillRecords(pAd, r);
    NdisReleaseSpinLock(&pAd->Locks.KeyLock);
    RxFragClear(pAd);
    // In station operation the access point's WCID entry takes the transmit key too. An ad hoc
    // WPA2 key with a peer address is left out, since keys there belong to peers.
    if (r.Transmit && StationOperation(pAd) && !AdhocWpa2Case(pAd, r))
        SetWcidKeyLocked(pAd, STATION_AP_WCID, r, reinstall);

    const HardwareCase which = HardwareCaseOf(pAd, r);
    const bool programmed = ProgramHardware(pAd, r, which, reinstall);
    // Cleared before the result is looked at, so a failed install does not leave transmission
    // held.
    if (hold) QXMPClearFlag(pAd, ADAPTER_FLAG_ADD_KEY);
    if (!programmed) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_OID, "ad hoc peer key %u: MAC table full", r.Index);
        return NDIS_STATUS_FAILURE;
    }

    const bool afterPeerOrSlot = which == HardwareCase::AdhocPairwise || which == HardwareCase::SharedSlot;
    if (afterPeerOrSlot && r.Pairwise && QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) && InfraOn(pAd) &&
        FastRoamKeys(pAd) && TkipOrAes(pAd))
        QXUSBResumeMsduTransmission(pAd);

    // A pairwise key alone does not secure the port: the state stops at PORT_PTK_INSTALLED, and a
    // group key takes it to PORT_SECURED. Early frames are indicated only now because they waited
    // for the key.
    if (r.Pairwise) {
        sec.PortSecured.Write(PORT_PTK_INSTALLED);
        QXMPIndicateEarlyRxFrame(pAd);
    } else {
        sec.PortSecured.Write(PORT_SECURED);
        if (FastRoamKeys(pAd)) pAd->Sta.Connect.CcxKeyReady.Write(static_cast<UCHAR>(1));
    }
    KeyInstallReleaseHeldTkipFrame(pAd);
    if (!r.Pairwise) ReopenAggregation(pAd);
    RestartDequeue(pAd);

    // This must follow the port state written above. A pairwise key has just set
    // PORT_PTK_INSTALLED, so P2pWPADone waits for the group key.
    const ULONG p2pState = pAd->P2p.Ctl.ConnectState;
    if ((p2pState == P2P_I_AM_CLIENT_ASSOC_AUTH || p2pState == P2P_I_AM_CLIENT_OP) && sec.PortSecured.Read() == PORT_SECURED)
        P2pWPADone(pAd, &pAd->Ap.MacTab.Content[STATION_AP_WCID], 0);

    if (IS_E1XX_CHIP(pAd) && (r.Pairwise || !roaming)) PostKeyCalibration(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "key %u installed: pairwise %u cipher %u%s", r.Index, r.Pairwise,
             sec.SharedKey[r.Index].CipherAlg, reinstall ? " (again: counters kept)" : "");
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Waits without a time limit. A kernel-mode, non-alertable wait does not end early, so the result
// is not checked. A second guard on the same thread would wait for itself forever.
KeyOperationGuard::KeyOperationGuard(QXMPAdapter* pAd) : pAd_(pAd) {
    KeWaitForSingleObject(&pAd_->Security.Keys.InstallLock, Executive, KernelMode, FALSE, nullptr);
}

KeyOperationGuard::~KeyOperationGuard() { KeSetEvent(&pAd_->Security.Keys.InstallLock, IO_NO_INCREMENT, FALSE); }

void StoreIntegrityGroupKey(QXMPAdapter* pAd, const AddKeyRequest& r) {
    KeyStore& keys = pAd->Security.Keys;
    // Index 4 gives slot 0 and index 5 slot 1. A smaller index would wrap around, as the
    // subtraction is unsigned; Install tests for this first.
    const ULONG slot = r.Index - IGTK_FIRST_INDEX;
    std::memcpy(keys.IgtkIpn[slot], r.Rsc, IGTK_IPN_LEN);
    NdisZeroMemory(keys.Igtk[slot], IGTK_LEN);
    std::memcpy(keys.Igtk[slot], r.Material, std::min(r.KeyLength, IGTK_LEN));
    keys.IgtkLastIndex = static_cast<UCHAR>(r.Index);
    // A new key's receive IPN starts above the one it came with.
    RxReplayWindow& window = pAd->Security.Replay.Igtk[slot];
    RxReplayReset(window);
    // Marks the given IPN as already seen: with an IPN of 100, a frame numbered 100 is a replay
    // and 101 is fresh. The reset comes first, or the old key's numbers would still count.
    RxReplayAccept(window, RX_REPLAY_MGMT, RxReplayNumber(keys.IgtkIpn[slot]));
}

NDIS_STATUS QXMPWPAAddKeyProc(QXMPAdapter* pAd, const void* key, ULONG length) {
    AddKeyRequest request;
    // Decoding comes before the lock, so a malformed record is refused without waiting for another
    // key operation.
    if (!AddKeyRequestDecode(key, length, &request)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "add-key record of %u bytes refused: shorter than it announces", length);
        return NDIS_STATUS_INVALID_DATA;
    }
    KeyOperationGuard guard(pAd);
    return Install(pAd, request);
}
