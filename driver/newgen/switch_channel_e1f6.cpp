#include "driver/newgen/switch_channel_e1f6.h"

#include "driver/chip/asic_access.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/newgen/vht_beamformer_e1f6.h"
#include "driver/txpower/edcca.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

// Band-dependent MAC registers, written in this order at the start of every switch. A
// register with a non-zero Keep mask keeps those bits of its old value (read-modify-write).
struct E1f6BandRegister {
    USHORT Register;
    ULONG Keep;
    ULONG Value2G;
    ULONG Value5G;
};
// clang-format off
constexpr E1f6BandRegister E1F6_BAND_REGISTERS[] = {
    {0x13A8, 0x000000FF, 0x35160A00, 0x1B0F0400},
    {0x13AC, 0,          0x35160A06, 0x1B0F0476},
    {0x13C0, 0,          0x00000606, 0x00000000},
    {0x1214, 0,          0x010055FF, 0x0000FFFF},
    {0x1218, 0,          0x00550055, 0x00FF00FF},
    {0x121C, 0,          0x010055FF, 0x0000FFFF},
    {0x1220, 0,          0x00550055, 0x00FF00FF},
    {0x13A0, 0,          0x0F3C3C3C, 0x383C023C},
    {0x13A4, 0,          0x0F3C3C3C, 0x24282E28},
    {0x1228, 0,          0xF4000200, 0x00000000},
    {0x122C, 0,          0xFA000200, 0x00000000},
};
// clang-format on

bool Is5GChannel(UCHAR channel) { return channel > LAST_2G_CHANNEL; }

void WriteBandRegisters(QXMPAdapter* pAd, UCHAR channel) {
    const bool band5G = Is5GChannel(channel);
    for (const E1f6BandRegister& row : E1F6_BAND_REGISTERS) {
        const ULONG value = band5G ? row.Value5G : row.Value2G;
        if (row.Keep == 0)
            QXUSBWriteMACRegister(pAd, row.Register, value);
        else
            AsicMacUpdate(pAd, row.Register, row.Keep, value & ~row.Keep);
    }
}

// Polls until (register AND mask) is 0, at most E1F6_QUIESCE_POLLS reads 1 ms apart; a
// device that is gone ends the wait at once when stopOnGone. Running out is not an error.
void WaitRegisterClear(QXMPAdapter* pAd, USHORT reg, ULONG mask, bool stopOnGone) {
    for (ULONG poll = 0; poll < E1F6_QUIESCE_POLLS; ++poll) {
        ULONG value = mask;  // a failed read counts as busy
        QXUSBReadMACRegister(pAd, reg, &value);
        if ((value & mask) == 0) return;
        if (stopOnGone && QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return;
        QXMPusecDelay(E1F6_QUIESCE_POLL_US);
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "MAC 0x%04x still busy after %u polls", reg, E1F6_QUIESCE_POLLS);
}

// Energy detection off, transmit and receive stopped, the RTS retry byte cleared and the MAC
// drained. Returns whether MAC 0x1344 was read, with its value in *savedRtsCfg.
bool QuiesceMac(QXMPAdapter* pAd, ULONG* savedRtsCfg) {
    ED_Disable(pAd, FALSE);
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~SYS_CTRL_TX_RX, 0);
    const bool rtsRead = NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_RTS_CFG, savedRtsCfg));
    if (rtsRead) QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, *savedRtsCfg & ~E1F6_RTS_CFG_QUIESCE_CLEAR);
    WaitRegisterClear(pAd, MAC_REG_MAC_STATUS, MAC_STATUS_TX_BUSY, true);
    WaitRegisterClear(pAd, MAC_REG_TX_STATUS_E1F6, E1F6_TX_STATUS_BUSY_MASK, false);
    return rtsRead;
}

// Transmit and receive on again; energy detection back while a link is up or the EDCCA
// monitor holds transmission off; MAC 0x1344 as it was before the switch.
void RestartMac(QXMPAdapter* pAd, bool rtsRead, ULONG savedRtsCfg) {
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~0u, SYS_CTRL_TX_RX);
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0 ||
        pAd->TxPower.Cfg.EdccaPaStopped == 1)
        ED_Enable(pAd);
    if (rtsRead) QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, savedRtsCfg);
}

}  // namespace

void SwitchChannelE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    WriteBandRegisters(pAd, channel);

    // With SuppressRfCalibration set only the band registers and command 30 go out; the MAC,
    // MAC 0x1344 and the energy detection stay exactly as they are.
    const bool full = pAd->NewGen.Cfg.SuppressRfCalibration == 0;
    ULONG savedRtsCfg = 0;
    bool rtsRead = false;
    if (full) rtsRead = QuiesceMac(pAd, &savedRtsCfg);

    SwitchChannelOperationE1F6(pAd, channel, E1F6_SWITCH_EXTENSION_NONE, scanning);
    if (!full) return;

    UpdateInitAgcGain(pAd, channel);
    PerformRxDCOCCalibrationE1F6(pAd, channel);
    if (Is5GChannel(channel)) PerformLCCalibrationE1F6(pAd);
    RestartMac(pAd, rtsRead, savedRtsCfg);
}

void SwitchChannelOperationE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR extension, UCHAR scanning) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const USHORT antenna = pAd->Chip.EepromSettings.AntennaWord;
    SwitchChannelParamE1F6 param = {};
    param.Channel = channel;
    param.Scan = scanning;
    param.Bandwidth = CntlStateOf(pAd) == CNTL_WAIT_DISASSOC
                          ? 0
                          : pAd->Radio.CurrentBandwidth;
    param.RxPaths = static_cast<UCHAR>(antenna & ANTENNA_RX_PATH_MASK);
    param.TxPaths = static_cast<UCHAR>((antenna & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT);
    param.Extension = extension;

    pAd->Radio.TunedChannel.Write(channel);
    TxPktCmd(pAd, MCU_CMD_SWITCH_CHANNEL, MCU_TAG_NONE, &param, sizeof(param), 0);
    QXMPusecDelay(E1F6_SWITCH_SETTLE_US);

    // The strong-signal adjustment of rate adaptation starts over on the new channel.
    pAd->NewGen.StrongSignalTuneFlags[0] = 0;
    pAd->NewGen.StrongSignalTuneFlags[1] = 0;
    if (pAd->Radio.Cfg.TxBf.ETxBfEn.Read() > 0) EnableE1F6VHTTxBFer(pAd);
}

void UpdateInitAgcGain(QXMPAdapter* pAd, UCHAR channel) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const InitAgcGainParamE1F6 param = {channel, 0};
    McuCmdDoneClearBit(pAd, E1F6_INIT_GAIN_DONE_BIT);
    TxPktCmd(pAd, MCU_CMD_INIT_GAIN, E1F6_INIT_GAIN_TAG, &param, sizeof(param), 0);
    // Polled in 100-microsecond steps like every awaited MCU command; at passive level the
    // steps sleep, so the bulk-in completion that sets the bit can run meanwhile.
    if (McuCmdWaitDoneBit(pAd, E1F6_INIT_GAIN_DONE_BIT, E1F6_INIT_GAIN_POLLS)) return;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "no answer to the initial-gain command for channel %u", channel);
}
