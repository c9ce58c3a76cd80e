// The HT-configuration set: block-ack policy, automatic block ack, MPDU density, delayed block
// ack, A-MSDU length and SM power save, written into the block-ack word and the own and
// active HT capabilities. The SM power-save action that tells the peers is posted to the
// command thread.
#include "driver/core/cmd_args.h"
#include "driver/core/cmd_queue.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/data/ba/ba_table.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_query_handlers.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr UCHAR DENSITY_MASK = 0x7;
constexpr UCHAR SMPS_MASK = 0x3;

struct HtConfigArg {
    UCHAR policy;
    UCHAR density;     // 3 bits
    UCHAR delayedBa;   // 1 bit
    UCHAR amsdu;       // 1 bit
    UCHAR smps;        // 2 bits
    UCHAR autoBa;      // 1 bit
};

HtConfigArg ReadArg(const OidSetRequest* request) {
    const auto* b = static_cast<const UCHAR*>(request->Buffer);
    return {b[HT_CFG_POLICY],
            static_cast<UCHAR>(b[HT_CFG_DENSITY] & DENSITY_MASK),
            static_cast<UCHAR>(b[HT_CFG_DELAYED_BA] & 1),
            static_cast<UCHAR>(b[HT_CFG_AMSDU] & 1),
            static_cast<UCHAR>(b[HT_CFG_SMPS] & SMPS_MASK),
            static_cast<UCHAR>(b[HT_CFG_AUTO_BA] & 1)};
}

ULONG WithField(ULONG word, ULONG mask, ULONG shift, ULONG value) { return (word & ~mask) | ((value << shift) & mask); }

void SetBaField(QXMPAdapter* pAd, ULONG mask, ULONG shift, ULONG value) {
    ULONG& ba = pAd->Mlme.Cfg.HtBaConfig;
    ba = WithField(ba, mask, shift, value);
}

void SetCapBit(HtCapabilityIe& cap, USHORT bit, UCHAR on) {
    cap.HtCapInfo = static_cast<USHORT>(on ? (cap.HtCapInfo | bit) : (cap.HtCapInfo & ~bit));
}

void SetCapSmps(HtCapabilityIe& cap, UCHAR smps) {
    cap.HtCapInfo = static_cast<USHORT>(WithField(cap.HtCapInfo, HT_CAP_SM_PS_MASK, HT_CAP_SM_PS_SHIFT, smps));
}

void SetCapDensity(HtCapabilityIe& cap, UCHAR density) {
    cap.AmpduParams = static_cast<UCHAR>(WithField(cap.AmpduParams, AMPDU_DENSITY_MASK, AMPDU_DENSITY_SHIFT, density));
}

// Policy 2 refuses block ack: the originator sessions of every client go.
void RefuseBlockAck(QXMPAdapter* pAd, const HtConfigArg& r) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    SetBaField(pAd, BA_CAP_POLICY_MASK, BA_CAP_POLICY_SHIFT, BA_POLICY_REFUSE);
    SetBaField(pAd, BA_CAP_MPDU_DENSITY_MASK, BA_CAP_MPDU_DENSITY_SHIFT, r.density);
    SetCapDensity(cfg.OwnHtCapability, r.density);
    SetCapBit(cfg.OwnHtCapability, HT_CAP_DELAYED_BA, r.delayedBa);
    SetCapBit(cfg.OwnHtCapability, HT_CAP_MAX_AMSDU, r.amsdu);
    SetCapSmps(cfg.OwnHtCapability, r.smps);
    SetBaField(pAd, BA_CAP_MIMO_PS_MASK, BA_CAP_MIMO_PS_SHIFT, r.smps);
    SetCapSmps(cfg.HtCapability2, r.smps);
    SetCapBit(cfg.HtCapability2, HT_CAP_MAX_AMSDU, r.amsdu);
    SetCapDensity(cfg.HtCapability2, r.density);
    for (UCHAR wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES; ++wcid) {
        if (pAd->Ap.MacTab.Size.Read() == 0) break;
        if (pAd->Ap.MacTab.Content[wcid].ValidAsClient) BATableTearORIEntry(pAd, 0, wcid, TRUE, TRUE);
    }
}

// Policy 0 or 1: a change of automatic block ack (or leaving policy 2) re-arms or frees the
// automatic sessions; the policy becomes 1 in any case.
void AcceptBlockAck(QXMPAdapter* pAd, const HtConfigArg& r) {
    const ULONG ba = pAd->Mlme.Cfg.HtBaConfig;
    const bool autoOn = (ba & BA_CAP_AUTO_BA) != 0;
    if (((ba & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT) == BA_POLICY_REFUSE) {
        SetBaField(pAd, BA_CAP_POLICY_MASK, BA_CAP_POLICY_SHIFT, 1);
        SetBaField(pAd, BA_CAP_AUTO_BA, 0, r.autoBa ? BA_CAP_AUTO_BA : 0);
        ApSetBaSessionByOid(pAd);
    } else if (r.autoBa != (autoOn ? 1 : 0)) {
        SetBaField(pAd, BA_CAP_AUTO_BA, 0, r.autoBa ? BA_CAP_AUTO_BA : 0);
        ApSetBaSessionByOid(pAd);
    }
    SetBaField(pAd, BA_CAP_POLICY_MASK, BA_CAP_POLICY_SHIFT, 1);
    if ((pAd->Mlme.Cfg.HtBaConfig & BA_CAP_RX_WIN_MASK) > BA_RX_WIN_MAX)
        SetBaField(pAd, BA_CAP_RX_WIN_MASK, 0, BA_RX_WIN_MAX);
}

// Applied whatever the policy, a refused one included.
NDIS_STATUS ApplyCommon(QXMPAdapter* pAd, const HtConfigArg& r) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    SetCapSmps(cfg.HtCapability2, r.smps);
    SetCapSmps(cfg.OwnHtCapability, r.smps);
    SetBaField(pAd, BA_CAP_MIMO_PS_MASK, BA_CAP_MIMO_PS_SHIFT, r.smps);
    const SmpsActionRecord action{SMPS_ACTION_WCID, r.smps, 1};
    const NDIS_STATUS posted = QXUSBEnqueueInternalCmd(pAd, INTCMD_SMPS_ACTION, &action, sizeof action);

    const UCHAR delayedBa = (cfg.OwnHtCapability.HtCapInfo & HT_CAP_DELAYED_BA) ? 1 : 0;
    if (delayedBa != r.delayedBa) {
        SetCapBit(cfg.OwnHtCapability, HT_CAP_DELAYED_BA, r.delayedBa);
        for (UCHAR wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES; ++wcid) {
            MacTableEntry& e = pAd->Ap.MacTab.Content[wcid];
            if (!e.ValidAsClient) continue;
            if (r.delayedBa)
                e.ClientFlags.Or(CLIENT_FLAG_AMSDU);
            else
                e.ClientFlags.And(~CLIENT_FLAG_AMSDU);
        }
    }
    SetCapBit(cfg.HtCapability2, HT_CAP_MAX_AMSDU, r.amsdu);
    SetCapDensity(cfg.HtCapability2, r.density);
    SetCapBit(cfg.OwnHtCapability, HT_CAP_MAX_AMSDU, r.amsdu);
    SetBaField(pAd, BA_CAP_MPDU_DENSITY_MASK, BA_CAP_MPDU_DENSITY_SHIFT, r.density);
    SetCapDensity(cfg.OwnHtCapability, r.density);
    cfg.HtBaConfigSaved = cfg.HtBaConfig;
    return posted;
}

}  // namespace

// A policy above 2 is refused, but the power-save, density and A-MSDU settings still apply.
// On a full-speed USB link block ack is always refused.
NDIS_STATUS OidSetHtConfig(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != HT_CONFIG_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    HtConfigArg r = ReadArg(request);
    if (pAd->Usb.Device.BulkOutMaxPacketSize == FULL_SPEED_BULK_MAX_PACKET) r.policy = BA_POLICY_REFUSE;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (r.policy > HT_CFG_POLICY_MAX)
        status = NDIS_STATUS_INVALID_DATA;
    else if (r.policy == BA_POLICY_REFUSE)
        RefuseBlockAck(pAd, r);
    else
        AcceptBlockAck(pAd, r);
    const NDIS_STATUS posted = ApplyCommon(pAd, r);
    if (status == NDIS_STATUS_SUCCESS && posted != NDIS_STATUS_SUCCESS) status = NDIS_STATUS_RESOURCES;
    return status;
}
