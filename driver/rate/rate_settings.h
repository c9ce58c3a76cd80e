// Transmit-rate configuration: the HT transmit and fixed-rate PHY words, the rate byte and
// automatic switching, the configured HT transmit word and the bounds of rate adaptation.
#pragma once

#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr USHORT LOWER_MCS_RATE_BOUND_NONE = 0xFFFF;
// Fields of LowerMcsRateBound.
constexpr USHORT LOWER_BOUND_MCS_MASK = 0x001F;
constexpr USHORT LOWER_BOUND_BW_SHIFT = 5;
constexpr USHORT LOWER_BOUND_BW_MASK = 0x00E0;
constexpr USHORT LOWER_BOUND_SGI = 0x0800;
// Fields of the configured HT transmit word (HtTransmitSetting, "TransmitSetting").
constexpr ULONG TX_SETTING_MCS_SHIFT = 4;          // bits 4-10
constexpr ULONG TX_SETTING_MCS_MASK = 0x000007F0;
constexpr ULONG TX_SETTING_BW_SHIFT = 11;          // bits 11-13
constexpr ULONG TX_SETTING_BW_MASK = 0x00003800;
constexpr ULONG TX_SETTING_SHORT_GI = 0x00004000;  // bit 14
constexpr ULONG TX_SETTING_STBC = 0x00008000;      // bit 15
constexpr ULONG TX_SETTING_HT_FORMAT_SHIFT = 18;   // bits 18-20
constexpr ULONG TX_SETTING_HT_FORMAT_MASK = 0x001C0000;
constexpr ULONG TX_SETTING_EXT_CHANNEL_SHIFT = 21; // bits 21-23
constexpr ULONG TX_SETTING_EXT_CHANNEL_MASK = 0x00E00000;

// The power steps of the E1F6 class act only with this PowerStepConfig.
constexpr ULONG POWER_STEP_CONFIG_ON = 2;

struct RateSettings {
    PhyCfg HtTxPhy;                    // the adapter's HT transmit setting
    PhyCfg FixedTxPhy;                 // fixed-rate transmit word
    UCHAR TxRate;                      // rate index read by the periodic work and the rate update
    UCHAR AutoRateSwitch;              // 1 automatic, 0 fixed
    Shared<ULONG> HtTransmitSetting;           // configured HT transmit word
    USHORT LowerMcsRateBound;          // bits 0-4 MCS, 5-7 bandwidth, 11 short GI
    ULONG PowerStepConfig;             // the power steps act only at 2
    UCHAR ProhibitTkipOnHt;            // no HT rates with WEP or TKIP
    UCHAR BgProtection;                // 0 automatic, 1 on, 2 off
    UCHAR UpdateTxStreamMode;
    // Rate-switch table selection.
    UCHAR ForcedTableEnable;           // non-zero: every peer gets the table of ForcedTableSelector
    UCHAR ForcedTableSelector;         // 1 one-stream, 2 two-stream VHT table; others select nothing
    UCHAR LimitedTableCfg;             // non-zero: every peer gets the limited table
};
