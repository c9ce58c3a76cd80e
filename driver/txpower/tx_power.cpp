// Transmit power from the configuration memory: channel powers, per-rate power words and
// the limit registers of the current channel.
#include "driver/txpower/tx_power.h"

#include "driver/chip/eeprom_layout.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/channel_power_map.h"
#include "driver/txpower/e1f6_rate_power.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

// Turns configuration-memory words into the adapter's channel powers, its per-rate power tables
// and register/value pairs for power limits. QXMPReadChannelPwr picks the route by chip group and
// fills one shared channel list, first the 2.4 GHz entries and then, except on E1A4, the 5 GHz
// ones. QXMPReadTxPwrPerRate stores the per-rate words with their 40 MHz variants, or hands C8F1
// to a reader that caps and packs nibbles. GetChannelTxPwrRegsFor works from the limit tables
// alone and only fills the caller's set; it writes no register. The register-order arrays tie each
// stored value to its register, so their order must match the packing and the table rows.
const USHORT POWER_REG_ORDER_EXT[TX_PWR_EXT_REGS] = {
    0x1314, 0x1390, 0x1318, 0x1394, 0x131C, 0x1398, 0x1320, 0x139C,
    0x1324, 0x13A0, 0x1384, 0x1388, 0x13D4, 0x13D8, 0x13DC,
};

// 0x13D8 comes last, out of numeric order, because the 2.4 GHz rows use a leading part of this
// array and leave that register out.
const USHORT POWER_REG_ORDER_E1XX[LIMIT_E1XX_REGS_5G] = {
    0x1314, 0x1318, 0x131C, 0x1320, 0x1324, 0x13D4, 0x13DC, 0x13D8,
};

namespace {

constexpr CHAR LEGACY_24G_CHAIN_MAX = 31;
// Chain 1 limit at 2.4 GHz for both D4BC and D6BC; the remaining two-chain chips outside C8F1 use
// LEGACY_24G_CHAIN_MAX.
constexpr CHAR CHAIN1_24G_MAX_D4BC = 39;
constexpr UCHAR C8F1_POWER_MASK = 0x1F;
constexpr UCHAR C8F1_POWER_EXT_SHIFT = 5;
constexpr UCHAR C8F1_POWER_EXT_MASK = 0x7;


// Index 0 is the low byte, which belongs to the lower of the two list entries sharing a word.
UCHAR ByteOf(USHORT word, ULONG index) { return static_cast<UCHAR>(word >> (8 * index)); }
CHAR SignedByteOf(USHORT word, ULONG index) { return static_cast<CHAR>(ByteOf(word, index)); }

// An out-of-range value is replaced by the default, not clamped to the nearest bound. A blank
// byte, 0xFF, arrives as -1 and so takes the default too.
CHAR PowerInRange(CHAR value, CHAR maximum) {
    return value < 0 || value > maximum ? DEFAULT_CHANNEL_POWER : value;
}

// C8F1 power byte: power in bits 0-4, extra value in bits 5-7 (0 when above 4).
void SplitC8F1Byte(UCHAR b, CHAR* power, UCHAR* extra) {
    *power = static_cast<CHAR>(b & C8F1_POWER_MASK);
    // 0x6A gives power 10 and extra value 3; 0xAA gives power 10 too, but its extra value of 5 is
    // above the limit and becomes 0.
    const UCHAR ext = (b >> C8F1_POWER_EXT_SHIFT) & C8F1_POWER_EXT_MASK;
    if (extra != nullptr) *extra = ext > C8F1_POWER_EXT_MAX ? 0 : ext;
}

// Each word carries two neighbouring channels: k = 2 reads the word at offset 4 and fills list
// entries 4 and 5, channels 5 and 6. The chip decides which chains are read and how a byte is
// checked; maxPower applies only in the first branch.
void ReadChannelPwr24G(QXMPAdapter* pAd, CHAR maxPower, UCHAR txPaths, UCHAR rxPaths) {
    ChannelPowerEntry* list = pAd->Chip.EepromSettings.ChannelList;
    const USHORT chip = CHIP_ID_OF(pAd);
    const bool e1a4 = CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4;
    // A chip with 2 transmit and 3 receive paths also uses the three-chain memory layout, although
    // its third transmit power is never stored.
    const bool threeChains = txPaths == 3 || (txPaths == 2 && rxPaths == 3);

    for (ULONG k = 0; k < CHANNELS_24G / 2; ++k) {
        const USHORT step = static_cast<USHORT>(2 * k);
        ChannelPowerEntry* pair[2] = {&list[2 * k], &list[2 * k + 1]};
        pair[0]->Channel = static_cast<UCHAR>(2 * k + 1);
        pair[1]->Channel = static_cast<UCHAR>(2 * k + 2);

        // These chips share the chain 0 format, but only D4BC and D6BC have a chain 1 word read;
        // for the others Power2 is left untouched.
        if (chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC || chip == CHIP_ID_D6BC || e1a4) {
            const USHORT chain0 = QXUSBReadEEPROMWord(pAd, EEPROM_POWER_24G_CHAIN0 + step);
            for (ULONG i = 0; i < 2; ++i) pair[i]->Power = PowerInRange(SignedByteOf(chain0, i), maxPower);
            if (chip == CHIP_ID_D4BC || chip == CHIP_ID_D6BC) {
                const USHORT chain1 = QXUSBReadEEPROMWord(pAd, EEPROM_POWER_24G_CHAIN1 + step);
                for (ULONG i = 0; i < 2; ++i) {
                    pair[i]->Power2 = PowerInRange(SignedByteOf(chain1, i), CHAIN1_24G_MAX_D4BC);
                }
            }
        } else if (chip == CHIP_ID_C8F1) {
            const USHORT base0 = threeChains ? C8F1_POWER_24G_3CHAIN[0] : EEPROM_POWER_24G_CHAIN0;
            const USHORT base1 = threeChains ? C8F1_POWER_24G_3CHAIN[1] : EEPROM_POWER_24G_CHAIN1;
            const USHORT chain0 = QXUSBReadEEPROMWord(pAd, base0 + step);
            const USHORT chain1 = QXUSBReadEEPROMWord(pAd, base1 + step);
            // The initial value is never unpacked: Power3 is filled only with three transmit
            // paths, and that case always reads the word first.
            USHORT chain2 = 0xFFFF;
            if (threeChains) chain2 = QXUSBReadEEPROMWord(pAd, C8F1_POWER_24G_3CHAIN[2] + step);
            for (ULONG i = 0; i < 2; ++i) {
                SplitC8F1Byte(ByteOf(chain0, i), &pair[i]->Power, &pair[i]->PowerExt0);
                // Entries of chains the chip does not transmit on keep whatever the list held
                // before.
                if (txPaths > 1) SplitC8F1Byte(ByteOf(chain1, i), &pair[i]->Power2, &pair[i]->PowerExt1);
                if (txPaths == 3) SplitC8F1Byte(ByteOf(chain2, i), &pair[i]->Power3, &pair[i]->PowerExt2);
            }
        } else {
            const USHORT chain0 = QXUSBReadEEPROMWord(pAd, EEPROM_POWER_24G_CHAIN0 + step);
            const USHORT chain1 = QXUSBReadEEPROMWord(pAd, EEPROM_POWER_24G_CHAIN1 + step);
            for (ULONG i = 0; i < 2; ++i) {
                const CHAR b0 = SignedByteOf(chain0, i);
                // C6B8 takes its chain 0 byte as it stands, without the range check; its chain 1
                // byte is still checked.
                pair[i]->Power = chip == CHIP_ID_C6B8 ? b0 : PowerInRange(b0, LEGACY_24G_CHAIN_MAX);
                pair[i]->Power2 = PowerInRange(SignedByteOf(chain1, i), LEGACY_24G_CHAIN_MAX);
            }
        }
    }
}

void ReadChannelPwr5G(QXMPAdapter* pAd) {
    ChannelPowerEntry* list = pAd->Chip.EepromSettings.ChannelList;
    const USHORT chip = CHIP_ID_OF(pAd);
    const bool c8f1 = chip == CHIP_ID_C8F1;

    // Defaults go in before the memory is read, because the loop below skips unusable bytes and
    // relies on the entry already holding a value.
    for (ULONG e = CHANNELS_24G; e < LEGACY_NUMBERED_CHANNELS; ++e) {
        list[e].Channel = LEGACY_CHANNEL_NUMBERS[e];
        list[e].Power = DEFAULT_CHANNEL_POWER;
        list[e].Power2 = DEFAULT_CHANNEL_POWER;
        if (c8f1) list[e].Power3 = DEFAULT_CHANNEL_POWER;
    }

    for (const ChannelPowerGroup& group : CHANNEL_POWER_GROUPS_5G_TABLE) {
        for (ULONG w = 0; w < group.Words; ++w) {
            const USHORT step = static_cast<USHORT>(2 * w);
            // The group's words map to consecutive list entries from FirstEntry, so the group
            // table and the order of LEGACY_CHANNEL_NUMBERS must be changed together.
            ChannelPowerEntry* pair[2] = {&list[group.FirstEntry + 2 * w], &list[group.FirstEntry + 2 * w + 1]};
            if (c8f1) {
                for (ULONG chain = 0; chain < 3; ++chain) {
                    const USHORT word = QXUSBReadEEPROMWord(pAd, group.C8F1[chain] + step);
                    for (ULONG i = 0; i < 2; ++i) {
                        // C8F1 stores all three chains here whatever the path count, and drops the
                        // extra bits, which are kept only for 2.4 GHz.
                        CHAR* target = chain == 0 ? &pair[i]->Power : chain == 1 ? &pair[i]->Power2 : &pair[i]->Power3;
                        SplitC8F1Byte(ByteOf(word, i), target, nullptr);
                    }
                }
                continue;
            }
            for (ULONG chain = 0; chain < 2; ++chain) {
                const USHORT word = QXUSBReadEEPROMWord(pAd, group.Legacy[chain] + step);
                for (ULONG i = 0; i < 2; ++i) {
                    const CHAR b = SignedByteOf(word, i);
                    // Small negative powers are valid at 5 GHz. Outside D6BC, 0xF9 reads as -7 and
                    // is stored, while 0xF8 reads as -8 and leaves the default in place.
                    const bool usable = chip == CHIP_ID_D6BC ? (b >= -1 && b < 64) : (b >= -7 && b < 16);
                    if (!usable) continue;
                    if (chain == 0) pair[i]->Power = b;
                    else pair[i]->Power2 = b;
                }
            }
        }
    }
}

// Multiplying a nibble by 0x11 copies it into both halves of its byte: 3, 2, 1, 12 give
// 0x332211CC.
ULONG FourBitTwice(UCHAR a, UCHAR b, UCHAR c, UCHAR d) {
    auto twice = [](UCHAR n) { return ULONG(n & 0xF) * 0x11; };
    return twice(a) << 24 | twice(b) << 16 | twice(c) << 8 | twice(d);
}

// Takes the same arguments as FourBitTwice but places each value once per byte, unmasked: 3, 2, 1,
// 12 give 0x0302010C.
ULONG FourBytes(UCHAR a, UCHAR b, UCHAR c, UCHAR d) { return ULONG(a) << 24 | ULONG(b) << 16 | ULONG(c) << 8 | d; }

// hi in bits 16-27 three times, lo in bits 0-11 three times.
ULONG ThreeTimesTwo(UCHAR hi, UCHAR lo) { return ULONG(hi & 0xF) * 0x111 << 16 | ULONG(lo & 0xF) * 0x111; }

}  // namespace

void QXMPReadChannelPwr(QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6) return;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const bool e1a4 = group == CHIP_GROUP_E1A4;

    // Bits 4-7 count transmit paths and bits 0-3 receive paths: a low byte of 0x23 means 2 and 3.
    const USHORT antenna = QXUSBReadEEPROMWord(pAd, EEPROM_NIC_CONFIG0);
    const UCHAR txPaths = static_cast<UCHAR>((antenna & 0x00F0) >> 4);
    const UCHAR rxPaths = static_cast<UCHAR>(antenna & 0x000F);

    CHAR maxPower = LEGACY_MAX_CHANNEL_POWER;
    if (e1a4) {
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_TX_GAIN_CFG, &value);
        maxPower = static_cast<CHAR>((value >> TX_PWR_MAX_E1A4_SHIFT) & TX_PWR_MAX_E1A4_MASK);
        // The zero is only reported and stays in force: every positive base power then exceeds it
        // and becomes DEFAULT_BASE_POWER_E1A4, and every non-zero channel byte becomes the channel
        // default.
        if (maxPower == 0) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "E1A4 reports a maximum channel power of 0");

        // A blank byte (0xFF) reads as -1: no usable base power either.
        const USHORT baseWord = QXUSBReadEEPROMWord(pAd, EEPROM_BASE_POWER_E1A4);
        // Stored before the fixed-power return below, so the temperature reference is set on both
        // E1A4 routes.
        pAd->TxPower.CalTemperatureRef = SignedByteOf(baseWord, 1);
        CHAR base = SignedByteOf(baseWord, 0);
        if (base <= 0 || base > maxPower) base = DEFAULT_BASE_POWER_E1A4;
        ee.BasePowerE1A4 = base;
        // NicConfig1 must already be loaded when this runs. The channel numbers are set here
        // because this route skips ReadChannelPwr24G, which otherwise assigns them.
        if (ee.NicConfig1 & NIC_CONFIG1_FIXED_POWER_E1A4) {
            for (ULONG e = 0; e < CHANNELS_24G; ++e) {
                ee.ChannelList[e].Channel = static_cast<UCHAR>(e + 1);
                ee.ChannelList[e].Power = base;
            }
            return;
        }
    }

    ReadChannelPwr24G(pAd, maxPower, txPaths, rxPaths);
    if (e1a4) return;
    ReadChannelPwr5G(pAd);
}

ULONG ApplyPowerDelta40M(ULONG raw, UCHAR delta) {
    // Without this test a blank byte would decode as enabled, add, size 15, and raise every field
    // to 15.
    if (delta == 0xFF) return raw;
    const bool enabled = (delta & 0x80) != 0;
    const ULONG size = enabled ? (delta & 0x0F) : 0;
    const bool add = (delta & 0x40) != 0;
    ULONG result = 0;
    for (ULONG field = 0; field < 8; ++field) {
        ULONG value = (raw >> (4 * field)) & 0xF;
        // Limiting each field separately keeps a carry or borrow out of its neighbours. For raw
        // 0x000000E1, delta 0xC2 (add 2) gives 0x222222F3 and delta 0x82 (subtract 2) gives
        // 0x000000C0.
        if (add) value = value + size > 15 ? 15 : value + size;
        else value = size >= value ? 0 : value - size;
        result |= value << (4 * field);
    }
    return result;
}

void QXMPReadTxPwrPerRate(QXMPAdapter* pAd) {
    // Tested by chip ID ahead of the group switch, so C8F1 never reaches the loop below that
    // writes the MAC registers.
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1) {
        QXMPReadTxPwrPerRateExt(pAd);
        return;
    }
    switch (CHIP_GROUP_OF(pAd)) {
        case CHIP_GROUP_JX4X:
        case CHIP_GROUP_E1A4: return;  // their readers are called by the EEPROM read itself
        case CHIP_GROUP_E1F6: LoadTxPowerInfoFromEepromE1F6(pAd); return;
        case CHIP_GROUP_LEGACY: break;
    }

    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const USHORT delta = QXUSBReadEEPROMWord(pAd, EEPROM_TX_PWR_DELTA_40M);
    const UCHAR delta24G = ByteOf(delta, 0);
    const UCHAR delta5G = ByteOf(delta, 1);
    for (ULONG i = 0; i < TX_PWR_PER_RATE_WORDS; ++i) {
        // The low half comes first: i = 1 joins the words at 0xE2 and 0xE4.
        const USHORT low = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(EEPROM_TX_PWR_PER_RATE + 4 * i));
        const USHORT high = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(EEPROM_TX_PWR_PER_RATE + 2 + 4 * i));
        const ULONG raw = ULONG(high) << 16 | low;
        ee.TxPwrPerRate[TX_PWR_20M_5G][i] = raw;
        ee.TxPwrPerRate[TX_PWR_20M_24G][i] = raw;
        ee.TxPwrPerRate[TX_PWR_40M_5G][i] = ApplyPowerDelta40M(raw, delta5G);
        ee.TxPwrPerRate[TX_PWR_40M_24G][i] = ApplyPowerDelta40M(raw, delta24G);
        // The chip receives the unmodified 20 MHz word; the 40 MHz variants exist only in the
        // table. A blank word is still stored, but the register keeps its present content.
        if (raw != 0xFFFFFFFF) QXUSBWriteMACRegister(pAd, static_cast<USHORT>(MAC_REG_TX_PWR_CFG_0 + 4 * i), raw);
    }
}

void QXMPVerifyTxPwrPerRateExt(QXMPAdapter* /*pAd*/, PUCHAR value) {
    if (*value > C8F1_PER_RATE_CAP) *value = C8F1_PER_RATE_CAP;
}

// Values 0 to 9 come in pairs built from the same nibbles, first doubled and then one per byte;
// the last five hold each nibble three times. Nibbles 7, 23 and 29 to 31 are not used.
void PackTxPwrPerRateExt(const UCHAR n[C8F1_PER_RATE_NIBBLES], ULONG group, ULONG v[TX_PWR_EXT_REGS]) {
    v[0] = FourBitTwice(n[3], n[2], n[1], n[0]);
    v[1] = FourBytes(n[3], n[2], n[1], n[0]);
    if (group != 0) {
        // CCK rates have no meaning outside 2.4 GHz 20 MHz: a fixed value instead.
        v[0] = (v[0] & 0xFFFF0000) | 0x6666;
        // The same 6 as in v[0], in one-per-byte form, so both registers of the pair agree. Only
        // nibbles 0 and 1 are replaced; 2 and 3 stay.
        v[1] = (v[1] & 0xFFFF0000) | 0x0606;
    }
    v[2] = FourBitTwice(n[9], n[8], n[5], n[4]);
    v[3] = FourBytes(n[9], n[8], n[5], n[4]);
    v[4] = FourBitTwice(n[14], n[13], n[11], n[10]);
    v[5] = FourBytes(n[14], n[13], n[11], n[10]);
    v[6] = FourBitTwice(n[25], n[24], n[16], n[15]);
    v[7] = FourBytes(n[25], n[24], n[16], n[15]);
    v[8] = ULONG(n[27] & 0xF) * 0x11 << 8 | ULONG(n[26] & 0xF) * 0x11;
    v[9] = ULONG(n[27]) << 8 | n[26];
    v[10] = ThreeTimesTwo(n[19], n[18]);
    v[11] = ThreeTimesTwo(n[21], n[20]);
    v[12] = ThreeTimesTwo(n[12], n[6]);
    v[13] = ThreeTimesTwo(n[22], n[17]);
    v[14] = ULONG(n[28] & 0xF) * 0x111;
}

void QXMPReadTxPwrPerRateExt(QXMPAdapter* pAd) {
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    for (ULONG g = 0; g < TX_PWR_EXT_GROUPS; ++g) {
        UCHAR nibbles[C8F1_PER_RATE_NIBBLES];
        for (ULONG w = 0; w < 8; ++w) {
            // Groups are 16 bytes apart and nibbles count from the low bits: group 1, word 2 is at
            // 0x154, and its bits 8-11 become nibble 10.
            const USHORT word = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(EEPROM_TX_PWR_PER_RATE_C8F1 + 16 * g + 2 * w));
            for (ULONG j = 0; j < 4; ++j) {
                UCHAR nibble = static_cast<UCHAR>((word >> (4 * j)) & 0xF);
                // The cap has to come before packing, since PackTxPwrPerRateExt does not limit its
                // input. A blank nibble of 15 becomes 12.
                QXMPVerifyTxPwrPerRateExt(pAd, &nibble);
                nibbles[4 * w + j] = nibble;
            }
        }
        PackTxPwrPerRateExt(nibbles, g, ee.TxPwrPerRateExt[g]);
    }
}

void GetChannelTxPwrRegsFor(const QXMPAdapter* pAd, UCHAR cc, UCHAR bandwidth, TxPwrRegSet* out) {
    // Cleared first so that every early return leaves an empty set; callers must go by Count, as
    // the pairs themselves are not cleared.
    out->Count = 0;
    const PowerLimitRefs& limits = pAd->Chip.EepromSettings.Limits;

    if (IS_E1XX_CHIP(pAd)) {
        const PowerLimitTableE1xx* table = limits.LimitRegWordTableEx;
        if (table == nullptr) return;
        if (cc <= LAST_2G_CHANNEL) {
            // Three 20 MHz rows are followed by three 40 MHz rows: centre channel 6 at 40 MHz
            // takes row 3 + 1 = 4.
            const ULONG base = bandwidth == 1 ? 3 : 0;
            const ULONG sub = cc <= 3 ? 0 : (cc == 6 || cc == 7) ? 1 : 2;
            const ULONG* row = table->Row24G[base + sub];
            for (ULONG i = 0; i < LIMIT_E1XX_REGS_24G; ++i) out->Pair[i] = {POWER_REG_ORDER_E1XX[i], row[i]};
            out->Count = LIMIT_E1XX_REGS_24G;
        } else {
            // Four sub-band rows per bandwidth: centre channel 106 at 80 MHz takes row 8 + 2 = 10.
            // Channels outside the three named ranges, such as 149, use the last sub-band.
            const ULONG base = bandwidth == 2 ? 8 : bandwidth == 1 ? 4 : 0;
            const ULONG sub = (cc >= 36 && cc <= 48) ? 0 : (cc >= 52 && cc <= 64) ? 1 : (cc >= 100 && cc <= 140) ? 2 : 3;
            const ULONG* row = table->Row5G[base + sub];
            for (ULONG i = 0; i < LIMIT_E1XX_REGS_5G; ++i) out->Pair[i] = {POWER_REG_ORDER_E1XX[i], row[i]};
            out->Count = LIMIT_E1XX_REGS_5G;
        }
        return;
    }

    const PowerLimitTable* table = limits.LimitRegWordTable;
    if (table == nullptr) return;
    // Only 20 and 40 MHz rows exist; anything else gets no pairs rather than stale ones.
    if (bandwidth > 1) return;
    const bool c8f1 = CHIP_ID_OF(pAd) == CHIP_ID_C8F1;
    // The upper edge channel differs by chip: 11 counts as an edge only on C8F1, and 9 only on the
    // others. Channel 3 is an edge on both.
    const UCHAR edgeHigh = c8f1 ? 11 : 9;
    ULONG row;
    if (cc <= LAST_2G_CHANNEL) {
        const bool edge = cc == 3 || cc == edgeHigh;
        row = edge ? (bandwidth ? LIMIT_ROW_24G_EDGE_40M : LIMIT_ROW_24G_EDGE_20M)
                   : (bandwidth ? LIMIT_ROW_24G_40M : LIMIT_ROW_24G_20M);
    } else if (cc >= 36 && cc <= 48) {
        row = bandwidth ? LIMIT_ROW_5G_LOW_40M : LIMIT_ROW_5G_LOW_20M;
    } else {
        // Every 5 GHz channel outside 36-48 shares this one row per bandwidth.
        row = bandwidth ? LIMIT_ROW_5G_40M : LIMIT_ROW_5G_20M;
    }
    if (c8f1) {
        for (ULONG i = 0; i < TX_PWR_EXT_REGS; ++i) out->Pair[i] = {POWER_REG_ORDER_EXT[i], table->Row[row][i]};
        out->Count = TX_PWR_EXT_REGS;
    } else {
        // The five legacy registers sit at the even places of the row.
        for (ULONG i = 0; i < TX_PWR_PER_RATE_WORDS; ++i) {
            // For i = 2 this takes place 4 of the row and register 0x131C. Doubling both indexes
            // keeps value and register matched.
            out->Pair[i] = {POWER_REG_ORDER_EXT[2 * i], table->Row[row][2 * i]};
        }
        out->Count = TX_PWR_PER_RATE_WORDS;
    }
}
