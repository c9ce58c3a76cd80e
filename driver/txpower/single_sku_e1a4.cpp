/*
 * Keeps the transmit power of the 18 rate classes within the active table's limits for a channel.
 * Set-up fills the shared adapter state: the code offsets, the EEPROM deltas and a doubled copy of
 * the limit table. A channel update then takes each class's limit, bounded by target power plus
 * corrections, turns it into a 6-bit value relative to a minimum power, and stores the packed
 * words in the per-rate tables and the MAC. The set-up has to come first, because limits and
 * target power are compared directly in register units.
 */
#include "driver/txpower/single_sku_e1a4.h"

#include <algorithm>
#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/include/bbp_regs.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

enum class RateKind : UCHAR { CCK, OFDM, HT };

// The rate a class takes its limit and offset from: the first rate of its pair. Classes
// 14-17 repeat the HT rates of classes 6-9.
struct RateClassE1A4 {
    RateKind Kind;
    // Position within the kind's own array, so class 9, {HT, 6}, reads Ht[6] of the offsets and
    // Ht20M[6] or Ht40M[6] of a limit record.
    UCHAR Index;
};
constexpr RateClassE1A4 RATE_CLASSES[RATE_CLASSES_E1A4] = {
    {RateKind::CCK, 0},  {RateKind::CCK, 2},  {RateKind::OFDM, 0}, {RateKind::OFDM, 2}, {RateKind::OFDM, 4},
    {RateKind::OFDM, 6}, {RateKind::HT, 0},   {RateKind::HT, 2},   {RateKind::HT, 4},   {RateKind::HT, 6},
    {RateKind::HT, 8},   {RateKind::HT, 10},  {RateKind::HT, 12},  {RateKind::HT, 14},  {RateKind::HT, 0},
    {RateKind::HT, 2},   {RateKind::HT, 4},   {RateKind::HT, 6},
};

constexpr USHORT EEPROM_RATE_DELTAS_E1A4 = 0xDE;   // nine words, two classes each
// This is the third of the nine delta words, so class 5 is measured against itself and its delta
// comes out as 0.
constexpr USHORT EEPROM_RATE_DELTA_REFERENCE = 0xE2;  // high byte: class 5
constexpr ULONG SKU_LIMIT_SATURATED = 0xFF;
constexpr ULONG RATE_FIELD_MASK = 0x3F;
constexpr ULONG PER_RATE_REGISTERS = TX_PWR_PER_RATE_WORDS;
// 2 to the power 12, which is why sums in this unit are brought back to whole steps with a shift
// by 12.
constexpr LONG STEP = 4096;

// An EEPROM delta byte as a signed 6-bit value (a positive byte above 31 wraps).
LONG DeltaOfByte(UCHAR x) {
    // 0x1F stays 31, 0x20 becomes -32 and 0x3F becomes -1. A byte with bit 7 set is already
    // negative as a CHAR and keeps that value, so 0xFF is also -1.
    const LONG s = CHAR(x);
    return s > 31 ? s - 64 : s;
}

// Linear search that returns the first record of the channel. Null means no active table or an
// unlisted channel, and callers then fall back on the target power.
const SkuRecordE1A4* RecordOf(QXMPAdapter* pAd, UCHAR channel) {
    const SkuRecordE1A4* table = pAd->Chip.EepromSettings.Limits.SkuTableE1A4;
    if (table == nullptr) return nullptr;
    for (ULONG i = 0; i < SKU_RECORDS_E1A4; ++i) {
        if (table[i].Channel == channel) return &table[i];
    }
    return nullptr;
}

// The product is formed in 32 bits so that it can be capped before narrowing: 100 gives 200, while
// 130 gives 260 and is stored as 255.
UCHAR Doubled(UCHAR limit) { return UCHAR(std::min<ULONG>(ULONG(limit) * 2, SKU_LIMIT_SATURATED)); }

// The five register words of per-rate values, each raised by delta.
void PackWords(const CHAR (&val)[RATE_CLASSES_E1A4], LONG delta, ULONG (&words)[PER_RATE_REGISTERS]) {
    for (ULONG i = 0; i < PER_RATE_REGISTERS; ++i) {
        ULONG w = 0;
        // Class 4i + b lands in byte b of word i. The second bound stops after class 17, so the
        // last word carries only two classes and its upper half stays 0. The delta is added before
        // masking, and a negative sum becomes 6-bit two's complement: 2 with delta -5 gives 0x3D.
        for (ULONG b = 0; b < 4 && 4 * i + b < RATE_CLASSES_E1A4; ++b) w |= (ULONG(val[4 * i + b] + delta) & RATE_FIELD_MASK) << (8 * b);
        words[i] = w;
    }
}

}  // namespace

LONG CckFilterCorrectionE1A4(QXMPAdapter* pAd) {
    constexpr UCHAR BBP_R4_CH14_FILTER = 0x20;
    UCHAR r4 = 0, r178 = 0;
    QXUSBReadBBPRegister(pAd, BBP_R4, &r4);
    QXUSBReadBBPRegister(pAd, BBP_R178_CCK_FILTER, &r178);
    // In steps of 4096 these are about 2.4 and 4.4 with the filter bit set, and 6 and 0.2 with it
    // clear.
    if (r4 & BBP_R4_CH14_FILTER) return r178 == 0 ? 0x2666 : 0x4666;
    return r178 == 0 ? 0x6000 : 0x333;
}

void CopyTxPowerCfgRegisters(QXMPAdapter* pAd) {
    auto byte1 = [](ULONG value) { return (value >> 8) & 0xFF; };
    ULONG r1318 = 0, r131C = 0, r1324 = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_PWR_CFG_0 + 4, &r1318);
    QXUSBReadMACRegister(pAd, MAC_REG_TX_PWR_CFG_0 + 8, &r131C);
    // Byte 1 of these two words holds classes 5 and 9, and byte 1 of the word read next holds
    // class 17. The remaining bytes of both destination registers are written as 0.
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PWR_CFG_5, byte1(r1318) | byte1(r131C) << 16);
    QXUSBReadMACRegister(pAd, MAC_REG_TX_PWR_CFG_0 + 16, &r1324);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PWR_CFG_7, byte1(r1324));
}

void ReadTxPowerRegisters(QXMPAdapter* pAd) {
    TxPwrOffsetsE1A4& o = pAd->TxPower.TxPwrOffsetE1A4;
    ULONG legacy = 0, ht = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_PWR_CODES_LEGACY, &legacy);
    QXUSBReadMACRegister(pAd, MAC_REG_TX_PWR_CODES_HT, &ht);
    // Each code is two bits wide, so entry i sits at bit 2i, and the OFDM codes start at bit 8. A
    // legacy word of 0x400 has code 1 at bits 10-11 and sets Ofdm[1] to 8847.
    for (ULONG i = 0; i < 4; ++i) o.Cck[i] = TX_PWR_CODE_OFFSETS_E1A4[(legacy >> (2 * i)) & 3];
    for (ULONG i = 0; i < 8; ++i) o.Ofdm[i] = TX_PWR_CODE_OFFSETS_E1A4[(legacy >> (8 + 2 * i)) & 3];
    for (ULONG i = 0; i < 16; ++i) o.Ht[i] = TX_PWR_CODE_OFFSETS_E1A4[(ht >> (2 * i)) & 3];
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 rate power codes 0x121C %08X 0x1220 %08X", legacy, ht);
}

void QXMPSetSingleSKUParameters(QXMPAdapter* pAd) {
    // With the ALC enabled, QYE1A4_InitDesiredTSSITable reads the same codes at its end.
    if (pAd->TxPower.Cfg.InternalTxAlcEnable != 1) ReadTxPowerRegisters(pAd);
    PowerLimitRefs& refs = pAd->Chip.EepromSettings.Limits;
    SkuRecordE1A4* limits = pAd->Chip.EepromSettings.LimitCopies.SkuLimitsE1A4;
    // Already in register units: the set-up ran since the table was activated.
    if (refs.SkuTableE1A4 == nullptr || refs.SkuTableE1A4 == limits) return;
    for (ULONG i = 0; i < SKU_RECORDS_E1A4; ++i) {
        const SkuRecordE1A4& from = refs.SkuTableE1A4[i];
        SkuRecordE1A4& to = limits[i];
        to.Channel = from.Channel;
        std::transform(std::begin(from.Cck), std::end(from.Cck), to.Cck, Doubled);
        std::transform(std::begin(from.Ofdm), std::end(from.Ofdm), to.Ofdm, Doubled);
        std::transform(std::begin(from.Ht20M), std::end(from.Ht20M), to.Ht20M, Doubled);
        std::transform(std::begin(from.Ht40M), std::end(from.Ht40M), to.Ht40M, Doubled);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 SKU channel %u: CCK %u OFDM %u HT20 %u HT40 %u", to.Channel,
                 to.Cck[0], to.Ofdm[0], to.Ht20M[0], to.Ht40M[0]);
    }
    // Switched only after every record is converted. The pointer doubles as the "already
    // converted" mark: without it a second call would turn a limit of 20 into 40 and then 80. The
    // source table is left unchanged, so activating it again starts from the original values.
    refs.SkuTableE1A4 = limits;
}

void ReadPerChannelPowerDeltaE1A4(QXMPAdapter* pAd) {
    CHAR* delta = pAd->TxPower.RatePowerDeltaE1A4;
    const LONG reference = DeltaOfByte(UCHAR(QXUSBReadEEPROMWord(pAd, EEPROM_RATE_DELTA_REFERENCE) >> 8));
    for (ULONG i = 0; i < RATE_CLASSES_E1A4 / 2; ++i) {
        const USHORT word = QXUSBReadEEPROMWord(pAd, USHORT(EEPROM_RATE_DELTAS_E1A4 + 2 * i));
        // The low byte belongs to the even class and the high byte to the odd one. With a
        // reference of 1, a first word of 0x0302 gives class 0 a delta of 1 and class 1 a delta of
        // 2.
        delta[2 * i] = CHAR(DeltaOfByte(UCHAR(word)) - reference);
        delta[2 * i + 1] = CHAR(DeltaOfByte(UCHAR(word >> 8)) - reference);
    }
}

LONG GetPerRatePowerRegister(QXMPAdapter* pAd, UCHAR rateClass) {
    if (rateClass >= RATE_CLASSES_E1A4) return 0;
    const TxPwrOffsetsE1A4& o = pAd->TxPower.TxPwrOffsetE1A4;
    const RateClassE1A4& c = RATE_CLASSES[rateClass];
    switch (c.Kind) {
        case RateKind::CCK: return o.Cck[c.Index];
        case RateKind::OFDM: return o.Ofdm[c.Index];
        case RateKind::HT: return o.Ht[c.Index];
    }
    return 0;
}

// Without a table the plain target power is returned and no corrections are applied. With a table,
// an unlisted channel or an HT class at another bandwidth keeps the target as its limit, but the
// corrected target can still lower the result.
UCHAR GetSkuPower(QXMPAdapter* pAd, UCHAR rateClass, UCHAR channel, UCHAR bandwidth) {
    const UCHAR target = UCHAR(pAd->Chip.EepromSettings.BasePowerE1A4);
    UCHAR b = target;
    if (pAd->Chip.EepromSettings.Limits.SkuTableE1A4 == nullptr) return b;
    const SkuRecordE1A4* row = RecordOf(pAd, channel);
    if (row != nullptr && rateClass < RATE_CLASSES_E1A4) {
        const RateClassE1A4& c = RATE_CLASSES[rateClass];
        if (c.Kind == RateKind::CCK) b = row->Cck[c.Index];
        else if (c.Kind == RateKind::OFDM) b = row->Ofdm[c.Index];
        else if (bandwidth == 0) b = row->Ht20M[c.Index];
        else if (bandwidth == 1) b = row->Ht40M[c.Index];
    }
    const LONG delta = rateClass < RATE_CLASSES_E1A4 ? pAd->TxPower.RatePowerDeltaE1A4[rateClass] : 0;
    // Half a step is added before the shift, so the correction is rounded to the nearest step.
    // Target 30, delta 1 and offset 8847 give (8847 + 4096 + 2048) >> 12 = 3, hence 33.
    const UCHAR y = UCHAR(LONG(target) + ((GetPerRatePowerRegister(pAd, rateClass) + delta * STEP + STEP / 2) >> 12));
    return std::min(b, y);
}

UCHAR GetMinSkuPowerOfChannel(QXMPAdapter* pAd, UCHAR channel) {
    // Starting from the target power keeps the result from exceeding it, whatever the record
    // holds.
    UCHAR m = UCHAR(pAd->Chip.EepromSettings.BasePowerE1A4);
    const SkuRecordE1A4* row = RecordOf(pAd, channel);
    if (row == nullptr) return m;
    auto lower = [&m](const auto& limits) {
        for (UCHAR limit : limits) m = std::min(m, limit);
    };
    lower(row->Cck);
    lower(row->Ofdm);
    lower(row->Ht20M);
    if (pAd->Radio.CurrentBandwidth == 1) {
        for (UCHAR limit : row->Ht40M) {
            // A 0 ends the list here. Taken as a limit it would pull the minimum down to 0.
            if (limit == 0) break;
            m = std::min(m, limit);
        }
    }
    return m;
}

void UpdateSkuRatePwr(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth, CHAR minPower) {
    CHAR val[RATE_CLASSES_E1A4];
    for (UCHAR k = 0; k < RATE_CLASSES_E1A4; ++k) {
        const LONG s = LONG(GetSkuPower(pAd, k, channel, bandwidth)) * STEP;
        const LONG e = k == 0 ? CckFilterCorrectionE1A4(pAd) : 0;
        const LONG t = LONG(minPower) * STEP + e + GetPerRatePowerRegister(pAd, k);
        // The shift rounds down, so a fraction of a step is never added. Limit 30, minimum power
        // 20 and offset 8847 leave 40960 - 8847 = 32113, which is 7 whole steps, and the stored
        // value is 6.
        val[k] = CHAR(((s - t) >> 12) - 1);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 SKU class %u: limit %d target %d value %d", k, s, t, val[k]);
    }
    ULONG w20[PER_RATE_REGISTERS], w40x5[PER_RATE_REGISTERS], w40x2[PER_RATE_REGISTERS];
    PackWords(val, 0, w20);
    PackWords(val, pAd->NewGen.E1A4Bw40Delta5G, w40x5);
    PackWords(val, pAd->NewGen.E1A4Bw40Delta2G, w40x2);
    // These tables outlive the call: TssiCompensationE1A4 takes its per-rate term from the 2.4 GHz
    // groups, so the ALC target follows the values set here.
    ULONG (&tables)[TX_PWR_PER_RATE_GROUPS][TX_PWR_PER_RATE_WORDS] = pAd->Chip.EepromSettings.TxPwrPerRate;
    for (ULONG i = 0; i < PER_RATE_REGISTERS; ++i) {
        tables[TX_PWR_20M_5G][i] = w20[i];
        tables[TX_PWR_20M_24G][i] = w20[i];
        tables[TX_PWR_40M_5G][i] = w40x5[i];
        tables[TX_PWR_40M_24G][i] = w40x2[i];
        // Only the 20 MHz words reach the registers here. The 40 MHz words are just kept in the
        // tables.
        QXUSBWriteMACRegister(pAd, USHORT(MAC_REG_TX_PWR_CFG_0 + 4 * i), w20[i]);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 SKU 0x%04X = %08X (40 MHz %08X / %08X)",
                 MAC_REG_TX_PWR_CFG_0 + 4 * i, w20[i], w40x5[i], w40x2[i]);
    }
    // Has to follow the loop, since it reads the values back from the registers just written.
    CopyTxPowerCfgRegisters(pAd);
}
