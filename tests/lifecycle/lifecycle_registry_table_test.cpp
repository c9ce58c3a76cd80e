// The registry parameter table as data: names and order, string rows and slots, ranges, and
// defaults that agree with the configuration defaults.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "driver/lifecycle/registry_params.h"

namespace {

// Length counts bytes, not characters, so it is divided by sizeof(WCHAR): "SSID" has Length 8 and
// gives four characters. The loop relies on Length alone and never looks for a terminator.
// Narrowing keeps one byte per character, which is enough because the expected names are plain
// ASCII.
std::string Name(const RegParamEntry& entry) {
    std::string name;
    for (USHORT i = 0; i < entry.Name.Length / sizeof(WCHAR); ++i) name += static_cast<char>(entry.Name.Buffer[i]);
    return name;
}

// The names are written out here instead of being taken from the table, so a renamed, moved or
// dropped row shows as a difference. Position matters: a new parameter has to go in at the same
// index as its row in RegParamTable.
const char* const EXPECTED_NAMES[] = {
    "OpMode", "MaxUserUsbSpeed", "MaxPlatformUsbSpeed", "UsbSpeedSwitchCount", "CountryRegion",
    "CountryRegionABand", "WirelessMode", "Channel", "RtsThresh", "FragThresh", "Encryption", "AuthenType",
    "WEPKeyUse", "RDG", "2G256QAM", "SSID", "VendorDesc", "WPSDevName", "WEPKey1", "WEPKey2", "WEPKey3",
    "WEPKey4", "NetworkAddress", "RBFactor", "TBFactor", "MaxPktOneTxBulk", "BGProtection", "ShortSlot",
    "FrameAggregation", "IEEE80211H", "CarrierDetect", "TXBurst", "TrafficMonitorRequest",
    "TrafficMonitorConfig", "TGnWifiTest", "WMMCapable", "APSDCapable", "APSDAC_BE", "APSDAC_BK", "APSDAC_VI",
    "APSDAC_VO", "MaxSPLength", "MultipleIRP", "BACapability",
    "TransmitSetting", "DLSCapable", "DirectMode", "PSPXlink", "WifiDirectControl", "Radio",
    "ShowHiddenSSID", "AutoReconnect", "NetworkType", "AdhocOfdm", "AdhocNMode", "AdhocNForceMulticastRate",
    "Adhoc5GDisable", "AdhocN40MHzAllowed", "AdhocN14Ch40MHzAllowed", "PSMode", "CCX2Control", "NHFactor",
    "CLFactor", "CCXDbmOffset", "FastRoamingSensitivity", "CACDropPeriod", "CACDropCriteria",
    "CCXPktLossLimitTime", "AutoChannelSelect", "DtimPeriod", "IdleTime", "RssiDelta", "SmartScan",
    "PSMControl", "SoftAPForceMulticastRate", "LEDCtlBySW", "LEDMode", "LEDConfig", "LEDAct", "LEDPolarity",
    "TEST", "CountryTxPwr", "CountryTxPwr5G", "LinkSpeedStatus", "WAPI", "RoamTendency", "MFPC", "MFPR",
    "BssidRepositTime", "ProhibitTKIPonHT", "GainProSpeed", "BTSoftwareOn", "BTConfiguration",
    "BTCoexistenceHT20Only", "LinkQualitySetting", "CountryCodeString", "BtHtEnabled", "Ch14BOnly",
    "PALRegulatoryClass", "PALCapability", "PALVersionSpecifier", "PALCompany_ID", "PALSubVersion",
    "GpioPinSharingMode", "KarselSSID", "LedCfg", "Feature11n", "AdaptiveFreq", "TxPowerDefault",
    "11nTxBurstTimeTest", "AdTxPwrForFCCTest", "DisableTxRxLdpc", "CustomizedPowerMode", "MaxTxPower",
    "CountryTargetTxPowerMode", "StreamMode", "ChannelSwitchOffloadToFW", "BBPIDV", "WepConnectCheckEncry",
    "FeatureSetting", "ETxBfEn", "ETxBfTimeout", "ETxBfNonCompressedFeedback", "DisableE1F6ETXBF",
    "P2PAckCheck", "P2PVideoBoost", "TxRxConfigByRegistry", "WSCVersion2", "WSC20Testbed", "WscHwPBCMode",
    "EnablePPAD", "CalCtrl", "CoefficientAlcRefValue", "TssiPatchForAntennaVariation", "OnTestingWHQL",
    "ChannelMode", "PreferABand", "VGAGainThreshold", "Calibration", "BdMsgCtl", "BandedgePowerTableEnable",
    "SwitchChannelOffloadEnable", "UpdateBbBasedOnTemperatureE1D9Enable", "FullCalibrationOffloadEnable",
    "CalibrationOption", "E1A4CalOptions", "ThermalEnable", "ThermalThreshold", "ExtPwrTable", "ExtPwrTableIdx",
    "DynamicTxEnhanceSwitching", "DynamicVGAEnable", "EDCCAEnable", "EdccaStopPaCounter", "AuthTolv",
    "USB20_SWPatch", "PCKP_SW", "FixAPBW20", "SingleBuf", "ResetUSBEP4", "HWPBCProtect",
    "CalibrationResponse", "LowerMCSRateBound", "DPDCalibrationEnable", "ScanListByRssi",
    "DebugPrintCategory", "EnableTemperatureSensor", "ExtPwrTableFile", "SWChannel", "SWChannel5G",
    "UpdateTxStreamMode", "TxOpSetting", "EnableFWAssert", "RestoreSingleWrite", "BandSelect",
    "PMFTest", "WapiDefaultKey", "PskSwap", "LimitedTableCfg", "AlcRaiseLimited", "FixedBandPowerEnable",
    "UseCachedTemperatureE1A4",
};
// Stops the build when the two lists differ in length, so the loop over REG_PARAM_COUNT below
// cannot read past the end of EXPECTED_NAMES.
static_assert(sizeof(EXPECTED_NAMES) / sizeof(EXPECTED_NAMES[0]) == REG_PARAM_COUNT);

}  // namespace

TEST(LifecycleRegistryTable, NamesAndOrderAreFixed) {
    // Rows are compared by index, so one row inserted in the wrong place makes the rows after it
    // fail as well; the first row reported is the one to look at.
    for (ULONG i = 0; i < REG_PARAM_COUNT; ++i) EXPECT_EQ(EXPECTED_NAMES[i], Name(RegParamTable[i])) << "row " << i;
}

// Windows looks up registry value names without regard to case, so two rows that differ only in
// case would read the same value.
TEST(LifecycleRegistryTable, NamesAreUniqueWithoutRegardToCase) {
    std::set<std::string> seen;
    for (const RegParamEntry& entry : RegParamTable) {
        std::string lower = Name(entry);
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // values other than EOF, which a signed char could produce.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // insert().second is false when the lowered name is already in the set; the message gives
        // the spelling of the later row.
        EXPECT_TRUE(seen.insert(lower).second) << Name(entry);
    }
}

TEST(LifecycleRegistryTable, TwelveStringRowsFillTwelveDistinctSlots) {
    const std::set<std::string> stringNames = {"SSID",    "VendorDesc",     "WPSDevName",        "WEPKey1",
                                               "WEPKey2", "WEPKey3",        "WEPKey4",           "NetworkAddress",
                                               "CountryCodeString", "KarselSSID", "ExtPwrTableFile",
                                               "WapiDefaultKey"};
    std::set<ULONG> slots;
    for (const RegParamEntry& entry : RegParamTable) {
        // The comparison works both ways: a listed name with another type fails, and so does a
        // string row whose name is not listed.
        EXPECT_EQ(stringNames.count(Name(entry)) == 1, entry.Type == NdisParameterString) << Name(entry);
        if (entry.Type != NdisParameterString) continue;
        EXPECT_EQ(REG_PARAM_SIZE_STRING, entry.Size) << Name(entry);
        EXPECT_LT(entry.Target, REG_STRING_SLOT_COUNT) << Name(entry);
        // For a string row Target is the index of a slot. Distinct indices below
        // REG_STRING_SLOT_COUNT, together with the size check after the loop, mean that each slot
        // is filled by exactly one row.
        EXPECT_TRUE(slots.insert(entry.Target).second) << Name(entry);
    }
    EXPECT_EQ(REG_STRING_SLOT_COUNT, slots.size());
    for (ULONG slot = 0; slot < REG_STRING_SLOT_COUNT; ++slot) {
        EXPECT_LE(RegStringSlotCapacity[slot], REG_STRING_SLOT_MAX_BYTES);
        // Capacities are in bytes and must hold whole WCHARs, so an odd capacity fails.
        EXPECT_EQ(0, RegStringSlotCapacity[slot] % sizeof(WCHAR));
    }
}

TEST(LifecycleRegistryTable, IntegerRowsHaveAWidthARangeAndAnInRangeDefault) {
    // Collects the targets of integer rows only. String rows are skipped because their Target is a
    // slot number, which may equal an integer row's target without any conflict.
    std::set<ULONG> targets;
    for (const RegParamEntry& entry : RegParamTable) {
        if (entry.Type == NdisParameterString) continue;
        EXPECT_EQ(NdisParameterInteger, entry.Type) << Name(entry);
        EXPECT_TRUE(entry.Size == 1 || entry.Size == 2 || entry.Size == 4) << Name(entry);
        EXPECT_TRUE(targets.insert(entry.Target).second) << Name(entry) << " shares its target";
        EXPECT_LE(entry.Minimum, entry.Maximum) << Name(entry);
        // The largest value the setting can hold: 255 for one byte, 65535 for two. Four bytes are
        // handled apart because shifting a 32-bit unsigned long by 32 is undefined.
        const ULONG widthMax = entry.Size == 4 ? 0xFFFFFFFF : (1ul << (8 * entry.Size)) - 1;
        EXPECT_LE(entry.Maximum, widthMax) << Name(entry) << ": the range does not fit the setting";
        // Checked ahead of the TxPowerDefault exception, so that row is excused only from the
        // default checks below and not from the width, range and target rules.
        EXPECT_EQ(0, entry.Required) << Name(entry);
        // The automatic transmit power lies outside the percentages on purpose.
        if (Name(entry) == "TxPowerDefault") continue;
        // Both limits are inclusive, so a default may equal the minimum or the maximum.
        EXPECT_GE(entry.Default, entry.Minimum) << Name(entry);
        EXPECT_LE(entry.Default, entry.Maximum) << Name(entry);
    }
}
