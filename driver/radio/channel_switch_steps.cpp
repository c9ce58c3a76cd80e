#include "driver/radio/channel_switch_steps.h"

#include <algorithm>

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR TRIM_LIMIT = 0x5F;         // highest trim the crystal takes
constexpr UCHAR TRIM_KEEP_BIT = 0x80;      // bit 7 of the trim register is not part of the trim
constexpr UCHAR MCU_CMD_CRYSTAL_TRIM = 0x74;

bool CalibratedTrimInUse(const QXMPAdapter* pAd) {
    return pAd->Radio.Cfg.FreqCalSwitch == 1 && (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
}

}  // namespace

ChannelListPowers ChannelListPowersOf(QXMPAdapter* pAd, UCHAR channel) {
    for (const ChannelPowerEntry& entry : pAd->Chip.EepromSettings.ChannelList) {
        if (entry.Channel == channel) {
            return {entry.Power, entry.Power2, entry.Power3, {entry.PowerExt0, entry.PowerExt1, entry.PowerExt2}};
        }
    }
    return {0, DEFAULT_CHANNEL_POWER, DEFAULT_CHANNEL_POWER, {0, 0, 0}};
}

UCHAR ChannelFilterCode(QXMPAdapter* pAd, UCHAR scanning) {
    const bool bw40 = scanning == 0 && pAd->Radio.CurrentBandwidth == BANDWIDTH_40;
    return pAd->Chip.Asic.FilterCalResult[bw40 ? FILTER_CAL_BW40 : FILTER_CAL_BW20];
}

// The trim lives in the low seven bits of the register; bit 7 belongs to the RF and is kept.
// The trim value itself is limited to 0x5F (a limit over the whole byte would turn every
// register with bit 7 set into 0x5F and lose the calibrated trim).
void CrystalTrimStep(QXMPAdapter* pAd, UCHAR rfRegister, UCHAR delivery) {
    const bool calibrated = CalibratedTrimInUse(pAd);
    const UCHAR source = calibrated ? pAd->Radio.AdaptiveFreqOffset.Read()
                                    : static_cast<UCHAR>(pAd->Chip.EepromSettings.FreqOffset & 0xFF);
    UCHAR old = 0;
    QXUSBReadRFReg(pAd, rfRegister, &old);

    // C5A1 and C5A3 take the EEPROM byte whole: a value with bit 7 set is out of range and
    // limited, not cut to its low bits.
    const bool wholeByte = AsicChipIsOneOf(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3}) && pAd->Radio.Cfg.FreqCalSwitch != 1;
    const UCHAR trim = std::min<UCHAR>(wholeByte ? source : static_cast<UCHAR>(source & 0x7F), TRIM_LIMIT);
    const UCHAR value = static_cast<UCHAR>((old & TRIM_KEEP_BIT) | trim);

    if (delivery == TRIM_DIRECT) {
        QXUSBWriteRFReg(pAd, rfRegister, value);
    } else if (value != old) {
        AsicSendCommandToMcu(pAd, MCU_CMD_CRYSTAL_TRIM, MCU_TOKEN_NONE, value, old);
    }
}

const RfFreqEntry* FindRfFreqEntry(const RfFreqEntry* table, ULONG rows, UCHAR channel) {
    for (ULONG i = 0; i < rows; ++i) {
        if (table[i].Channel == channel) return &table[i];
    }
    return nullptr;
}

CHAR BandLnaGain(const QXMPAdapter* pAd, UCHAR channel) {
    const UCHAR* gain = pAd->Chip.EepromSettings.LnaGain;
    const ULONG index = channel <= LAST_2G_CHANNEL ? 0 : channel <= 64 ? 1 : channel <= 128 ? 2 : 3;
    return static_cast<CHAR>(gain[index]);
}
