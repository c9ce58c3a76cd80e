// Pseudo addresses after the plain write that act on the older chips: the action word of
// 0xA7F8 (the E1F6 class takes that address as its calibration request instead) and the
// acknowledgement-policy and EDCA test of DebugCmdBase+8 (older MAC map only; on the newer map
// that address ended earlier).
#include "driver/ap/ap_beacon.h"
#include "driver/oid/debug_actions.h"

#include "driver/chip/radio_power.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/oid_settings.h"
#include "driver/ap/ap_startup.h"
#include "driver/ap/ap_protection.h"
#include "driver/radio/mac_setters.h"
#include "driver/radio/radio_onoff.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_config.h"

namespace {

// 0xA7F8 action word: one bit per action, run in this order.
constexpr ULONG ACT_AP_STOP = 0x1;
constexpr ULONG ACT_AP_START = 0x2;
constexpr ULONG ACT_BSS_SYNC_ON = 0x4;
constexpr ULONG ACT_BEACON_REBUILD = 0x8;
constexpr ULONG ACT_PORT_RESET = 0x10;
constexpr ULONG ACT_TX_QUEUES_CLEAN = 0x20;
constexpr ULONG ACT_CANCEL_TRANSFERS = 0x40;
constexpr ULONG ACT_BEACON_RESYNC = 0x80;
constexpr ULONG ACT_BSS_SYNC_OFF = 0x100;
constexpr ULONG ACT_RADIO_ON = 0x200;
constexpr ULONG ACT_RADIO_OFF = 0x400;
constexpr ULONG ACT_ASIC_RADIO_OFF = 0x800;
constexpr ULONG ACT_ASIC_RADIO_ON = 0x1000;
constexpr ULONG ACT_RF_ON = 0x2000;
constexpr ULONG ACT_20MHZ_ONLY = 0x8000;

// DebugCmdBase+8: the QoS Ack Policy sits in bits 5-6 of the QoS control field.
constexpr ULONG ACK_POLICY_SHIFT = 5;
constexpr ULONG ACK_POLICY_NO_EXPLICIT_BIT = 0x2;
constexpr ULONG EDCA_TEST_TXOP_FIELD = 0xFF00;

// Drops 40 MHz from the adapter's own HT capabilities and operation and keeps it at 20 MHz.
void Only20MHz(QXMPAdapter* pAd) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    cfg.OwnHtCapability.HtCapInfo = static_cast<USHORT>(cfg.OwnHtCapability.HtCapInfo & ~HT_CAP_CHANNEL_WIDTH_40);
    cfg.CfgHt.CapBits = static_cast<USHORT>(cfg.CfgHt.CapBits & ~HT_REC_CAP_WIDTH_MASK);
    cfg.HtOperation[HT_OP_INFO_BYTE] = static_cast<UCHAR>(
        cfg.HtOperation[HT_OP_INFO_BYTE] & ~(HT_OP_SECONDARY_OFFSET_MASK | HT_OP_STA_CHANNEL_WIDTH_ANY));
    cfg.ChannelWidth = 0;
    cfg.Fixed20MHz = 1;
}

void RebuildBeacon(QXMPAdapter* pAd) {
    APMakeBssBeacon(pAd);
    APUpdateBeaconFrame(pAd);
}

// The EDCA record of the test: BE, BK, VI, VO with the BE TXOP from the Value's low byte.
EdcaParm EdcaTestRecord(ULONG value) {
    EdcaParm edca{};
    edca.Valid = 1;
    const UCHAR aifsn[EDCA_AC_COUNT] = {3, 7, 2, 2};
    const UCHAR cwmin[EDCA_AC_COUNT] = {4, 4, 3, 2};
    const UCHAR cwmax[EDCA_AC_COUNT] = {10, 10, 4, 3};
    const USHORT txop[EDCA_AC_COUNT] = {static_cast<USHORT>(value & 0xFF), 0, 0x60, 0x30};
    for (ULONG ac = 0; ac < EDCA_AC_COUNT; ++ac) {
        edca.Aifsn[ac] = aifsn[ac];
        edca.Cwmin[ac] = cwmin[ac];
        edca.Cwmax[ac] = cwmax[ac];
        edca.Txop[ac] = txop[ac];
    }
    return edca;
}

}  // namespace

void DebugActionWord(QXMPAdapter* pAd, ULONG value) {
    if (value & ACT_AP_STOP) {
        APStop(pAd);
        pAd->Ap.Thread.ApRunning.Write(0);
    }
    if (value & ACT_AP_START) {
        pAd->Ap.Thread.ApRunning.Write(1);
        APStartUp(pAd);
    }
    if (value & ACT_BSS_SYNC_ON) AsicEnableBssSync(pAd);
    if (value & ACT_BEACON_REBUILD) {
        RebuildBeacon(pAd);
        ApUpdateCapabilityAndErp(pAd);
        pAd->Ap.Thread.BeaconUpdated = 1;
    }
    if (value & ACT_PORT_RESET) QXUSB_ResetPort(pAd);
    if (value & ACT_TX_QUEUES_CLEAN) {
        QXMPCleanUpTxQueues(pAd);
        QXUSBCleanUpMgmtRing(pAd);
        QXUSBCleanUpMLMEBulkOutQueue(pAd);
    }
    if (value & ACT_CANCEL_TRANSFERS) QXUSBCancelPendingIRPs(pAd);
    if (value & ACT_BEACON_RESYNC) {
        AsicDisableSync(pAd);
        RebuildBeacon(pAd);
        AsicEnableBssSync(pAd);
        ApUpdateCapabilityAndErp(pAd);
    }
    if (value & ACT_BSS_SYNC_OFF) AsicDisableSync(pAd);
    if (value & ACT_RADIO_ON) {
        MlmeRadioOn(pAd);
        pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_ON;
    }
    if (value & ACT_RADIO_OFF) {
        MlmeRadioOff(pAd);
        pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_OFF_BY_REQUEST;
    }
    if ((value & ACT_ASIC_RADIO_OFF) && !QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOff(pAd);
    if ((value & ACT_ASIC_RADIO_ON) && QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    if (value & ACT_RF_ON) AsicRFOn(pAd);
    if (value & ACT_20MHZ_ONLY) Only20MHz(pAd);
}

void DebugAckPolicyAndEdca(QXMPAdapter* pAd, ULONG value) {
    for (ULONG ac = 0; ac < NUM_ACCESS_CLASSES; ++ac) {
        const ULONG policy = CHIP_ID_OF(pAd) == CHIP_ID_C8F1 ? (value >> (8 * ac)) & 0xFF : value & ACK_POLICY_NO_EXPLICIT_BIT;
        pAd->Data.Cfg.AckPolicy[ac] = static_cast<UCHAR>(policy << ACK_POLICY_SHIFT);
    }
    if (value & EDCA_TEST_TXOP_FIELD) {
        const EdcaParm edca = EdcaTestRecord(value);
        AsicSetEdcaParm(pAd, &edca, TRUE);
    } else {
        AsicSetEdcaParm(pAd, nullptr, TRUE);
    }
}
