// The configuration defaults that later behaviour depends on, the block-ack window limit by
// chip, the control-flag predicate, and the agreement of the registry table's defaults with
// the configuration defaults (an empty registry key must not change them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/sta/connect/scan_for_connect.h"
#include "tests/support/lifecycle_registry_support.h"

using regtest::RegistryRig;

TEST(LifecycleUserConfig, DefaultsOfThe80211Configuration) {
    RegistryRig rig("E1F6");
    // The pattern is not zero, so the checks for 0 below pass only if UserCfgInit really writes
    // those fields. It covers Sta.Cfg alone; the Data.Cfg values start from whatever the rig set
    // up. The cast to void pointer tells the compiler that overwriting a structure with class
    // members is intended.
    std::memset(static_cast<void*>(&rig->Sta.Cfg), 0x5A, sizeof(rig->Sta.Cfg));  // whatever earlier steps left
    UserCfgInit(rig.ad());
    EXPECT_EQ(3, rig->Sta.Cfg.PhyMode);
    EXPECT_EQ(1, rig->Sta.Cfg.Channel.Read());
    EXPECT_EQ(1, rig->Sta.Cfg.CentralChannel);
    EXPECT_EQ(100, rig->Sta.Cfg.BeaconPeriod);
    EXPECT_EQ(2347, rig->Data.Cfg.RtsThreshold);
    EXPECT_EQ(2346, rig->Data.Cfg.FragThreshold);
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig->Sta.Cfg.MediaState.Read());
    EXPECT_EQ(PREAMBLE_AUTO, rig->Data.Cfg.TxPreamble);
    EXPECT_EQ(10, rig->Data.Cfg.Sifs);
    EXPECT_EQ(1, rig->Sta.Cfg.InfrastructureMode);
    EXPECT_EQ(1, rig->Sta.Cfg.AutoReconnect);
    EXPECT_EQ(PS_MODE_CAM, rig->Sta.Cfg.PsMode);
    EXPECT_EQ(3, rig->Sta.Cfg.BeaconWakeupCount);
    EXPECT_EQ(5, rig->Sta.Cfg.IdleCountdown);
    EXPECT_EQ(0, rig->Sta.Cfg.RoamingLevel);
    EXPECT_EQ(0, rig->Sta.Cfg.FailList.Count);
}

TEST(LifecycleUserConfig, DefaultsOfSecurityRadioAndTransfers) {
    RegistryRig rig("E1A4");
    // Keys and default index get values that differ from the defaults, so the zeros and
    // CIPHER_NONE expected below show that UserCfgInit clears a used key table.
    for (CipherKey& key : rig->Security.Cfg.SharedKey) {
        key.KeyLen = 13;
        key.CipherAlg = CIPHER_WEP128;
    }
    rig->Security.Cfg.DefaultKeyIndex = 2;
    UserCfgInit(rig.ad());
    const SecuritySettings& sec = rig->Security.Cfg;
    EXPECT_EQ(AUTH_MODE_OPEN, sec.AuthMode);
    EXPECT_EQ(ENCRYPTION_DISABLED, sec.EncryptionStatus.Read());
    EXPECT_EQ(ENCRYPTION_DISABLED, sec.OrigEncryptionStatus);
    EXPECT_EQ(0, sec.DefaultKeyIndex);
    for (const CipherKey& key : sec.SharedKey) {
        EXPECT_EQ(0, key.KeyLen);
        EXPECT_EQ(CIPHER_NONE, key.CipherAlg);
    }
    // The software, hardware and combined radio flags are separate fields and all start at 1.
    // HwRadioOn is 1 even though HwRadioSwitchPresent is 0: a missing switch must not read as a
    // radio that is off.
    EXPECT_EQ(1, rig->Lifecycle.Cfg.SwRadioOn);
    EXPECT_EQ(1, rig->Lifecycle.Cfg.HwRadioOn);
    EXPECT_EQ(1, rig->Lifecycle.Cfg.RadioOn);
    EXPECT_EQ(0, rig->Lifecycle.Cfg.HwRadioSwitchPresent);
    EXPECT_EQ(RADIO_STATUS_ON, rig->Oid.Cfg.RadioStatusCode);
    // The configured percentage and the one in effect must start equal, both at the automatic
    // setting.
    EXPECT_EQ(TX_POWER_PERCENT_AUTO, rig->Radio.Cfg.TxPowerPercentage);
    EXPECT_EQ(TX_POWER_PERCENT_AUTO, rig->Radio.Cfg.TxPowerPercentageInEffect);
    EXPECT_EQ(1, rig->Chip.EepromSettings.RfIcType);
    EXPECT_EQ(0x7000u, rig->Usb.BulkOut.BulkAggregationLimit.Read());
    EXPECT_EQ(1, rig->Usb.Control.BulkOutHoldMask.Read());
    EXPECT_EQ(300u, rig->Ap.Cfg.AgeOutTime.Read());
    EXPECT_EQ(1, rig->Ap.Cfg.DtimPeriod);
    EXPECT_EQ(0xFF, rig->Chip.Cfg.LastSignalLevel);
    EXPECT_EQ(2, rig->Wps.Cfg.PbcBandPreference);
    EXPECT_EQ(3, rig->Data.RxSamples.Header);
    EXPECT_EQ(35, rig->TxPower.Cfg.CurTemperatureJx4x);
    EXPECT_EQ(1, rig->TxPower.Cfg.TssiCompEnable);
    // The packet filter: directed, all-multicast and broadcast, not the multicast list.
    EXPECT_EQ(PACKET_FILTER_DIRECTED | PACKET_FILTER_ALL_MULTICAST | PACKET_FILTER_BROADCAST,
              rig->Oid.Cfg.PacketFilter.Read());
}

TEST(LifecycleUserConfig, BlockAckAndHtDefaults) {
    RegistryRig rig("E1F6");
    rig->Mlme.Cfg.HtBaConfig = 0x00380000;  // a spacing left by an earlier start
    rig->Mlme.Cfg.BaTab.NumDoneOriginator = 5;
    rig->Mlme.Cfg.BaTab.RecEntry[3].RecBaStatus = REC_BA_DONE;
    UserCfgInit(rig.ad());
    // One word packs several fields. The receive window sits in the lowest bits and is compared
    // without a shift; the transmit window, policy and MIMO power-save fields are shifted down
    // first. The density must read 0, so the call has to replace the bits set above, not merely OR
    // new ones in.
    const ULONG ba = rig->Mlme.Cfg.HtBaConfig;
    EXPECT_EQ(64u, ba & BA_CAP_RX_WIN_MASK) << "window granted to a peer";
    EXPECT_EQ(64u, (ba & BA_CAP_TX_WIN_MASK) >> BA_CAP_TX_WIN_SHIFT);
    EXPECT_EQ(1u, (ba & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT) << "sessions are not refused";
    EXPECT_EQ(0u, ba & BA_CAP_MPDU_DENSITY_MASK);
    EXPECT_EQ(3u, (ba & BA_CAP_MIMO_PS_MASK) >> BA_CAP_MIMO_PS_SHIFT);
    EXPECT_EQ(0u, rig->Mlme.Cfg.BaTab.NumDoneOriginator);
    // Entry 3 was marked done above and stands for the table: resetting the counter alone would
    // not be enough.
    EXPECT_EQ(REC_BA_NONE, rig->Mlme.Cfg.BaTab.RecEntry[3].RecBaStatus);
    // HT transmit setting: MCS 15, 20 MHz, long guard interval, no STBC.
    EXPECT_EQ(15u, rig->Rate.Cfg.HtTxPhy.Word);
    EXPECT_EQ(0u, rig->Rate.Cfg.FixedTxPhy.Word);
    EXPECT_EQ(4, rig->Rate.Cfg.TxRate);
    EXPECT_EQ(1, rig->Rate.Cfg.AutoRateSwitch);
    const ObssScanParams& obss = rig->Mlme.Cfg.Obss;
    EXPECT_EQ(900, obss.TriggerScanInterval);
    EXPECT_EQ(5, obss.DelayFactor);
    // The product is stored beside its factors and has to match them: 900 x 5 = 4500. Changing the
    // interval or the factor means changing this value too.
    EXPECT_EQ(4500u, obss.DelayProduct);
    EXPECT_EQ(20, obss.PassiveDwell);
    EXPECT_EQ(10, obss.ActiveDwell);
    EXPECT_EQ(200, obss.PassiveTotalPerChannel);
    EXPECT_EQ(20, obss.ActiveTotalPerChannel);
    EXPECT_EQ(25, obss.ActivityThreshold);
}

TEST(LifecycleUserConfig, PerChipDefaults) {
    // The columns do not split the chips at the same places. The four models with window 48 are
    // also the ones with the long first dwell, while E1A4 shares window 14 with C8F1 and C3D1 but
    // keeps 0xFF for the VHT bytes. One column therefore cannot be worked out from another.
    const struct {
        const char* model;
        UCHAR baWindow;
        UCHAR vhtOpMode;     // the peers' VHT operating-mode bytes
        UCHAR firstScanLongDwell;
    } cases[] = {
        {"E1F6", 48, 0xFF, 1}, {"E1A8", 48, 0xFF, 1}, {"E1C7", 48, 0xFF, 1}, {"E100", 48, 0xFF, 1},
        {"E1B3", 30, 0xFF, 0}, {"E1D9", 30, 0xFF, 0}, {"E1A4", 14, 0xFF, 0}, {"C8F1", 14, 0, 0},
        {"C3D1", 14, 0, 0},
    };
    for (const auto& c : cases) {
        // Each model gets its own rig, so no setting from the previous chip can carry over into
        // the next case.
        RegistryRig rig(c.model);
        UserCfgInit(rig.ad());
        EXPECT_EQ(c.baWindow, rig->Mlme.Cfg.MaxTxBaWindow) << c.model;
        // Every entry of the station table is checked, in both bytes, because the default has to
        // be in place before a peer takes an entry.
        for (const MacTableEntry& entry : rig->Ap.MacTab.Content) {
            EXPECT_EQ(c.vhtOpMode, entry.VhtOpMode[0]) << c.model;
            EXPECT_EQ(c.vhtOpMode, entry.VhtOpMode[1]) << c.model;
        }
        EXPECT_EQ(c.firstScanLongDwell, rig->Sta.Cfg.FirstScanLongDwell) << c.model;
    }
}

TEST(LifecycleUserConfig, HtTransmitSettingInTheOldLayout) {
    RegistryRig rig("C8F1");
    // With all bits set beforehand, both cleared fields and untouched bits become visible. The
    // result is 0xFFFFF80F: the low eleven bits are replaced by 15 and the upper ones stay.
    rig->Rate.Cfg.HtTxPhy.Word = 0xFFFFFFFF;
    UserCfgInit(rig.ad());
    // Bandwidth (bit 7), guard interval (bit 8) and STBC (bits 9-10) cleared, MCS 15; the
    // bits outside the fields stay.
    EXPECT_EQ((0xFFFFFFFFu & ~0x7FFu) | 15u, rig->Rate.Cfg.HtTxPhy.Word);
}

TEST(LifecycleUserConfig, ControlFlagFollowsTheClientExtensions) {
    RegistryRig rig;
    UserCfgInit(rig.ad());
    // True needs both conditions: the CCX enable bit clear and ScanForConnectEnable not zero. The
    // defaults meet both.
    EXPECT_TRUE(QXMPCheckCntlFlag(rig.ad()));
    rig->Ext.Cfg.CcxControlWord.Or(CCX_CONTROL_ENABLE);
    EXPECT_FALSE(QXMPCheckCntlFlag(rig.ad()));
    // The CCX bit is cleared again first, so the last result depends on ScanForConnectEnable
    // alone.
    rig->Ext.Cfg.CcxControlWord.And(~CCX_CONTROL_ENABLE);
    rig->Sta.Cfg.ScanForConnectEnable = 0;
    EXPECT_FALSE(QXMPCheckCntlFlag(rig.ad()));
}

TEST(LifecycleUserConfig, AnEmptyRegistryKeepsTheDefaults) {
    RegistryRig rig("E1B3");
    // An assertion rather than an expectation, since the values below mean nothing if the read
    // failed. Many of them repeat literals from the tests above, such as channel 1 and thresholds
    // 2347 and 2346, so a table default that departs from UserCfgInit shows up here.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read());
    EXPECT_EQ(1, rig->Sta.Cfg.Channel.Read());
    EXPECT_EQ(2347, rig->Data.Cfg.RtsThreshold);
    EXPECT_EQ(2346, rig->Data.Cfg.FragThreshold);
    EXPECT_EQ(ENCRYPTION_DISABLED, rig->Security.Cfg.EncryptionStatus.Read());
    EXPECT_EQ(AUTH_MODE_OPEN, rig->Security.Cfg.AuthMode);
    EXPECT_EQ(0, rig->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(1, rig->Radio.Cfg.UseShortSlotTime);
    EXPECT_EQ(TX_POWER_PERCENT_AUTO, rig->Radio.Cfg.TxPowerPercentage);
    EXPECT_EQ(1, rig->Lifecycle.Cfg.SwRadioOn);
    EXPECT_EQ(RADIO_STATUS_ON, rig->Oid.Cfg.RadioStatusCode);
    EXPECT_EQ(1, rig->Sta.Cfg.AutoReconnect);
    EXPECT_EQ(1, rig->Sta.Cfg.InfrastructureMode);
    EXPECT_EQ(1, rig->Ap.Cfg.DtimPeriod);
    EXPECT_EQ(PS_MODE_CAM, rig->Sta.Cfg.PsMode);
    EXPECT_EQ(3, rig->Sta.Cfg.BeaconWakeupCount);
    // Compared as a whole word, unlike the field-by-field test above, so a change in any bit of
    // the block-ack settings fails.
    EXPECT_EQ(BA_CAPABILITY_DEFAULT, rig->Mlme.Cfg.HtBaConfig);
    EXPECT_EQ(0, rig->Ap.OpMode.Read());
    EXPECT_TRUE(QXMPCheckCntlFlag(rig.ad()));
}
