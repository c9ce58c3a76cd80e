// The PHY word as the configuration utility reads a link rate: the fields of a PhyCfg copied
// one by one into a report buffer in the adapter's own word layout. Any IRQL; no lock.
#pragma once

#include "driver/include/phy_cfg.h"

constexpr ULONG UI_PHY_WORD_LEN_NEWER = 4;   // MAC generation 2: MCS, BW, SGI, STBC, beamforming, MODE, NSS
constexpr ULONG UI_PHY_WORD_LEN_OLDER = 2;   // every other chip: no stream field

// Writes the fields of *source into `output` (little-endian) and sets *length to 4 or 2. The
// bits that belong to no field keep the buffer's previous content; the buffer must hold at
// least *length bytes.
void IndicateRateForUi(const QXMPAdapter* pAd, const PhyCfg* source, PVOID output, PULONG length);
