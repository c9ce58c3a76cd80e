/*
 * Wraps software CCMP decryption in a replay check made twice. The first look at the window
 * rejects an old packet number before any AES work. The window is advanced only after the MIC has
 * verified, so a forged frame with a high packet number cannot make later genuine frames look old.
 */
#include "driver/security/ccmp_rx.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/ccmp.h"
#include "driver/security/ccmp_frame.h"

namespace {

// Returns FALSE in every case, so both checks can count, trace and drop in one return statement.
BOOLEAN Replay(QXMPAdapter* pAd, UCHAR keyIndex, UCHAR counter, ULONGLONG pn) {
    pAd->Security.Replay.ReplaysDropped.Add(1);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "CCMP replay dropped: key %u counter %u PN %llu", keyIndex, counter,
             static_cast<unsigned long long>(pn));
    return FALSE;
}

}  // namespace

UCHAR CcmpRxKeyIndex(const UCHAR* payload) { return static_cast<UCHAR>(payload[CCMP_KEY_ID_OCTET] >> CCMP_KEY_ID_SHIFT); }

BOOLEAN CcmpRxDecrypt(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, CipherKey* keys,
                      RxReplayWindow* window, UCHAR counter, BOOLEAN mgmt) {
    // Both bounds come first: the CCMP header is read from the payload next, and the counter
    // selects an entry in the window.
    if (length < CCMP_OVERHEAD || counter >= RX_REPLAY_COUNTERS) return FALSE;
    ULONGLONG pn;
    UCHAR keyIndex;
    if (!CcmpReadHeader(payload, &pn, &keyIndex)) return FALSE;
    if (window != nullptr && !RxReplayIsFresh(*window, counter, pn)) return Replay(pAd, keyIndex, counter, pn);
    const BOOLEAN ok = mgmt ? QXMPSoftDecryptCCMPMlme(pAd, header, payload, length, keys)
                            : QXMPSoftDecryptCCMP(pAd, header, payload, length, keys, FALSE);
    if (!ok) return FALSE;
    // A copy of the frame may have been accepted since the first look.
    if (window != nullptr && !RxReplayAccept(*window, counter, pn)) return Replay(pAd, keyIndex, counter, pn);
    return TRUE;
}
