// An adapter for the HT/VHT action and 20/40 coexistence handlers: its resources, the MLME
// queue, a pool of MLME buffers and a capture of every frame handed to the management entry;
// a station linked to an access point (entry 1) with two further peers; builders of received
// action frames and queue elements; and a tshark reader of built frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "sim/air/pcap_file.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/tshark_support.h"

namespace ht_action_test {

using Bytes = std::vector<UCHAR>;

inline const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
inline const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};     // the access point and BSSID
inline const Bytes kPeer2 = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};  // further MAC-table peers
inline const Bytes kPeer3 = {0x02, 0xCC, 0x00, 0x00, 0x00, 0x03};
inline const Bytes kStranger = {0x02, 0xEE, 0x00, 0x00, 0x00, 0x99};

constexpr ULONG POOL_BUFFERS = 8;

class ActionRig {
public:
    explicit ActionRig(const char* chip = "E1F6") : rig_(chip, adapter_rig::Stage::RESOURCES_CREATED) {
        MlmeQueueInit(&pAd()->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd(), POOL_BUFFERS, MLME_BUFFER_SIZE));
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(pAd());
        std::copy(kOwn.begin(), kOwn.end(), pAd()->Chip.Cfg.CurrentAddress);
        pAd()->Sta.Bssid.CopyFrom(kAp.data());
        SetPeer(1, kAp);
        SetPeer(2, kPeer2);
        SetPeer(3, kPeer3);
    }
    ~ActionRig() {
        capture_.reset();
        MlmeFreeMemoryPool(pAd());
    }

    QXMPAdapter* pAd() { return rig_.Ad(); }
    MacTableEntry& Peer(ULONG wcid) { return pAd()->Ap.MacTab.Content[wcid]; }
    void SetPeer(ULONG wcid, const Bytes& addr) {
        Peer(wcid).ValidAsClient = 1;
        std::copy(addr.begin(), addr.end(), Peer(wcid).Addr);
    }
    void SetStatus(ULONG bits) { pAd()->Mlme.OpStatusFlags.Write(bits); }
    std::vector<Bytes> Frames() { return capture_->Take(); }
    ULONG BuffersInUse() { return pAd()->Mlme.Core.Pool.InUseCount; }

private:
    adapter_rig::AdapterRig rig_;
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
};

// A management action frame from `transmitter` in BSS `bssid`: category, action, then `fields`.
inline Bytes ActionFrame(const Bytes& transmitter, const Bytes& bssid, UCHAR category, UCHAR action,
                         const Bytes& fields) {
    Bytes f = {0xD0, 0x00, 0x00, 0x00};
    f.insert(f.end(), kOwn.begin(), kOwn.end());
    f.insert(f.end(), transmitter.begin(), transmitter.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), {0x00, 0x00, category, action});
    f.insert(f.end(), fields.begin(), fields.end());
    return f;
}

// A queue element holding `frame` with `wcid`; bytes of Msg past the frame are `filler`, so a
// handler that reads past MsgLen sees them.
inline std::unique_ptr<MlmeQueueElem> Element(const Bytes& frame, UCHAR wcid, UCHAR filler = 0) {
    auto elem = std::make_unique<MlmeQueueElem>();
    std::fill(std::begin(elem->Msg), std::end(elem->Msg), filler);
    std::copy(frame.begin(), frame.end(), elem->Msg);
    elem->MsgLen = static_cast<ULONG>(frame.size());
    elem->Wcid = wcid;
    elem->Machine = MACHINE_ACTION;
    elem->MsgType = frame.size() > HDR_LEN_3ADDR ? frame[HDR_LEN_3ADDR] : 0;
    return elem;
}

// The expected bytes of a frame the adapter sends: action header to `destination` in the
// current BSS (duration and sequence 0), then `body`.
inline Bytes SentFrame(const Bytes& destination, const Bytes& body) {
    Bytes f = {0xD0, 0x00, 0x00, 0x00};
    f.insert(f.end(), destination.begin(), destination.end());
    f.insert(f.end(), kOwn.begin(), kOwn.end());
    f.insert(f.end(), kAp.begin(), kAp.end());
    f.insert(f.end(), {0x00, 0x00});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// tshark's fields of each frame (raw 802.11 without FCS), one line per frame, the fields
// separated by '|'. Empty when tshark is missing.
inline std::vector<std::string> TsharkFields(const std::vector<Bytes>& frames, const std::vector<std::string>& fields) {
    // The process id keeps two runs of the suite (other build trees, other checkouts) apart.
    const std::string path = ::testing::TempDir() + "ht_action_" + std::to_string(getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
    {
        auto writer = qx::sim::PcapFileWriter::Create(path, qx::sim::LINKTYPE_IEEE802_11);
        if (!writer) return {};
        uint64_t t = 0;
        for (const Bytes& f : frames) writer->Write(t += 1000, std::vector<uint8_t>(f.begin(), f.end()));
    }
    std::string command = "tshark -r " + path + " -T fields -E separator='|' -E occurrence=a -E aggregator=,";
    for (const std::string& f : fields) command += " -e " + f;
    const std::string out = qx::test::RunCommand(command + " 2>/dev/null");
    std::remove(path.c_str());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

}  // namespace ht_action_test
