/*
 * Brings up a simulated USB adapter, writes into it the state a finished association leaves, and
 * passes test packets to the driver's send handler. The constructor's order matters: the air
 * capture starts, the rig builds the device with its radio attached, the chip settings are
 * written, and the link state comes last. Packets come from a separate pool that keeps their
 * bytes, so it has to outlive the driver's use of them. The destructor cancels transfers, waits
 * for them and resets the send queues before the rig goes.
 */
#include "tests/support/tx_air_station.h"

#include <atomic>
#include <cstring>

#include "driver/data/send_entry.h"
#include "driver/include/phy_cfg.h"
#include "driver/peer/mac_table.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/up_time.h"
#include "driver/radio/channel_switch.h"
#include "driver/sta/link/link_up.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "platform/kernel/clock.h"
#include "sim/air/device_air_link.h"
#include "sim/air/device_air_receiver.h"
#include "sim/air/device_air_tuning.h"
#include "sim/device/bulk_out_records.h"
#include "tests/support/open_link.h"

namespace tx_air {

namespace {

constexpr USHORT SIFS_2GHZ_US = 10;
// Rates are given as indexes, not in Mbit/s: OFDM index 0 is 6 Mbit/s and index 7 is 54.
constexpr ULONG OFDM_54_MCS = 7;
constexpr ULONG OFDM_6_MCS = 0;
constexpr ULONG HT_MCS_7 = 7;

template <typename T>
T Load(T& field) {
    return std::atomic_ref<T>(field).load();
}

}  // namespace

PacketPool::PacketPool() {
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packets_, 256, PROTOCOL_RESERVED_SIZE_IN_PACKET);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    NdisAllocateBufferPool(&status, &buffers_, 1024);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
}

// Buffers are freed before their packet, and the pools last, because both came from them. The
// bytes in storage_ go only after this body, with the members, so a buffer never outlives what it
// points to.
PacketPool::~PacketPool() {
    for (PNDIS_PACKET p : made_) {
        PNDIS_BUFFER b = nullptr;
        for (NdisUnchainBufferAtFront(p, &b); b != nullptr; NdisUnchainBufferAtFront(p, &b)) NdisFreeBuffer(b);
        NdisFreePacket(p);
    }
    NdisFreeBufferPool(buffers_);
    NdisFreePacketPool(packets_);
}

// The end of the frame is added as a last cut: a 60-byte frame with cuts {14, 34} becomes buffers
// of 14, 20 and 26 bytes. Cuts must ascend and stay within the frame, since they are used as
// iterator offsets unchecked. The pool keeps the packet and frees it, so the caller must not.
PNDIS_PACKET PacketPool::Make(const Bytes& frame, const std::vector<size_t>& cuts) {
    NDIS_STATUS status;
    PNDIS_PACKET packet = nullptr;
    NdisAllocatePacket(&status, &packet, packets_);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    if (packet == nullptr) return nullptr;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(frame.size());
    for (size_t to : ends) {
        storage_.push_back(std::make_unique<Bytes>(frame.begin() + static_cast<long>(from),
                                                   frame.begin() + static_cast<long>(to)));
        PNDIS_BUFFER buffer = nullptr;
        NdisAllocateBuffer(&status, &buffer, buffers_, storage_.back()->data(), static_cast<UINT>(to - from));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
        NdisChainBufferAtBack(packet, buffer);
        from = to;
    }
    made_.push_back(packet);
    return packet;
}

TxAirStation::TxAirStation(const StationOptions& options) : air_(qx::platform::RunSeed()) {
    // Opened before the rig is built, so that frames sent during bring-up can be captured too.
    if (options.onAir && !options.capturePath.empty()) {
        EXPECT_TRUE(air_.StartCapture(options.capturePath));
    }
    adapter_rig::Options rigOptions;
    rigOptions.registry = options.registry;
    uint8_t txwiSize = 0;
    // Holds references to this constructor's locals, so it may run only while the constructor
    // does. The rig calls it with the device, and txwiSize is read once the rig stands.
    rigOptions.prepare = [this, &options, &txwiSize](qx::sim::SimUsbDevice& device) {
        const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(device.Model(), device.ProductId());
        txwiSize = format.txwiSize;
        // The descriptor format is read above even without an air, because the driver's TxWISize
        // is set from it either way.
        if (!options.onAir) return;
        const qx::sim::RadioId radio = air_.AddRadio("station", options.channel);
        device.AddBehaviour(std::make_unique<qx::sim::DeviceAirLink>(air_, radio, format));
        if (options.receive) device.AddBehaviour(std::make_unique<qx::sim::DeviceAirReceiver>(device, air_, radio));
        device.AddBehaviour(std::make_unique<qx::sim::DeviceAirTuning>(device, air_, radio));
    };
    const adapter_rig::Stage stage =
        options.fullyInitialised ? adapter_rig::Stage::FULLY_INITIALISED : adapter_rig::Stage::USB_CONFIGURED;
    rig_ = std::make_unique<adapter_rig::AdapterRig>(options.chip, stage, rigOptions);
    if (options.fullyInitialised && rig_->FailureStage() != 0) return;  // the rig reported it; no adapter
    QXMPAdapter* pAd = Ad();
    // The driver has to write the TxWI in the size the simulated device expects for this chip, or
    // the two would disagree on where the frame begins.
    pAd->Chip.TxWISize = txwiSize;
    pAd->Usb.BulkOut.BulkAggregationLimit.Write(BULK_AGGREGATION_LIMIT_DEFAULT);
    pAd->Usb.BulkIn.BulkInQueueDepth = BULKIN_QUEUE_DEPTH_DUAL;
    // Initialise tuned the chip to the configured channel; the link is on the station's.
    if (options.fullyInitialised && options.onAir) {
        pAd->Sta.Cfg.Channel.Write(options.channel);
        AsicSwitchChannel(pAd, options.channel, 0);
    }
    Connect(options);
}

// The state a completed open-system association leaves: the link flags, addresses, the
// access point in WCID 1 with HT rates and WMM, legacy rates of our own, no key, and the
// link's quality and last beacon as link up sets them (else the upkeep drops the link), and
// initialise's media-disconnect report cancelled as link up cancels it.
void TxAirStation::Connect(const StationOptions& options) {
    QXMPAdapter* pAd = Ad();
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Mlme.Core.MediaDisconnectTimer, &cancelled);
    pAd->Mlme.StaPeriodic.ChannelQuality.Write(LINK_UP_CHANNEL_QUALITY);
    pAd->Sta.Scan.LastBeaconRxTime.Write(UpTimeMs());
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_INFRA_ON | (options.wmm ? OP_STATUS_WMM_IN_USE : 0));
    pAd->Ext.WmmCapable = options.wmm ? 1 : 0;
    pAd->Sta.HtOperating = 1;   // an HT access point in an HT wireless mode
    pAd->Sta.Bssid.CopyFrom(BSSID.data());
    std::memcpy(pAd->Chip.Cfg.CurrentAddress, OWN.data(), 6);
    SetOpenSystemSecurity(pAd);
    pAd->Data.Cfg.FragThreshold = options.fragThreshold;
    pAd->Data.Cfg.Sifs = SIFS_2GHZ_US;
    WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy, PHYCFG_MODE_OFDM);
    WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy, OFDM_54_MCS);

    // Entry 0 carries the basic rate.
    MacTableEntry& basic = pAd->Ap.MacTab.Content[0];
    WRITE_PHY_CFG_MODE(pAd, &basic.HTPhyMode, PHYCFG_MODE_OFDM);
    WRITE_PHY_CFG_MCS(pAd, &basic.HTPhyMode, OFDM_6_MCS);

    // Has to land in slot 1, behind the basic-rate entry in slot 0, because AccessPoint() reads
    // that slot directly.
    MacTableEntry* ap = MacTableInsertEntry(pAd, BSSID.data(), TRUE);
    EXPECT_NE(nullptr, ap);
    if (ap == nullptr) return;
    EXPECT_EQ(1, ap->Aid) << "the access point takes WCID 1";
    ap->ClientFlags.Write(options.wmm ? CLIENT_FLAG_WMM : 0);
    WRITE_PHY_CFG_MODE(pAd, &ap->HTPhyMode, PHYCFG_MODE_HTMIX);
    WRITE_PHY_CFG_MCS(pAd, &ap->HTPhyMode, HT_MCS_7);
    WRITE_PHY_CFG_BW(pAd, &ap->HTPhyMode, PHY_BW_20);
}

// Needs a live adapter, so it must not be called after a failed initialise.
MacTableEntry& TxAirStation::AccessPoint() { return Ad()->Ap.MacTab.Content[1]; }

// Taken by value so that the handler gets an array of its own for the length of the call; the
// packets themselves stay with their pool.
void TxAirStation::Send(std::vector<PNDIS_PACKET> packets) {
    QXMPSendPackets(Ad(), packets.data(), static_cast<UINT>(packets.size()));
}

// Sleeps five times for 1000 microseconds, 5 ms in all. The wait is fixed and does not consult
// TransfersBusy().
void TxAirStation::Settle() {
    for (int i = 0; i < 5; ++i) NdisMSleep(1000);
}

// Looks from both sides: requests the device still holds, then the driver's own pending flags for
// data (two IRPs per entry), management, null-frame and MCU command transfers. No bulk-in flag is
// read.
bool TxAirStation::TransfersBusy() {
    QXMPAdapter* pAd = Ad();
    if (Rig().Device().HeldRequestCount() != 0) return true;
    for (auto& ht : pAd->Usb.HtTx)
        if (ht.IrpInFlight[0].Read() || ht.IrpInFlight[1].Read()) return true;
    for (auto& tx : pAd->Usb.MgmtTx)
        if (tx.TransferPending.Read()) return true;
    return pAd->Usb.NullTx.TransferPending.Read() || pAd->Usb.McuCmdTx.TransferPending.Read();
}

TxAirStation::~TxAirStation() {
    QXMPAdapter* pAd = Ad();
    if (pAd == nullptr) return;  // initialise failed (the rig reported it): nothing runs
    // Raised before the cancel, so that the halt is already visible while cancelled transfers
    // complete.
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    QXUSBCancelPendingIRPs(pAd);
    // Polls up to 1000 times at 100 microseconds, about 0.1 s of sleep, so a stuck transfer fails
    // the check below instead of hanging the test.
    for (int i = 0; i < 1000 && TransfersBusy(); ++i) NdisMSleep(100);
    EXPECT_FALSE(TransfersBusy()) << "transfers still outstanding at the end";
    // Packets still queued belong to the test's pool, not to the driver, so the queues are reset
    // before the rig is torn down.
    for (auto& q : pAd->Data.AcQueue) InitPacketQueue(&q.Queue);
    // The device's behaviours were given air_, so the device must go first. On the early return
    // above the member order does the same, as rig_ is declared after air_.
    rig_.reset();
}

}  // namespace tx_air
