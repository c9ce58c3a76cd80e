/*
 * Brings the soft access point up and down on the chip. APInitialize prepares two timers;
 * APStartUp then wakes the radio, settles channel, SSID and capabilities, programs addresses, EDCA
 * and bandwidth, calibrates, builds the beacon, renews the group key and last of all opens the
 * send path. The steps communicate through the shared configuration records: later ones read the
 * channel, the HT capability bits and CentralChannel as earlier ones left them, so their order
 * matters. APStop closes the send path first, then takes down stations, chip settings and timers;
 * APShutdown also cancels the retry timers of WAPI stations.
 */
#include "driver/ap/ap_startup.h"

#include "driver/ap/ap_beacon.h"
#include "driver/ap/ap_countermeasure.h"
#include "driver/ap/ap_event_log.h"
#include "driver/ap/ap_ext_channel.h"
#include "driver/ap/ap_group_key.h"
#include "driver/ap/ap_protection.h"
#include "driver/ap/ap_startup_tables.h"
#include "driver/ap/ap_tx_cf_ack.h"
#include "driver/ap/ap_wpa_ie.h"
#include "driver/ap/ap_wpa_keys.h"
#include "driver/chip/asic_init.h"
#include "driver/chip/chip_eeprom_settings.h"
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/include/vht_elements.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/oid/phy_mode_apply.h"
#include "driver/chip/own_vht_elements.h"
#include "driver/radio/auto_responder.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/key_tables.h"
#include "driver/radio/mac_setters.h"
#include "driver/radio/radar_channel.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/rate/protection.h"
#include "driver/rate/tx_rate_sets.h"
#include "driver/sta/link/ht_negotiation.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/usb/register_access.h"
#include "platform/kernel/wdm.h"

namespace {

constexpr UCHAR DEFAULT_SSID[] = "My AP";
// Leaves out the terminating zero that the array carries as its sixth byte.
constexpr UCHAR DEFAULT_SSID_LEN = 5;

constexpr UCHAR BW_20 = 0;
constexpr UCHAR BW_40 = 1;
constexpr UCHAR BW_80 = 2;
// The offsets use the encoding of the HT Operation element's secondary channel field, where 2 is
// reserved; SetHt40Bits ORs them in without translation.
constexpr UCHAR OFFSET_NONE = 0;
constexpr UCHAR OFFSET_ABOVE = 1;
constexpr UCHAR OFFSET_BELOW = 3;

constexpr USHORT NIC_CFG1_40M_RESTRICT = 0x4000;   // with the restriction byte: no 40 MHz
constexpr UCHAR RADAR_MODE_CHANNEL_CHECK = 2;

// Registers of start-up and stop.
constexpr ULONG MAC_SYS_TX_RX_ENABLE = 0x0000000C;
constexpr ULONG RX_WCID_ENTRY_LEN = 8;
constexpr ULONG TX_CHAIN_CFG_3T_2G = 0x32050F0A;
constexpr ULONG TX_CHAIN_CFG_3T_5G = 0x31050F05;
constexpr USHORT MAC_BCN_TIME_CFG = 0x1128;
constexpr ULONG BCN_TIME_CFG_AP = 0x0060;
constexpr ULONG MAX_LEN_CFG_WIDE = 0x3E3FFF;
constexpr ULONG MAX_LEN_CFG_OTHER = 0x0E2FFF;
constexpr ULONG EDCA_TXOP_BURST = 0x60;
constexpr ULONG TX_SETTING_1344_AP_BITS = 0x00FFFF00;
constexpr ULONG PROTECT_REG_MASK_START = 0x3C;
constexpr ULONG PROTECT_REG_MASK_STOP = 0x3F;
constexpr UCHAR CARRIER_DETECT_MODE = 2;
constexpr ULONG CARRIER_DETECT_PERIOD_MS = 1000;
constexpr UCHAR BBP_R66 = 66;
constexpr UCHAR MCS_3 = 3;
constexpr ULONG BB_GEN_2 = 2;

// Contention windows are exponents: Cwmin 4 stands for 2^4 - 1 = 15 slots. Txop counts units of 32
// microseconds, so 94 is about 3 ms. This set goes to the chip for the access point's own
// transmissions.
constexpr EdcaParm AP_EDCA_DEFAULTS = {.Valid = 1, .Flags = {}, .UapsdFlag = 0, .ParameterSetCount = 0,
                                       .Aifsn = {3, 7, 1, 1}, .Cwmin = {4, 4, 3, 2}, .Cwmax = {6, 10, 4, 3},
                                       .Txop = {0, 0, 94, 47}, .Acm = {}};
// Differs from the access point's own set in three values: AIFSN 2 instead of 1 for the last two
// classes, and a best-effort Cwmax of 10 instead of 6. Stations following it yield to the access
// point.
constexpr EdcaParm BSS_EDCA_DEFAULTS = {.Valid = 1, .Flags = {}, .UapsdFlag = 0, .ParameterSetCount = 0,
                                        .Aifsn = {3, 7, 2, 2}, .Cwmin = {4, 4, 3, 2}, .Cwmax = {10, 10, 4, 3},
                                        .Txop = {0, 0, 94, 47}, .Acm = {}};

bool WideChip(const QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    return group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6;
}

// Start-up writes only the valid byte and the four parameter arrays of a record not yet filled.
void FillEdcaDefaults(EdcaParm* record, const EdcaParm& defaults) {
    // Valid protects a record that is already filled, so its values survive another start.
    if (record->Valid) return;
    record->Valid = 1;
    NdisMoveMemory(record->Aifsn, defaults.Aifsn, sizeof(record->Aifsn));
    NdisMoveMemory(record->Cwmin, defaults.Cwmin, sizeof(record->Cwmin));
    NdisMoveMemory(record->Cwmax, defaults.Cwmax, sizeof(record->Cwmax));
    for (ULONG ac = 0; ac < EDCA_AC_COUNT; ++ac) record->Txop[ac] = defaults.Txop[ac];
}

// Here keepMask names the bits that survive, not those that change, and bits is ORed in unmasked.
// Keeping 0xFFFF0000 and adding 0x0060 turns 0x12345678 into 0x12340060; a mask of all ones can
// only set bits.
void WriteMacBits(QXMPAdapter* pAd, USHORT reg, ULONG keepMask, ULONG bits) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, reg, &value);
    QXUSBWriteMACRegister(pAd, reg, (value & keepMask) | bits);
}

// Step 2: the HT/VHT set-up with the start-up's bandwidth and extension channel.
void ApplyHtVht(QXMPAdapter* pAd) {
    const UCHAR mode = pAd->Sta.Cfg.PhyMode;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    HtPhyModeParams params = PhyModeHtParams(pAd, mode);
    UCHAR ext = OFFSET_NONE;
    if (channel > LAST_2G_CHANNEL)
        ApGetExtChannel5G(channel, &ext);
    else
        ApCheckExtChannel2G(pAd, channel, &ext);
    // The mode's own defaults for these two fields are replaced. The result is provisional:
    // ProgramBandwidth later decides the final width and rewrites the 40 MHz bits.
    params.ExtChannel = ext;
    params.Bandwidth = ApStartBandwidthFor(channel, WideChip(pAd), pAd->TxPower.Cfg.Force20MHz != 0);
    SetHtVht(pAd, &params);
}

// Carries the step 11 decision to ProgramBandwidth. Offset matters only with BW_40; for 80 MHz the
// primary's position comes from GetPrimaryChannelLocation.
struct BandwidthChoice {
    UCHAR Bandwidth;   // BW_*
    UCHAR Offset;      // OFFSET_* of the secondary channel
};

// The old offset is cleared before the new one is ORed in; otherwise going from below (3) to above
// (1) would leave 3 in the field.
void SetHt40Bits(QXMPAdapter* pAd, UCHAR offset) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    cfg.OwnHtCapability.HtCapInfo |= HT_CAP_CHANNEL_WIDTH_40;
    UCHAR& info = cfg.HtOperation[HT_OP_INFO_BYTE];
    info = static_cast<UCHAR>((info & ~HT_OP_SECONDARY_OFFSET_MASK) | HT_OP_STA_CHANNEL_WIDTH_ANY | offset);
}

// Capability and operation bits are cleared together, so the elements cannot promise 40 MHz in one
// place and deny it in the other.
void ClearHt40Bits(QXMPAdapter* pAd) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    cfg.OwnHtCapability.HtCapInfo &= static_cast<USHORT>(~HT_CAP_CHANNEL_WIDTH_40);
    cfg.HtOperation[HT_OP_INFO_BYTE] &= static_cast<UCHAR>(~(HT_OP_STA_CHANNEL_WIDTH_ANY | HT_OP_SECONDARY_OFFSET_MASK));
}

// Reads live configuration, not a fixed ability of the chip: SetHt40Bits and ClearHt40Bits change
// the same bit, so the answer depends on which steps have already run.
bool Ht40Capable(const QXMPAdapter* pAd) { return (pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0; }

// The EEPROM bit alone restricts nothing; the configuration byte must agree.
bool EepromRestricts40(const QXMPAdapter* pAd) {
    return (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_40M_RESTRICT) && pAd->Mlme.Cfg.Bw40RestrictedByEeprom == 1;
}

// Step 11 on 5 GHz: sets the 40 MHz bits and the VHT width as the decision table says.
BandwidthChoice Decide5G(QXMPAdapter* pAd, UCHAR step2Bandwidth) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const bool vht = pAd->Sta.Cfg.PhyMode == PHYMODE_A_B_G_N_AC;
    // The EEPROM ban on 40 MHz comes first and overrides the VHT branch too, whose width falls
    // back to the 20/40 setting.
    if (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_NO_40M_5G) {
        ClearHt40Bits(pAd);
        if (vht) cfg.ApVhtOperation.ChannelWidth = VHT_OP_WIDTH_20_40;
        return {BW_20, OFFSET_NONE};
    }
    if (!vht) {
        if (ApTwentyOnly5G(channel)) {
            ClearHt40Bits(pAd);
            return {BW_20, OFFSET_NONE};
        }
        const UCHAR offset = ApSecondaryAbove5G(channel) ? OFFSET_ABOVE : OFFSET_BELOW;
        SetHt40Bits(pAd, offset);
        return {BW_40, offset};
    }
    // The width from step 2 is written into the configuration first and judged from there below.
    // The 20 MHz case clears the capability bit, which makes the later Ht40Capable test choose 20
    // MHz.
    if (step2Bandwidth == BW_20) {
        cfg.ApVhtOperation.ChannelWidth = VHT_OP_WIDTH_20_40;
        ClearHt40Bits(pAd);
    } else if (step2Bandwidth == BW_40) {
        cfg.ApVhtOperation.ChannelWidth = VHT_OP_WIDTH_20_40;
        // The offset is only a placeholder: this call sets the capability bit so that the
        // Ht40Capable test passes, and the real offset follows once the centre is known.
        SetHt40Bits(pAd, OFFSET_NONE);
    } else {
        // The own VHT width may itself be 20/40; the code then continues with the 40 MHz decision
        // instead of 80.
        cfg.ApVhtOperation.ChannelWidth = cfg.OwnVhtOperation.ChannelWidth;
    }
    if (cfg.ApVhtOperation.ChannelWidth == VHT_OP_WIDTH_20_40) {
        if (!Ht40Capable(pAd)) return {BW_20, OFFSET_NONE};
        UCHAR centre = channel;
        VhtGetCentralChannel(pAd, channel, PHY_BW_40, &centre);
        // The side follows from the centre: primary 36 with centre 38 has its secondary above,
        // primary 40 with centre 38 below. The centre starts out equal to the channel, so a lookup
        // that leaves it unchanged yields 20 MHz.
        const UCHAR offset = centre > channel ? OFFSET_ABOVE : centre < channel ? OFFSET_BELOW : OFFSET_NONE;
        SetHt40Bits(pAd, offset);
        return {offset == OFFSET_NONE ? BW_20 : BW_40, offset};
    }
    UCHAR centre80 = channel;
    VhtGetCentralChannel(pAd, channel, PHY_BW_80, &centre80);
    // ProgramBandwidth takes the 80 MHz centre from this field, so it must be stored before
    // returning. Channels 36 to 48, for instance, share centre 42.
    cfg.ApVhtOperation.CentreSeg0 = centre80;
    // Stations limited to HT still use a 40 MHz pair inside the 80 MHz block, so the HT offset is
    // needed here as well.
    const UCHAR offset = ApSecondaryAbove5G(channel) ? OFFSET_ABOVE : OFFSET_BELOW;
    SetHt40Bits(pAd, offset);
    return {BW_80, offset};
}

// Step 11 on 2.4 GHz.
BandwidthChoice Decide2G(QXMPAdapter* pAd) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    // VHT on 2.4 GHz goes no wider than 40 MHz; zeroing the centre segments removes what a start
    // on 5 GHz may have left there.
    if (pAd->Sta.Cfg.PhyMode == PHYMODE_A_B_G_N_AC) {
        cfg.ApVhtOperation.ChannelWidth = VHT_OP_WIDTH_20_40;
        cfg.ApVhtOperation.CentreSeg0 = 0;
        cfg.ApVhtOperation.CentreSeg1 = 0;
    }
    // One of these five conditions is enough for 20 MHz. The capability test also picks up the
    // clearing APStartUp did earlier for modes without HT and for the EEPROM restriction.
    const bool forced = (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_NO_40M_24G) ||
                        pAd->TxPower.Cfg.Force20MHz || !Ht40Capable(pAd) || EepromRestricts40(pAd) ||
                        (channel == LAST_2G_CHANNEL && pAd->Radio.Cfg.Channel14Restrict == 1);
    if (forced) {
        ClearHt40Bits(pAd);
        return {BW_20, OFFSET_NONE};
    }
    UCHAR offset = OFFSET_NONE;
    // The pair above is preferred: channel 6 tries centre 8 first, then centre 4. The test for
    // channel > 2 keeps the subtraction from reaching 0 or wrapping, since channel 1 would give
    // 255 in a UCHAR.
    if (QXMPCheckHt40ChannelPair(pAd, static_cast<UCHAR>(channel + 2), channel))
        offset = OFFSET_ABOVE;
    else if (channel > 2 && QXMPCheckHt40ChannelPair(pAd, static_cast<UCHAR>(channel - 2), channel))
        offset = OFFSET_BELOW;
    SetHt40Bits(pAd, offset);
    return {offset == OFFSET_NONE ? BW_20 : BW_40, offset};
}

// Steps 11 and 12: the bandwidth decision and its programming. Returns the HT bandwidth byte.
UCHAR ProgramBandwidth(QXMPAdapter* pAd, UCHAR step2Bandwidth) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    // On the wide chips Force20MHz does not take this shortcut; it acts through
    // ApStartBandwidthFor and Decide2G instead.
    const bool forceNarrow = pAd->TxPower.Cfg.Force20MHz && !WideChip(pAd);
    if (!PhyModeIsHt(pAd->Sta.Cfg.PhyMode) || forceNarrow) {
        ClearHt40Bits(pAd);
        cfg.ChannelWidth = BW_20;
        BbSetTxRxBwCtrl(pAd, PHY_BW_20);
        // CentralChannel is set on every path through this function, because the channel switch
        // and the E1F6 calibration in APStartUp read it afterwards.
        pAd->Sta.Cfg.CentralChannel = channel;
        return BW_20;
    }
    const BandwidthChoice choice = channel > LAST_2G_CHANNEL ? Decide5G(pAd, step2Bandwidth) : Decide2G(pAd);
    if (choice.Bandwidth == BW_80) {
        const UCHAR centre = cfg.ApVhtOperation.CentreSeg0;
        UCHAR primary = 0;
        GetPrimaryChannelLocation(pAd, channel, PHY_BW_80, centre, &primary);
        cfg.ChannelWidth = BW_80;
        pAd->Sta.Cfg.CentralChannel = centre;
        SwitchBandwidth(pAd, 0, centre, PHY_BW_80, primary);
        return BW_80;
    }
    if (choice.Bandwidth == BW_40 && choice.Offset == OFFSET_ABOVE) {
        // Channel numbers are 5 MHz apart and a 40 MHz centre lies 10 MHz from the primary, hence
        // two numbers: primary 36 gives centre 38.
        const UCHAR centre = static_cast<UCHAR>(channel + 2);
        cfg.ChannelWidth = BW_40;
        pAd->Sta.Cfg.CentralChannel = centre;
        SwitchBandwidth(pAd, 0, centre, PHY_BW_40, OFFSET_ABOVE);
        return BW_40;
    }
    if (choice.Bandwidth == BW_40 && choice.Offset == OFFSET_BELOW && channel > 2) {
        // Channel 14 lies 12 MHz above channel 13, off the 5 MHz grid, so it gets the fixed centre
        // 13 where the subtraction would give 12.
        const UCHAR centre = channel == LAST_2G_CHANNEL ? UCHAR{13} : static_cast<UCHAR>(channel - 2);
        cfg.ChannelWidth = BW_40;
        pAd->Sta.Cfg.CentralChannel = centre;
        SwitchBandwidth(pAd, 0, centre, PHY_BW_40, OFFSET_BELOW);
        return BW_40;
    }
    // Also catches a 40 MHz choice that met neither offset branch, so the chip is always
    // programmed to some width.
    cfg.ChannelWidth = BW_20;
    pAd->Sta.Cfg.CentralChannel = channel;
    SwitchBandwidth(pAd, 0, channel, PHY_BW_20, 0);
    return BW_20;
}

// Step 14: the E1F6 class calibrates for the band of the centre channel with transmit and
// receive off.
void CalibrateE1F6(QXMPAdapter* pAd) {
    // Needs CentralChannel, so ProgramBandwidth must have run. The saved register value is written
    // back whole: if transmit or receive was off before, it stays off.
    ULONG saved = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_SYS_CTRL, &saved);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, saved & ~MAC_SYS_TX_RX_ENABLE);
    const UCHAR band = pAd->Sta.Cfg.CentralChannel > LAST_2G_CHANNEL ? 1 : 0;
    PerformLOFTCalibrationE1F6(pAd, band);
    PerformTXIQCalibrationE1F6(pAd, band);
    // DPD calibration is nested inside the TSSI condition: without the calibration record or with
    // TSSI disabled, DpdEnable has no effect.
    if (pAd->Lifecycle.E1F6Cal != nullptr && pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 == 1) {
        PerformTSSICalibrationE1F6(pAd, band, 0);
        if (pAd->TxPower.Cfg.DpdEnable == 1) PerformDPDCalibrationE1F6(pAd, pAd->Sta.Cfg.Channel.Read());
    }
    PerformRXIQCFIE1F6(pAd, band);
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, saved);
}

// Step 15 on the older chips.
void SetRxGain(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    const CHAR g = static_cast<CHAR>(pAd->Chip.EepromSettings.LnaGain[ApLnaGainIndex(channel)]);
    const RxGainSetting s = ApRxGainFor(CHIP_ID_OF(pAd), channel, bandwidth, g);
    // A setting of neither kind leaves register 66 as it was.
    if (s.Write == RxGainWrite::ONE_WRITE)
        QXUSBWriteBBPRegister(pAd, BBP_R66, s.Value);
    else if (s.Write == RxGainWrite::PER_PATH)
        AsicWriteBBPR66(pAd, s.Value);
}

// Step 22: a fresh group master key and nonce; the group key installed for the WPA ciphers.
void RenewGroupKey(QXMPAdapter* pAd) {
    ApStartState& start = pAd->Ap.Start;
    ApWpaGenRandom(pAd, start.GMK);
    ApWpaGenRandom(pAd, start.GNonce);
    // The 32 bytes split into the 16-byte key (0 to 15), the transmit MIC key (16 to 23) and the
    // receive MIC key (24 to 31).
    UCHAR gtk[32];
    ApWpaDeriveGtk(start.GMK, start.GNonce, pAd->Chip.Cfg.CurrentAddress, gtk, sizeof(gtk));
    const ULONG enc = pAd->Security.Cfg.EncryptionStatus.Read();
    // With other ciphers, WEP or none, the shared key slot keeps its configured key, and
    // ChipGtkValid below stays 0.
    if (enc == ENCRYPTION_TKIP_ENABLED || enc == ENCRYPTION_AES_ENABLED || enc == ENCRYPTION_TKIP_AES_MIX) {
        const UCHAR index = pAd->Security.Cfg.DefaultKeyIndex;
        CipherKey& key = pAd->Security.Cfg.SharedKey[index];
        key.KeyLen = 16;
        NdisMoveMemory(key.Key, gtk, 16);
        NdisMoveMemory(key.TxMic, gtk + 16, 8);
        NdisMoveMemory(key.RxMic, gtk + 24, 8);
        // Mixed mode takes TKIP, because a group frame has to be readable by stations that know
        // only the older cipher.
        key.CipherAlg = enc == ENCRYPTION_AES_ENABLED ? CIPHER_AES : CIPHER_TKIP;
        AsicAddSharedKeyEntry(pAd, 0, 0, index, &key, FALSE, TRUE);
    }
    // The authenticator installs the key again only when it changes; no countermeasure
    // outlives a stop.
    ApWpaBlock& wpa = pAd->Ap.Wpa;
    NdisMoveMemory(wpa.ChipGtk, gtk, sizeof(gtk));
    wpa.ChipGtkIndex = pAd->Security.Cfg.DefaultKeyIndex;
    wpa.ChipGtkValid = enc == ENCRYPTION_TKIP_ENABLED || enc == ENCRYPTION_AES_ENABLED || enc == ENCRYPTION_TKIP_AES_MIX;
    wpa.CountermeasureActive.Write(0);
    wpa.MicFailureRecent = 0;
    ApMakeRsnIe(pAd, pAd->Security.Cfg.AuthMode, enc);
    NdisZeroMemory(gtk, sizeof(gtk));
}

}  // namespace

// Only initialises the timers. It has to run before APStartUp, which arms the rekey timer, and
// before APStop, which cancels timers.
NDIS_STATUS APInitialize(QXMPAdapter* pAd) {
    pAd->Ap.OidCfg.IsVistaOrLater = IoIsWdmVersionAvailable(6, 0) ? 1 : 0;
    ApStartState& start = pAd->Ap.Start;
    QXMPInitTimer(pAd, &start.GroupRekeyTimer, GREKEYPeriodicExec, TRUE, pAd);
    QXMPInitTimer(pAd, &start.CounterMeasureTimer, ApTkipCounterMeasureEndTimer, FALSE, pAd);
    return NDIS_STATUS_SUCCESS;
}

void APStartUp(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    ApStartState& start = pAd->Ap.Start;
    const USHORT chip = CHIP_ID_OF(pAd);

    // The radio must be on and awake before the register accesses that follow.
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) AsicForceWakeup(pAd);

    // Kept for ProgramBandwidth, where only the VHT branch on 5 GHz uses it.
    const UCHAR step2Bandwidth =
        ApStartBandwidthFor(sta.Channel.Read(), WideChip(pAd), pAd->TxPower.Cfg.Force20MHz != 0);
    if (PhyModeIsHt(sta.PhyMode)) ApplyHtVht(pAd);

    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
    // A channel the chip's list lacks (another band, another region) would beacon where the
    // chip cannot: it takes the list's first, as channel 0 does.
    const UCHAR configured = sta.Channel.Read();
    // An empty channel list cannot rule a channel out, so with a count of 0 any configured channel
    // except 0 is kept.
    if (configured == 0 || (ChannelListCount(pAd) != 0 && !ChannelIsInList(pAd, configured))) {
        sta.Channel.Write(FirstChannel(pAd));
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "channel %u is not in the channel list: channel %u", configured,
                 sta.Channel.Read());
    }

    // A length of 0 or one beyond the buffer is replaced by the default name. The buffer is zeroed
    // first so that no tail of an old name remains behind the five new bytes.
    if (sta.SsidLen == 0 || sta.SsidLen > MAX_SSID_LEN) {
        NdisZeroMemory(sta.Ssid, sizeof(sta.Ssid));
        NdisMoveMemory(sta.Ssid, DEFAULT_SSID, DEFAULT_SSID_LEN);
        sta.SsidLen = DEFAULT_SSID_LEN;
    }

    USHORT cap = CAP_INFO_ESS | CAP_INFO_SHORT_PREAMBLE;
    if (pAd->Security.Cfg.EncryptionStatus.Read() != ENCRYPTION_DISABLED) cap |= CAP_INFO_PRIVACY;
    if (pAd->Ap.Thread.SlotByte) cap |= CAP_INFO_SHORT_SLOT;
    pAd->Ap.Protection.ApCapabilityInfo.Write(cap);

    // HT depends on QoS, so an HT mode gets EDCA even without WmmCapable. Only ApEdcaParm is
    // programmed here; BssEdcaParm is merely filled.
    if (PhyModeIsHt(sta.PhyMode) || pAd->Ext.WmmCapable) {
        FillEdcaDefaults(&start.ApEdcaParm, AP_EDCA_DEFAULTS);
        AsicSetEdcaParm(pAd, &start.ApEdcaParm, TRUE);
        FillEdcaDefaults(&pAd->Ap.Cfg.BssEdcaParm, BSS_EDCA_DEFAULTS);
    } else {
        AsicSetEdcaParm(pAd, nullptr, FALSE);
    }

    // Has to precede ProgramBandwidth, whose decision reads this capability bit.
    if (!PhyModeIsHt(sta.PhyMode) || EepromRestricts40(pAd))
        mlme.OwnHtCapability.HtCapInfo &= static_cast<USHORT>(~HT_CAP_CHANNEL_WIDTH_40);

    // An access point's BSSID is its own MAC address.
    pAd->Sta.Bssid.CopyFrom(pAd->Chip.Cfg.CurrentAddress);
    AsicSetBssid(pAd, pAd->Chip.Cfg.CurrentAddress);
    ApInitMulticastEntry(pAd);

    QXUSBWriteMACRegister(pAd, MAC_REG_RX_WCID_TABLE, 0);
    QXUSBWriteMACRegister(pAd, MAC_REG_RX_WCID_TABLE + 4, 0);
    static constexpr UCHAR NO_RECEIVER[RX_WCID_ENTRY_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    // Each entry takes 8 bytes, so WCID 5 sits at offset 40. The all-ones address is never a
    // transmitter's, so unused entries match no station; entry 0 is zeroed separately because it
    // serves group frames.
    for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES; ++wcid)
        QXUSBMultiWrite(pAd, static_cast<USHORT>(MAC_REG_RX_WCID_TABLE + RX_WCID_ENTRY_LEN * wcid), NO_RECEIVER,
                        RX_WCID_ENTRY_LEN);
    MacTableEntry& group = pAd->Ap.MacTab.Content[0];
    // The lowest bit of the first address byte marks a group address.
    group.Addr[0] = 0x01;
    WRITE_PHY_CFG_MODE(pAd, &group.HTPhyMode, PHYCFG_MODE_OFDM);
    WRITE_PHY_CFG_MCS(pAd, &group.HTPhyMode, MCS_3);
    mlme.HtOperation[HT_OP_PRIMARY_CHANNEL_BYTE] = sta.Channel.Read();

    if (chip == CHIP_ID_C8F1) {
        BbSetRxAntByRxPath(pAd);
        BbSetTxDacCtrlByTxPath(pAd);
        if (AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord) == 3)
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG,
                                  sta.Channel.Read() > LAST_2G_CHANNEL ? TX_CHAIN_CFG_3T_5G : TX_CHAIN_CFG_3T_2G);
    }

    const UCHAR bandwidth = ProgramBandwidth(pAd, step2Bandwidth);
    UCHAR switched = sta.Channel.Read();
    if (!IS_E1F6_CLASS_CHIP(pAd)) {
        // Beyond 20 MHz the radio tunes to the centre of the block, not to the primary: channel 36
        // paired upwards tunes to 38. The receive gain below is chosen for that same channel.
        if (bandwidth != BW_20) switched = sta.CentralChannel;
        AsicSwitchChannel(pAd, switched, FALSE);
    }
    if (IS_E1F6_CLASS_CHIP(pAd)) CalibrateE1F6(pAd);

    if (pAd->Chip.HwVersion.BbpGen == BB_GEN_2)
        BbAdjustRxAgcVga(pAd, FALSE);
    else
        SetRxGain(pAd, switched, bandwidth);

    MlmeSetTxPreamble(pAd, pAd->Data.Cfg.TxPreamble);
    MlmeUpdateTxRates(pAd, FALSE);
    MlmeUpdateHtVhtTxRates(pAd, 0xFF);

    APMakeBssBeacon(pAd);
    APUpdateBeaconFrame(pAd);
    ApUpdateCapabilityAndErp(pAd);
    pAd->Ap.Protection.BeaconDirty.Write(1);
    ApUpdateHtOperationMode(pAd);

    // On a radar channel the beacon timing is not started here, since the 5 GHz rules require
    // listening for radar before transmitting. Detection starts in check mode with a fresh count.
    if (RadarChannelCheck(pAd, sta.Channel.Read())) {
        pAd->Radio.RadarDetectMode.Write(RADAR_MODE_CHANNEL_CHECK);
        pAd->Radio.RadarDetectCount = 0;
    } else if (pAd->Ap.Thread.SsidChanged == 1 && pAd->P2p.P2pRole != P2P_ROLE_GO) {
        AsicEnableBssSync(pAd);
    }

    // A P2P group owner keeps the beacon timing and length limits it already has.
    if (pAd->P2p.P2pRole != P2P_ROLE_GO) {
        WriteMacBits(pAd, MAC_BCN_TIME_CFG, 0xFFFF0000, BCN_TIME_CFG_AP);
        const ULONG maxLen = WideChip(pAd) ? MAX_LEN_CFG_WIDE : MAX_LEN_CFG_OTHER;
        QXUSBWriteMACRegister(pAd, MAC_REG_MAX_LEN_CFG, maxLen);
        pAd->Ap.MaxLenCfg = maxLen;
    }
    QXMPSetLED(pAd, LED_LINK_UP);

    // The running flag prevents arming the timer twice when a start follows another without a
    // stop; the counter then keeps its progress too. An interval of 0 turns rekeying off.
    if (start.Rekey.RekeyInterval != 0 && start.Rekey.RekeyMethod <= REKEY_METHOD_PACKETS &&
        start.GroupRekeyTimerRunning.Read() == 0) {
        start.GroupRekeyTimerRunning.Write(1);
        QXMPSetTimer(pAd, &start.GroupRekeyTimer, GROUP_REKEY_PERIOD_MS);
        start.GroupRekeyCounter.Write(0);
    }
    RenewGroupKey(pAd);

    AsicUpdateProtect(pAd, 0, PROTECT_REG_MASK_START, TRUE, FALSE);
    ApLogWirelessEvent(pAd, pAd->Chip.Cfg.CurrentAddress, AP_EVENT_START);

    pAd->Cmd.Periodic.PeriodicTickCount.Write(0);
    pAd->Cmd.Periodic.PeriodicSecondCount.Write(0);
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    // A delay of zero runs the link-up work as soon as possible, but in the timer's context
    // instead of inside this function.
    QXMPSetTimer(pAd, &pAd->Mlme.Core.LinkUpTimer, 0);

    // Comes after AsicSetEdcaParm, so this value is the one that stands for class 0. Only the TXOP
    // field is replaced; without burst it becomes 0.
    WriteMacBits(pAd, MAC_REG_EDCA_AC0, ~EDCA_TXOP_MASK, pAd->Radio.Cfg.TxBurstEnable ? EDCA_TXOP_BURST : 0);
    if (pAd->Radio.Cfg.CarrierDetectEnable) {
        AsicSetCarrierDetectMode(pAd, CARRIER_DETECT_MODE, CARRIER_DETECT_PERIOD_MS);
        pAd->Radio.CarrierDetectModeSet = 1;
    }
    ApSetTxCfAck(pAd, pAd->Data.PiggyBackConfigured);
    QXUSBWriteMACRegister(pAd, MAC_REG_RX_FILTER, RX_FILTER_AP);
    pAd->Data.Cfg.RtsThreshold = static_cast<USHORT>(RTS_THRESHOLD_OFF);
    WriteMacBits(pAd, MAC_REG_TX_RTS_CFG, 0xFFFFFFFF, TX_SETTING_1344_AP_BITS);

    if (chip == CHIP_ID_E1A4) {
        DPDCalibrationE1A4(pAd, static_cast<ULONG>(pAd->TxPower.DpdTempDeltaE1A4));
        PerformRxDCOCCalibrationJx4x(pAd, 0);
    }

    // These two writes open the gate that SendRefused checks. They come last so that no packet is
    // accepted while the chip is only partly set up.
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_AP_STOPPED);
    pAd->Ap.Thread.ApRunning.Write(1);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "access point up on channel %u (bandwidth %u)", sta.Channel.Read(),
             bandwidth);
}

void APStop(QXMPAdapter* pAd) {
    ApStartState& start = pAd->Ap.Start;
    // Raised before anything is torn down, so new packets are refused before MacTableReset empties
    // the table they would be looked up in.
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_AP_STOPPED);
    MacTableReset(pAd);
    ApSetTxCfAck(pAd, 0);
    AsicUpdateProtect(pAd, 0, PROTECT_REG_MASK_STOP, TRUE, FALSE);

    // When the adapter is gone, by surprise removal for example, the register and LED work inside
    // is skipped, while the timers and flags below are still handled.
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {
        if (pAd->Radio.Cfg.CarrierDetectEnable) {
            AsicSetCarrierDetectMode(pAd, 0, 0);
            pAd->Radio.CarrierDetectModeSet = 0;
        }
        AsicDisableSync(pAd);
        QXUSBWriteMACRegister(pAd, MAC_REG_RX_FILTER, RX_FILTER_STA);
        QXMPSetLED(pAd, LED_NO_LINK);
    }

    BOOLEAN cancelled = FALSE;
    // The flag mirrors the armed timer; clearing it lets the next APStartUp arm the timer again.
    if (start.GroupRekeyTimerRunning.Read() == 1) {
        QXMPCancelTimer(&start.GroupRekeyTimer, &cancelled);
        start.GroupRekeyTimerRunning.Write(0);
    }
    // Cancelled without a running flag. RenewGroupKey clears the countermeasure state itself at
    // the next start.
    QXMPCancelTimer(&start.CounterMeasureTimer, &cancelled);
    pAd->Ap.Thread.ApRunning.Write(0);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "access point stopped");
}

void APShutdown(QXMPAdapter* pAd) {
    if (QXMPAccessPointLike(pAd)) APStop(pAd);
    // Runs even when APStop was skipped because the adapter is not acting as an access point. The
    // loop starts at 1, since entry 0 stands for group frames and has no station behind it.
    if (pAd->Security.Cfg.WapiEnable) {
        for (ULONG i = 1; i < MAX_MAC_TABLE_ENTRIES; ++i) {
            MacTableEntry& entry = pAd->Ap.MacTab.Content[i];
            if (entry.ValidAsClient != 1) continue;
            BOOLEAN cancelled = FALSE;
            QXMPCancelTimer(&entry.RetryTimer, &cancelled);
        }
    }
}
