// Protection programming: the nine MAC protection registers (CCK, OFDM, HT mixed and
// greenfield at 20 and 40 MHz, VHT at 20, 40 and 80 MHz), computed from the protection
// situation and posted to the command thread as MAC block writes.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Modes of AsicUpdateProtect: the HT operating mode 0-3 of the HT operation element, or one
// of the driver's own.
constexpr USHORT PROTECT_MODE_NONE = 0;
constexpr USHORT PROTECT_NON_MEMBER_PEER = 1;    // HT mode 1: non-member protection
constexpr USHORT PROTECT_20MHZ_PEER = 2;        // HT mode 2: 20 MHz stations in a 40 MHz network
constexpr USHORT PROTECT_NON_HT_PEER = 3;       // HT mode 3: non-HT stations present
constexpr USHORT PROTECT_MODE_KEEP_CONTROLS = 7;  // new protection rates, controls as they are
constexpr USHORT PROTECT_MODE_FORCED = 8;       // full protection
constexpr USHORT PROTECT_BA_PEER = 9;           // full protection for a block-ack session

// Register mask of AsicUpdateProtect: bits 0-1 the CCK/OFDM pair, bits 2-5 the HT and VHT words.
constexpr ULONG PROTECT_LEGACY_REGISTERS = 0x03;
constexpr ULONG PROTECT_REGISTER_MASK = 0x3C;   // the HT and VHT protection kinds
constexpr ULONG PROTECT_ALL_REGISTERS = 0x3F;   // every protection kind, legacy ones included

// Protection words, in register (and shadow) order.
enum ProtectionWordIndex : ULONG {
    PROTECT_CCK = 0,
    PROTECT_OFDM,
    PROTECT_MM20,
    PROTECT_MM40,
    PROTECT_GF20,
    PROTECT_GF40,
    PROTECT_VHT20,
    PROTECT_VHT40,
    PROTECT_VHT80,
    PROTECT_WORD_COUNT
};

// Fields of a protection word.
constexpr ULONG PROTECT_RATE_MASK = 0xFFFF;
constexpr ULONG PROTECT_CTRL_SHIFT = 16;
constexpr ULONG PROTECT_CTRL_MASK = 0x3u << PROTECT_CTRL_SHIFT;
constexpr ULONG PROTECT_CTRL_NONE = 0;
constexpr ULONG PROTECT_CTRL_RTS_CTS = 1;
constexpr ULONG PROTECT_CTRL_CTS_SELF = 2;
constexpr ULONG PROTECT_NAV_SHIFT = 18;
constexpr ULONG PROTECT_NAV_MASK = 0x3u << PROTECT_NAV_SHIFT;
constexpr ULONG PROTECT_NAV_DEFAULT = 1u << PROTECT_NAV_SHIFT;
constexpr ULONG PROTECT_TXOP_ALLOW_ALL = 0x3Fu << 20;   // CCK, OFDM, MM20, MM40, GF20, GF40
constexpr ULONG PROTECT_RTS_THRESHOLD_ENABLE = 1u << 26;

// The legacy protection probe's words without their rate: RTS/CTS with NAV mode 1, the CCK
// word allowing TXOP for CCK, the OFDM word for CCK and OFDM.
constexpr ULONG PROTECT_PROBE_CCK_WORD = 0x00150000;
constexpr ULONG PROTECT_PROBE_OFDM_WORD = 0x00350000;

// The protection words last posted, one per register (the MAC bring-up's copies at first).
ULONG* ProtectionWords(QXMPAdapter* pAd);

// Computes the protection words for `operatingMode` and posts those `registerMask` selects
// as MAC block writes: {0x1364: CCK, OFDM}, {0x136C: MM20, MM40, GF20, GF40} and
// {0x13E0: VHT20, VHT40, VHT80}. noBgProtection 1 leaves CCK/OFDM unprotected;
// nonGreenfieldPresent matters to mode 0 only. A shadow takes its new word only when its
// block was posted; HtFullProtection follows the HT block. Any IRQL up to DISPATCH_LEVEL.
void AsicUpdateProtect(QXMPAdapter* pAd, USHORT operatingMode, ULONG registerMask, UCHAR noBgProtection,
                       UCHAR nonGreenfieldPresent);

// The legacy protection probe of the rate switching: RTS/CTS ahead of CCK and OFDM frames at
// the rate of the CCK/OFDM protection words (a basic rate of the BSS), posted as the block
// {0x1364: CCK, OFDM}; the shadows take them when it was queued.
void AsicProtectLegacyProbe(QXMPAdapter* pAd);
