// Shared by the WPI tests: an adapter whose MAC table takes peers by address (resources, MLME
// buffers; the command thread does not run, so the entries' posted programming is dropped at
// the end), and a WPI frame written from the frame format with OpenSSL's SM4, never with the
// driver's cipher.
#pragma once

#include <cstring>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "tests/security/wpi_reference.h"
#include "tests/support/adapter_rig.h"

namespace wpi_test {

class PeerRig {
public:
    explicit PeerRig(bool adhoc = false) : rig_("C3D1", adapter_rig::Stage::USB_CONFIGURED) {
        QXMPAdapter* pAd = Ad();
        pAd->Ap.OpMode.Write(OP_MODE_STA);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, 8, MLME_BUFFER_SIZE));
        pAd->Mlme.OpStatusFlags.Write(adhoc ? OP_STATUS_ADHOC_ON : OP_STATUS_INFRA_ON);
        pAd->Security.Cfg.WapiEnable = WAPI_ENABLE_ON;
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
    }
    ~PeerRig() {
        MacTableReset(Ad());
        QXUSBCleanUpMgmtRing(Ad());
        while (InternalCmdElem* e = QXUSBTakeCmd(Ad())) QXUSBFreeCmdElem(Ad(), e);
        MlmeFreeMemoryPool(Ad());
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }

    // The entry of `address`, port secured, with unicast (slot 1) and multicast key pairs.
    MacTableEntry* Peer(const uint8_t* address, const Bytes& unicastPair, const Bytes& multicastPair) {
        MacTableEntry* e = MacTableInsertEntry(Ad(), address, TRUE);
        if (e == nullptr) return nullptr;
        e->PortSecured = WPA_802_1X_PORT_SECURED;
        std::memcpy(e->WapiPeer.Usk[WAPI_USK_SLOT_1], unicastPair.data(), WAPI_KEY_PAIR_LEN);
        std::memcpy(e->WapiPeer.MulticastKey, multicastPair.data(), WAPI_KEY_PAIR_LEN);
        return e;
    }

private:
    adapter_rig::AdapterRig rig_;
};

// The pseudo-header of the frame format: FC masked, A1, A2, fragment number, A3, a zero
// fourth address, (QoS: priority, 0), key index, 0, data length big-endian, zero to 32/48.
inline Bytes PseudoHeader(const Bytes& header, bool qos, uint8_t priority, uint8_t keyIndex, size_t dataLength) {
    Bytes p = {static_cast<uint8_t>(header[0] & 0x8F), static_cast<uint8_t>(header[1] & 0xC7)};
    p.insert(p.end(), header.begin() + 4, header.begin() + 16);   // addresses 1 and 2
    p.push_back(header[22] & 0x0F);
    p.push_back(0);
    p.insert(p.end(), header.begin() + 16, header.begin() + 22);  // address 3
    p.insert(p.end(), 6, 0);
    if (qos) {
        p.push_back(priority & 0x0F);
        p.push_back(0);
    }
    p.insert(p.end(), {keyIndex, 0, static_cast<uint8_t>(dataLength >> 8), static_cast<uint8_t>(dataLength)});
    p.resize(qos ? 48 : 32, 0);
    return p;
}

// The WPI part of a frame (after the 802.11 header): key index, 0, packet number, then the
// plaintext and its MIC in OFB under the IV = packet number reversed.
inline Bytes Protect(const Bytes& header, bool qos, uint8_t priority, uint8_t keyIndex, const Bytes& pn,
                     const Bytes& keyPair, const Bytes& plain) {
    const Bytes uek(keyPair.begin(), keyPair.begin() + 16), uck(keyPair.begin() + 16, keyPair.end());
    const Bytes iv(pn.rbegin(), pn.rend());
    Bytes micInput = PseudoHeader(header, qos, priority, keyIndex, plain.size());
    micInput.insert(micInput.end(), plain.begin(), plain.end());
    Bytes body = plain;
    const Bytes mic = WpiMic(uck, iv, micInput);
    body.insert(body.end(), mic.begin(), mic.end());
    Bytes out = {keyIndex, 0};
    out.insert(out.end(), pn.begin(), pn.end());
    const Bytes sealed = Sm4Ofb(uek, iv, body);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

}  // namespace wpi_test
