// Test side of the station's beacon parser: frames laid out byte by byte from the 802.11
// formats, and an adapter whose scan list holds channels 1-14 and the usual 5 GHz ones, with
// the frame put into an MLME queue element the way the receive path leaves it.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/sta/beacon_parser.h"

namespace beacon_parser_test {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR TEST_BSSID[MAC_ADDR_LEN] = {0x02, 0x42, 0x00, 0x00, 0x00, 0x07};
constexpr UCHAR TEST_TRANSMITTER[MAC_ADDR_LEN] = {0x02, 0x42, 0x00, 0x00, 0x00, 0x08};
constexpr UCHAR TEST_5G_CHANNELS[] = {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165};

inline Bytes Element(UCHAR id, const Bytes& body) {
    Bytes e = {id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }
inline Bytes Cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }

inline Bytes SsidIe(const std::string& s) { return Element(EID_SSID, Text(s)); }
inline Bytes RatesIe() { return Element(EID_SUPPORTED_RATES, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24}); }
inline Bytes DsIe(UCHAR channel) { return Element(EID_DS_PARAMS, {channel}); }
// SSID "lab", 802.11b/g rates and a DS parameter set.
inline Bytes Basics(UCHAR channel = 6) { return Cat({SsidIe("lab"), RatesIe(), DsIe(channel)}); }

// Header, timestamp 0x0102030405060708, interval 100, capability, then the elements.
inline Bytes Frame(UCHAR subtype, const Bytes& elements, USHORT capability = CAP_INFO_ESS) {
    Bytes f(HDR_LEN_3ADDR + BEACON_FIXED_BYTES, 0);
    PutLe16(f.data() + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_MGMT, subtype));
    std::memset(f.data() + HDR_ADDR1, 0xFF, MAC_ADDR_LEN);
    std::memcpy(f.data() + HDR_ADDR2, TEST_TRANSMITTER, MAC_ADDR_LEN);
    std::memcpy(f.data() + HDR_ADDR3, TEST_BSSID, MAC_ADDR_LEN);
    PutLe64(f.data() + HDR_LEN_3ADDR + BEACON_TIMESTAMP, 0x0102030405060708ull);
    PutLe16(f.data() + HDR_LEN_3ADDR + BEACON_INTERVAL, 100);
    PutLe16(f.data() + HDR_LEN_3ADDR + BEACON_CAPABILITY, capability);
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}
inline Bytes Beacon(const Bytes& elements, USHORT capability = CAP_INFO_ESS) {
    return Frame(SUBTYPE_BEACON, elements, capability);
}
inline Bytes ProbeResponse(const Bytes& elements) { return Frame(SUBTYPE_PROBE_RESP, elements); }

// An adapter for the parser, the frame's queue element and the parser's output buffers (each
// of exactly its documented size, so an overrun is caught).
class ParserRig {
public:
    ParserRig() : ad_(new QXMPAdapter{}), elem_(new MlmeQueueElem{}), fields_(new BeaconFields{}) {
        ScanChannelList& list = ad_->Sta.Cfg.ChannelList;
        for (UCHAR ch = 1; ch <= LAST_2G_CHANNEL; ++ch) list.Entry[list.Count++].Channel = ch;
        for (UCHAR ch : TEST_5G_CHANNELS) list.Entry[list.Count++].Channel = ch;
        ad_->Radio.TunedChannel = 6;
        ad_->Sta.Cfg.PhyMode = PHYMODE_B_G;
        ad_->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        ad_->Security.Cfg.PortSecured = PORT_NOT_SECURED;
    }
    QXMPAdapter* pAd() { return ad_.get(); }
    QXMPAdapter* operator->() { return ad_.get(); }
    BeaconFields& f() { return *fields_; }
    const MlmeQueueElem& Elem() const { return *elem_; }
    std::vector<UCHAR> beaconP2p = std::vector<UCHAR>(BEACON_P2P_IE_BUFFER_LEN);
    std::vector<UCHAR> probeRspP2p = std::vector<UCHAR>(BEACON_P2P_IE_BUFFER_LEN);
    std::vector<UCHAR> varIes = std::vector<UCHAR>(BEACON_VAR_IE_BUFFER_LEN);

    // Parses `frame` as heard on `rxChannel` (default: the tuned channel).
    bool Parse(const Bytes& frame, int rxChannel = -1) {
        std::memset(fields_.get(), 0, sizeof(BeaconFields));
        fields_->BeaconP2pIe = beaconP2p.data();
        fields_->ProbeRspP2pIe = probeRspP2p.data();
        fields_->VarIes = varIes.data();
        std::memset(elem_->Msg, 0, sizeof(elem_->Msg));
        std::memcpy(elem_->Msg, frame.data(), frame.size());
        elem_->MsgLen = static_cast<ULONG>(frame.size());
        elem_->Channel = static_cast<UCHAR>(rxChannel < 0 ? ad_->Radio.TunedChannel : rxChannel);
        return PeerBeaconAndProbeRspSanity(ad_.get(), elem_.get(), fields_.get()) == TRUE;
    }
    Bytes StoredElements() const { return Bytes(varIes.begin(), varIes.begin() + fields_->VarIeLen); }

private:
    std::unique_ptr<QXMPAdapter> ad_;
    std::unique_ptr<MlmeQueueElem> elem_;
    std::unique_ptr<BeaconFields> fields_;
};

}  // namespace beacon_parser_test
