// Test rig of the bulk transfers: the adapter rig with transfer resources and configured pipes
// on a simulated device (whose bulk-out record parser decodes what the driver sends), a ring
// writer that appends frame records to a data ring the way the frame path writes them, fillers
// for the single-frame contexts, and a lower device that answers inline (completion inside
// IoCallDriver) or holds requests until the test releases them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/usb_config.h"
#include "platform/kernel/wdm.h"
#include "platform/trace/trace.h"
#include "platform/usb/usb.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/trace_capture.h"

namespace bulk_test {

using qx::sim::BulkOutRecordParser;
using qx::sim::SimTxRecord;
using qx::sim::SimTxTransfer;
using qx::sim::SimUsbDevice;
using qx::sim::TxDescriptorFormat;

inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <typename T>
T AtomicLoad(T& field) {
    return std::atomic_ref<T>(field).load();
}

// ---- 802.11 frames ----
enum class FrameKind { QOS_DATA, DATA, BAR, MGMT };

struct FrameSpec {
    FrameKind kind = FrameKind::QOS_DATA;
    uint8_t wcid = 1;
    uint8_t tid = 0;
    uint8_t fragment = 0;
    bool moreFragments = false;
    uint16_t sequence = 0x123;    // what the writer puts in before the bulk-out numbers it
    size_t body = 64;             // payload bytes after the header
    bool toDs = true;
    bool groupAddress = false;    // address 1 is a group address
    uint8_t barFragmentBits = 0;  // bits 0-3 of a BAR's starting sequence control
};

// The MPDU as the frame path builds it (no header pad).
inline std::vector<uint8_t> BuildMpdu(const FrameSpec& f) {
    std::vector<uint8_t> m;
    if (f.kind == FrameKind::BAR) {
        m.assign(20, 0);
        PutLe16(&m[0], 0x0084);  // control, BAR
        for (int i = 0; i < 6; ++i) m[4 + i] = static_cast<uint8_t>(0x20 + i), m[10 + i] = static_cast<uint8_t>(0x30 + i);
        PutLe16(&m[16], static_cast<uint16_t>(0x0004 | f.tid << 12));
        PutLe16(&m[18], static_cast<uint16_t>(0x7770 | f.barFragmentBits));
        return m;
    }
    const bool qos = f.kind == FrameKind::QOS_DATA;
    const size_t header = qos ? 26 : 24;
    m.assign(header + f.body, 0);
    uint16_t fc = f.kind == FrameKind::MGMT ? 0x00D0 /* action */ : (qos ? 0x0088 : 0x0008);
    if (f.kind != FrameKind::MGMT && f.toDs) fc |= 0x0100;
    if (f.moreFragments) fc |= 0x0400;
    PutLe16(&m[0], fc);
    for (int i = 0; i < 6; ++i) {
        m[4 + i] = static_cast<uint8_t>(0x10 + i);
        m[10 + i] = static_cast<uint8_t>(0x20 + i);
        m[16 + i] = static_cast<uint8_t>(0x30 + i);
    }
    if (f.groupAddress) m[4] = 0x01;
    PutLe16(&m[22], static_cast<uint16_t>(f.sequence << 4 | f.fragment));
    if (qos) m[24] = f.tid;
    for (size_t i = 0; i < f.body; ++i) m[header + i] = static_cast<uint8_t>(0xA0 + i * 3);
    return m;
}

// The frame with the sequence control (or a BAR's starting sequence) replaced.
inline std::vector<uint8_t> WithSequence(std::vector<uint8_t> m, uint16_t sequence) {
    if (m.size() == 20 && m[0] == 0x84) {
        PutLe16(&m[18], static_cast<uint16_t>(sequence << 4 | (m[18] & 0xF)));
    } else {
        PutLe16(&m[22], static_cast<uint16_t>(sequence << 4 | (m[22] & 0xF)));
    }
    return m;
}

// ---- descriptors, written with the layouts of the chip ----
struct Layout {
    bool newerTxInfo;
    bool newerTxWi;
    uint16_t txwiSize;
};

inline uint32_t TxInfoWord(const Layout& l, uint32_t length, bool nextValid, bool burst, bool segmentEnd,
                           uint32_t segmentIndex, bool oddPad, bool nonQos) {
    uint32_t w = 2u << 25;  // queue select 2
    if (l.newerTxInfo) {
        w |= (length & 0x3FFF) | 1u << 19;
        w |= (nextValid ? 1u << 16 : 0) | (burst ? 1u << 17 : 0) | (segmentEnd ? 1u << 18 : 0);
        w |= (oddPad ? 1u << 22 : 0) | (nonQos ? 1u << 23 : 0);
    } else {
        w |= (length & 0xFFFF) | (segmentIndex & 0x3F) << 16;
        w |= (segmentEnd ? 1u << 27 : 0) | (oddPad ? 1u << 28 : 0) | (nonQos ? 1u << 29 : 0);
        w |= (nextValid ? 1u << 30 : 0) | (burst ? 1u << 31 : 0);
    }
    return w;
}

// TxWI words 0-4 as far as these tests need them: ACK, WCID, MPDU length; the newer
// layout's segment index in word 4.
inline void WriteTxWi(const Layout& l, uint8_t* txwi, uint8_t wcid, uint32_t mpduLength, uint32_t segmentIndex) {
    std::memset(txwi, 0, l.txwiSize);
    PutLe32(txwi + 4, 1u | uint32_t(wcid) << 8 | (mpduLength & (l.newerTxWi ? 0x3FFF : 0xFFF)) << 16);
    if (l.newerTxInfo && l.txwiSize >= 20) PutLe32(txwi + 16, (segmentIndex & 0xF) << 20);
}

// The closing zone a ring position falls in: 1-15, or 16 for none.
inline uint32_t SegmentZone(uint32_t p) {
    if (p > 456704) return 15;
    for (uint32_t k = 14; k >= 1; --k)
        if (k * 30720 - 4096 < p && p < k * 30720) return k;
    return 16;
}

// Appends records to the data ring of one access class as the ring writers do: reserve
// (room, gap), compose, commit (the 8-byte move when the scheduler caught up), close (padding,
// length, segment bookkeeping, marks, pending bit).
class RingWriter {
public:
    RingWriter(QXMPAdapter* pAd, UCHAR ac, Layout layout) : pAd_(pAd), ac_(ac), l_(layout) {}

    // False when the ring has no room (the pending bit is then set, as the writers do).
    bool Append(const FrameSpec& f, bool nextValid = true) { return AppendMpdu(BuildMpdu(f), f, nextValid); }

    bool AppendMpdu(const std::vector<uint8_t>& mpdu, const FrameSpec& f, bool nextValid) {
        HtTxContext* ctx = &pAd_->Usb.HtTx[ac_];
        PUCHAR ring = ctx->TransferRing + DATA_RING_HEAD_SIZE;
        NdisAcquireSpinLock(&pAd_->Locks.RingLock[ac_]);
        uint32_t w = ctx->WritePosition, r = ctx->BulkOutStart, c = ctx->NextBulkOutPosition;
        if ((w < r && w + 32768 > r) || (w > 430080 && r < 30720) || (w == 8 && r < 32768)) {
            QXUSBSetBulkOutFlag(pAd_, BULKOUT_FLAG_DATA(ac_));
            NdisReleaseSpinLock(&pAd_->Locks.RingLock[ac_]);
            return false;
        }
        if (ctx->RingWriteBusy.Read()) {
            NdisReleaseSpinLock(&pAd_->Locks.RingLock[ac_]);
            return false;
        }
        const bool gap = c == w;
        if (gap) ctx->NextBulkOutPosition = c + 8;
        const uint32_t compose = gap ? w + 8 : w;
        ctx->RingWriteBusy.Write(1);
        NdisReleaseSpinLock(&pAd_->Locks.RingLock[ac_]);

        // Compose: descriptors cleared, frame behind them (QoS header padded by 2 bytes).
        const bool qos = f.kind == FrameKind::QOS_DATA;
        const uint32_t headerPad = qos ? 2 : 0;
        uint8_t* rec = ring + compose;
        std::memset(rec, 0, 4 + l_.txwiSize);
        uint8_t* frame = rec + 4 + l_.txwiSize;
        const size_t header = qos ? 26 : mpdu.size();
        std::memcpy(frame, mpdu.data(), std::min(header, mpdu.size()));
        if (qos) {
            frame[26] = frame[27] = 0;
            std::memcpy(frame + 28, mpdu.data() + 26, mpdu.size() - 26);
        }

        NdisAcquireSpinLock(&pAd_->Locks.RingLock[ac_]);
        uint32_t length = l_.txwiSize + static_cast<uint32_t>(mpdu.size()) + headerPad + 4;
        w = ctx->WritePosition;
        if (gap) {
            w += 8;
        } else if (ctx->NextBulkOutPosition == w) {
            std::memmove(ring + w + 8, ring + w, length);
            std::memset(ring + w, 0, 8);
            w += 8;
            ctx->NextBulkOutPosition += 8;
        }
        rec = ring + w;
        const uint32_t pad = (4 - length % 4) % 4;
        std::memset(rec + length, 0, pad + 8);
        const bool oddPad = pad == 1 || pad == 3;
        length += pad;
        std::memset(ctx->TransferRing, 0, DATA_RING_HEAD_SIZE);
        uint32_t end = w + length;
        const uint32_t zone = SegmentZone(end);
        bool segmentEnd = false;
        if (zone == 15) {
            end = 8;
            segmentEnd = true;
        } else if (zone < 15) {
            end = zone * 30720;
            segmentEnd = true;
        }
        WriteTxWi(l_, rec + 4, f.wcid, static_cast<uint32_t>(mpdu.size()), zone);
        const bool nonQos = f.kind != FrameKind::QOS_DATA;
        PutLe32(rec, TxInfoWord(l_, length - 4, nextValid, f.moreFragments, segmentEnd, zone, oddPad, nonQos));
        ctx->WritePosition = end;
        ctx->RingWriteBusy.Write(0);
        QXUSBSetBulkOutFlag(pAd_, BULKOUT_FLAG_DATA(ac_));
        positions.push_back(w);
        NdisReleaseSpinLock(&pAd_->Locks.RingLock[ac_]);
        return true;
    }

    std::vector<uint32_t> positions;  // where each record landed

private:
    QXMPAdapter* pAd_;
    UCHAR ac_;
    Layout l_;
};

// A single-frame record (Null, PS-Poll, management) as the frame path builds it in a
// TxContext: the transfer starts 4 bytes in; record, then 4 zero bytes.
inline void FillSingleFrame(const Layout& l, TxContext* ctx, const std::vector<uint8_t>& mpdu, uint8_t wcid) {
    uint8_t* rec = ctx->TransferBuffer + SINGLE_FRAME_OFFSET;
    uint32_t length = l.txwiSize + static_cast<uint32_t>(mpdu.size()) + 4;
    const uint32_t pad = (4 - length % 4) % 4;
    std::memset(rec, 0, length + pad + 4);
    WriteTxWi(l, rec + 4, wcid, static_cast<uint32_t>(mpdu.size()), 0);
    std::memcpy(rec + 4 + l.txwiSize, mpdu.data(), mpdu.size());
    length += pad;
    PutLe32(rec, TxInfoWord(l, length - 4, false, false, false, 0, false, false));
    ctx->TransferLength = length + 4;
    ctx->InUse.Write(1);
}

inline std::vector<uint8_t> NullFrame() {
    std::vector<uint8_t> m(24, 0);
    PutLe16(&m[0], 0x0148);  // data, Null, ToDS
    return m;
}
inline std::vector<uint8_t> PsPollFrame() {
    std::vector<uint8_t> m(16, 0);
    PutLe16(&m[0], 0x00A4);  // control, PS-Poll
    return m;
}
inline std::vector<uint8_t> ActionFrame() {
    FrameSpec f;
    f.kind = FrameKind::MGMT;
    f.body = 10;
    return BuildMpdu(f);
}

// ---- the rig ----
struct QueuedCommand {
    InternalCmdCode code;
    std::vector<uint8_t> argument;
};

class BulkRig {
public:
    explicit BulkRig(const char* model, qx::sim::SimUsbDeviceOptions options = {})
        : rig_(model, adapter_rig::Stage::USB_CONFIGURED, {.device = options, .prepare = [this](SimUsbDevice& device) {
                   const TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(device.Model(), device.ProductId());
                   layout_ = {format.newerTxInfo, format.newerTxWi, format.txwiSize};
                   auto parser = std::make_unique<BulkOutRecordParser>(format);
                   parser_ = parser.get();
                   device.AddBehaviour(std::move(parser));
               }}) {
        QXMPAdapter* pAd = Ad();
        pAd->Chip.TxWISize = layout_.txwiSize;
        pAd->Usb.BulkOut.BulkAggregationLimit.Write(BULK_AGGREGATION_LIMIT_DEFAULT);
        pAd->Usb.BulkIn.BulkInQueueDepth = BULKIN_QUEUE_DEPTH_DUAL;
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    }

    ~BulkRig() {
        QXMPAdapter* pAd = Ad();
        Device().ClearFaults();
        QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
        QXUSBCancelPendingIRPs(pAd);
        for (int i = 0; i < 1000 && Busy(); ++i) NdisMSleep(100);
        EXPECT_FALSE(Busy()) << "transfers still outstanding at the end of the test";
        for (auto& q : pAd->Data.AcQueue) InitPacketQueue(&q.Queue);
    }
    BulkRig(const BulkRig&) = delete;
    BulkRig& operator=(const BulkRig&) = delete;

    QXMPAdapter* Ad() { return rig_.Ad(); }
    adapter_rig::AdapterRig& Rig() { return rig_; }
    SimUsbDevice& Device() { return rig_.Device(); }
    BulkOutRecordParser& Parser() { return *parser_; }
    const Layout& Lay() const { return layout_; }
    RingWriter Writer(UCHAR ac) { return RingWriter(Ad(), ac, layout_); }
    bool E1xx() const { return rig_.Model().hwVersion[0] == 2; }

    // The device endpoint behind a bulk-out pipe of the driver's table: endpoint order,
    // rotated on E1xx chips so that the first endpoint carries pipe 4.
    uint8_t EndpointOfPipe(UCHAR pipe) {
        std::vector<uint8_t> eps = Device().BulkOutEndpointAddresses();
        if (E1xx()) {
            std::vector<uint8_t> rotated(eps.begin() + 1, eps.end() - 1);
            rotated.push_back(eps.front());
            rotated.push_back(eps.back());
            eps = rotated;
        }
        return eps.at(pipe);
    }

    // Lets the clock run until the device and the host controller have nothing left to do.
    void Settle() {
        for (int i = 0; i < 5; ++i) NdisMSleep(1000);
    }

    std::vector<QueuedCommand> Commands() {
        std::vector<QueuedCommand> out;
        NdisAcquireSpinLock(&Ad()->Locks.InternalCmdQueueLock);
        for (InternalCmdElem* e = Ad()->Cmd.CmdQueue.Head; e != nullptr; e = e->Next) {
            QueuedCommand c{e->Command, {}};
            if (e->Buffer != nullptr) {
                auto* b = static_cast<uint8_t*>(e->Buffer);
                c.argument.assign(b, b + e->BufferLength);
            }
            out.push_back(c);
        }
        NdisReleaseSpinLock(&Ad()->Locks.InternalCmdQueueLock);
        return out;
    }

    // Posts bulk-ins as start-up does: while fewer than the depth are in flight.
    void FillBulkIn() {
        for (UCHAR i = 0; i < Ad()->Usb.BulkIn.BulkInQueueDepth && QXUSBPendingBulkIns(Ad()) < Ad()->Usb.BulkIn.BulkInQueueDepth; ++i)
            QXUSBBulkReceive(Ad());
    }

    bool Busy() {
        if (Device().HeldRequestCount() != 0) return true;
        for (auto& rx : Ad()->Usb.Rx)
            if (rx.TransferPending.Read()) return true;
        for (auto& ht : Ad()->Usb.HtTx)
            if (ht.IrpInFlight[0].Read() || ht.IrpInFlight[1].Read()) return true;
        for (auto& tx : Ad()->Usb.MgmtTx)
            if (tx.TransferPending.Read()) return true;
        return Ad()->Usb.NullTx.TransferPending.Read() || Ad()->Usb.PsPollTx.TransferPending.Read() ||
               Ad()->Usb.McuCmdTx.TransferPending.Read();
    }

private:
    // Before the rig: its set-up fills them in.
    BulkOutRecordParser* parser_ = nullptr;
    Layout layout_{};
    adapter_rig::AdapterRig rig_;
};

// Captures the trace lines of the frame path's placeholders (the dequeue services) while it
// lives, so that a test can see which class a completion asked to dequeue.
class DequeueTrace {
public:
    DequeueTrace() : flags_(qx::trace::TraceFlags()), level_(qx::trace::TraceLevel()) {
        qx::trace::SetTraceSinkCapture();
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceControl(FLAG_TX, TRACE_LEVEL_VERBOSE);
    }
    ~DequeueTrace() {
        qx::trace::SetTraceControl(flags_, level_);
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceSinkStderr();
    }
    // "class N" for each QXMPDeQueuePacket call, "mgmt" for each management ring drain.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        for (const std::string& line : qx::trace::CapturedTraceLines()) {
            if (line.find("QXMPDeQueuePacket") != std::string::npos) {
                const size_t at = line.find("class ");
                if (at != std::string::npos) calls.push_back(line.substr(at, 7));
            } else if (line.find("QXUSBDeQueueMgmtRing") != std::string::npos) {
                calls.push_back("mgmt");
            }
        }
        return calls;
    }
    void Clear() { qx::trace::ClearCapturedTrace(); }

private:
    uint32_t flags_;
    uint32_t level_;
};

using trace_test::TraceCapture;

// A lower device that answers inline: bulk-outs are recorded and either completed at once
// (inside IoCallDriver, the way a stack may finish a request synchronously) or held until
// the test completes them; bulk-ins are refused at once or held until cancelled.
class InlineUsbDevice final : public qx::platform::LowerDevice {
public:
    enum class OutMode { COMPLETE, HOLD };
    enum class InMode { REFUSE, HOLD };

    InlineUsbDevice() {
        object_.StackSize = 1;
        object_.Lower = this;
    }
    PDEVICE_OBJECT Object() { return &object_; }

    OutMode outMode = OutMode::COMPLETE;
    InMode inMode = InMode::REFUSE;
    NTSTATUS refuseStatus = STATUS_DEVICE_NOT_CONNECTED;
    int bulkInRequests = 0;

    // In arrival order: (pipe handle index, bytes).
    std::vector<std::pair<int, std::vector<uint8_t>>> bulkOuts;

    // Handles the tests give the driver for its pipe tables.
    PVOID PipeHandle(int index) { return &handles_[index]; }
    int PipeIndexOf(PVOID handle) const {
        for (int i = 0; i < 12; ++i)
            if (handle == &handles_[i]) return i;
        return -1;
    }

    NTSTATUS DispatchInternalDeviceControl(DEVICE_OBJECT*, PIRP irp) override {
        auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        auto& bulk = urb->UrbBulkOrInterruptTransfer;
        if (bulk.TransferFlags & USBD_TRANSFER_DIRECTION_IN) {
            ++bulkInRequests;
            if (inMode == InMode::REFUSE) return Finish(irp, refuseStatus, USBD_STATUS_DEVICE_GONE, 0);
            return Hold(irp);
        }
        auto* data = static_cast<uint8_t*>(bulk.TransferBuffer);
        bulkOuts.emplace_back(PipeIndexOf(bulk.PipeHandle), std::vector<uint8_t>(data, data + bulk.TransferBufferLength));
        if (outMode == OutMode::COMPLETE) return Finish(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS, bulk.TransferBufferLength);
        return Hold(irp);
    }

    // Completes every held bulk-out with `status` on the calling thread (at dispatch level,
    // as a host controller would).
    void CompleteHeldOut(NTSTATUS status) {
        std::deque<PIRP> irps;
        irps.swap(heldOut_);
        for (PIRP irp : irps) {
            if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;
            auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            Finish(irp, status, NT_SUCCESS(status) ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID,
                   urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
            KeLowerIrql(old);
        }
    }
    size_t HeldOut() const { return heldOut_.size(); }

private:
    NTSTATUS Finish(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus, ULONG transferred) {
        auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        urb->UrbHeader.Status = urbStatus;
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = transferred;
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    NTSTATUS Hold(PIRP irp) {
        IoMarkIrpPending(irp);
        auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        if (!(urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN)) heldOut_.push_back(irp);
        IoSetCancelRoutine(irp, &InlineUsbDevice::Cancel);
        return STATUS_PENDING;
    }
    static void Cancel(PDEVICE_OBJECT device, PIRP irp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        auto* self = static_cast<InlineUsbDevice*>(device->Lower);
        for (auto it = self->heldOut_.begin(); it != self->heldOut_.end(); ++it)
            if (*it == irp) {
                self->heldOut_.erase(it);
                break;
            }
        self->Finish(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, 0);
    }

    DEVICE_OBJECT object_{};
    int handles_[12] = {};
    std::deque<PIRP> heldOut_;
};

// An adapter with transfer resources on an InlineUsbDevice (no simulated chip).
class InlineRig {
public:
    explicit InlineRig(bool e1xx = true) {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPAllocAdapterBlock(&pAd_));
        pAd_->Usb.Device.LowerDeviceObject = device.Object();
        pAd_->Chip.AsicVersionId = e1xx ? 0xE1F60022 : 0xC8D30211;
        pAd_->Chip.HwVersion.MacGen = e1xx ? 2 : 1;
        pAd_->Chip.TxWISize = e1xx ? 20 : 16;
        layout_ = {e1xx, e1xx, pAd_->Chip.TxWISize};
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitResources(pAd_));
        UsbDeviceInfo& info = pAd_->Usb.Device;
        info.BulkInPipes[0] = device.PipeHandle(0);
        info.BulkInPipeCount = 1;
        for (int p = 0; p < 6; ++p) info.BulkOutPipes[p] = device.PipeHandle(1 + p);
        info.BulkOutPipeCount = 6;
        info.BulkInMaxPacketSize = info.BulkOutMaxPacketSize = 512;
        pAd_->Usb.BulkOut.BulkAggregationLimit.Write(BULK_AGGREGATION_LIMIT_DEFAULT);
        pAd_->Usb.BulkIn.BulkInQueueDepth = BULKIN_QUEUE_DEPTH_DUAL;
        pAd_->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
    }
    ~InlineRig() {
        QXMPSetFlag(pAd_, ADAPTER_FLAG_HALT_IN_PROGRESS);
        QXUSBCancelPendingIRPs(pAd_);
        device.CompleteHeldOut(STATUS_CANCELLED);
        NICFreeAdapterResources(pAd_);
    }
    InlineRig(const InlineRig&) = delete;
    InlineRig& operator=(const InlineRig&) = delete;

    QXMPAdapter* Ad() { return pAd_; }
    RingWriter Writer(UCHAR ac) { return RingWriter(pAd_, ac, layout_); }
    TxDescriptorFormat Format() const { return {layout_.newerTxInfo, layout_.newerTxWi, static_cast<uint8_t>(layout_.txwiSize)}; }

    InlineUsbDevice device;

private:
    QXMPAdapter* pAd_ = nullptr;
    Layout layout_{};
};

}  // namespace bulk_test
