// Rig of the connect-control tests: an adapter on a simulated chip (the radio, LED and
// transmit-suspend calls of connect control reach a device), with the MLME queue set up. A
// test hands elements straight to MlmeCntlMachinePerformAction and reads back what connect
// control queued for the other machines, its state and the media indications NDIS saw.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/mlme_requests.h"
#include "tests/support/chip_asic_support.h"

namespace cntl_test {

using Bytes = std::vector<UCHAR>;

// One element connect control queued.
struct Queued {
    ULONG Machine;
    ULONG MsgType;
    Bytes Msg;
};

inline const UCHAR BSSID_A[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
inline const UCHAR BSSID_B[6] = {0x02, 0xB0, 0x00, 0x00, 0x00, 0x02};
inline const UCHAR BSSID_C[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x03};

class CntlRig {
public:
    explicit CntlRig(const char* model = "D4BC") : rig_(model) {
        MlmeQueueInit(&Ad()->Mlme.Queue);
        Ad()->Sta.ListenInterval = 5;
        Ad()->Lifecycle.Cfg.RadioOn = 1;
        Ad()->Sta.Cfg.InfrastructureMode = 1;
        rig_.Ndis().ClearIndications();
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }

    // Hands one element to connect control, as the MLME handler does.
    void Send(ULONG msgType, const void* body = nullptr, ULONG length = 0) {
        auto elem = std::make_unique<MlmeQueueElem>();
        elem->Machine = MACHINE_CNTL;
        elem->MsgType = msgType;
        elem->MsgLen = length;
        if (length != 0) std::memcpy(elem->Msg, body, length);
        MlmeCntlMachinePerformAction(Ad(), &Ad()->Mlme.Machines.Record[MACHINE_CNTL], elem.get());
    }
    void Confirm(ULONG msgType, USHORT status) {
        UCHAR body[2];
        PutLe16(body, status);
        Send(msgType, body, sizeof(body));
    }
    void Ssid(const std::string& ssid, UCHAR bssType = BSS_TYPE_INFRA, UCHAR adhocScanFirst = 0) {
        CntlSsidReq request{};
        request.SsidLength = static_cast<ULONG>(ssid.size());
        std::memcpy(request.Ssid, ssid.data(), std::min<size_t>(ssid.size(), sizeof(request.Ssid)));
        request.BssType = bssType;
        request.AdhocScanFirst = adhocScanFirst;
        Send(OID_802_11_SSID, &request, sizeof(request));
    }

    // Takes out everything queued so far, oldest first.
    std::vector<Queued> Drain() {
        std::vector<Queued> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&Ad()->Mlme.Queue, &elem)) {
            out.push_back({elem->Machine, elem->MsgType, Bytes(elem->Msg, elem->Msg + elem->MsgLen)});
            MlmeQueueRelease(&Ad()->Mlme.Queue, elem);
        }
        return out;
    }
    ULONG State() { return CntlStateOf(Ad()); }
    void SetState(ULONG state) { SetCntlState(Ad(), state); }

    // NDIS statuses indicated so far (media connect and disconnect among them).
    std::vector<NDIS_STATUS> Statuses() {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : rig_.Ndis().Indications(qx::platform::ndis::IndicationKind::Status)) out.push_back(i.status);
        return out;
    }
    void SetOp(ULONG bits) { Ad()->Mlme.OpStatusFlags.Write(bits); }
    ULONG Op() { return Ad()->Mlme.OpStatusFlags.Read(); }

    // The current link: BSSID, SSID and channel as link up leaves them.
    void Link(ULONG bits, const UCHAR* bssid, const std::string& ssid, UCHAR channel) {
        SetOp(bits);
        Ad()->Sta.Bssid.CopyFrom(bssid);
        Ad()->Sta.Cfg.SsidLen = static_cast<UCHAR>(ssid.size());
        std::memcpy(Ad()->Sta.Cfg.Ssid, ssid.data(), ssid.size());
        Ad()->Sta.Cfg.Channel.Write(channel);
    }

private:
    asic_test::AsicRig rig_;
};

// An open infrastructure BSS in a table.
inline BssEntry& AddBss(BssTable& table, const UCHAR* bssid, const std::string& ssid, UCHAR channel, CHAR rssi,
                        UCHAR bssType = BSS_TYPE_INFRA) {
    BssEntry& e = table.Entry[table.BssNr.Add(1)];
    std::memset(&e, 0, sizeof(e));
    std::memcpy(e.Bssid, bssid, 6);
    e.SsidLen = static_cast<UCHAR>(ssid.size());
    std::memcpy(e.Ssid, ssid.data(), ssid.size());
    e.Channel = channel;
    e.CentralChannel = channel;
    e.Rssi = rssi;
    e.BssType = bssType;
    e.WepStatus = ENCRYPTION_DISABLED;
    e.CapabilityInfo = bssType == BSS_TYPE_INFRA ? 0x0001 : 0x0002;
    return e;
}

// The bodies of the requests connect control queues, read field by field at their offsets.
struct ScanBody {
    UCHAR BssType, ScanType;
    std::string Ssid;
};
inline ScanBody ScanOf(const Queued& q) {
    EXPECT_EQ(MLME_SCAN_REQ_LEN, q.Msg.size());
    if (q.Msg.size() < MLME_SCAN_REQ_LEN) return {};
    return {q.Msg[6], q.Msg[7], std::string(reinterpret_cast<const char*>(&q.Msg[9]), q.Msg[8])};
}
inline ULONG JoinIndexOf(const Queued& q) {
    EXPECT_EQ(MLME_JOIN_REQ_LEN, q.Msg.size());
    return q.Msg.size() >= 4 ? GetLe32(q.Msg.data()) : ~0u;
}
inline bool AddrIs(const Queued& q, const UCHAR* addr) { return q.Msg.size() >= 6 && std::memcmp(q.Msg.data(), addr, 6) == 0; }

}  // namespace cntl_test
