/*
 * Keeps one SSID and its length in the adapter's MlmeAux record, changing and reading the two
 * together under one spin lock, so a reader cannot pair the bytes of one SSID with the length of
 * another. Readers get a copy by value, which stays usable after the lock is released.
 */
#include "driver/sta/auto_reconnect_ssid.h"

#include "driver/include/adapter.h"

void AutoReconnectSsidSet(QXMPAdapter* pAd, const UCHAR* ssid, UCHAR length) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // An overlong length is cut, not refused, which keeps the move inside the field.
    const UCHAR kept = length <= MAX_SSID_LEN ? length : static_cast<UCHAR>(MAX_SSID_LEN);
    NdisAcquireSpinLock(&pAd->Locks.AutoReconnectLock);
    NdisZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
    NdisMoveMemory(aux.AutoReconnectSsid, ssid, kept);
    aux.AutoReconnectSsidLen = kept;
    NdisReleaseSpinLock(&pAd->Locks.AutoReconnectLock);
}

void AutoReconnectSsidClear(QXMPAdapter* pAd) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    NdisAcquireSpinLock(&pAd->Locks.AutoReconnectLock);
    NdisZeroMemory(aux.AutoReconnectSsid, sizeof(aux.AutoReconnectSsid));
    aux.AutoReconnectSsidLen = MAX_SSID_LEN;
    NdisReleaseSpinLock(&pAd->Locks.AutoReconnectLock);
}

AutoReconnectSsidCopy AutoReconnectSsidGet(QXMPAdapter* pAd) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    AutoReconnectSsidCopy copy{};
    NdisAcquireSpinLock(&pAd->Locks.AutoReconnectLock);
    NdisMoveMemory(copy.Ssid, aux.AutoReconnectSsid, sizeof(copy.Ssid));
    copy.Length = aux.AutoReconnectSsidLen;
    NdisReleaseSpinLock(&pAd->Locks.AutoReconnectLock);
    return copy;
}
