// Pseudo addresses of the newer MAC map evaluated before the plain write (low 16 bits, only
// below 0x00F00000): register tweaks, trace reads, transmit, temperature and thermal test settings, the
// access point's fixed transmit word, and (chip-bound) the descriptor port and the Jx4x
// calibrations with the receive-gain tuning mode.
// Also the PAPE change that AsicCfgPAPEByStreams posts to 0x77F0: below this map's pseudo
// base, so it is taken here, where it would otherwise be only a register write.
#include "driver/newgen/calibration_sets_jx4x.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/oid/debug_actions.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/chip_id.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/debug_commands.h"
#include "driver/peer/mac_table.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG NEW_MAP_ACTIONS_END = 0x00F00000;   // addresses from here reach no action of the list

constexpr USHORT SHOW_BW_CFG = 0xA7F0;
constexpr ULONG SHOW_BW_CFG_VALUE = 9;
constexpr USHORT TX_TUNING = 0xA7F1;
constexpr USHORT TRACE_RX_STATE = 0xA7F2;
constexpr USHORT NOTHING_ENDS = 0xA7FA;
constexpr USHORT TRACE_COUNTERS = 0xA7FC;
constexpr USHORT AP_FIXED_PHY = 0x77F1;
constexpr USHORT FORCED_RATE_TABLE = 0xA7F3;
constexpr USHORT RX_GAIN_THRESHOLD = 0xA7F4;
constexpr USHORT TEMPERATURE_THRESHOLDS = 0xA7F5;
constexpr USHORT TXWI_PHY_OVERRIDE = 0xA7FB;
constexpr USHORT TRACE_RF_STATE = 0xA7FD;
constexpr USHORT THERMAL_PROTECTION = 0xA7FF;
constexpr USHORT TX_DESC_PORT = 0xA7F6;
constexpr USHORT JX4X_CALIBRATIONS = 0xA7F7;

// 0xA7F3: selectors up to this one also open the operating bandwidth to 80 MHz.
constexpr UCHAR FORCED_TABLE_WIDE_SELECTOR = 2;
constexpr UCHAR OPERATING_BW_80 = 2;

// 0xA7FD: RF reads (bank, register), then the MAC 0x2CF0 / 0x2CF4 index pairs.
struct RfRead {
    UCHAR Bank;
    UCHAR Register;
};
constexpr RfRead TRACE_RF_BEFORE_MAC[] = {{0, 0x0D}, {0, 0x27}, {5, 0x1E}, {5, 0x10}, {5, 0x16}};
constexpr USHORT TRACE_RF_MAC = 0x2720;
constexpr RfRead TRACE_RF_AFTER_MAC[] = {{0, 0x0D}, {0, 0x27}, {6, 0x18}, {6, 0x27}, {6, 0x3A}, {6, 0x11}};
constexpr USHORT TRACE_RF_INDEX = 0x2CF0;
constexpr USHORT TRACE_RF_INDEXED = 0x2CF4;
constexpr ULONG TRACE_RF_INDICES[] = {0, 3, 5, 7, 9, 11, 13, 15};
constexpr USHORT TRACE_RF_TAIL_MAC[] = {0x2C38, 0x2C60, 0x2C70};

// 0xA7F7: one Value bit per calibration, in the order they run.
constexpr ULONG CAL_LC_TANK = 0x1;
constexpr ULONG CAL_LOFT = 0x10;
constexpr ULONG CAL_IQ_TX = 0x100;
constexpr ULONG CAL_GROUP_DELAY_TX = 0x1000;
constexpr ULONG CAL_IQ_RX = 0x10000;
constexpr ULONG CAL_GROUP_DELAY_RX = 0x100000;
constexpr ULONG CAL_RX_DCOC = 0x10000000;

// 0xA7F7: with bits 12-15 all set, bits 8-15 choose the receive-gain tuning mode.
constexpr ULONG TUNING_MODE_MARK = 0xF000;
constexpr ULONG TUNING_MODE_FIELD = 0xFF00;
struct TuningModePattern {
    ULONG Pattern;
    UCHAR Mode;
};
constexpr TuningModePattern TUNING_MODE_PATTERNS[] = {{0xF000, 0}, {0xF100, 1}, {0xF200, 2}, {0xF300, 3}};

// 0xA7F1: the three register changes.
constexpr USHORT MAC_TX_TUNING_1040 = 0x1040;
constexpr ULONG TX_TUNING_1040_VALUE = 0x7F;
constexpr USHORT MAC_TX_TUNING_1018 = 0x1018;
constexpr ULONG TX_TUNING_1018_SET = 0x3000;
constexpr USHORT MAC_TX_TUNING_0408 = 0x0408;
constexpr ULONG TX_TUNING_0408_FIELD = 0x00600000;
constexpr ULONG TX_TUNING_0408_VALUE = 0x00200000;

constexpr USHORT TRACE_RX_STATE_MAC[] = {0x2004, 0x2300, 0x2700};
constexpr USHORT TRACE_RX_STATE_MAC_NOT_E1A4 = 0x2700;
constexpr UCHAR TRACE_RX_STATE_RF[] = {0x11, 0x16};
constexpr USHORT TRACE_COUNTER_RANGES[][2] = {{0x1720, 0x173C}, {0x174C, 0x1768}};

void TraceMac(QXMPAdapter* pAd, USHORT offset) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, offset, &value);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "MAC 0x%04x = 0x%08x", offset, value);
}

void TraceRxState(QXMPAdapter* pAd) {
    for (USHORT offset : TRACE_RX_STATE_MAC)
        if (offset != TRACE_RX_STATE_MAC_NOT_E1A4 || CHIP_ID_OF(pAd) != CHIP_ID_E1A4) TraceMac(pAd, offset);
    for (UCHAR reg : TRACE_RX_STATE_RF) {
        UCHAR value = 0;
        QXUSBReadRFReg(pAd, reg, &value);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "RF R%u = 0x%02x", reg, value);
    }
}

// The Value is a transmit word of the adapter's layout; its rate fields go to the access
// point's entry, which keeps that rate from now on.
void FixAccessPointPhy(QXMPAdapter* pAd, ULONG value) {
    PhyCfg given{value};
    PhyCfg* ap = &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode;
    WRITE_PHY_CFG_STBC(pAd, ap, READ_PHY_CFG_STBC(pAd, &given));
    WRITE_PHY_CFG_SHORT_GI(pAd, ap, READ_PHY_CFG_SHORT_GI(pAd, &given));
    WRITE_PHY_CFG_MCS(pAd, ap, READ_PHY_CFG_MCS(pAd, &given));
    WRITE_PHY_CFG_MODE(pAd, ap, READ_PHY_CFG_MODE(pAd, &given));
    WRITE_PHY_CFG_BW(pAd, ap, READ_PHY_CFG_BW(pAd, &given));
    pAd->Rate.Cfg.AutoRateSwitch = 0;
}

void TraceRf(QXMPAdapter* pAd, const RfRead& read) {
    UCHAR value = 0;
    ReadRfRegExt(pAd, read.Bank, read.Register, &value);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "RF bank %u R%u = 0x%02x", read.Bank, read.Register, value);
}

void TraceRfState(QXMPAdapter* pAd) {
    for (const RfRead& read : TRACE_RF_BEFORE_MAC) TraceRf(pAd, read);
    TraceMac(pAd, TRACE_RF_MAC);
    for (const RfRead& read : TRACE_RF_AFTER_MAC) TraceRf(pAd, read);
    for (ULONG index : TRACE_RF_INDICES) {
        QXUSBWriteMACRegister(pAd, TRACE_RF_INDEX, index);
        TraceMac(pAd, TRACE_RF_INDEXED);
    }
    for (USHORT offset : TRACE_RF_TAIL_MAC) TraceMac(pAd, offset);
    LinkUpFullCalibration(pAd, 0);
}

void ForceRateTable(QXMPAdapter* pAd, ULONG value) {
    TxTestOverrides& test = pAd->Data.TxDesc.Test;
    if (value == 0) {
        test.ForcedBwOn = 0;
        return;
    }
    test.ForcedBwOn = 1;
    test.ForcedBwSelector = static_cast<UCHAR>(value);
    test.ForcedBw = static_cast<UCHAR>(value >> 8);
    if (test.ForcedBwSelector <= FORCED_TABLE_WIDE_SELECTOR) pAd->Mlme.Cfg.ChannelWidth = OPERATING_BW_80;
}

void ThermalProtection(QXMPAdapter* pAd, ULONG value) {
    pAd->Cmd.Periodic.ThermalThresholdWord = value;
    pAd->Chip.EepromSettings.E1F6ThermalEnable = value != 0 ? 1 : 0;
}

bool HasDescriptorPort(QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9 || chip == CHIP_ID_E1A4 || IS_E1F6_CLASS_CHIP(pAd);
}

bool HasJx4xCalibrations(QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9 || IS_E1F6_CLASS_CHIP(pAd);
}

void SetTuningMode(QXMPAdapter* pAd, ULONG value) {
    if ((value & TUNING_MODE_MARK) != TUNING_MODE_MARK) return;
    for (const TuningModePattern& p : TUNING_MODE_PATTERNS)
        if ((value & TUNING_MODE_FIELD) == p.Pattern) pAd->NewGen.RxAgcVga.TuningMode = p.Mode;
}

// The mode bits share bits 8 and 12 with the calibration bits: 0xF100 also runs two of them.
void Jx4xCalibrations(QXMPAdapter* pAd, ULONG value) {
    SetTuningMode(pAd, value);
    if (value & CAL_LC_TANK) PerformLCTankCalibrationJx4x(pAd);
    if (value & CAL_LOFT) PerformLOFTCalibrationJx4x(pAd, 0);
    if (value & CAL_IQ_TX) PerformIQCalibrationJx4x(pAd, JX4X_CAL_TXIQ, 0);
    if (value & CAL_GROUP_DELAY_TX) PerformGroupDelayJx4x(pAd, JX4X_CAL_TX_GROUP_DELAY, 0);
    if (value & CAL_IQ_RX) PerformIQCalibrationJx4x(pAd, JX4X_CAL_RXIQ, 0);
    if (value & CAL_GROUP_DELAY_RX) PerformGroupDelayJx4x(pAd, JX4X_CAL_RX_GROUP_DELAY, 0);
    if (value & CAL_RX_DCOC) PerformRxDCOCCalibrationJx4x(pAd, 0);
}

// Chip-bound addresses, after the others; each ends the request on its chips.
BOOLEAN ChipBoundActions(QXMPAdapter* pAd, const HwRegisterAccess& access) {
    const USHORT low16 = static_cast<USHORT>(access.Address & HW_REG_LOW16_MASK);
    if (low16 == TX_DESC_PORT && HasDescriptorPort(pAd)) {
        pAd->Data.TxDesc.Test.DebugPort = static_cast<UCHAR>(access.Value);
        return TRUE;
    }
    if (low16 == JX4X_CALIBRATIONS && HasJx4xCalibrations(pAd)) {
        Jx4xCalibrations(pAd, access.Value);
        return TRUE;
    }
    return FALSE;
}

bool ShowsBwCfg(QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9;
}

}  // namespace

static_assert(DEBUG_CMD_BASE_OLD_MAP == PAPE_REQUEST_REGISTER, "a posted PAPE change reaches the old map's debug address");

BOOLEAN DebugNewMapActions(QXMPAdapter* pAd, const HwRegisterAccess& access) {
    if (access.Address == DEBUG_CMD_BASE_OLD_MAP && (access.Value & DEBUG_PAPE_REQUEST) == DEBUG_PAPE_REQUEST)
        DebugPapeChange(pAd, access.Value);
    if (access.Address >= NEW_MAP_ACTIONS_END) return FALSE;
    switch (static_cast<USHORT>(access.Address & HW_REG_LOW16_MASK)) {
    case SHOW_BW_CFG:
        if (access.Value == SHOW_BW_CFG_VALUE && ShowsBwCfg(pAd)) ShowHwBwCfgB9E4(pAd);
        return FALSE;
    case TX_TUNING:
        QXUSBWriteMACRegister(pAd, MAC_TX_TUNING_1040, TX_TUNING_1040_VALUE);
        AsicMacUpdate(pAd, MAC_TX_TUNING_1018, ~0u, TX_TUNING_1018_SET);
        AsicMacUpdate(pAd, MAC_TX_TUNING_0408, ~TX_TUNING_0408_FIELD, TX_TUNING_0408_VALUE);
        return FALSE;
    case TRACE_RX_STATE:
        TraceRxState(pAd);
        return TRUE;
    case NOTHING_ENDS:
        return TRUE;
    case TRACE_COUNTERS:
        for (const auto& range : TRACE_COUNTER_RANGES)
            for (USHORT offset = range[0]; offset <= range[1]; offset += 4) TraceMac(pAd, offset);
        return TRUE;
    case FORCED_RATE_TABLE:
        ForceRateTable(pAd, access.Value);
        return TRUE;
    case RX_GAIN_THRESHOLD:
        pAd->Radio.Cfg.RxAgcThresholdWord = access.Value;
        return TRUE;
    case TEMPERATURE_THRESHOLDS:
        pAd->TxPower.Cfg.ThermalThresholds = access.Value;
        return TRUE;
    case TXWI_PHY_OVERRIDE:
        pAd->Data.TxDesc.Test.PhyNibbles = access.Value;
        return TRUE;
    case TRACE_RF_STATE:
        TraceRfState(pAd);
        return TRUE;
    case THERMAL_PROTECTION:
        ThermalProtection(pAd, access.Value);
        return TRUE;
    case AP_FIXED_PHY:
        FixAccessPointPhy(pAd, access.Value);
        return TRUE;
    default:
        return ChipBoundActions(pAd, access);
    }
}
