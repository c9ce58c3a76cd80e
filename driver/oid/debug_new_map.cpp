// Pseudo addresses of the newer MAC map evaluated before the plain write (low 16 bits, only
// below 0x00F00000): register tweaks, trace reads and the access point's fixed transmit word.
// Also the PAPE change that AsicCfgPAPEByStreams posts to 0x77F0: below this map's pseudo
// base, so it is taken here, where it would otherwise be only a register write.
#include "driver/oid/debug_actions.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/trace_flags.h"
#include "driver/ap/mac_table.h"
#include "driver/oid/debug_commands.h"
#include "driver/pending/newgen.h"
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

void ModifyMac(QXMPAdapter* pAd, USHORT offset, ULONG clear, ULONG set) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, offset, &value);
    QXUSBWriteMACRegister(pAd, offset, (value & ~clear) | set);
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

bool ShowsBwCfg(QXMPAdapter* pAd) {
    const USHORT chip = CHIP_ID_OF(pAd);
    return chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9;
}

}  // namespace

BOOLEAN DebugNewMapActions(QXMPAdapter* pAd, const HwRegisterAccess& access) {
    if (access.Address == DEBUG_CMD_BASE_OLD_MAP && (access.Value & DEBUG_PAPE_REQUEST) == DEBUG_PAPE_REQUEST)
        DebugFixedRate(pAd, access.Value);
    if (access.Address >= NEW_MAP_ACTIONS_END) return FALSE;
    switch (static_cast<USHORT>(access.Address & HW_REG_LOW16_MASK)) {
    case SHOW_BW_CFG:
        if (access.Value == SHOW_BW_CFG_VALUE && ShowsBwCfg(pAd)) ShowHwBwCfgB9E4(pAd);
        return FALSE;
    case TX_TUNING:
        QXUSBWriteMACRegister(pAd, MAC_TX_TUNING_1040, TX_TUNING_1040_VALUE);
        ModifyMac(pAd, MAC_TX_TUNING_1018, 0, TX_TUNING_1018_SET);
        ModifyMac(pAd, MAC_TX_TUNING_0408, TX_TUNING_0408_FIELD, TX_TUNING_0408_VALUE);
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
    case AP_FIXED_PHY:
        FixAccessPointPhy(pAd, access.Value);
        return TRUE;
    default:
        return FALSE;
    }
}
