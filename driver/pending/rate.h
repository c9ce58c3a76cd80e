// Placeholders of transmit-rate adaptation, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// The station's rate adaptation with the sampled MAC 0x170C and 0x1710. Placeholder: nothing.
void MlmeDynamicTxRateSwitching(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
// The station's quick re-check after a rate change. Placeholder: nothing.
void StaQuickResponeForRateUpExec(QXMPAdapter* pAd, ULONG txStatFirst, ULONG txStatSecond);
