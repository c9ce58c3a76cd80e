// The bandwidth switch entry and the older chips' baseband bandwidth.
#include "driver/newgen/bandwidth_switch.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/asic_init.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/channel_switch.h"

namespace {

// C3D1 revision 0x0100 only: its receive gain registers follow the bandwidth.
constexpr RegValue8 C3D1_BW20_GAIN[] = {{69, 0x16}, {70, 0x08}, {73, 0x11}};
constexpr RegValue8 C3D1_BW40_GAIN[] = {{69, 0x1A}, {70, 0x0A}, {73, 0x16}};

template <size_t N>
void WriteC3d1Gain(QXMPAdapter* pAd, const RegValue8 (&rows)[N]) {
    if (pAd->Chip.AsicVersionId != ASIC_VERSION_C3D1_0100) return;
    for (const RegValue8& row : rows) QXUSBWriteBBPRegister(pAd, row.Register, row.Value);
}

// The older chips' baseband: the MAC's secondary-below bit, the BBP bandwidth field and the
// BBP upper-half bit. At 20 MHz the C3D1 values go before the channel switch, at 40 MHz after.
void SwitchBandwidthOlder(QXMPAdapter* pAd, UCHAR switchChannel, UCHAR channel, UCHAR bandwidth, UCHAR primary) {
    const UCHAR fieldKeep = static_cast<UCHAR>(~BB_BW_FIELD_MASK);
    if (bandwidth == BANDWIDTH_20) {
        AsicMacUpdate(pAd, MAC_REG_TX_BAND_CFG, ~TX_BAND_CFG_SECONDARY_BELOW, 0);
        AsicBbpUpdate(pAd, BBP_R4, fieldKeep, 0);
        AsicBbpUpdate(pAd, BBP_R3, static_cast<UCHAR>(~BBP_R3_PRIMARY_UPPER), 0);
        WriteC3d1Gain(pAd, C3D1_BW20_GAIN);
        if (switchChannel == 1) AsicSwitchChannel(pAd, channel, 0);
        return;
    }
    if (bandwidth == BANDWIDTH_40 && (primary == PRIMARY_POSITION_LOWER || primary == PRIMARY_POSITION_UPPER)) {
        const bool upper = primary == PRIMARY_POSITION_UPPER;
        AsicMacUpdate(pAd, MAC_REG_TX_BAND_CFG, ~TX_BAND_CFG_SECONDARY_BELOW, upper ? TX_BAND_CFG_SECONDARY_BELOW : 0);
        AsicBbpUpdate(pAd, BBP_R4, fieldKeep, BB_BW_FIELD_40 << BB_BW_FIELD_SHIFT);
        AsicBbpUpdate(pAd, BBP_R3, static_cast<UCHAR>(~BBP_R3_PRIMARY_UPPER), upper ? BBP_R3_PRIMARY_UPPER : 0);
        if (switchChannel == 1) AsicSwitchChannel(pAd, channel, 0);
        WriteC3d1Gain(pAd, C3D1_BW40_GAIN);
        return;
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "bandwidth %u with primary %u not supported: nothing programmed", bandwidth,
             primary);
}

}  // namespace

void SwitchBandwidth(QXMPAdapter* pAd, UCHAR switchChannel, UCHAR channel, UCHAR bandwidth, UCHAR primary) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "bandwidth switch (%u, ch %u, bw %u, primary %u)", switchChannel, channel,
             bandwidth, primary);
    const HwVersionRecord& hw = pAd->Chip.HwVersion;
    if (hw.MacGen == 2 && hw.BbpGen == 2)
        SwitchBandwidthJx4x(pAd, switchChannel, channel, bandwidth, primary);
    else
        SwitchBandwidthOlder(pAd, switchChannel, channel, bandwidth, primary);
}
