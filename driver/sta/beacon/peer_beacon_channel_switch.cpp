// A channel switch announced in the own network's beacon: retries cut to one, the radio parked
// on channel 1, the link taken down, everything queued or scanned for the old channel
// forgotten, one second's wait, then the new channel when the scan list has it.
//
// Only the own BSSID is obeyed: another access point advertising the same SSID (or anyone
// forging its beacons) must not be able to tear the link down or move the radio.
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/key_tables.h"
#include "driver/sta/beacon/peer_beacon_steps.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR PARKING_CHANNEL = 1;
constexpr ULONG RETRY_LIMITS_ONE = 0x00000101;   // bits 8-15 and 0-7: one retry each
constexpr ULONG CHANNEL_SWITCH_WAIT_US = 1000000;

bool SwitchAnnounced(const QXMPAdapter* pAd, const PeerBeaconFrame& frame) {
    const BeaconFields& f = *frame.Fields;
    return pAd->Radio.Cfg.DfsEnable == 1 && frame.OwnBssid && f.NewChannel != 0 && f.NewChannel != f.Channel;
}

void CutRetries(QXMPAdapter* pAd) {
    ULONG retry = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_RETRY_CFG, &retry);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, (retry & ~RETRY_LIMITS_MASK) | RETRY_LIMITS_ONE);
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_RETRY_HIGH);
}

void ForgetOldChannel(QXMPAdapter* pAd) {
    MlmeQueueClearAll(&pAd->Mlme.Queue);
    BssTableInit(&pAd->Mlme.ScanTab);
    BssIEStoreReset(pAd);
}

}  // namespace

void PeerBeaconChannelSwitch(QXMPAdapter* pAd, PeerBeaconFrame& frame) {
    if (!SwitchAnnounced(pAd, frame)) return;
    const UCHAR newChannel = frame.Fields->NewChannel;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "channel switch announced: %u -> %u", frame.Fields->Channel,
             newChannel);
    CutRetries(pAd);
    AsicSwitchChannel(pAd, PARKING_CHANNEL, FALSE);
    AsicNopHook(pAd, PARKING_CHANNEL);
    LinkDown(pAd, FALSE);
    ForgetOldChannel(pAd);
    QXMPusecDelay(CHANNEL_SWITCH_WAIT_US);
    if (!ChannelIsInList(pAd, newChannel)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "channel switch: %u is not in the scan list, radio stays on %u",
                 newChannel, PARKING_CHANNEL);
        return;
    }
    frame.Candidate->Channel = newChannel;
    pAd->Sta.Cfg.Channel.Write(newChannel);
    AsicSwitchChannel(pAd, newChannel, FALSE);
}
