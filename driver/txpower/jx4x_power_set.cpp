/*
 * Chooses which per-rate power set is in force and carries it to the hardware. A choice points
 * ActivePowerSet into the E1xxTssi block, at a per-channel record or a band default, and writes a
 * matching tag. The selector then refreshes the TSSI compensation slots from that set and writes
 * its registers. All three steps run under one PowerSetLockGuard, so slots, registers and tag
 * describe the same set.
 */
#include "driver/txpower/jx4x_power_set.h"

#include <iterator>

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/side_blocks.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/jx4x_rate_power.h"
#include "driver/txpower/power_ceiling.h"
#include "driver/txpower/jx4x_tssi_slots.h"

namespace {

constexpr ULONG DEFAULT_SET_5G_LOW = 1;           // link down on a 5 GHz channel in no group
// Records 0-21 are 2.4 GHz and the rest 5 GHz. The split must agree with the layout built in
// jx4x_rate_power.cpp.
constexpr ULONG RECORDS_2G = 22;
static_assert(std::size(CEILING_GROUPS_5G) + 1 == DEFAULT_POWER_SETS);

// The default set of a channel's band: 0 for 2.4 GHz, then one per 5 GHz ceiling group.
bool DefaultSetOf(UCHAR channel, ULONG* index) {
    // On false the index is not written, and each caller decides for itself what a channel outside
    // the groups means.
    if (channel <= LAST_2G_CHANNEL) {
        *index = 0;
        return true;
    }
    for (ULONG i = 0; i < std::size(CEILING_GROUPS_5G); ++i) {
        if (channel >= CEILING_GROUPS_5G[i].First && channel <= CEILING_GROUPS_5G[i].Last) {
            *index = i + 1;
            return true;
        }
    }
    return false;
}

bool TssiControlled(QXMPAdapter* pAd) {
    return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X && pAd->TxPower.Cfg.InternalTxAlcEnable == 1;
}

// Pointer and tag are changed together so that the tag names the set in use: index 3 gives tag
// 0x4003.
void ActivateDefault(QXMPAdapter* pAd, ULONG index) {
    pAd->Lifecycle.E1xxTssi->ActivePowerSet = &pAd->Lifecycle.E1xxTssi->DefaultPowerSet[index];
    pAd->TxPower.ActivePowerSetTag.Write(USHORT(ACTIVE_SET_DEFAULT | index));
}

// Link up: the record of (centre, bandwidth) when enabled, else the band's default set.
void SelectForLink(QXMPAdapter* pAd, UCHAR centre, UCHAR bandwidth) {
    E1xxTssiBlock& tssi = *pAd->Lifecycle.E1xxTssi;
    if (pAd->TxPower.Cfg.ChannelPowerSetEnable == 1) {
        const ULONG first = centre > LAST_2G_CHANNEL ? RECORDS_2G : 0;
        const ULONG last = centre > LAST_2G_CHANNEL ? CHANNEL_POWER_SETS : RECORDS_2G;
        for (ULONG i = first; i < last; ++i) {
            ChannelPowerSetRecord& r = tssi.ChannelPowerSet[i];
            // Both centre and bandwidth must match: centre 3 exists as a 20 MHz and as a 40 MHz
            // record.
            if (r.Channel != centre || r.Bandwidth != bandwidth) continue;
            tssi.ActivePowerSet = &r.Regs;
            // Centre 38 at 40 MHz (code 1) gives 0x8000 | 0x0100 | 0x26 = 0x8126.
            pAd->TxPower.ActivePowerSetTag.Write(USHORT(ACTIVE_SET_RECORD | bandwidth << 8 | centre));
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "power set of record %u (%u, bw %u)", i, centre, bandwidth);
            return;
        }
    }
    ULONG index = 0;
    if (!DefaultSetOf(centre, &index)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "no power set for centre %u: active set kept", centre);
        return;
    }
    ActivateDefault(pAd, index);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "default power set %u for centre %u bw %u", index, centre, bandwidth);
}

}  // namespace

PowerSetLockGuard::PowerSetLockGuard(QXMPAdapter* pAd) : pAd_(pAd) {
    // Waits without a time limit, so it must run where blocking is allowed. A thread that already
    // holds the lock must not create a second guard, as it would wait for itself.
    KeWaitForSingleObject(&pAd_->TxPower.PowerSetLock, Executive, KernelMode, FALSE, nullptr);
}
PowerSetLockGuard::~PowerSetLockGuard() { KeSetEvent(&pAd_->TxPower.PowerSetLock, IO_NO_INCREMENT, FALSE); }

void SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(QXMPAdapter* pAd, BOOLEAN linkUp) {
    if (!TssiControlled(pAd)) return;
    // Held to the end of the function, register writes included, so that a second selection cannot
    // mix its set into this one.
    const PowerSetLockGuard lock(pAd);
    UCHAR channel = 0;
    if (linkUp) {
        channel = pAd->Sta.Cfg.CentralChannel;
        SelectForLink(pAd, channel, pAd->Radio.CurrentBandwidth);
    } else {
        // The band the radio is on: at power-on channel 36, where the DC measurement left it.
        channel = pAd->Radio.TunedChannel.Read();
        ULONG index = 0;
        // Unlike link up, link down does not keep the old set: a 5 GHz channel between the groups
        // falls back to default set 1.
        if (!DefaultSetOf(channel, &index)) index = channel > LAST_2G_CHANNEL ? DEFAULT_SET_5G_LOW : 0;
        ActivateDefault(pAd, index);
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "default power set %u on channel %u bw %u", index, channel,
                 pAd->Radio.CurrentBandwidth);
    }
    // Still null when a link up found no set and none had been chosen before; the update below
    // would dereference it.
    if (pAd->Lifecycle.E1xxTssi->ActivePowerSet == nullptr) return;
    UpdateTssiCompensationTableE1XXTssi(pAd, channel);
    AdjustPerRateTxPowerE1XXTssi(pAd);
}

void UpdateTssiCompensationTableE1XXTssi(QXMPAdapter* pAd, UCHAR channel) {
    E1xxTssiBlock& tssi = *pAd->Lifecycle.E1xxTssi;
    RefreshBandSlots(tssi.RatePower, *tssi.ActivePowerSet, channel <= LAST_2G_CHANNEL);
}

// Reverses the tag: 0x8126 gives channel 38 and bandwidth 1, 0x4003 gives default index 3, and 0
// leaves Known false. The 0x3F mask drops the two flag bits from the bandwidth.
ActivePowerSetName ActivePowerSetNameOf(USHORT tag) {
    ActivePowerSetName n = {};
    if ((tag & ACTIVE_SET_RECORD) != 0) {
        n.Known = true;
        n.Channel = UCHAR(tag & 0xFF);
        n.Bandwidth = UCHAR((tag >> 8) & 0x3F);
    } else if ((tag & ACTIVE_SET_DEFAULT) != 0) {
        n.Known = true;
        n.Default = true;
        n.Index = UCHAR(tag & 0xFF);
    }
    return n;
}
