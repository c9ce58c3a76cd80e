// Steps the D4B8/D4BC, D6BC and C8F1 channel programmings share. Passive level.
#pragma once

#include <algorithm>

#include "driver/chip/asic_access.h"
#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

constexpr UCHAR RF_TRIM_REGISTER_D4 = 17;          // crystal trim register of these RFs
constexpr UCHAR RF_CHAIN_POWER_MAX = 0x27;         // largest chain power R49/R50 take
constexpr UCHAR RF_R3_SYNTH_CALIBRATE = 0x80;      // starts the synthesiser calibration
constexpr UCHAR FILTER_CODE_BIT5 = 0x20;

inline bool Is5GhzChannel(UCHAR channel) { return channel > LAST_2G_CHANNEL; }

// The low six bits of a chain power, at most RF_CHAIN_POWER_MAX.
inline UCHAR ClampedChainPower(CHAR power) {
    return std::min<UCHAR>(static_cast<UCHAR>(power) & 0x3F, RF_CHAIN_POWER_MAX);
}

inline UCHAR FilterCodeBit5(UCHAR filterCode) { return (filterCode & FILTER_CODE_BIT5) ? 1 : 0; }

// Bits 1 and 2 of RF R30 both take bit 5 of the filter code.
inline void SetRfR30FilterBits(QXMPAdapter* pAd, UCHAR bit5) {
    AsicRfUpdate(pAd, 30, 0xF9, static_cast<UCHAR>(bit5 << 1 | bit5 << 2));
}

inline void StartSynthesiserCalibration(QXMPAdapter* pAd) { AsicRfUpdate(pAd, 3, 0xFF, RF_R3_SYNTH_CALIBRATE); }
