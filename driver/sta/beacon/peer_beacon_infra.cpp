// The own network's beacon: overlap scan parameters, the DTIM copies and the time of the last
// beacon, the VHT operating-mode notification, counts, the power limit, and on an
// infrastructure link the settings the access point may change at any beacon: slot time,
// b/g protection, HT protection, preamble, EDCA, BSS load, the MCS check and the 20/40 width.
#include "driver/core/mlme_queue.h"
#include "driver/core/up_time.h"
#include "driver/data/data_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/auto_responder.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/protection.h"
#include "driver/sta/beacon/peer_beacon_steps.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/link/ht_action.h"
#include "driver/sta/link/join_power_limit.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/sta/upkeep/sta_periodic.h"

namespace {

constexpr UCHAR ERP_NON_ERP_PRESENT = 0x01;
constexpr UCHAR ERP_USE_PROTECTION = 0x02;
constexpr UCHAR ERP_BARKER_LONG_PREAMBLE = 0x04;
constexpr UCHAR BG_PROTECTION_AUTO = 0;
constexpr UCHAR BG_PROTECTION_ON = 1;
// With these shifts a notification byte of 0x90 gives stream field 1 (bits 4-6) and type 1 (bit
// 7), while 0x10 gives the same streams with type 0.
constexpr UCHAR OP_MODE_NSS_SHIFT = 4;
constexpr UCHAR OP_MODE_NSS_MASK = 0x07;
constexpr UCHAR OP_MODE_NSS_TYPE_SHIFT = 7;
constexpr UCHAR LINK_BW_20 = 0;
constexpr UCHAR LINK_BW_40 = 1;
constexpr UCHAR LINK_BW_80 = 2;

// This slot stands for the access point only on an infrastructure link, so callers test
// OP_STATUS_INFRA_ON before they use it.
MacTableEntry& ApEntry(QXMPAdapter* pAd) { return pAd->Ap.MacTab.Content[STATION_AP_WCID]; }

bool OpFlag(const QXMPAdapter* pAd, ULONG bit) { return (pAd->Mlme.OpStatusFlags.Read() & bit) != 0; }

UCHAR HtProtectionMode(const UCHAR* addHtInfo) { return addHtInfo[HT_OPERATION_MODE_BYTE] & HT_OPERATION_MODE_MASK; }
UCHAR NonGreenfield(const UCHAR* addHtInfo) {
    return (addHtInfo[HT_OPERATION_MODE_BYTE] & HT_OP_NON_GF_PRESENT) ? 1 : 0;
}

// Short slots need both the station's own setting and the capability bit in the beacon. The result
// is compared with the status flag, so an unchanged beacon costs no hardware access.
void SlotTime(QXMPAdapter* pAd, const BeaconFields& f) {
    const bool wanted = pAd->Radio.Cfg.UseShortSlotTime && (f.CapabilityInfo & CAP_INFO_SHORT_SLOT);
    if (wanted != OpFlag(pAd, OP_STATUS_SHORT_SLOT)) AsicSetSlotTime(pAd, wanted ? TRUE : FALSE);
}

// A configured value other than auto or on leaves protection unwanted, and so does a channel above
// the 2.4 GHz band even when the setting is on. f.Channel is already the primary channel of the HT
// operation element when the frame carried one, because PeerBeacon replaces it before this step.
void BgProtection(QXMPAdapter* pAd, const BeaconFields& f) {
    const UCHAR config = pAd->Rate.Cfg.BgProtection;
    const bool asked = config == BG_PROTECTION_ON || (config == BG_PROTECTION_AUTO && (f.Erp & ERP_USE_PROTECTION));
    const bool wanted = asked && f.Channel <= LAST_2G_CHANNEL;
    if (pAd->Rate.MaxTxRate > LAST_CCK_RATE_INDEX && wanted != OpFlag(pAd, OP_STATUS_BG_PROTECTION)) {
        const UCHAR* addHt = pAd->Sta.MlmeAux.AddHtInfo;
        // The status flag is not touched in this case, so the mismatch is found again at the next
        // beacon and applied once ForceProtection is clear.
        if (pAd->Ap.OpMode.Read() == OP_MODE_STA && ApEntry(pAd).ForceProtection) {
            // rate adaptation holds protection for the access point: leave it to it
        } else if (wanted) {
            // The protection rates follow the non-ERP stations: both flags stand before the update.
            const ULONG nonErp = (f.Erp & ERP_NON_ERP_PRESENT) ? OP_STATUS_NON_ERP_PRESENT : 0;
            pAd->Mlme.OpStatusFlags.Or(OP_STATUS_BG_PROTECTION | nonErp);
            AsicUpdateProtect(pAd, HtProtectionMode(addHt), PROTECT_ALL_REGISTERS, 0, NonGreenfield(addHt));
        } else {
            // Both flags fall together and before the register update, mirroring the order used
            // when protection is raised.
            pAd->Mlme.OpStatusFlags.And(~(OP_STATUS_BG_PROTECTION | OP_STATUS_NON_ERP_PRESENT));
            AsicUpdateProtect(pAd, HtProtectionMode(addHt), PROTECT_ALL_REGISTERS, 1, NonGreenfield(addHt));
        }
    }
    // Covers a non-ERP station that appears while protection already stands, when the block above
    // sees no change. The flag is only added here; a later beacon without the bit leaves it set
    // until protection is dropped.
    if (OpFlag(pAd, OP_STATUS_BG_PROTECTION) && (f.Erp & ERP_NON_ERP_PRESENT))
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_NON_ERP_PRESENT);
}

// MlmeAux.AddHtInfo holds the last operation mode applied, and BgProtection reads the same byte.
// BgProtection runs first, so if both change in one beacon it still programs the old mode and this
// step then programs the new one.
void HtProtection(QXMPAdapter* pAd, const BeaconFields& f) {
    if (f.AddHtInfoLen == 0) return;
    UCHAR* mine = pAd->Sta.MlmeAux.AddHtInfo;
    constexpr UCHAR BITS = HT_OPERATION_MODE_MASK | HT_OP_NON_GF_PRESENT;
    const UCHAR theirs = f.AddHtInfo[HT_OPERATION_MODE_BYTE] & BITS;
    if ((mine[HT_OPERATION_MODE_BYTE] & BITS) == theirs) return;
    // Only the protection mode and the non-greenfield bit are taken over; the other bits of the
    // stored byte stay as they were.
    mine[HT_OPERATION_MODE_BYTE] = static_cast<UCHAR>((mine[HT_OPERATION_MODE_BYTE] & ~BITS) | theirs);
    AsicUpdateProtect(pAd, HtProtectionMode(mine), PROTECT_REGISTER_MASK, 0, NonGreenfield(mine));
}

// This goes one way: a beacon can force the long preamble, but one without the bit does not bring
// the short preamble back.
void Preamble(QXMPAdapter* pAd, const BeaconFields& f) {
    if (OpFlag(pAd, OP_STATUS_SHORT_PREAMBLE) && (f.Erp & ERP_BARKER_LONG_PREAMBLE))
        MlmeSetTxPreamble(pAd, PREAMBLE_LONG);
}

void Edca(QXMPAdapter* pAd, const BeaconFields& f) {
    if (!OpFlag(pAd, OP_STATUS_WMM_IN_USE) || !f.EdcaParm.Valid) return;
    // The count is tested for inequality, not for a greater value, so a counter that wraps to 0
    // still counts as a change.
    if (f.EdcaParm.ParameterSetCount == pAd->Radio.Mac.ActiveEdcaParm.ParameterSetCount) return;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "connected beacon: EDCA parameter set %u",
             f.EdcaParm.ParameterSetCount);
    AsicSetEdcaParm(pAd, &f.EdcaParm, TRUE);
}

void LoadAndMcs(QXMPAdapter* pAd, const BeaconFields& f) {
    LinkState& link = pAd->Sta.Link;
    NdisMoveMemory(link.QbssLoad, &f.QbssLoad, sizeof(link.QbssLoad));
    NdisMoveMemory(link.QosCapability, f.QosCapability, sizeof(link.QosCapability));
    // This step can only withdraw the confirmation. The first two MCS bytes are compared, so a
    // change in later bytes goes unnoticed here.
    UCHAR& confirmed = pAd->Sta.Beacon.McsSetConfirmed;
    const UCHAR* current = pAd->Sta.CurrentLinkParams.Ht.McsSet;
    if (confirmed && f.HtCapabilityLen != 0 &&
        (f.HtCapability.McsSet[0] != current[0] || f.HtCapability.McsSet[1] != current[1]))
        confirmed = 0;
}

void AfterWidthChange(QXMPAdapter* pAd) {
    pAd->Mlme.BssCoexist2040Word = 0;
    BssCoexistEventReset(pAd);
    MarkBgChannelsFlag(pAd);
}

// The access point narrowed its BSS to 20 MHz, or widened it to 40 MHz where the station
// was configured for it.
void Width2040(QXMPAdapter* pAd, const BeaconFields& f) {
    if (f.AddHtInfoLen == 0 || !PhyModeIsHt(pAd->Sta.Cfg.PhyMode) ||
        (pAd->Mlme.Cfg.Ht2040Disable & HT2040_DISABLE_WIDTH_FOLLOW))
        return;
    StaSettings& cfg = pAd->Sta.Cfg;
    const UCHAR offset = f.AddHtInfo[HT_OP_INFO_BYTE] & HT_OP_SECONDARY_OFFSET_MASK;
    const bool anyWidth = (f.AddHtInfo[HT_OP_INFO_BYTE] & HT_OP_STA_CHANNEL_WIDTH_ANY) != 0;
    const UCHAR bandwidth = pAd->Chip.Asic.Link.Bandwidth;
    if (bandwidth == LINK_BW_80) return;
    if (bandwidth == LINK_BW_40) {
        // Narrowing needs both signs at once: no secondary channel and the any-width bit clear. If
        // only one of them holds, the link stays at 40 MHz.
        if (offset != SECONDARY_CHANNEL_NONE || anyWidth) return;
        // At 20 MHz the centre is the primary channel itself.
        cfg.CentralChannel = cfg.Channel.Read();
        WRITE_PHY_CFG_BW(pAd, &ApEntry(pAd).HTPhyMode, PHY_BW_20);
        CntlChannelWidth(pAd, cfg.Channel.Read(), cfg.CentralChannel, PHY_BW_20, SECONDARY_CHANNEL_NONE);
        AfterWidthChange(pAd);
        return;
    }
    // Widening needs every condition: a 20 MHz link now, a wide transmit setting, a secondary
    // channel, the any-width bit, and 40 MHz in the peer's HT capability. A frame without that
    // capability therefore never widens the link.
    const bool wideConfigured = (pAd->Rate.Cfg.HtTransmitSetting.Read() & TX_SETTING_BW_MASK) != 0;
    const bool peer40 = f.HtCapabilityLen != 0 && (f.HtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40);
    if (bandwidth != LINK_BW_20 || !wideConfigured || offset == SECONDARY_CHANNEL_NONE || !anyWidth || !peer40)
        return;
    const UCHAR primary = f.AddHtInfo[HT_OP_PRIMARY_CHANNEL_BYTE];
    // The 40 MHz centre lies two channel numbers from the primary: primary 6 gives 8 with the
    // secondary above and 4 with it below. The guard keeps primary 1 or 2 from yielding 255 or 0;
    // those cases and the reserved offset return with channel and width untouched.
    if (offset == SECONDARY_CHANNEL_BELOW && primary > 2)
        cfg.CentralChannel = static_cast<UCHAR>(primary - 2);
    else if (offset == SECONDARY_CHANNEL_ABOVE)
        cfg.CentralChannel = static_cast<UCHAR>(primary + 2);
    else
        return;
    // Written only once the offset is accepted, and before CntlChannelWidth, which is given the
    // value read back from it.
    cfg.Channel.Write(primary);
    CntlChannelWidth(pAd, cfg.Channel.Read(), cfg.CentralChannel, PHY_BW_40, offset);
    WRITE_PHY_CFG_BW(pAd, &ApEntry(pAd).HTPhyMode, PHY_BW_40);
    AfterWidthChange(pAd);
}

void OperatingModeNotification(QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    const BeaconFields& f = *frame.Fields;
    if (pAd->Mlme.Cfg.VhtEnabled != 1 || !f.OpModeNotifyPresent || !OpFlag(pAd, OP_STATUS_INFRA_ON) ||
        !ApEntry(pAd).VhtCapable)
        return;
    PeerVHTOperatingModeNotificationAction(pAd, static_cast<UCHAR>(frame.Elem->Wcid), f.OpMode & OP_MODE_WIDTH_MASK,
                                           (f.OpMode >> OP_MODE_NSS_SHIFT) & OP_MODE_NSS_MASK,
                                           static_cast<UCHAR>(f.OpMode >> OP_MODE_NSS_TYPE_SHIFT));
}

}  // namespace

// Runs for the own BSSID on both link types, including an ad hoc network merged into a moment
// earlier. The steps up to the infrastructure test serve both; those after it follow the access
// point alone.
void PeerBeaconOwnNetwork(QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    const BeaconFields& f = *frame.Fields;
    ConnectedBeaconState& s = pAd->Sta.ConnectedBeacon;

    UCHAR obss[OVERLAP_BSS_SCAN_PARAMS_LEN];
    UCHAR operatingClass = 0;
    // The raw frame is parsed a second time for the overlap parameters. The buffer starts
    // uninitialised, so it is used only when the parse succeeds.
    if (PeerBeaconAndProbeRspSanity2(pAd, frame.Elem->Msg, frame.Elem->MsgLen, obss, &operatingClass))
        UpdateOverlapBssFromBeacon(pAd, obss);

    s.DtimCountCopy = f.DtimCount;
    s.DtimPeriodCopy = f.DtimPeriod;
    pAd->Sta.Scan.LastBeaconRxTime.Write(UpTimeMs());
    OperatingModeNotification(pAd, frame);
    if (s.FeatureBeaconStats & BEACON_STATS_COUNT) ++s.OwnBeaconCount;
    ApplyBeaconPowerLimit(pAd, f, FALSE);

    if (!OpFlag(pAd, OP_STATUS_INFRA_ON)) return;
    SlotTime(pAd, f);
    BgProtection(pAd, f);
    HtProtection(pAd, f);
    Preamble(pAd, f);
    Edca(pAd, f);
    LoadAndMcs(pAd, f);
    Width2040(pAd, f);
}
