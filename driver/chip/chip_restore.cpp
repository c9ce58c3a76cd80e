// Baseband restore after a baseband reset, and the transmit pin configuration.
#include "driver/chip/chip_restore.h"

#include "driver/chip/asic_init.h"
#include "driver/chip/rf_bbp_setup.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/pending/p2p.h"
#include "driver/radio/desired_tssi.h"
#include "driver/radio/frequency_calibration.h"
#include "driver/radio/rx_antenna.h"

void NICRestoreBBPValue(QXMPAdapter* pAd) {
    // The general defaults go first so that the chip-specific values written by the following
    // calls are not overwritten by them. The bandwidth comes last, on top of a complete baseband
    // set-up.
    if (!IS_E1XX_CHIP(pAd)) AsicWriteBbpDefaults(pAd);
    AsicWriteEarlyC3d1Bbp(pAd);
    PostBBPInitialization(pAd);
    InitDesiredTSSITable(pAd);
    InitPPAD(pAd);
    InitFrequencyCalibration(pAd);

    LinkBandwidth& link = pAd->Chip.Asic.Link;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const UCHAR centre = pAd->Sta.Cfg.CentralChannel;
    // An infrastructure link takes precedence over the group owner role. With neither, no channel
    // or bandwidth is switched here.
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) {
        if (link.NegotiatedVht80 == 1) {
            link.Bandwidth = 2;
            UCHAR position = 0;
            GetPrimaryChannelLocation(pAd, channel, 2, link.VhtCentralChannel, &position);
            SwitchBandwidth(pAd, 0, link.VhtCentralChannel, 2, position);
        } else if (centre > channel && link.NegotiatedHt40) {
            // A centre above the primary channel means the primary is the lower half: channel 36
            // with centre 38 lands here, channel 40 with centre 38 in the next branch.
            link.Bandwidth = 1;
            SwitchBandwidth(pAd, 1, centre, 1, PRIMARY_POSITION_LOWER);
        } else if (centre < channel && link.NegotiatedHt40) {
            link.Bandwidth = 1;
            SwitchBandwidth(pAd, 1, centre, 1, PRIMARY_POSITION_UPPER);
        } else {
            link.Bandwidth = 0;
            SwitchBandwidth(pAd, 1, channel, 0, 0);
        }
    } else if (pAd->P2p.P2pRole == P2P_ROLE_GO) {
        P2pGoSwitchChannel(pAd);
    }
}

ULONG TxPinCfgValue(const QXMPAdapter* pAd) {
    const bool band5G = pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL;
    const bool c8f1 = AsicChipOf(pAd) == CHIP_ID_C8F1;
    const USHORT antenna = pAd->Chip.EepromSettings.AntennaWord;
    const ULONG tx = (antenna & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT;
    const ULONG rx = antenna & ANTENNA_RX_PATH_MASK;

    // The start value has the pins of all paths on, and the masks below only clear bits for paths
    // the board lacks. On 2.4 GHz with one path each way, 0x00050F0A becomes 0x00050F02 after the
    // transmit mask and 0x00050302 after the receive mask. Three paths leave the start value
    // unchanged.
    ULONG value = band5G ? (c8f1 ? TX_PIN_CFG_5G_C8F1 : TX_PIN_CFG_5G) : (c8f1 ? TX_PIN_CFG_24G_C8F1 : TX_PIN_CFG_24G);
    if (c8f1) {
        if (tx == 1) value &= band5G ? 0xFCFFFFF1 : 0xFCFFFFF2;
        else if (tx == 2) value &= band5G ? 0xFCFFFFF5 : 0xFCFFFFFA;
        if (rx == 1) value &= 0xCFFFF3FF;
        else if (rx == 2) value &= 0xCFFFFFFF;
    } else {
        if (tx == 1) value &= 0xFFFFFFF3;
        if (rx == 1) value &= 0xFFFFF3FF;
    }
    return value;
}

void NICRestoreTxPinCfg(QXMPAdapter* pAd) {
    const bool c8d3 = AsicChipOf(pAd) == CHIP_ID_C8D3;
    // C8D3 needs RF register 8 changed around the pin write, so the three writes must stay in this
    // order.
    if (c8d3) QXUSBWriteRFReg(pAd, 8, C8D3_RF8_BEFORE_PIN_CFG);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG, TxPinCfgValue(pAd));
    if (c8d3) QXUSBWriteRFReg(pAd, 8, C8D3_RF8_AFTER_PIN_CFG);
}
