// NDIS spin locks on the kernel's spin locks.
#include "platform/ndis/ndis.h"

// Maps NDIS spin locks onto kernel spin locks, storing the caller's previous IRQL in the lock so
// that release can restore it. The Dpr pair leaves that field alone, so it needs a caller already
// at dispatch level and must not be mixed with the plain pair.
void NdisAllocateSpinLock(PNDIS_SPIN_LOCK spinLock) {
    KeInitializeSpinLock(&spinLock->SpinLock);
    spinLock->OldIrql = PASSIVE_LEVEL;
}

void NdisFreeSpinLock(PNDIS_SPIN_LOCK) {}

void NdisAcquireSpinLock(PNDIS_SPIN_LOCK spinLock) {
    KIRQL old;
    KeAcquireSpinLock(&spinLock->SpinLock, &old);
    spinLock->OldIrql = old;  // written only by the holder
}

void NdisReleaseSpinLock(PNDIS_SPIN_LOCK spinLock) { KeReleaseSpinLock(&spinLock->SpinLock, spinLock->OldIrql); }

void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK spinLock) { KeAcquireSpinLockAtDpcLevel(&spinLock->SpinLock); }

void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK spinLock) { KeReleaseSpinLockFromDpcLevel(&spinLock->SpinLock); }

bool qx::platform::SpinLockHeldByCurrentThread(const NDIS_SPIN_LOCK* spinLock) {
    return SpinLockHeldByCurrentThread(&spinLock->SpinLock);
}
