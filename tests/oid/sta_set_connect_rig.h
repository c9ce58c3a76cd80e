// Rig of the connection set-request tests: an adapter on a simulated chip with its MLME and
// command queues, whose handlers the test calls at dispatch level as NDIS does, through the
// rows the handler file publishes. The test reads back what the handlers queued for connect
// control and the command thread, the media indications and the MLME event.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_set_connect.h"
#include "platform/kernel/irql.h"
#include "tests/support/queued_messages.h"
#include "tests/support/usb_periodic_support.h"

namespace sta_set_test {

// NDIS status values as NDIS defines them, written out so that the tests do not take them from
// the platform header the driver uses.
namespace ndis_status {
constexpr NDIS_STATUS SUCCESS = 0x00000000;
constexpr NDIS_STATUS PENDING = 0x00000103;
constexpr NDIS_STATUS NOT_ACCEPTED = 0x00010003;
constexpr NDIS_STATUS MEDIA_DISCONNECT = 0x4001000C;
constexpr NDIS_STATUS PRIVATE_EVENT = 0x60010002;
constexpr NDIS_STATUS RESOURCES = 0xC000009A;
constexpr NDIS_STATUS NOT_SUPPORTED = 0xC00000BB;
constexpr NDIS_STATUS INVALID_LENGTH = 0xC0010014;
constexpr NDIS_STATUS INVALID_DATA = 0xC0010015;
}  // namespace ndis_status


using Bytes = std::vector<UCHAR>;

inline constexpr auto ROWS = MergeOidRows(STA_SET_CONNECT_ROWS);
static_assert(OidRowsUnique(ROWS), "one row per OID form");

// One command the handlers posted for the command thread.
struct Posted {
    ULONG Code;
    Bytes Arg;
    UCHAR FromNdis;
};

inline Bytes U32(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }

// An NDIS_802_11_SSID of `total` bytes (at least 4): SsidLength, then the name's bytes as far
// as they fit.
inline Bytes SsidBuffer(ULONG ssidLength, const std::string& name, ULONG total = 36) {
    Bytes b(total, 0);
    const Bytes len = U32(ssidLength);
    std::memcpy(b.data(), len.data(), std::min<size_t>(4, total));
    for (size_t i = 0; i < name.size() && 4 + i < total; ++i) b[4 + i] = UCHAR(name[i]);
    return b;
}
inline Bytes Ssid(const std::string& name) { return SsidBuffer(ULONG(name.size()), name); }

class SetRig : public periodic_test::Rig {
public:
    explicit SetRig(const char* model = "D4BC") : Rig(model) {
        MlmeQueueInit(&pAd()->Mlme.Queue);
        pAd()->Lifecycle.Cfg.RadioOn = 1;
        pAd()->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        pAd()->Ap.OpMode.Write(OP_MODE_STA);
        KeClearEvent(&pAd()->Lifecycle.Threads.MlmeEvent);
        ndis().ClearIndications();
        device().ClearControlLog();
    }
    QXMPAdapter* operator->() { return pAd(); }

    // The request as NDIS makes it: at dispatch level, through the handler of the OID's row in
    // `rows`. The buffer and the request stay for the test to look at.
    template <typename Rows>
    NDIS_STATUS SetThrough(const Rows& rows, ULONG oid, Bytes buffer) {
        const OidSetRow* row = FindOidRow(rows, oid);
        EXPECT_NE(nullptr, row) << std::hex << oid;
        if (row == nullptr) return NDIS_STATUS_NOT_SUPPORTED;
        bytesRead = 0;
        bytesNeeded = 0;
        last = std::move(buffer);   // exactly the bytes given: AddressSanitizer sees any read past them
        request = OidSetRequest{oid, last.empty() ? nullptr : last.data(), ULONG(last.size()), &bytesRead,
                                &bytesNeeded, FALSE, FALSE};
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS status = row->Handler(pAd(), &request);
        KeLowerIrql(old);
        return status;
    }
    NDIS_STATUS Set(ULONG oid, Bytes buffer) { return SetThrough(ROWS, oid, std::move(buffer)); }
    NDIS_STATUS SetU32(ULONG oid, ULONG value) { return Set(oid, U32(value)); }

    // Connect-control messages queued since the last call (the queue is left empty).
    std::vector<queued_messages::Posted> Messages() { return queued_messages::Take(pAd()); }
    std::vector<ULONG> MessageIds() {
        std::vector<ULONG> ids;
        for (const auto& m : Messages()) {
            EXPECT_EQ(MACHINE_CNTL, m.machine);
            ids.push_back(m.msg);
        }
        return ids;
    }
    // Ids of every queued message, whatever its machine.
    std::vector<ULONG> AllMessageIds() {
        std::vector<ULONG> ids;
        for (const auto& m : Messages()) ids.push_back(m.msg);
        return ids;
    }
    // Commands posted for the command thread since the last call (the queue is left empty).
    std::vector<Posted> Commands() {
        std::vector<Posted> out;
        for (InternalCmdElem* e = QXUSBTakeCmd(pAd()); e != nullptr; e = QXUSBTakeCmd(pAd())) {
            const auto* arg = static_cast<const UCHAR*>(e->Buffer);
            out.push_back({e->Command, arg == nullptr ? Bytes{} : Bytes(arg, arg + e->BufferLength), e->FromNdis});
            QXUSBFreeCmdElem(pAd(), e);
        }
        return out;
    }
    std::vector<ULONG> CommandCodes() {
        std::vector<ULONG> codes;
        for (const Posted& p : Commands()) codes.push_back(p.Code);
        return codes;
    }
    bool MlmeEventSet() { return KeReadStateEvent(&pAd()->Lifecycle.Threads.MlmeEvent) != 0; }
    std::vector<NDIS_STATUS> Statuses() {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : ndis().Indications(qx::platform::ndis::IndicationKind::Status)) out.push_back(i.status);
        return out;
    }
    // Fills the MLME queue until `free` slots are left.
    void FillMlmeQueue(ULONG free) {
        while (pAd()->Mlme.Queue.Num < MAX_LEN_OF_MLME_QUEUE - free)
            ASSERT_TRUE(MlmeEnqueue(pAd(), MACHINE_SYNC, 1, 0, nullptr));
    }
    void SetOp(ULONG bits) { pAd()->Mlme.OpStatusFlags.Write(bits); }
    void LinkSsid(const std::string& name) {
        pAd()->Sta.Cfg.SsidLen = UCHAR(name.size());
        std::memcpy(pAd()->Sta.Cfg.Ssid, name.data(), name.size());
    }
    void FillPmkidCache() {
        pAd()->Security.Pmkids.Count = 2;
        std::memset(pAd()->Security.Pmkids.Entry, 0x5A, sizeof(pAd()->Security.Pmkids.Entry));
    }
    bool PmkidCacheEmpty() {
        const PmkidCache& c = pAd()->Security.Pmkids;
        if (c.Count != 0) return false;
        const auto* p = reinterpret_cast<const UCHAR*>(c.Entry);
        for (size_t i = 0; i < sizeof(c.Entry); ++i)
            if (p[i] != 0) return false;
        return true;
    }
    // No control request reached the device: nothing touched the chip.
    bool ChipUntouched() { return device().ControlLog().empty(); }

    ULONG bytesRead = 0;
    ULONG bytesNeeded = 0;
    Bytes last;
    OidSetRequest request{};
};

}  // namespace sta_set_test
