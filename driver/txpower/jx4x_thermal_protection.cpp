/*
 * Throttles the transmitter by die temperature. TempSenserE1XX measures through the routing object
 * and polling of the temperature module, and ThermalLevelOfJx4x compares the result with
 * CurTemperatureJx4x to pick a level. EdcaOfLevel then builds the matching EDCA word from the
 * register's present value, the transmit MCS and a base word kept for restoring. Both registers
 * are written only when the temperature has moved, and the new temperature is stored last.
 */
#include "driver/txpower/jx4x_thermal_protection.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/jx4x_temperature.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT MAC_REG_THERMAL_JX4X = 0x1030;
constexpr ULONG PROTECTION_PERIOD_S = 4;
constexpr CHAR NO_REFERENCE = -1;

// MAC 0x1300 fields.
constexpr ULONG EDCA_TXOP_MASK = 0xFF;
constexpr ULONG EDCA_CWMIN_SHIFT = 12;
constexpr ULONG EDCA_CWMIN_MASK = 0xFu << EDCA_CWMIN_SHIFT;
// These are the fields each level replaces, bits 0-7 and 12-15; bits 8-11 and 16-31 are carried
// over from the register as just read.
constexpr ULONG EDCA_KEPT_FIELDS = EDCA_TXOP_MASK | EDCA_CWMIN_MASK;
constexpr ULONG WARM_TXOP_LOW_RATE = 0x10;
constexpr ULONG HOT_CWMIN_MCS0 = 8;
constexpr ULONG HOT_CWMIN_HIGH_MCS = 6;
constexpr ULONG HOT_CWMIN_OTHER = 7;

// The bytes are signed, so a threshold can lie below zero; 0x5A in byte 2 is 90.
CHAR ThresholdByte(ULONG word, ULONG index) { return CHAR(word >> (8 * index)); }

// The rate the throttling looks at: the transmit word's MCS and, when on, the fixed rate's.
struct TxMcs {
    ULONG Current;
    bool FixedOn;
    ULONG Fixed;
    template <typename Test>
    bool Either(Test test) const {
        return test(Current) || (FixedOn && test(Fixed));
    }
};

TxMcs TxMcsOf(QXMPAdapter* pAd) {
    TxMcs m;
    m.Current = READ_PHY_CFG_MCS(pAd, &pAd->Data.TxDesc.CurrentTxPhyCfg);
    m.FixedOn = pAd->Data.TxDesc.FixedTxPhyCfgOn.Read() != 0;
    m.Fixed = READ_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.FixedTxPhy);
    return m;
}

// The EDCA word the normal and warm levels restore from: the station's link-up copy, else
// (soft AP, before the first link up) the register as the protection first found it.
ULONG EdcaBase(QXMPAdapter* pAd, ULONG current) {
    if (!QXMPAccessPointLike(pAd) && pAd->Sta.Link.SavedEdcaAc0Valid == 1) return pAd->Sta.Link.SavedEdcaAc0;
    TxPowerBlock& txp = pAd->TxPower;
    // Taken once and not refreshed here, so the first call has to see the register before any
    // throttling.
    if (txp.ThermalEdcaBaseValid == 0) {
        txp.ThermalEdcaBase = current;
        txp.ThermalEdcaBaseValid = 1;
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "thermal protection keeps EDCA 0x%08x to restore", current);
    }
    return txp.ThermalEdcaBase;
}

ULONG EdcaOfLevel(QXMPAdapter* pAd, ThermalLevelJx4x level, ULONG e) {
    // Fetched for the hot level too, which does not use it: if the first level were hot and this
    // were skipped, the throttled word would later be kept as the base.
    const ULONG base = EdcaBase(pAd, e);
    const TxMcs mcs = TxMcsOf(pAd);
    switch (level) {
        case THERMAL_LEVEL_HOT_JX4X: {
            // MCS 0 is tested first, so a current MCS 5 with a fixed MCS 0 gives 8, not 6; 7 is
            // left for MCS 1 and 2. TXOP becomes 0.
            ULONG cwMin = HOT_CWMIN_OTHER;
            if (mcs.Either([](ULONG m) { return m == 0; }))
                cwMin = HOT_CWMIN_MCS0;
            else if (mcs.Either([](ULONG m) { return m > 2; }))
                cwMin = HOT_CWMIN_HIGH_MCS;
            return (e & ~EDCA_KEPT_FIELDS) | cwMin << EDCA_CWMIN_SHIFT;
        }
        case THERMAL_LEVEL_WARM_JX4X: {
            // With base 0x000A3205 and a register left at 0x000A6200 by the hot level, MCS 7 gives
            // 0x000A3205 again, while MCS 1 gives 0x000A3210.
            const ULONG txop = mcs.Either([](ULONG m) { return m <= 1; }) ? WARM_TXOP_LOW_RATE : base & EDCA_TXOP_MASK;
            return (e & ~EDCA_KEPT_FIELDS) | txop | (base & EDCA_CWMIN_MASK);
        }
        case THERMAL_LEVEL_NORMAL_JX4X: break;
    }
    return (e & ~EDCA_KEPT_FIELDS) | (base & EDCA_KEPT_FIELDS);
}

// Indexed by ThermalLevelJx4x, so the order is normal, warm, hot.
constexpr ULONG THERMAL_1030_OF[] = {THERMAL_1030_NORMAL_JX4X, THERMAL_1030_WARM_JX4X, THERMAL_1030_HOT_JX4X};

}  // namespace

// The direction of the change selects the pair of thresholds; the previous level plays no part.
// With the built-in word, 97 is warm when rising but hot when falling, and 88 is normal when
// rising but warm when falling. *level is untouched when false is returned.
bool ThermalLevelOfJx4x(LONG previous, LONG t, ULONG thresholds, ThermalLevelJx4x* level) {
    if (t > previous) {
        *level = t > ThresholdByte(thresholds, 3)   ? THERMAL_LEVEL_HOT_JX4X
                 : t > ThresholdByte(thresholds, 2) ? THERMAL_LEVEL_WARM_JX4X
                                                    : THERMAL_LEVEL_NORMAL_JX4X;
        return true;
    }
    if (t < previous) {
        *level = t < ThresholdByte(thresholds, 1)   ? THERMAL_LEVEL_NORMAL_JX4X
                 : t < ThresholdByte(thresholds, 0) ? THERMAL_LEVEL_WARM_JX4X
                                                    : THERMAL_LEVEL_HOT_JX4X;
        return true;
    }
    return false;
}

CHAR ThermalTemperatureOfJx4x(CHAR raw, CHAR reference) {
    constexpr LONG TENTHS_PER_CODE = 35;
    constexpr LONG AT_REFERENCE = 25;
    // The division comes before the 25 is added: 22 codes above the reference give 770 / 10 + 25 =
    // 102.
    return CHAR((LONG(raw) - LONG(reference)) * TENTHS_PER_CODE / 10 + AT_REFERENCE);
}

void TempSenserE1XX(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X || pAd->Cmd.Periodic.PeriodicSecondCount.Read() % PROTECTION_PERIOD_S != 0)
        return;
    const CHAR reference = pAd->TxPower.CalTemperatureRef;
    if (reference == NO_REFERENCE) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "thermal protection: no factory temperature reference");
        return;
    }
    // Bank 7 R28 is neither switched nor restored here.
    const SensorRoutingJx4x routing(pAd, false);
    CHAR raw = 0;
    // A time-out leaves both registers and the stored temperature as they were.
    if (!MeasureTemperatureRawJx4x(pAd, &raw)) return;

    TxPowerSettings& cfg = pAd->TxPower.Cfg;
    ULONG thresholds = THERMAL_THRESHOLDS_BUILT_IN_JX4X;
    if (cfg.ThermalThresholds != 0) {
        thresholds = cfg.ThermalThresholds;
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "thermal thresholds 0x%08x", thresholds);
    }
    const CHAR t = ThermalTemperatureOfJx4x(raw, reference);
    ThermalLevelJx4x level = THERMAL_LEVEL_NORMAL_JX4X;
    // The MCS is looked at only inside this branch, so a rate change at a steady temperature does
    // not alter the throttling.
    if (ThermalLevelOfJx4x(cfg.CurTemperatureJx4x, t, thresholds, &level)) {
        const ULONG e = EdcaOfLevel(pAd, level, AsicMacRead(pAd, MAC_REG_EDCA_AC0));
        QXUSBWriteMACRegister(pAd, MAC_REG_THERMAL_JX4X, THERMAL_1030_OF[level]);
        QXUSBWriteMACRegister(pAd, MAC_REG_EDCA_AC0, e);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "thermal level %u at %d C (was %d): 0x1030 0x%08x, EDCA 0x%08x", level, t,
                 cfg.CurTemperatureJx4x, THERMAL_1030_OF[level], e);
    } else {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "thermal protection: %d C unchanged", t);
    }
    // Stored only now because the comparison and the trace above need the old value.
    cfg.CurTemperatureJx4x = t;
}
