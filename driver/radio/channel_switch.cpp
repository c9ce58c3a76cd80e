/*
 * Tunes the radio by picking the routine that fits the chip and, for the older chips, wrapping it
 * in the steps they share. AsicSwitchChannel sends E1xx chips to SwitchChannelJX4X; for the others
 * it compares the request with TunedChannel, looks up the chain powers and calls ProgramFamily,
 * then SwitchChannelTail. TunedChannel ties the steps together: it must be read before
 * ProgramFamily, whose routines overwrite it. ChannelSwitchInProgress is set for the span from the
 * power look-up to the settling delay.
 */
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/channel_switch.h"

#include "driver/chip/asic_access.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/switch_channel_b9e4.h"
#include "driver/newgen/switch_channel_e1a4.h"
#include "driver/newgen/switch_channel_e1f6.h"
#include "driver/radio/channel_band_switch.h"
#include "driver/radio/channel_families.h"
#include "driver/radio/channel_legacy_rf.h"
#include "driver/radio/rx_gain.h"

namespace {

constexpr ULONG SWITCH_SETTLE_US = 10;
constexpr ULONG SWITCH_SETTLE_US_C3D1 = 20;
constexpr USHORT FULL_SPEED_PACKET_SIZE = 64;

// RF type 6 is in both this list and C8D3Rf, so the type alone does not name a family;
// ProgramFamily tests the chip as well.
bool C5xxRf(UCHAR rfIc) { return rfIc == 5 || rfIc == 6 || rfIc == 7 || rfIc == 8 || rfIc == 11; }
bool C8D3Rf(UCHAR rfIc) { return rfIc == 9 || rfIc == 6; }

void ProgramFamily(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers) {
    const USHORT chip = AsicChipOf(pAd);
    const UCHAR rfIc = pAd->Chip.EepromSettings.RfIcType;
    if ((chip == CHIP_ID_C5A1 || chip == CHIP_ID_C5A3 || chip == CHIP_ID_C6B8) && C5xxRf(rfIc)) {
        ProgramChannelC5xx(pAd, channel, scanning, powers);
    } else if (chip == CHIP_ID_C8D3 && C8D3Rf(rfIc)) {
        ProgramChannelC8D3(pAd, channel, scanning, powers);
    } else if (chip == CHIP_ID_D4B8 || chip == CHIP_ID_D4BC) {
        ProgramChannelD4B8(pAd, channel, scanning, powers);
    } else if (chip == CHIP_ID_D6BC) {
        ProgramChannelD6BC(pAd, channel, scanning, powers);
    } else if (chip == CHIP_ID_C8F1) {
        ProgramChannelC8F1(pAd, channel, scanning, powers);
    } else {
        // Also takes C5A1, C5A3, C6B8 and C8D3 chips whose RF type is not in their list. The
        // serial routine looks up a row for RF types 1 to 4 only; otherwise it sends the latched
        // words again.
        ProgramChannelSerial(pAd, channel, scanning, powers);
    }
}

// The channel-14 transmit filter goes on when tuning to 14 and off when leaving it.
void UpdateChannel14Filter(QXMPAdapter* pAd, UCHAR channel) {
    // JapanTxFilterActive remembers what was last loaded, so the coefficients are written only on
    // a transition: 6 to 14 loads them, 14 to 1 removes them, 1 to 6 writes nothing.
    RadioBlock& radio = pAd->Radio;
    if (radio.JapanTxFilterActive == 0 && channel == LAST_2G_CHANNEL) {
        BbSetJapanTxFilterCoefficients(pAd, 1);
        radio.JapanTxFilterActive = 1;
    } else if (radio.JapanTxFilterActive == 1 && channel != LAST_2G_CHANNEL) {
        BbSetJapanTxFilterCoefficients(pAd, 0);
        radio.JapanTxFilterActive = 0;
    }
}

void SwitchChannelTail(QXMPAdapter* pAd, UCHAR channel, bool bandChanged) {
    UpdateChannel14Filter(pAd, channel);
    if (bandChanged) SwitchBandLegacy(pAd, channel);
    // Left out when the C8F1 firmware does the switch; its parameter block already carries an
    // initial gain.
    if (!(AsicChipOf(pAd) == CHIP_ID_C8F1 && pAd->Chip.Fw.C8F1FwMode == 1)) QXMPSetAgcInitValue(pAd, 0);
    NdisMSleep(AsicChipOf(pAd) == CHIP_ID_C3D1 ? SWITCH_SETTLE_US_C3D1 : SWITCH_SETTLE_US);
    // Cleared after the settling delay, so that a reader of the flag sees the switch as running
    // until the radio has had time to settle.
    pAd->Radio.ChannelSwitchInProgress.Write(0);
    // On a full-speed link the receive path keeps one beacon per BSS while switching.
    if (pAd->Usb.Device.BulkOutMaxPacketSize == FULL_SPEED_PACKET_SIZE) MlmeClearBeaconCache(pAd);
}

}  // namespace

void AsicSwitchChannel(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) return;
    if (IS_E1XX_CHIP(pAd)) {
        SwitchChannelJX4X(pAd, channel, scanning);
        return;
    }
    if (AsicChipOf(pAd) == CHIP_ID_D6BC) D6bcChannelPreSteps(pAd, channel, scanning);

    const UCHAR tuned = pAd->Radio.TunedChannel.Read();
    if (channel == tuned) return;
    // Worked out before programming, while the old channel is still known. A tuned value of 0
    // counts as a band change, so the first switch also does the band set-up: 0 to 6 and 6 to 36
    // are changes, 36 to 149 is not.
    const bool bandChanged = tuned == 0 || (channel <= LAST_2G_CHANNEL) != (tuned <= LAST_2G_CHANNEL);

    pAd->Radio.ChannelSwitchInProgress.Write(1);
    const ChannelListPowers powers = ChannelListPowersOf(pAd, channel);
    ProgramFamily(pAd, channel, scanning, powers);
    SwitchChannelTail(pAd, channel, bandChanged);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "channel %u (tuned %u, band switch %u)", channel, pAd->Radio.TunedChannel.Read(),
             bandChanged ? 1u : 0u);
}

void SwitchChannelJX4X(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning) {
    // Tested before the chip IDs, so a chip of the E1F6 class does not reach the switch below.
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        SwitchChannelE1F6(pAd, channel, scanning);
        return;
    }
    switch (AsicChipOf(pAd)) {
        case CHIP_ID_E1B3:
        case CHIP_ID_E1D9:
            if (pAd->NewGen.Cfg.FwChannelSwitch == 1)
                SwitchChannelB9E4_FW(pAd, channel, scanning);
            else
                SwitchChannelB9E4(pAd, channel, scanning);
            return;
        case CHIP_ID_E1A4: SwitchChannelE1A4(pAd, channel, scanning); return;
        default: return;
    }
}
