// The 32-bit PHY configuration word (mode, MCS, bandwidth, guard interval, STBC,
// beamforming, streams) kept for the adapter's own transmit settings, every peer and fixed
// rates. Its layout depends on the chip: MAC generation 2 uses the newer, wider layout (room
// for VHT, 80 MHz and a stream field), every other generation the older 16-bit-wide layout.
// Read and write fields only through the accessors below, which test the MAC generation of
// the adapter on every call.
//
// Fields (bit positions newer / older):
//   MCS 0-6 / 0-6, BW 7-9 / 7, SHORT_GI 10 / 8, STBC 11 / 9-10, ITX_BF_PACKET 12 / 11,
//   ETX_BF_PACKET 13 / 12, MODE 14-16 / 14-15, NSS 17-18 / none (derived from the MCS).
// Bits outside these fields are never changed by a field writer.
//
// Words are read by the transmit path while rate adaptation and the OIDs write them on the
// command thread and the 100-ms tick marks peers' beamforming bits: each access loads or
// stores the word whole (atomically), so a reader sees either the word before or after one
// field write, and a field writer changes the word by compare-exchange, so two writers of
// different fields of one word never lose each other's change. A whole-word write replaces
// every field. Any IRQL; no allocation, no lock.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

struct PhyCfg {
    ULONG Word;
};
static_assert(sizeof(PhyCfg) == 4);

// Values of the MODE field. VHT is representable only in the newer layout.
constexpr ULONG PHYCFG_MODE_CCK = 0;
constexpr ULONG PHYCFG_MODE_OFDM = 1;
constexpr ULONG PHYCFG_MODE_HTMIX = 2;
constexpr ULONG PHYCFG_MODE_HTGF = 3;
constexpr ULONG PHYCFG_MODE_VHT = 4;
// Values of the BW field (80 MHz only in the newer layout).
constexpr ULONG PHY_BW_20 = 0;
constexpr ULONG PHY_BW_40 = 1;
constexpr ULONG PHY_BW_80 = 2;

// True when the adapter's chip keeps its words in the newer layout (MAC generation 2).
bool PhyCfgNewerLayout(const QXMPAdapter* pAd);

// The whole word, unchanged on every chip.
ULONG READ_PHY_CFG_DOUBLE_WORD(const QXMPAdapter* pAd, const PhyCfg* phy);
void WRITE_PHY_CFG_DOUBLE_WORD(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);

// Readers return the field shifted down to bit 0. Writers cut the value to the field's width
// in the chip's layout (never reject it) and leave every other bit as it was.
ULONG READ_PHY_CFG_MCS(const QXMPAdapter* pAd, const PhyCfg* phy);
ULONG READ_PHY_CFG_BW(const QXMPAdapter* pAd, const PhyCfg* phy);
ULONG READ_PHY_CFG_SHORT_GI(const QXMPAdapter* pAd, const PhyCfg* phy);
ULONG READ_PHY_CFG_STBC(const QXMPAdapter* pAd, const PhyCfg* phy);
ULONG READ_PHY_CFG_ITX_BF_PACKET(const QXMPAdapter* pAd, const PhyCfg* phy);
ULONG READ_PHY_CFG_ETX_BF_PACKET(const QXMPAdapter* pAd, const PhyCfg* phy);
ULONG READ_PHY_CFG_MODE(const QXMPAdapter* pAd, const PhyCfg* phy);
// Spatial streams minus one. Older layout: (MCS & 0x7F) / 8, so MCS 32 reads 4.
ULONG READ_PHY_CFG_NSS(const QXMPAdapter* pAd, const PhyCfg* phy);

void WRITE_PHY_CFG_MCS(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_BW(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_SHORT_GI(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_STBC(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_ITX_BF_PACKET(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_ETX_BF_PACKET(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_MODE(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
// Older layout: no stream field, the word is left unchanged.
void WRITE_PHY_CFG_NSS(const QXMPAdapter* pAd, PhyCfg* phy, ULONG value);

// One trace record with every field of the word (NSS only on VHT-capable adapters), emitted
// when tracing is on at `level` or above.
void ShowPhyCfg(const QXMPAdapter* pAd, const PhyCfg* phy, ULONG level);
