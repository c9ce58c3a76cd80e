/*
 * Derives the access point's group key, hands it to the stations and replaces it when the rekey
 * interval is reached. The timer callback only posts a tick; the tick action counts on the MLME
 * thread and calls ApWpaGroupRekey, which changes GNonce and index and then sends group message 1
 * to the stations. ApWpaCurrentGtk derives the key again on each call and compares it with the
 * copy in Ap.Wpa, so one rekey installs it once however many stations are served. Accepted answers
 * cancel the station's retry timer and lower the pending count.
 */
#include "driver/ap/ap_group_key.h"

#include <cstring>

#include "driver/ap/ap_eapol_key.h"
#include "driver/ap/ap_wpa.h"
#include "driver/ap/ap_wpa_keys.h"
#include "driver/ap/ap_wpa_state.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

namespace {

constexpr ULONG PACKETS_PER_UNIT = 1000;
constexpr ULONG REKEY_COUNTER_LIMIT = 0xFFFFFFFF;
constexpr ULONG REKEY_INTERVAL_MAX = 0x3FFFFFF;
constexpr UCHAR REKEY_INDEX_A = 1;
constexpr UCHAR REKEY_INDEX_B = 2;

// Clearing the flag lets ApWpaArmTimeRekey set the timer again; while it reads 1, that function
// leaves the timer alone.
void StopRekeyTimer(QXMPAdapter* pAd) {
    ApStartState& start = pAd->Ap.Start;
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&start.GroupRekeyTimer, &cancelled);
    start.GroupRekeyTimerRunning.Write(0);
}

UCHAR EntriesInUse(QXMPAdapter* pAd) { return pAd->Ap.MacTab.Size.Read(); }

}  // namespace

void ApWpaCurrentGtk(QXMPAdapter* pAd, UCHAR gtk[32]) {
    ApWpaDeriveGtk(pAd->Ap.Start.GMK, pAd->Ap.Start.GNonce, pAd->Chip.Cfg.CurrentAddress, gtk, AP_GTK_LEN);
    SecuritySettings& sec = pAd->Security.Cfg;
    ApWpaBlock& wpa = pAd->Ap.Wpa;
    const UCHAR index = sec.DefaultKeyIndex % SHARE_KEY_NUM;
    // Returning early leaves the record's packet counter running: sending the same key to one more
    // station must not restart it, since packet numbers would then repeat under that key.
    if (wpa.ChipGtkValid != 0 && wpa.ChipGtkIndex == index && std::memcmp(wpa.ChipGtk, gtk, AP_GTK_LEN) == 0) return;
    // A new key (or index): its packet numbers start again, and the chip gets it once.
    CipherKey& key = sec.SharedKey[index];
    NdisZeroMemory(&key, sizeof(key));
    key.KeyLen = 16;
    NdisMoveMemory(key.Key, gtk, 16);
    // The 32 bytes split as 0-15 cipher key, 16-23 transmit MIC key and 24-31 receive MIC key.
    NdisMoveMemory(key.TxMic, gtk + 16, sizeof(key.TxMic));
    NdisMoveMemory(key.RxMic, gtk + 24, sizeof(key.RxMic));
    key.CipherAlg = wpa.GroupCipher == ENCRYPTION_AES_ENABLED ? CIPHER_AES : CIPHER_TKIP;
    key.KeyKind = KEY_KIND_GROUP;
    NdisMoveMemory(wpa.ChipGtk, gtk, AP_GTK_LEN);
    wpa.ChipGtkIndex = index;
    wpa.ChipGtkValid = 1;
    if (QXUSBEnqueueInternalCmd(pAd, INTCMD_GROUP_KEY, nullptr, 0) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "group key %u not queued for the chip", index);
}

void ApWpaSendGroupMsg1(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (entry == nullptr || entry->ValidAsClient != 1) return;
    ApReplayCounterIncrement(entry->ReplayCounter);
    UCHAR gtk[AP_GTK_LEN];
    ApWpaCurrentGtk(pAd, gtk);
    UCHAR frame[AP_EAPOL_FRAME_MAX];
    const ULONG length = ApBuildGroupMsg1(pAd, entry, gtk, frame);
    NdisZeroMemory(gtk, sizeof(gtk));
    if (length != 0) ApWpaSendEapol(pAd, entry, frame, length);
}

void ApWpaGroupKeyAnswered(QXMPAdapter* pAd) {
    ApWpaBlock& wpa = pAd->Ap.Wpa;
    if (wpa.GroupKeyPendingCount > 0) --wpa.GroupKeyPendingCount;
    if (wpa.GroupKeyPendingCount == 0) wpa.GroupRekeyDone = 1;
}

void ApWpaPeerGroupMsg2Action(QXMPAdapter* pAd, MacTableEntry* entry, const EapolKeyView& key) {
    // Counts once per group key: a repeat finds KeyHandshakeDone set.
    if (entry->WpaState != APWPA_STATE_PTK_DONE || entry->KeyHandshakeDone != 0 ||
        std::memcmp(key.ReplayCounter, entry->ReplayCounter, EAPOL_KEY_REPLAY_LEN) != 0 ||
        !EapolKeyMicValid(key, entry->PTK + AP_PTK_KCK)) {
        // Nothing has changed up to here, so a dropped message leaves the retry timer and the
        // pending count as they were.
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "WCID %u: group message 2 dropped", entry->Aid);
        return;
    }
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&entry->RetryTimer, &cancelled);
    entry->KeyHandshakeDone = 1;
    ApWpaGroupKeyAnswered(pAd);
}

BOOLEAN ApWpaGroupRekey(QXMPAdapter* pAd) {
    UCHAR gNonce[32];
    if (!ApWpaGenRandom(pAd, gNonce)) return FALSE;
    ApWpaBlock& wpa = pAd->Ap.Wpa;
    wpa.GroupRekeyDone = 0;
    wpa.GroupKeyPendingCount = EntriesInUse(pAd);
    NdisMoveMemory(pAd->Ap.Start.GNonce, gNonce, sizeof(gNonce));
    SecuritySettings& sec = pAd->Security.Cfg;
    // GNonce and index must both be in place before the loop, because each group message 1 takes
    // its key and index from them. Any index other than 1 becomes 1.
    sec.DefaultKeyIndex = sec.DefaultKeyIndex == REKEY_INDEX_A ? REKEY_INDEX_B : REKEY_INDEX_A;
    ++wpa.Rekeys;
    for (MacTableEntry& e : pAd->Ap.MacTab.Content) {
        if (e.ValidAsClient != 1 || e.WpaState != APWPA_STATE_PTK_DONE) continue;
        e.KeyHandshakeDone = 0;
        ApWpaSendGroupMsg1(pAd, &e);
    }
    return TRUE;
}

void GREKEYPeriodicExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = static_cast<QXMPAdapter*>(functionContext);
    if (pAd == nullptr || QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    if (MlmeEnqueue(pAd, MACHINE_AP_WPA, AP_MT2_REKEY_TICK, 0, nullptr))
        KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

void ApWpaRekeyTickAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    ApStartState& start = pAd->Ap.Start;
    if (pAd->Security.Cfg.AuthMode < AUTH_MODE_WPA) {
        StopRekeyTimer(pAd);
        return;
    }
    ULONG value = 0;
    const ULONG counter = start.GroupRekeyCounter.Read();
    if (start.Rekey.RekeyMethod == REKEY_METHOD_TIME) {
        if (counter < REKEY_COUNTER_LIMIT) {
            value = counter + 1;
            start.GroupRekeyCounter.Write(value);
        } else {
            StopRekeyTimer(pAd);
        }
    } else if (start.Rekey.RekeyMethod == REKEY_METHOD_PACKETS) {
        // With an interval of 3, 2999 frames give 2 and wait; 3000 give 3 and rekey.
        value = counter / PACKETS_PER_UNIT;
    } else {
        StopRekeyTimer(pAd);
    }
    // An interval of 0 turns rekeying off, and the paths that stop the timer leave value at 0, so
    // they end here as well.
    if (start.Rekey.RekeyInterval == 0 || value < start.Rekey.RekeyInterval) return;
    start.GroupRekeyCounter.Write(0);
    // With no entries the key stays as it is; the counter has restarted, so a time rekey is next
    // due a full interval later.
    if (EntriesInUse(pAd) == 0) {
        pAd->Ap.Wpa.GroupRekeyDone = 0;
        pAd->Ap.Wpa.GroupKeyPendingCount = 0;
        return;
    }
    ApWpaGroupRekey(pAd);
}

void ApWpaArmTimeRekey(QXMPAdapter* pAd, ULONG periods) {
    if (periods == 0 || periods > REKEY_INTERVAL_MAX || pAd->Security.Cfg.AuthMode < AUTH_MODE_WPA) return;
    ApStartState& start = pAd->Ap.Start;
    start.Rekey.RekeyMethod = REKEY_METHOD_TIME;
    start.Rekey.RekeyInterval = periods;
    // A timer already running is kept, and the restarted counter makes the new interval count from
    // here.
    start.GroupRekeyCounter.Write(0);
    if (start.GroupRekeyTimerRunning.Read() == 1) return;
    QXMPSetTimer(pAd, &start.GroupRekeyTimer, GROUP_REKEY_PERIOD_MS);
    start.GroupRekeyTimerRunning.Write(1);
}
