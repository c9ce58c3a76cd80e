// UserCfgInit: a straight sequence of assignments, grouped by the subsystem that owns each
// setting. The few orderings that matter are kept: the wireless mode passes 0xFF before its
// default 3; the block-ack word is built before the HT transmit PHY setters run and gets its
// SM power-save bits after the fixed PHY word; the OBSS product follows both of its factors;
// the failure list, the default TSPEC and the access-point history come after the
// power-save and station-status defaults.
#include "driver/lifecycle/user_config.h"

#include <cstring>

#include "driver/data/ba/ba_table.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/pending/ext.h"
#include "driver/pending/sta.h"

namespace {

// Largest block-ack window a transmit descriptor may carry, by chip group.
struct TxBaWindowRow {
    // A group without a row gets TX_BA_WINDOW_LIMIT_OTHER, so a new chip group starts at 14 until
    // it is given its own row.
    ChipGroup group;
    UCHAR limit;
};
constexpr TxBaWindowRow TX_BA_WINDOW_LIMIT[] = {
    {CHIP_GROUP_E1F6, 48},
    {CHIP_GROUP_JX4X, 30},
};
constexpr UCHAR TX_BA_WINDOW_LIMIT_OTHER = 14;

constexpr UCHAR DEFAULT_TX_RATE = 4;
constexpr USHORT DEFAULT_BEACON_PERIOD = 100;
constexpr USHORT DEFAULT_SIFS_US = 10;
constexpr ULONG DEFAULT_PERCENT = 100;
constexpr USHORT DEFAULT_BEACON_WAKEUP_COUNT = 3;
constexpr UCHAR DEFAULT_ROAM_MARGIN = 30;
constexpr UCHAR DEFAULT_BEACON_COUNTDOWN_RELOAD = 2;
constexpr UCHAR DEFAULT_SAVED_BBP_R66 = 0x38;
constexpr UCHAR DEFAULT_RF_IC_TYPE = 1;
constexpr LONG DEFAULT_TEMPERATURE = 35;
constexpr LONG DEFAULT_ALC_LAST_ERROR = 100;
// 0x7000 is 28672 in decimal.
constexpr ULONG DEFAULT_BULK_AGGREGATION_LIMIT = 0x7000;
constexpr ULONG DEFAULT_TRAFFIC_MONITOR_WORD = 5;
constexpr ULONG DEFAULT_AGE_OUT_SECONDS = 300;
constexpr UCHAR DEFAULT_PBC_BAND_PREFERENCE = 2;
constexpr UCHAR RX_SAMPLE_LOG_HEADER = 3;
constexpr ULONG OP_STATUS_DEFAULT_SET = OP_STATUS_PS_CONFIGURED;
// The four bits together make 0x00040013.
constexpr ULONG OP_STATUS_DEFAULT_CLEAR = 0x00000001 | 0x00000002 | 0x00000010 | 0x00040000;

// Builds the block-ack word and the HT transmit defaults. The chip group must already be known,
// since the window limit at the end and the VHT loop depend on it.
void BlockAckAndHtDefaults(QXMPAdapter* pAd) {
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    RateSettings& rate = pAd->Rate.Cfg;

    // Starts from the present word, so bits outside the masked fields survive. Each field is
    // cleared before its new value is ORed in: an old receive window of 32 ORed with 64 would
    // otherwise read 96.
    ULONG ba = mlme.HtBaConfig;
    ba &= ~BA_CAP_MPDU_DENSITY_MASK;
    ba = (ba & ~BA_CAP_POLICY_MASK) | (1 << BA_CAP_POLICY_SHIFT);
    ba = (ba & ~BA_CAP_RX_WIN_MASK) | 64;
    // The receive window sits at the bottom of the word and needs no shift, while the transmit
    // window is shifted into its own field.
    ba = (ba & ~BA_CAP_TX_WIN_MASK) | (64 << BA_CAP_TX_WIN_SHIFT);
    mlme.HtBaConfig = ba;

    WRITE_PHY_CFG_BW(pAd, &rate.HtTxPhy, 0);
    WRITE_PHY_CFG_MCS(pAd, &rate.HtTxPhy, 15);
    WRITE_PHY_CFG_SHORT_GI(pAd, &rate.HtTxPhy, 0);
    WRITE_PHY_CFG_STBC(pAd, &rate.HtTxPhy, 0);
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &rate.FixedTxPhy, 0);
    // Replaces only the power-save bits; the policy and both windows set above stay.
    mlme.HtBaConfig = (mlme.HtBaConfig & ~BA_CAP_MIMO_PS_MASK) | (3 << BA_CAP_MIMO_PS_SHIFT);
    BATableInit(&mlme.BaTab);

    rate.TxRate = DEFAULT_TX_RATE;
    rate.AutoRateSwitch = 1;
    // HtCapability2 is passed by address, while HtOperation and HtArea are passed by name. sizeof
    // must see the whole object in each case; on a pointer member it would clear only a pointer's
    // worth of bytes.
    std::memset(&mlme.HtCapability2, 0, sizeof(mlme.HtCapability2));
    std::memset(mlme.HtOperation, 0, sizeof(mlme.HtOperation));
    std::memset(mlme.HtArea, 0, sizeof(mlme.HtArea));

    mlme.Obss = OBSS_DEFAULTS;
    // The cast makes the multiplication run in ULONG even if the factors are narrower. A factor of
    // 5 and an interval of 300, for instance, would give 1500. The product is stored, so a later
    // change to either factor has to recompute it.
    mlme.Obss.DelayProduct = static_cast<ULONG>(mlme.Obss.DelayFactor) * mlme.Obss.TriggerScanInterval;

    // Walks the whole station table, used entries or not, and sets both VhtOpMode slots. On other
    // chips these fields are not written here.
    if (IS_E1XX_CHIP(pAd)) {
        for (MacTableEntry& entry : pAd->Ap.MacTab.Content) {
            entry.VhtOpMode[0] = VHT_OP_MODE_NONE;
            entry.VhtOpMode[1] = VHT_OP_MODE_NONE;
        }
    }
    // Kept apart from the window in HtBaConfig: on an E1F6 chip the word says 64 while this limit
    // is 48.
    mlme.MaxTxBaWindow = UserCfgTxBaWindowLimit(pAd);
}

void Dot11Defaults(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    DataSettings& data = pAd->Data.Cfg;
    SecuritySettings& sec = pAd->Security.Cfg;

    // Holds until the last statement of UserCfgInit, so the helpers that run in between find 0xFF
    // here.
    sta.PhyMode = 0xFF;
    sta.Channel.Write(1);
    sta.CentralChannel = 1;
    sta.BeaconPeriod = DEFAULT_BEACON_PERIOD;
    data.RtsThreshold = RTS_THRESHOLD_MAX;
    data.FragThreshold = FRAG_THRESHOLD_MAX;
    // The state and its reported copy start equal, so the two show no difference at start.
    sta.MediaState.Write(MEDIA_STATE_DISCONNECTED);
    sta.MediaStateReported.Write(MEDIA_STATE_DISCONNECTED);
    data.TxPreamble = PREAMBLE_AUTO;
    pAd->Oid.Cfg.PercentSetting = DEFAULT_PERCENT;
    // The requested percentage and the one in effect start from the same value and should be
    // changed together here.
    pAd->Radio.Cfg.TxPowerPercentage = TX_POWER_PERCENT_AUTO;
    pAd->Radio.Cfg.TxPowerPercentageInEffect = TX_POWER_PERCENT_AUTO;
    pAd->Radio.Cfg.UseShortSlotTime = 1;
    sta.VendorCapEnable = 1;
    data.Sifs = DEFAULT_SIFS_US;

    sec.AuthMode = AUTH_MODE_OPEN;
    // The current, pairwise, group and original cipher settings all start disabled;
    // ExtensionDefaults gives its saved copy the same value.
    sec.EncryptionStatus.Write(ENCRYPTION_DISABLED);
    sec.PairCipher = ENCRYPTION_DISABLED;
    sec.GroupCipher = ENCRYPTION_DISABLED;
    sec.OrigEncryptionStatus = ENCRYPTION_DISABLED;
    sec.DefaultKeyIndex = 0;
    // Resets only the length and the cipher of each shared key; the slot's other fields are not
    // written here.
    for (CipherKey& key : sec.SharedKey) {
        key.KeyLen = 0;
        key.CipherAlg = CIPHER_NONE;
    }
    sec.PortSecured.Write(PORT_NOT_SECURED);

    Shared<ULONG>& filter = pAd->Oid.Cfg.PacketFilter;
    filter.ReplaceBits(PACKET_FILTER_MULTICAST,
                       PACKET_FILTER_DIRECTED | PACKET_FILTER_ALL_MULTICAST | PACKET_FILTER_BROADCAST);
    // Setting and clearing are separate steps on a shared word, so bits in neither mask keep their
    // value. If a bit were ever put in both masks, the clear would win because it comes second.
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_DEFAULT_SET);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_DEFAULT_CLEAR);
    sta.ScanForConnectEnable = 1;
}

void PowerSaveAndRadioDefaults(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    LifecycleSettings& life = pAd->Lifecycle.Cfg;

    sta.PsMode = PS_MODE_CAM;
    sta.PsModeSaved = PS_MODE_CAM;
    sta.BeaconWakeupCount = DEFAULT_BEACON_WAKEUP_COUNT;
    life.PowerProfile = 1;
    sta.InfrastructureMode = 1;
    sta.AutoReconnect = 1;
    // The software, hardware and combined radio flags all start on. They have to agree with
    // RADIO_STATUS_ON, which is set at the end of this function.
    life.SwRadioOn = 1;
    life.HwRadioOn = 1;
    life.RadioOn = 1;
    life.HwRadioSwitchPresent = 0;
    pAd->Oid.Cfg.ShowHiddenSsid = 0;
    pAd->Wps.Cfg.WpsButtonPressed.Write(0);
    pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_ON;
}

void RoamingDefaults(QXMPAdapter* pAd) {
    StaSettings& sta = pAd->Sta.Cfg;
    sta.RoamingLevel = 0;
    sta.RoamTendency = 0;
    sta.RoamPresetActive = 0;
    // The constant is named for a margin but feeds the roam interval; the two signal thresholds
    // for roaming are set below from other defaults.
    sta.CcxRoamInterval = DEFAULT_ROAM_MARGIN;
    sta.RoamRssiOffset = 0;
    sta.RoamRssiDelta = 0;
    pAd->Sta.Upkeep.RoamDeltaThreshold = DEFAULT_ROAM_DELTA_THRESHOLD;
    pAd->Sta.Upkeep.RoamMinRssi = DEFAULT_ROAM_MIN_RSSI;
    sta.LastSignalWord = 0;
    sta.IdleCountdown = DEFAULT_IDLE_COUNTDOWN;
    sta.BeaconCountdownReload = DEFAULT_BEACON_COUNTDOWN_RELOAD;
    sta.ReconnectPending = 0;
    sta.DiagnosticChannelMode = 0;
    sta.ScanWithCurrentSsid = 0;
    sta.ScanBroadcastOverride = 0;
    sta.FastScanRequest = 0;
    sta.MlmePauseFlag = 0;
    // This flag is reached through the USB register block rather than the station settings, so it
    // is reset with its own accessor.
    RoamingInProgressWrite(pAd->Usb.Regs, 0);
}

void OlderRadioDefaults(QXMPAdapter* pAd) {
    RadioSettings& radio = pAd->Radio.Cfg;
    radio.BbpTuningAllowed = 1;
    radio.SavedBbpR66 = DEFAULT_SAVED_BBP_R66;
    radio.RxAnt.EvalInProgress.Write(0);
    radio.RxAnt.MainAnt.Write(0);
    radio.RxAnt.AuxAnt.Write(1);
    radio.RxPathEvalEnable = 1;
    // Shares EepromSettings with the LedMode default set further down. UserCfgInit must come
    // before the EEPROM is read, or these writes would replace the values read from it.
    pAd->Chip.EepromSettings.RfIcType = DEFAULT_RF_IC_TYPE;
    std::memset(radio.TxPowerState, 0, sizeof(radio.TxPowerState));
}

void NewerRadioDefaults(QXMPAdapter* pAd) {
    NewGenSettings& ng = pAd->NewGen.Cfg;
    TxPowerSettings& txp = pAd->TxPower.Cfg;

    txp.TssiCompEnable = 1;          // E1F6 TSSI compensation
    ng.CalRxDcocSwitch = 1;
    ng.CalTxLoftSwitch = 1;
    ng.CalTxIqSwitch = 1;
    ng.CalRCalSwitch = 0;
    ng.LcCalLinkFlag = 1;
    txp.TssiFirstPass = 1;           // E1F6 TSSI adjustment
    ng.E1F6LinkActive = 1;
    ng.SuppressRfCalibration = 0;
    ng.ManualCalibrationEnable = 0;
    // Starts the temperature at 35 with a zero offset, so a value is present before the first
    // measurement.
    txp.CurTemperatureJx4x = DEFAULT_TEMPERATURE;
    txp.TemperatureStateJx4x = 0;
    txp.TemperatureOffset = 0;
    txp.RxGainAdjust = 0;
    txp.EdccaPaStopped = 0;
    TxAlcRecordE1A4& alc = pAd->TxPower.TxAlcStateE1A4;
    alc.AlcLastError = DEFAULT_ALC_LAST_ERROR;
    alc.TssiSlopeE1A4 = 0;
    alc.TssiDcLowGain = 0;
    alc.TssiDcHighGain = 0;
    alc.TssiHighGainSel = 0;
    txp.InternalTxAlcEnable = 0;
    txp.ExtPwrTabLoaded = 0;
    // FirstScanLongDwell is written in both branches, so a repeated initialise cannot keep an old
    // value. FreqCalSwitch is written only for the E1F6 class and keeps its value on other chips.
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        pAd->Radio.Cfg.FreqCalSwitch = 0;
        pAd->Sta.Cfg.FirstScanLongDwell = 1;
    } else {
        pAd->Sta.Cfg.FirstScanLongDwell = 0;
    }
}

// The counters are cleared one at a time, so no bulk transfer may be in flight. A completion that
// lands after its counter was cleared would leave completed at 1 with submitted at 0.
void UsbPathDefaults(QXMPAdapter* pAd) {
    BulkOutBlock& out = pAd->Usb.BulkOut;
    BulkInBlock& in = pAd->Usb.BulkIn;
    out.DataBulkOutSubmitted.Write(0);
    out.DataBulkOutCompleted.Write(0);
    out.DataBulkOutFailed.Write(0);
    out.DataBulkOutCancelled.Write(0);
    in.BulkInCompleted.Write(0);
    in.BulkInFailed.Write(0);
    out.McuCmdPending.Write(0);
    out.VornFwDownloadActive.Write(0);
    pAd->Usb.Mcu.McuCmdDropCount.Write(0);
    pAd->Usb.Mcu.McuCmdQueuedCount.Write(0);
    out.CmdBulkOutPending.Write(0);
    out.CmdBulkOutCompleted.Write(0);
    out.CmdBulkOutFailed.Write(0);
    out.DataBulkOutBusy.Write(0);
    // Starts with bit 0 set, unlike the counters around it, so it must not be folded into a
    // general zeroing of this block.
    pAd->Usb.Control.BulkOutHoldMask.Write(1);
    // Borrows the constant used for PercentSetting; changing that constant from 100 changes both
    // defaults.
    pAd->Oid.Cfg.RegisterDebugValue = DEFAULT_PERCENT;
    out.BulkAggregationLimit.Write(DEFAULT_BULK_AGGREGATION_LIMIT);
    out.TxDescDumpOn.Write(0);
}

void PeriodicApLedWpsDefaults(QXMPAdapter* pAd) {
    RadioSettings& radio = pAd->Radio.Cfg;
    radio.TrafficMonitorRequest = 0;
    radio.TrafficMonitorConfig = 0;
    radio.TrafficMonitorWord = DEFAULT_TRAFFIC_MONITOR_WORD;
    pAd->Mlme.Cfg.PeriodicWorkEnable = 1;

    ApSettings& ap = pAd->Ap.Cfg;
    ap.TimBitmap[0].Write(0);
    ap.TimBitmap[1].Write(0);
    ap.DtimCount = 0;
    ap.DtimPeriod = 1;
    // 300 seconds are five minutes.
    ap.AgeOutTime.Write(DEFAULT_AGE_OUT_SECONDS);

    pAd->Chip.EepromSettings.LedMode = 0;
    pAd->Chip.Cfg.LastSignalLevel = 0xFF;
    pAd->Chip.Cfg.LastLedPattern.Write(0xFF);
    pAd->Chip.Cfg.LedIgnoreRadioOff = 0;

    WpsSettings& wps = pAd->Wps.Cfg;
    wps.WscState = 0;
    wps.WscStatus = 0;
    wps.GetApSettingsOnly = 0;
    std::memset(wps.CustomDeviceInfo, 0, sizeof(wps.CustomDeviceInfo));
    wps.StrictPinMode = 0;
    wps.PbcBandPreference = DEFAULT_PBC_BAND_PREFERENCE;
    wps.PbcEnrolleeCount = 0;
    wps.PinForOneEnrollee = 0;
    wps.PbcSession = 0;
    wps.PbcRegistrar = 0;
    wps.WscPbcApSelectMode = WSC_PBC_AP_SELECT_DEFAULT;
}

void ExtensionDefaults(QXMPAdapter* pAd) {
    ExtSettings& ext = pAd->Ext.Cfg;
    // Each area is cleared by its own sizeof, which is right only while these members are arrays
    // and not pointers.
    std::memset(ext.CaptureArea, 0, sizeof(ext.CaptureArea));
    std::memset(ext.ReportArea1, 0, sizeof(ext.ReportArea1));
    std::memset(ext.ReportArea2, 0, sizeof(ext.ReportArea2));
    std::memset(ext.ReportArea3, 0, sizeof(ext.ReportArea3));
    std::memset(ext.ReportArea4, 0, sizeof(ext.ReportArea4));
    std::memset(ext.DiagnosticArea, 0, sizeof(ext.DiagnosticArea));
    std::memset(ext.MeasurementArea, 0, sizeof(ext.MeasurementArea));
    ext.SavedEncryptionStatus = ENCRYPTION_DISABLED;
}

void OtherDefaults(QXMPAdapter* pAd) {
    pAd->Lifecycle.Wdm6 = 0;
    pAd->Lifecycle.Cfg.UsbSpeedSwitchFlag = 0;
    pAd->Oid.Cfg.MonitorModeFlag = 0;
    pAd->Data.RxSamples.Header = RX_SAMPLE_LOG_HEADER;
    pAd->Data.RxSamples.RecordCount = 0;
}

}  // namespace

// Searches the short table by chip group: 48 for E1F6, 30 for JX4X and 14 for the rest. The order
// of rows does not matter as long as each group appears once.
UCHAR UserCfgTxBaWindowLimit(const QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    for (const TxBaWindowRow& row : TX_BA_WINDOW_LIMIT)
        if (row.group == group) return row.limit;
    return TX_BA_WINDOW_LIMIT_OTHER;
}

// Runs the default groups one after another without checking for failure. It overwrites the
// settings unconditionally, so calling it after the registry or the profile has been applied would
// discard those values.
void UserCfgInit(QXMPAdapter* pAd) {
    BlockAckAndHtDefaults(pAd);
    Dot11Defaults(pAd);
    PowerSaveAndRadioDefaults(pAd);
    RoamingDefaults(pAd);
    FailListClear(&pAd->Sta.Cfg.FailList);
    CcxSetDefaultTspec(pAd);
    CcxResetApHistory(&pAd->Ext.Cfg.ApHistory);
    // Both radio groups run on every chip, whatever their names suggest; the chip test is made
    // inside the second one and covers only two settings.
    OlderRadioDefaults(pAd);
    NewerRadioDefaults(pAd);
    UsbPathDefaults(pAd);
    PeriodicApLedWpsDefaults(pAd);
    ExtensionDefaults(pAd);
    OtherDefaults(pAd);
    pAd->Sta.Cfg.PhyMode = 3;  // the wireless mode that stays, after 0xFF above
}
