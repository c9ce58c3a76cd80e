// Putting chip state back while the adapter runs: the baseband defaults and the link's
// bandwidth after a baseband reset, and the transmit pin configuration after radio on.
// Passive level; no step reports a failure.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Transmit pin configuration (MAC 0x1328) start values, by band; C8F1 has its own.
constexpr ULONG TX_PIN_CFG_24G = 0x00050F0A;
constexpr ULONG TX_PIN_CFG_5G = 0x00050F05;
constexpr ULONG TX_PIN_CFG_24G_C8F1 = 0x32050F0A;
constexpr ULONG TX_PIN_CFG_5G_C8F1 = 0x31050F05;
constexpr UCHAR C8D3_RF8_BEFORE_PIN_CFG = 0x00;
constexpr UCHAR C8D3_RF8_AFTER_PIN_CFG = 0x80;

// After the command thread has reset the baseband: baseband defaults (older chips), the
// per-family baseband values, and the link's bandwidth (or the group owner's channel).
void NICRestoreBBPValue(QXMPAdapter* pAd);
// Transmit pin configuration for the current band and path counts (called by radio on).
void NICRestoreTxPinCfg(QXMPAdapter* pAd);
// The value NICRestoreTxPinCfg writes.
ULONG TxPinCfgValue(const QXMPAdapter* pAd);
