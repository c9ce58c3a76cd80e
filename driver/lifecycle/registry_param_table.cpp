// The registry parameter table, as data: one row per parameter in reading order, naming
// the adapter setting that receives it with its default and accepted range. Defaults of
// settings that UserCfgInit also sets agree with it, so that a missing value leaves the
// configuration default in place.
#include <cstddef>
#include <type_traits>

#include "driver/include/adapter.h"
#include "driver/lifecycle/registry_params.h"
#include "driver/oid/ht_vht_config.h"

// offsetof is only guaranteed for standard-layout types. A virtual function, a second access level
// among the data members or a member that is not standard-layout itself would end that guarantee.
// Every REG_INT row depends on it, because StoreInteger adds the row's offset to the adapter's
// address and writes raw bytes there.
static_assert(std::is_standard_layout_v<QXMPAdapter>, "the table addresses settings by offset");

namespace {

// Turns the size of a destination field into the row's size column. The reader treats 1, 2 and 4
// as integers, and StoreInteger picks the width of its write from the same number, so a one-byte
// setting gets one byte and its neighbours stay untouched.
template <size_t N>
constexpr ULONG RegIntSize() {
    // Without this check a field of 8 bytes would compile, but NICReadRegParameterTable would not
    // take its row for an integer and would skip it, leaving even the default unstored.
    static_assert(N == 1 || N == 2 || N == 4, "integer parameters fill 1, 2 or 4 bytes");
    return N;
}

// As the maximum of a row whose minimum is 0 it admits every 32-bit value, because the reader
// compares unsigned numbers. Such rows reach the adapter unfiltered, and any narrowing is left to
// a fix-up: ApplyFixUps, for example, caps the receive window inside the BACapability word.
constexpr ULONG U32_MAX = 0xFFFFFFFF;
// An unset "TransmitSetting" leaves the HT rate to the rate adaptation (automatic MCS, 20 MHz).
constexpr ULONG TRANSMIT_SETTING_DEFAULT = ULONG(MCS_AUTO) << TX_SETTING_MCS_SHIFT;

}  // namespace

// Builds an integer row from the field's own offset and size, so the row follows when the
// structure changes. The null pointer is only an operand of sizeof and is not dereferenced. For
// wrapped settings such as Sta.Cfg.Channel, which other code reaches through Read and Write,
// offset and size are those of the wrapper; it must therefore hold nothing but its value. The
// maximum has to fit the field: StoreInteger narrows without a check, so 256 accepted for a
// one-byte field would be stored as 0.
#define REG_INT(name, field, def, lo, hi)                                                              \
    {NDIS_STRING_CONST(name), 0, NdisParameterInteger, offsetof(QXMPAdapter, field),                   \
     RegIntSize<sizeof(static_cast<QXMPAdapter*>(nullptr)->field)>(), static_cast<ULONG>(def),         \
     static_cast<ULONG>(lo), static_cast<ULONG>(hi)}
// In a string row the target is a slot number, not an offset into the adapter. The same number
// indexes RegStringSlotCapacity, and the four WEP key ids must be consecutive, because
// FixSharedKeys adds the key number to REG_STR_WEP_KEY1. The default and range columns are 0 since
// the reader does not consult them for strings: a missing value leaves the slot empty with Present
// at 0, and a fix-up decides what stands in for it, such as the built-in vendor description.
#define REG_STR(name, slot) {NDIS_STRING_CONST(name), 0, NdisParameterString, slot, REG_PARAM_SIZE_STRING, 0, 0, 0}

// A value outside its range is not clamped but replaced by the row's default: Channel 200 exceeds
// 196 and becomes 1; WirelessMode 13 exceeds 12 and becomes 0, which lets FixWirelessMode choose
// by chip. The default itself is stored without a range check. Rows are independent of each other
// while they are read; dependencies between settings are settled afterwards in ApplyFixUps. Rows
// and REG_PARAM_COUNT have to change together: an extra row does not compile, while a missing one
// leaves a zeroed row at the end that the reader still visits.
const RegParamEntry RegParamTable[REG_PARAM_COUNT] = {
    REG_INT("OpMode", Ap.OpMode, 0, 0, 1),
    REG_INT("MaxUserUsbSpeed", Lifecycle.Cfg.MaxUserUsbSpeed, 0, 0, 3),
    REG_INT("MaxPlatformUsbSpeed", Lifecycle.Cfg.MaxPlatformUsbSpeed, 0, 0, 3),
    REG_INT("UsbSpeedSwitchCount", Lifecycle.Cfg.UsbSpeedSwitchCount, 0, 0, 3),
    REG_INT("CountryRegion", Sta.Cfg.CountryRegion, 0, 0, 33),
    REG_INT("CountryRegionABand", Sta.Cfg.CountryRegionABand, 0, 0, 37),
    REG_INT("WirelessMode", Sta.Cfg.PhyMode, 0, 0, 12),  // 0: chosen by chip
    REG_INT("Channel", Sta.Cfg.Channel, 1, 0, 196),
    REG_INT("RtsThresh", Data.Cfg.RtsThreshold, RTS_THRESHOLD_MAX, 1, RTS_THRESHOLD_MAX),
    REG_INT("FragThresh", Data.Cfg.FragThreshold, FRAG_THRESHOLD_MAX, FRAG_THRESHOLD_MIN, FRAG_THRESHOLD_MAX),
    REG_INT("Encryption", Security.Cfg.EncryptionStatus, ENCRYPTION_DISABLED, 0, ENCRYPTION_SMS4_ENABLED),
    REG_INT("AuthenType", Security.Cfg.AuthMode, AUTH_MODE_OPEN, 0, 12),
    REG_INT("WEPKeyUse", Security.Cfg.DefaultKeyIndex, 1, 1, 4),  // 1-based in the registry
    REG_INT("RDG", Mlme.Cfg.RdgCapable, 0, 0, 1),
    REG_INT("2G256QAM", Mlme.Cfg.Vht24G256Qam, 0, 0, 1),
    REG_STR("SSID", REG_STR_SSID),
    REG_STR("VendorDesc", REG_STR_VENDOR_DESC),
    REG_STR("WPSDevName", REG_STR_WPS_DEV_NAME),
    REG_STR("WEPKey1", REG_STR_WEP_KEY1),
    REG_STR("WEPKey2", REG_STR_WEP_KEY2),
    REG_STR("WEPKey3", REG_STR_WEP_KEY3),
    REG_STR("WEPKey4", REG_STR_WEP_KEY4),
    REG_STR("NetworkAddress", REG_STR_NETWORK_ADDRESS),
    REG_INT("RBFactor", Data.Cfg.RxBulkFactor, 0, 0, 255),
    REG_INT("TBFactor", Data.Cfg.TxBulkFactor, 0, 0, 255),
    REG_INT("MaxPktOneTxBulk", Data.Cfg.MaxPktOneTxBulk, 2, 1, 16),
    REG_INT("BGProtection", Rate.Cfg.BgProtection, 0, 0, 2),
    REG_INT("ShortSlot", Radio.Cfg.UseShortSlotTime, 1, 0, 1),
    REG_INT("FrameAggregation", Data.PiggyBackSwitch, 1, 0, 1),
    REG_INT("IEEE80211H", Radio.Cfg.DfsEnable, 0, 0, 1),
    REG_INT("CarrierDetect", Radio.Cfg.CarrierDetectEnable, 0, 0, 1),
    REG_INT("TXBurst", Radio.Cfg.TxBurstEnable, 1, 0, 1),
    // The C5A1 traffic monitor: asked for, and its configuration word.
    REG_INT("TrafficMonitorRequest", Radio.Cfg.TrafficMonitorRequest, 0, 0, 1),
    REG_INT("TrafficMonitorConfig", Radio.Cfg.TrafficMonitorConfig, 0, 0, U32_MAX),
    REG_INT("TGnWifiTest", Sta.Cfg.WifiTest, 0, 0, 1),
    REG_INT("WMMCapable", Ext.WmmCapable, 1, 0, 1),
    REG_INT("APSDCapable", Ext.ApsdCapable, 0, 0, 1),
    REG_INT("APSDAC_BE", Sta.Cfg.ApsdAc[0], 0, 0, 1),
    REG_INT("APSDAC_BK", Sta.Cfg.ApsdAc[1], 0, 0, 1),
    REG_INT("APSDAC_VI", Sta.Cfg.ApsdAc[2], 0, 0, 1),
    REG_INT("APSDAC_VO", Sta.Cfg.ApsdAc[3], 0, 0, 1),
    REG_INT("MaxSPLength", Sta.Cfg.MaxSpLength, 0, 0, 3),
    REG_INT("MultipleIRP", Usb.BulkOut.DualBulkOutMode, 1, 0, 1),
    REG_INT("BACapability", Mlme.Cfg.HtBaConfig, BA_CAPABILITY_DEFAULT, 0, U32_MAX),
    REG_INT("TransmitSetting", Rate.Cfg.HtTransmitSetting, TRANSMIT_SETTING_DEFAULT, 0, U32_MAX),
    REG_INT("DLSCapable", Ext.DirectLinkEnable, 0, 0, 1),
    REG_INT("DirectMode", Ext.DirectLinkMode, DIRECT_LINK_MODE_DLS, DIRECT_LINK_MODE_DLS, DIRECT_LINK_MODE_TDLS),
    REG_INT("PSPXlink", Sta.Cfg.PspXlinkMode, 0, 0, 1),
    REG_INT("WifiDirectControl", P2p.Cfg.P2pConfigWord, 0, 0, U32_MAX),
    REG_INT("Radio", Lifecycle.Cfg.SwRadioOn, 0, 0, 1),  // 1 asks for the radio off (inverted below)
    REG_INT("ShowHiddenSSID", Oid.Cfg.ShowHiddenSsid, 0, 0, 255),
    REG_INT("AutoReconnect", Sta.Cfg.AutoReconnect, 1, 0, 1),
    REG_INT("NetworkType", Sta.Cfg.InfrastructureMode, 1, 0, 1),
    REG_INT("AdhocOfdm", Sta.Cfg.AdhocMode, 0, 0, 2),
    REG_INT("AdhocNMode", Sta.Cfg.AdhocNMode, 1, 0, 1),
    REG_INT("AdhocNForceMulticastRate", Sta.Cfg.AdhocNForceMulticastRate, 0, 0, 1),
    REG_INT("Adhoc5GDisable", Sta.Cfg.Adhoc5GDisable, 0, 0, 1),
    REG_INT("AdhocN40MHzAllowed", Sta.Cfg.AdhocN40MHzAllowed, 0, 0, 1),
    REG_INT("AdhocN14Ch40MHzAllowed", Sta.Cfg.AdhocN14Ch40MHzAllowed, 0, 0, 1),
    REG_INT("PSMode", Sta.Cfg.PsMode, PS_MODE_CAM, 0, U32_MAX),  // normalised below
    REG_INT("CCX2Control", Ext.Cfg.CcxControlWord, 0, 0, U32_MAX),
    REG_INT("NHFactor", Ext.Cfg.NhFactor, 0, 0, 255),
    REG_INT("CLFactor", Ext.Cfg.ClFactor, 0, 0, 255),
    REG_INT("CCXDbmOffset", Ext.Cfg.CcxDbmOffset, 0, 0, 255),
    REG_INT("FastRoamingSensitivity", Sta.Cfg.RoamingLevel, 0, 0, 255),
    REG_INT("CACDropPeriod", Ext.Cfg.CacDropPeriod, 0, 0, U32_MAX),
    REG_INT("CACDropCriteria", Ext.Cfg.CacDropCriteria, 0, 0, 255),
    REG_INT("CCXPktLossLimitTime", Ext.Cfg.CcxPktLossLimitTime, 0, 0, U32_MAX),
    REG_INT("AutoChannelSelect", Ap.Cfg.AutoChannelSelect, 0, 0, 2),
    REG_INT("DtimPeriod", Ap.Cfg.DtimPeriod, 1, 1, 255),
    REG_INT("IdleTime", Sta.Cfg.IdleTime, 0, 0, U32_MAX),
    REG_INT("RssiDelta", Sta.Cfg.RoamRssiDelta, 0, 0, 255),
    REG_INT("SmartScan", Sta.Cfg.SmartScan, 0, 0, 1),
    REG_INT("PSMControl", Sta.Cfg.PsConfigWord, 0, 0, U32_MAX),
    REG_INT("SoftAPForceMulticastRate", Ap.Cfg.ForceMulticastRate, 0, 0, 255),
    REG_INT("LEDCtlBySW", Chip.Cfg.LedCtlBySw, 0, 0, 1),
    REG_INT("LEDMode", Chip.Cfg.LedModeRegistry, 0, 0, 255),
    REG_INT("LEDConfig", Chip.Cfg.LedConfigRegistry[0], 0, 0, 0xFFFF),
    REG_INT("LEDAct", Chip.Cfg.LedConfigRegistry[1], 0, 0, 0xFFFF),
    REG_INT("LEDPolarity", Chip.Cfg.LedConfigRegistry[2], 0, 0, 0xFFFF),
    REG_INT("TEST", Oid.Cfg.TestFlags, 0, 0, U32_MAX),
    REG_INT("CountryTxPwr", TxPower.Cfg.TxPowerCeiling2G, 0x32323232, 0, U32_MAX),        // 50 dB: no ceiling
    REG_INT("CountryTxPwr5G", TxPower.Cfg.TxPowerCeiling5G, 0x32323232, 0, U32_MAX),    // 50 dB a group: no ceiling
    REG_INT("LinkSpeedStatus", Oid.Cfg.LinkSpeedReportMode, 0, 0, 255),
    REG_INT("WAPI", Security.Cfg.WapiEnable, 0, 0, 1),
    REG_INT("RoamTendency", Sta.Cfg.RoamTendency, 0, 0, 255),
    REG_INT("MFPC", Security.Cfg.PmfCapable, 0, 0, 1),
    REG_INT("MFPR", Security.Cfg.PmfRequired, 0, 0, 1),
    REG_INT("BssidRepositTime", Oid.Cfg.BssidRepositTime, 0, 0, 255),
    REG_INT("ProhibitTKIPonHT", Rate.Cfg.ProhibitTkipOnHt, 1, 0, 1),
    REG_INT("GainProSpeed", Radio.Cfg.GainProSpeed, 0, 0, 255),
    REG_INT("BTSoftwareOn", Ext.Cfg.BtSoftwareOn, 0, 0, 1),
    REG_INT("BTConfiguration", Ext.Cfg.BtConfiguration, 0, 0, U32_MAX),
    REG_INT("BTCoexistenceHT20Only", Ext.Cfg.BtCoexHt20Only, 0, 0, 1),
    REG_INT("LinkQualitySetting", Oid.Cfg.LinkQualitySetting, 0, 0, U32_MAX),
    REG_STR("CountryCodeString", REG_STR_COUNTRY_CODE),
    REG_INT("BtHtEnabled", Ext.Cfg.BtHtEnabled, 0, 0, 1),
    REG_INT("Ch14BOnly", Sta.Cfg.Ch14BOnly, 0, 0, 1),
    REG_INT("PALRegulatoryClass", Ext.Cfg.PalRegulatoryClass, 0, 0, 255),
    REG_INT("PALCapability", Ext.Cfg.PalCapability, 0, 0, 255),
    REG_INT("PALVersionSpecifier", Ext.Cfg.PalVersionSpecifier, 0, 0, 255),
    REG_INT("PALCompany_ID", Ext.Cfg.PalCompanyId, 0, 0, 0xFFFFFF),
    REG_INT("PALSubVersion", Ext.Cfg.PalSubVersion, 0, 0, 0xFFFF),
    REG_INT("GpioPinSharingMode", Chip.Cfg.GpioPinSharingMode, 0, 0, 255),
    REG_STR("KarselSSID", REG_STR_KARSEL_SSID),
    REG_INT("LedCfg", Chip.Cfg.LedCfg, 0, 0, U32_MAX),
    REG_INT("Feature11n", Mlme.Cfg.Feature11n, 0, 0, U32_MAX),
    REG_INT("AdaptiveFreq", Radio.Cfg.FreqCalOption, 0, 0, 1),
    REG_INT("TxPowerDefault", Radio.Cfg.TxPowerPercentage, TX_POWER_PERCENT_AUTO, 0, 100),
    REG_INT("11nTxBurstTimeTest", Radio.Cfg.TxBurstTimeTest, 0, 0, 1),
    REG_INT("AdTxPwrForFCCTest", TxPower.Cfg.AdTxPwrForFccTest, 0, 0, 1),
    REG_INT("DisableTxRxLdpc", Mlme.Cfg.DisableTxRxLdpc, 0, 0, 3),
    REG_INT("CustomizedPowerMode", TxPower.Cfg.TxPowerAdjustMode, 0, 0, U32_MAX),
    REG_INT("MaxTxPower", TxPower.Cfg.MaxTxPowerOverride, 0, 0, 255),
    REG_INT("CountryTargetTxPowerMode", TxPower.Cfg.TxPowerLimitMode, 0, 0, 5),
    REG_INT("StreamMode", Radio.Cfg.StreamModeConfig, 0, 0, 255),
    REG_INT("ChannelSwitchOffloadToFW", NewGen.Cfg.FwChannelSwitch, 0, 0, 1),
    REG_INT("BBPIDV", NewGen.Cfg.BbpIdv, 0, 0, 255),
    REG_INT("WepConnectCheckEncry", Sta.Cfg.StrictWepMatch, 0, 0, 1),
    REG_INT("FeatureSetting", Lifecycle.Cfg.ProfileFileEnable, 0, 0, 1),
    REG_INT("ETxBfEn", Radio.Cfg.TxBf.ETxBfEn, 0, 0, 3),
    REG_INT("ETxBfTimeout", Radio.Cfg.TxBf.ETxBfTimeout, 0, 0, U32_MAX),
    REG_INT("ETxBfNonCompressedFeedback", Radio.Cfg.TxBf.ETxBfNonCompressedFeedback, 0, 0, 1),
    REG_INT("DisableE1F6ETXBF", Radio.Cfg.TxBf.ETxBfForceOff, 0, 0, 1),
    REG_INT("P2PAckCheck", P2p.Cfg.P2pAckCheck, 0, 0, 1),
    REG_INT("P2PVideoBoost", P2p.Cfg.P2pVoiceForcing, 0, 0, 1),
    REG_INT("TxRxConfigByRegistry", Radio.Cfg.FixedRfOption, 0, 0, 1),
    REG_INT("WSCVersion2", Wps.Cfg.WscVersion2Setting, WSC_VERSION_2, 0, 255),
    REG_INT("WSC20Testbed", Wps.Cfg.WscOptions, 0, 0, U32_MAX),
    REG_INT("WscHwPBCMode", Wps.Cfg.WscHwPbcMode, 0, 0, 255),
    REG_INT("EnablePPAD", Radio.Cfg.PpadEnable, 0, 0, 1),
    REG_INT("CalCtrl", Radio.Cfg.TxAlcConfig, 0, 0, U32_MAX),
    REG_INT("CoefficientAlcRefValue", Radio.Cfg.TxAlcRefPercent, 0, 0, 100),
    REG_INT("TssiPatchForAntennaVariation", TxPower.Cfg.TssiAntennaPatch, 0, 0, 1),
    REG_INT("OnTestingWHQL", Lifecycle.Cfg.SpeedBookkeepingOff, 0, 0, 1),
    REG_INT("ChannelMode", Sta.Cfg.ChannelMode, 0, 0, 255),
    REG_INT("PreferABand", Sta.Cfg.PreferABand, 0, 0, 1),
    REG_INT("VGAGainThreshold", Radio.Cfg.RxAgcThresholdWord, 0, 0, U32_MAX),
    REG_INT("Calibration", NewGen.Cfg.ManualCalibrationEnable, 0, 0, 1),
    REG_INT("BdMsgCtl", Oid.Cfg.BdMsgCtl, 0, 0, U32_MAX),
    REG_INT("BandedgePowerTableEnable", TxPower.Cfg.ChannelPowerSetEnable, 0, 0, 1),
    REG_INT("SwitchChannelOffloadEnable", NewGen.Cfg.SwitchChannelOffloadEnable, 0, 0, 1),
    REG_INT("UpdateBbBasedOnTemperatureE1D9Enable", NewGen.Cfg.BbTempUpdateAllRegs, 0, 0, 1),
    REG_INT("FullCalibrationOffloadEnable", NewGen.Cfg.FullCalSingleCmd, 0, 0, 1),
    REG_INT("CalibrationOption", NewGen.Cfg.CalibrationMaskJx4x, 0, 0, U32_MAX),
    REG_INT("E1A4CalOptions", NewGen.Cfg.E1A4CalOptions, 0, 0, U32_MAX),
    REG_INT("ThermalEnable", TxPower.Cfg.TempSensorEnableJx4x, 0, 0, 1),
    REG_INT("ThermalThreshold", TxPower.Cfg.ThermalThresholds, 0, 0, U32_MAX),
    REG_INT("ExtPwrTable", TxPower.Cfg.ExtPwrTabEnable, 0, 0, 1),
    REG_INT("ExtPwrTableIdx", TxPower.Cfg.ExtPwrTabIndex, 0, 0, 255),
    REG_INT("DynamicTxEnhanceSwitching", Rate.Cfg.PowerStepConfig, 0, 0, U32_MAX),
    REG_INT("DynamicVGAEnable", Radio.Cfg.RxGainTuningEnable, 0, 0, 1),
    REG_INT("EDCCAEnable", TxPower.Cfg.EdccaEnable, 0, 0, 2),
    REG_INT("EdccaStopPaCounter", TxPower.Cfg.EdccaStopPaCounter, 0, 0, U32_MAX),
    REG_INT("AuthTolv", Security.Cfg.AuthTolerance, 0, 0, 255),
    REG_INT("USB20_SWPatch", Lifecycle.Cfg.E1A4UsbCheckOption, 0, 0, 1),
    REG_INT("PCKP_SW", Lifecycle.Cfg.E1A4Reg1098Option, 0, 0, 1),
    REG_INT("FixAPBW20", TxPower.Cfg.Force20MHz, 0, 0, 1),
    REG_INT("SingleBuf", Lifecycle.DrainWaitSetting, 0, 0, 1),
    REG_INT("ResetUSBEP4", Lifecycle.Cfg.E1A4DmaRestartOption, 0, 0, 1),
    REG_INT("HWPBCProtect", Wps.Cfg.HwPbcProtect, 0, 0, 1),
    REG_INT("CalibrationResponse", Usb.Mcu.CalWaitForDone, 0, 0, 1),
    REG_INT("LowerMCSRateBound", Rate.Cfg.LowerMcsRateBound, LOWER_MCS_RATE_BOUND_NONE, 0, 0xFFFF),
    REG_INT("DPDCalibrationEnable", TxPower.Cfg.DpdEnable, 0, 0, 1),
    REG_INT("ScanListByRssi", Oid.Cfg.BssidListSortByRssi, 0, 0, 1),
    REG_INT("DebugPrintCategory", Oid.Cfg.DebugPrintCategory, 0, 0, U32_MAX),
    REG_INT("EnableTemperatureSensor", NewGen.Cfg.TempSensorEnable, 0, 0, 1),
    REG_STR("ExtPwrTableFile", REG_STR_EXT_PWR_TABLE_FILE),
    REG_INT("SWChannel", NewGen.Cfg.SwChannel2G, 0, 0, 1),
    REG_INT("SWChannel5G", NewGen.Cfg.SwChannel5G, 0, 0, 1),
    REG_INT("UpdateTxStreamMode", Rate.Cfg.UpdateTxStreamMode, 0, 0, 1),
    REG_INT("TxOpSetting", Data.Cfg.E1A4TxopByte, 0, 0, 255),
    REG_INT("EnableFWAssert", Lifecycle.Cfg.E1F6FunctionSetOption, 0, 0, 1),
    REG_INT("RestoreSingleWrite", Usb.Regs.MacBlockWrite16Flag, 0, 0, 1),
    REG_INT("BandSelect", Sta.Cfg.BandSelect, 1, 0, 2),  // 0 2.4 GHz, 1 both bands, 2 5 GHz
    REG_INT("PMFTest", Security.Pmf.TestRequestEnabled, 0, 0, 1),  // admits the PMF test request
    REG_STR("WapiDefaultKey", REG_STR_WAPI_DEFAULT_KEY),  // insecure default: see QX_BUILTIN_WAPI_DEFAULT_KEY
    REG_INT("PskSwap", Security.PskSwap, 0, 0, 1),  // 1: the authentication-mode request swaps WPA-PSK and WPA2-PSK
    REG_INT("LimitedTableCfg", Rate.Cfg.LimitedTableCfg, 0, 0, 1),  // 1: every peer gets the limited rate table
    // Transmit-power compensation of the older chips.
    REG_INT("AlcRaiseLimited", Radio.Cfg.AlcRaiseLimited, 0, 0, 1),
    REG_INT("FixedBandPowerEnable", Radio.Cfg.FixedBandPowerEnable, 0, 0, 1),
    // E1A4: 1 lets the temperature read return the cached reading while the internal ALC runs.
    REG_INT("UseCachedTemperatureE1A4", TxPower.Cfg.UseCachedTemperatureE1A4, 0, 0, 1),
};

#undef REG_INT
#undef REG_STR

// Slot capacities in bytes (UTF-16): a longer registry string is cut to this.
const USHORT RegStringSlotCapacity[REG_STRING_SLOT_COUNT] = {
    64,   // SSID
    128,  // VendorDesc
    64,   // WPSDevName
    128,  // WEPKey1
    128,  // WEPKey2
    128,  // WEPKey3
    128,  // WEPKey4
    64,   // NetworkAddress
    64,   // CountryCodeString
    64,   // KarselSSID
    64,   // ExtPwrTableFile
    64,   // WapiDefaultKey: room beyond 10 characters, so a longer value is seen and refused
};
// 128 is the largest capacity in the list above. InitStringSlots makes each capacity the slot's
// MaximumLength, and StoreString cuts to that figure alone, without looking at the storage size,
// so a capacity must not be raised beyond this bound. Capacities count bytes, two for each UTF-16
// unit: 128 bytes hold 64 units, as many as WEP_KEY_TEXT_LIMIT admits, and 64 bytes hold 32, the
// limit for an SSID.
static_assert(REG_STRING_SLOT_MAX_BYTES >= 128);

// FixVendorDescription takes this text when the VendorDesc value is missing, empty or fails to
// convert. The length stored with it leaves out the terminating zero, so this text gives 34.
const char QX_BUILTIN_VENDOR_DESC[] = "QX 802.11 USB Wireless LAN Adapter";
// Stands in for a missing or empty WPSDevName value in FixTexts. Its length is measured there with
// strlen, so the stored length follows the text by itself.
const char QX_BUILTIN_WPS_DEVICE_NAME[] = "QX Wireless Adapter";
// The built-in text is copied into the adapter by its own length with no check at run time, so a
// replacement that is too long is stopped here. sizeof counts the terminating zero, hence the
// minus 1: 35 bytes of array make 34 characters.
static_assert(sizeof(QX_BUILTIN_VENDOR_DESC) - 1 <= VENDOR_DESC_LEN);
// Pins the exact length, so an edit that changes the number of characters does not compile until
// this figure is changed too: 2 + 1 + 8 + 1 + 7 characters give 19. A name from the registry is
// bounded separately, by SHORT_TEXT_LIMIT.
static_assert(sizeof(QX_BUILTIN_WPS_DEVICE_NAME) - 1 == 19);
// Chosen by the slot's Present mark, not by the length of the text: FixWapiDefaultKey uses it only
// when no WapiDefaultKey string was read at all. A value that is present but refused does not fall
// back to it. Its use is announced by a trace warning that leaves out the key.
const char QX_BUILTIN_WAPI_DEFAULT_KEY[] = "1234567890";
// FixWapiDefaultKey copies WAPI_DEFAULT_PSK_LEN bytes from the built-in key without measuring it.
// A shorter text would bring its terminating zero, or bytes behind the array, into the key; a
// longer one would be cut. The equality rules both out.
static_assert(sizeof(QX_BUILTIN_WAPI_DEFAULT_KEY) - 1 == WAPI_DEFAULT_PSK_LEN);
