// Test side of the station's beacon parser: frames laid out byte by byte from the 802.11
// formats, and an adapter whose scan list holds channels 1-14 and the usual 5 GHz ones, with
// the frame put into an MLME queue element the way the receive path leaves it.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/sta/beacon/beacon_intake.h"
#include "driver/sta/beacon/beacon_parser.h"
#include "driver/sta/scan/bss_table.h"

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

// Puts channels 1-14 and the usual 5 GHz channels into the adapter's scan list.
inline void ListTestChannels(QXMPAdapter* pAd) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list.Count = 0;
    for (UCHAR ch = 1; ch <= LAST_2G_CHANNEL; ++ch) list.Entry[list.Count++].Channel = ch;
    for (UCHAR ch : TEST_5G_CHANNELS) list.Entry[list.Count++].Channel = ch;
}

// One frame in its queue element and the parser's outputs, with the output buffers of
// exactly their documented sizes (an overrun is caught). Keep it on the heap.
struct ParsedFrame {
    MlmeQueueElem Elem{};
    BeaconFields Fields{};
    std::vector<UCHAR> BeaconP2p = std::vector<UCHAR>(BEACON_P2P_IE_BUFFER_LEN);
    std::vector<UCHAR> ProbeRspP2p = std::vector<UCHAR>(BEACON_P2P_IE_BUFFER_LEN);
    std::vector<UCHAR> VarIes = std::vector<UCHAR>(BEACON_VAR_IE_BUFFER_LEN);
    BeaconTableIes TableIes{};   // what Bss() hands the table: the WSC element and the rest

    // Parses `length` bytes of `frame` (at most a queue element's) as heard on `rxChannel`.
    bool Parse(QXMPAdapter* pAd, const UCHAR* frame, size_t length, UCHAR rxChannel) {
        if (length > sizeof(Elem.Msg)) length = sizeof(Elem.Msg);
        std::memset(&Fields, 0, sizeof(Fields));
        Fields.BeaconP2pIe = BeaconP2p.data();
        Fields.ProbeRspP2pIe = ProbeRspP2p.data();
        Fields.VarIes = VarIes.data();
        std::memset(Elem.Msg, 0, sizeof(Elem.Msg));
        std::memcpy(Elem.Msg, frame, length);
        Elem.MsgLen = static_cast<ULONG>(length);
        Elem.Channel = rxChannel;
        return PeerBeaconAndProbeRspSanity(pAd, &Elem, &Fields) == TRUE;
    }

    // The inputs of BssTableSetEntry from the outputs, as the scan handler passes them.
    BssFrameFields Bss(CHAR rssi) { return BeaconBssFrameFields(Fields, BeaconFrameIsBeacon(&Elem), rssi, 1, &TableIes); }
};

// An adapter for the parser with the test channels listed, tuned to channel 6.
class ParserRig {
    std::unique_ptr<QXMPAdapter> ad_;      // first: the references below point into frame_
    std::unique_ptr<ParsedFrame> frame_;

public:
    ParserRig() : ad_(new QXMPAdapter{}), frame_(new ParsedFrame) {
        ListTestChannels(ad_.get());
        ad_->Radio.TunedChannel.Write(6);
        ad_->Sta.Cfg.PhyMode = PHYMODE_B_G;
        ad_->Sta.Cfg.InfrastructureMode = BSS_TYPE_INFRA;
        ad_->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
    }
    QXMPAdapter* pAd() { return ad_.get(); }
    QXMPAdapter* operator->() { return ad_.get(); }
    BeaconFields& f() { return frame_->Fields; }
    std::vector<UCHAR>& beaconP2p = frame_->BeaconP2p;
    std::vector<UCHAR>& probeRspP2p = frame_->ProbeRspP2p;
    std::vector<UCHAR>& varIes = frame_->VarIes;

    // Parses `frame` as heard on `rxChannel` (default: the tuned channel).
    bool Parse(const Bytes& frame, int rxChannel = -1) {
        return frame_->Parse(ad_.get(), frame.data(), frame.size(),
                             static_cast<UCHAR>(rxChannel < 0 ? ad_->Radio.TunedChannel.Read() : rxChannel));
    }
    Bytes StoredElements() const { return Bytes(varIes.begin(), varIes.begin() + frame_->Fields.VarIeLen); }
};

}  // namespace beacon_parser_test
