/*
 * Moves transmit power figures from the configuration memory into the adapter context and from
 * there into the MAC registers. The readers have to run first: they fill the register sets and
 * channel list of E1B3/E1D9, or the four per-rate tables of E1A4, and the channel-switch routines
 * take their values from what the readers left. A rate's power is a signed six-bit field, so
 * SignedField widens it for arithmetic and StoredField clamps and packs the result. Each public
 * routine checks the chip group itself and returns without effect on other chips.
 */
#include "driver/newgen/per_rate_power.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/single_sku_e1a4.h"
#include "driver/txpower/tx_power.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

// ---- Configuration-memory words ----
constexpr USHORT EE_BW40_DELTA = 0x50;           // E1A4: low 2.4 GHz, high 5 GHz delta byte
constexpr USHORT EE_RATE_DE = 0xDE;              // per-rate words of both bands and 2.4 GHz
constexpr USHORT EE_RATE_E0 = 0xE0;
constexpr USHORT EE_RATE_E2 = 0xE2;
constexpr USHORT EE_RATE_E4 = 0xE4;
constexpr USHORT EE_RATE_E6 = 0xE6;
constexpr USHORT EE_RATE_EC = 0xEC;
constexpr USHORT EE_RATE_EE = 0xEE;
constexpr USHORT EE_RATE_5G_120 = 0x120;         // the 5 GHz words
constexpr USHORT EE_RATE_5G_122 = 0x122;
constexpr USHORT EE_RATE_5G_124 = 0x124;
constexpr USHORT EE_RATE_5G_126 = 0x126;
constexpr USHORT EE_RATE_5G_12C = 0x12C;
constexpr USHORT E1A4_RATE_WORD_STEP = 4;        // E1A4: word pairs 0xDE + 4 i, 0xE0 + 4 i

// ---- Register set layout (list order) ----
constexpr USHORT PER_RATE_REGS[PER_RATE_SET_COUNT_5G] = {
    MAC_REG_TX_PWR_CFG_0,     MAC_REG_TX_PWR_CFG_0 + 4, MAC_REG_TX_PWR_CFG_0 + 8, MAC_REG_TX_PWR_CFG_0 + 12,
    MAC_REG_TX_PWR_CFG_0 + 16, MAC_REG_TX_PWR_CFG_5,    MAC_REG_TX_PWR_CFG_7,     MAC_REG_TX_PWR_CFG_6,
};
// Per list index and byte: whether the byte carries a rate, and what it adds to the reference
// on 2.4 GHz (the rates' offsets from the strongest one).
constexpr CHAR NO_RATE = CHAR(-128);
constexpr CHAR RATE_ADJUST_2G[PER_RATE_SET_COUNT_5G][4] = {
    {0, 0, 5, 5},                     // 0x1314: bytes 0-1 CCK
    {-3, -3, 4, 4},                   // 0x1318
    {-4, -4, NO_RATE, NO_RATE},       // 0x131C
    {NO_RATE, NO_RATE, 4, 4},         // 0x1320
    {-4, -4, NO_RATE, NO_RATE},       // 0x1324
    {-3, NO_RATE, -4, NO_RATE},       // 0x13D4
    {-4, NO_RATE, NO_RATE, NO_RATE},  // 0x13DC
    {NO_RATE, NO_RATE, 0, 0},         // 0x13D8 (5 GHz: no adjustment)
};
constexpr ULONG CCK_LIST_INDEX = 0;              // bytes 0-1 of 0x1314 leave the 5 GHz reference
// Already in half steps, so it is compared with the target directly, while a byte from the limit
// table is doubled first.
constexpr LONG CAP_WITHOUT_TABLE = 30;

// ---- Channel list of E1B3/E1D9 ----
struct ChannelGroup {
    ULONG FirstEntry;
    USHORT FirstWord;
    ULONG Words;
};
constexpr UCHAR LIST_CHANNELS[] = {
    1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,                            // 0-13
    36,  38,  40,  44,  46,  48,  52,  54,  56,  60,  62,  64,                                      // 14-25
    100, 102, 104, 108, 110, 112, 116, 118, 120, 124, 126, 128, 132, 134, 136, 140,                // 26-41
    149, 151, 153, 157, 159, 161, 165, 167, 169, 171, 173,                                          // 42-52
};
// One EEPROM word fills two list entries, so the rows cover entries 0-13, 14-25, 26-41 and 42-53
// without a gap. The first entries and word counts must stay in step with the order of
// LIST_CHANNELS.
constexpr ChannelGroup LIST_GROUPS[] = {{0, 0x52, 7}, {14, 0x78, 6}, {26, 0x84, 8}, {42, 0x94, 6}};
// The 80 MHz centres that take the whole entry of a 20 MHz channel, from entry 53 on.
constexpr UCHAR CENTRE_COPIES[][2] = {{42, 40}, {58, 56}, {106, 104}, {122, 120}, {155, 153}};
constexpr ULONG CENTRE_FIRST_ENTRY = 53;

bool ServesSets(QXMPAdapter* pAd) {
    return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X || CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6;
}

ULONG Lo(USHORT word) { return word & 0xFF; }
ULONG Hi(USHORT word) { return word >> 8; }

// Bits 6 and 7 are dropped before the sign is taken: 0x3D is 61, above 31, and becomes -3; 0x1F
// stays 31.
LONG SignedField(ULONG bits) {
    const LONG f = LONG(bits & PER_RATE_POWER_FIELD);
    return f > PER_RATE_POWER_MAX ? f - 64 : f;
}
// Clamping comes before masking, since a value out of range would otherwise change sign: 33 is
// stored as 31 (0x1F), not as 0x21, which reads back as -31. Negative values keep their two's
// complement bits, -3 giving 0x3D.
ULONG StoredField(LONG value) {
    return ULONG(std::clamp(value, PER_RATE_POWER_MIN, PER_RATE_POWER_MAX)) & PER_RATE_POWER_FIELD;
}
UCHAR ByteAt(ULONG value, ULONG k) { return UCHAR(value >> (8 * k)); }
ULONG WithByte(ULONG value, ULONG k, UCHAR b) { return (value & ~(0xFFu << (8 * k))) | ULONG(b) << (8 * k); }

// Values are matched to registers by position alone, so a caller must list them in the order of
// PER_RATE_REGS and give no more than that array holds. Clearing the set first leaves no pairs
// from an earlier fill.
void FillSet(TxPwrRegSet& set, std::initializer_list<ULONG> values) {
    set = {};
    ULONG i = 0;
    for (ULONG v : values) {
        set.Pair[i] = {PER_RATE_REGS[i], v};
        ++i;
    }
    set.Count = UCHAR(i);
}

// Fills the list in two passes: the powers of the listed channels from the EEPROM, then the 80 MHz
// centres as copies of entries the first pass has completed.
void ReadChannelListB9E4(QXMPAdapter* pAd) {
    ChannelPowerEntry* list = pAd->Chip.EepromSettings.ChannelList;
    for (const ChannelGroup& g : LIST_GROUPS) {
        for (ULONG w = 0; w < g.Words; ++w) {
            const USHORT word = QXUSBReadEEPROMWord(pAd, USHORT(g.FirstWord + 2 * w));
            const ULONG pair[2] = {g.FirstEntry + 2 * w, g.FirstEntry + 2 * w + 1};
            const ULONG bytes[2] = {Lo(word), Hi(word)};
            for (ULONG j = 0; j < 2; ++j) {
                ChannelPowerEntry& entry = list[pair[j]];
                // The last group's 12 bytes reach entry 53, one past the 53 listed channels. The
                // test keeps the read inside LIST_CHANNELS; that entry gets its channel number
                // from the first centre below.
                if (pair[j] < std::size(LIST_CHANNELS)) entry.Channel = LIST_CHANNELS[pair[j]];
                entry.Power = CHAR(bytes[j]);
            }
        }
    }
    // Must follow the word loop, because entry 53 is overwritten here: channel 42 takes the whole
    // entry of channel 40, and then only its channel number is replaced.
    for (ULONG c = 0; c < std::size(CENTRE_COPIES); ++c) {
        const UCHAR centre = CENTRE_COPIES[c][0];
        const UCHAR source = CENTRE_COPIES[c][1];
        ChannelPowerEntry& entry = list[CENTRE_FIRST_ENTRY + c];
        for (ULONG i = 0; i < CENTRE_FIRST_ENTRY; ++i) {
            if (list[i].Channel == source) {
                entry = list[i];
                break;
            }
        }
        entry.Channel = centre;
    }
}

// An E1A4 40 MHz delta byte: bit 7 enables, bit 6 adds, bits 0-4 the size (at most 8).
CHAR DecodeBw40Delta(UCHAR b) {
    // An erased byte (0xFF) has the enable bit set and needs its own test, or it would count as
    // +8. Examples: 0xC3 gives +3, 0x8A has size 10 and gives -8, 0x43 is not enabled and gives 0.
    if (b == 0xFF || (b & 0x80) == 0) return 0;
    const LONG size = std::min<LONG>(b & 0x1F, 8);
    return CHAR((b & 0x40) != 0 ? size : -size);
}

// Applies the delta to the four rate bytes one at a time, so that no carry or borrow reaches a
// neighbouring rate. With d = -8 a byte of 0x05 becomes -3, stored as 0x3D; with d = 3 a byte of
// 0x1E stops at 31.
ULONG DeltaWord(USHORT w1, USHORT w2, bool last, LONG d) {
    ULONG out = StoredField(SignedField(w1) + d) | StoredField(SignedField(ULONG(w1) >> 8) + d) << 8;
    // The last table word carries rates only in its low half; w2 is ignored and the high half is
    // held at all ones.
    if (last) return out | 0xFFFF0000;
    return out | StoredField(SignedField(w2) + d) << 16 | StoredField(SignedField(ULONG(w2) >> 8) + d) << 24;
}

// Bandwidth codes are 1 for 40 MHz and 2 for 80 MHz. Any other code gives 0, as does 80 MHz on a
// 2.4 GHz channel, which has no delta byte.
UCHAR BandwidthDelta(const QXMPAdapter* pAd, UCHAR channel) {
    const UCHAR* delta = pAd->Chip.EepromSettings.EepromPowerDelta;   // 40 MHz 2.4 GHz, 40 MHz 5 GHz, 80 MHz
    const UCHAR bw = pAd->Radio.CurrentBandwidth;
    if (channel > LAST_2G_CHANNEL) return bw == 2 ? delta[2] : bw == 1 ? delta[1] : 0;
    return bw == 1 ? delta[0] : 0;
}

void WriteSet(QXMPAdapter* pAd, const TxPwrRegSet& set) {
    for (ULONG i = 0; i < set.Count; ++i) QXUSBWriteMACRegister(pAd, set.Pair[i].Register, set.Pair[i].Value);
}

}  // namespace

void ReadTxPowerCfgB9E4(QXMPAdapter* pAd) {
    if (!ServesSets(pAd)) return;
    PerRatePowerSets& sets = pAd->NewGen.PerRatePower;
    const USHORT de = QXUSBReadEEPROMWord(pAd, EE_RATE_DE), ec = QXUSBReadEEPROMWord(pAd, EE_RATE_EC);
    const USHORT ee = QXUSBReadEEPROMWord(pAd, EE_RATE_EE);

    const USHORT e0 = QXUSBReadEEPROMWord(pAd, EE_RATE_E0), e2 = QXUSBReadEEPROMWord(pAd, EE_RATE_E2), e4 = QXUSBReadEEPROMWord(pAd, EE_RATE_E4);
    const USHORT e6 = QXUSBReadEEPROMWord(pAd, EE_RATE_E6);
    // The high bytes of E2, E6 and EE are used twice: with E2 = 0x0A08, 0x1318 holds 0x0A08 in its
    // low half and 0x13D4 holds 0x0A in byte 0.
    FillSet(sets.Set2G, {de | ULONG(e0) << 16, e2 | ULONG(e4) << 16, e6, ULONG(ec) << 16, ee,
                         Hi(e2) | Hi(e6) << 16, Hi(ee)});

    const USHORT w120 = QXUSBReadEEPROMWord(pAd, EE_RATE_5G_120), w122 = QXUSBReadEEPROMWord(pAd, EE_RATE_5G_122);
    const USHORT w124 = QXUSBReadEEPROMWord(pAd, EE_RATE_5G_124), w126 = QXUSBReadEEPROMWord(pAd, EE_RATE_5G_126);
    const ULONG b12C = Lo(QXUSBReadEEPROMWord(pAd, EE_RATE_5G_12C));
    // DE, EC and EE are common to both bands, so only the remaining words are replaced by 5 GHz
    // ones. The eighth pair repeats the single byte of 0x12C in bytes 2 and 3.
    FillSet(sets.Set5G, {de | ULONG(w120) << 16, w122 | ULONG(w124) << 16, w126, ULONG(ec) << 16, ee,
                         Hi(w122) | Hi(w126) << 16, Hi(ee), b12C << 16 | b12C << 24});

    ReadChannelListB9E4(pAd);
}

void ReadTxPowerPerRateE1A4(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_E1A4) return;
    ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    const USHORT deltas = QXUSBReadEEPROMWord(pAd, EE_BW40_DELTA);
    pAd->NewGen.E1A4Bw40Delta2G = DecodeBw40Delta(UCHAR(Lo(deltas)));
    pAd->NewGen.E1A4Bw40Delta5G = DecodeBw40Delta(UCHAR(Hi(deltas)));

    for (ULONG i = 0; i < TX_PWR_PER_RATE_WORDS; ++i) {
        const USHORT w1 = QXUSBReadEEPROMWord(pAd, USHORT(EE_RATE_DE + E1A4_RATE_WORD_STEP * i));
        const USHORT w2 = QXUSBReadEEPROMWord(pAd, USHORT(EE_RATE_E0 + E1A4_RATE_WORD_STEP * i));
        const ULONG raw = w1 | ULONG(w2) << 16;
        const bool last = i == TX_PWR_PER_RATE_WORDS - 1;
        ee.TxPwrPerRate[TX_PWR_20M_5G][i] = raw;
        ee.TxPwrPerRate[TX_PWR_20M_24G][i] = raw;
        ee.TxPwrPerRate[TX_PWR_40M_24G][i] = DeltaWord(w1, w2, last, pAd->NewGen.E1A4Bw40Delta2G);
        ee.TxPwrPerRate[TX_PWR_40M_5G][i] = DeltaWord(w1, w2, last, pAd->NewGen.E1A4Bw40Delta5G);
        // A fully erased pair is kept in the tables but not written, so the register retains the
        // value it had.
        if (raw != 0xFFFFFFFF) QXUSBWriteMACRegister(pAd, USHORT(MAC_REG_TX_PWR_CFG_0 + 4 * i), raw);
    }
    // Comes after the loop so that the copy is made once the 20 MHz words are in the registers.
    CopyTxPowerCfgRegisters(pAd);
    pAd->NewGen.E1A4RefPerRateWord = ee.TxPwrPerRate[TX_PWR_20M_24G][0];
}

void SetPerChannelTxPowerE1xx(QXMPAdapter* pAd, UCHAR channel) {
    if (!IS_E1XX_CHIP(pAd)) return;
    // The first entry with the channel number decides; later duplicates would not be reached.
    for (const ChannelPowerEntry& entry : pAd->Chip.EepromSettings.ChannelList) {
        if (entry.Channel != channel) continue;
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_TX_GAIN_CFG, &value);
        const ULONG keep = CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1A4 ? 0xFFFFC0C0 : 0xFFFFFFC0;
        value = (value & keep) | (UCHAR(entry.Power) & PER_RATE_POWER_FIELD);
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_GAIN_CFG, value);
        return;
    }
}

// Mode 1 works on a local copy in three steps: subtract the bandwidth delta, find the strongest
// rate as reference, then lower each rate whose resulting power exceeds its cap. The stored set is
// never changed, so repeated channel switches do not add up their reductions.
void SetPerRateTxPowerB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (!ServesSets(pAd)) return;
    const bool to5G = channel > LAST_2G_CHANNEL;
    const TxPwrRegSet& set = to5G ? pAd->NewGen.PerRatePower.Set5G : pAd->NewGen.PerRatePower.Set2G;
    if (pAd->TxPower.Cfg.TxPowerLimitMode != 1) {
        WriteSet(pAd, set);
        return;
    }

    // The bandwidth delta on every byte, each read as a signed six-bit value.
    TxPwrRegSet local = set;
    const UCHAR delta = BandwidthDelta(pAd, channel);
    for (ULONG i = 0; i < local.Count; ++i) {
        for (ULONG k = 0; k < 4; ++k) {
            UCHAR b = ByteAt(local.Pair[i].Value, k);
            // Extends the sign to the full byte so that later steps can read it as CHAR: 0x3D
            // becomes 0xFD, and a delta of 2 leaves 0xFB, which is -5.
            if (b & 0x20) b |= 0xC0;
            local.Pair[i].Value = WithByte(local.Pair[i].Value, k, UCHAR(b - delta));
        }
    }

    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    TxPwrRegSet limits = {};
    if (ee.Limits.LimitRegWordTableEx != nullptr)
        GetChannelTxPwrRegsFor(pAd, pAd->Sta.Cfg.CentralChannel, pAd->Radio.CurrentBandwidth, &limits);

    const bool operatingOn5G = pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL;
    // Whole numbers: a maximum power of 64 or more (0xFF unprogrammed) would wrap a byte.
    LONG base = operatingOn5G ? LONG(Hi(ee.EepromTxPowerWord)) : LONG(Lo(ee.EepromTxPowerWord));
    // Zero means no override; any other value replaces the EEPROM maximum in the same whole units,
    // which are doubled below.
    if (pAd->TxPower.Cfg.MaxTxPowerOverride != 0) base = pAd->TxPower.Cfg.MaxTxPowerOverride;

    auto adjust = [&](ULONG i, ULONG k, bool on2G) { return on2G ? LONG(RATE_ADJUST_2G[i][k]) : 0; };
    // Starting from 0 keeps the reference from going negative: if the strongest adjusted rate is
    // -2, its target stays 2 below the doubled maximum.
    LONG reference = 0;
    for (ULONG i = 0; i < local.Count; ++i) {
        for (ULONG k = 0; k < 4; ++k) {
            // Has to precede the use of the adjustment, since the marker is itself a number (-128)
            // and would distort the sum.
            if (RATE_ADJUST_2G[i][k] == NO_RATE) continue;
            if (operatingOn5G && i == CCK_LIST_INDEX && k < 2) continue;
            reference = std::max(reference, LONG(CHAR(ByteAt(local.Pair[i].Value, k))) + adjust(i, k, !operatingOn5G));
        }
    }

    for (ULONG i = 0; i < local.Count; ++i) {
        for (ULONG k = 0; k < 4; ++k) {
            if (RATE_ADJUST_2G[i][k] == NO_RATE) continue;
            LONG b = CHAR(ByteAt(local.Pair[i].Value, k));
            // The strongest rate lands on the doubled maximum and the others keep their distance
            // from it. On 2.4 GHz with base 18, a byte of 10, adjustment 5 and reference 15, the
            // target is 36 + (10 - 15) + 5 = 36.
            const LONG target = 2 * base + (b - reference) + adjust(i, k, !to5G);
            const LONG cap = ee.Limits.LimitRegWordTable != nullptr
                                 ? 2 * LONG(ByteAt(i < limits.Count ? limits.Pair[i].Value : 0, k) & PER_RATE_POWER_FIELD)
                                 : CAP_WITHOUT_TABLE;
            // The excess comes off the register value, not the target: with target 36 and cap 30 a
            // byte of 10 becomes 4. Rates at or under their cap are not raised.
            if (target > cap) b -= target - cap;
            // Lowered past the field's floor the rate stays at its lowest power, not wrapped.
            local.Pair[i].Value = WithByte(local.Pair[i].Value, k, UCHAR(StoredField(b)));
        }
    }
    WriteSet(pAd, local);
}
