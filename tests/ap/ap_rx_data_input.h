// One arbitrary input as a bulk-in transfer of a running soft access point: the whole receive
// handler and its data branch (QXUSBAPHandleRxPacket) on the access point of ApRxDataRig, with
// stations 1 and 2 associated and station 3 only authenticated.
//
// Input: byte 0 selects the situation, the rest is the bulk-in data (28-byte RxWI, MAC
// generation 2). The bytes of the transfer behind the received length are unreadable under
// AddressSanitizer while the handler runs. Shared by the libFuzzer target (fuzz/ap_rx_fuzz.cpp)
// and the test that replays its seed corpus in the ordinary build.
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "driver/ap/ap_rx.h"
#include "tests/ap/ap_rx_data_rig.h"

namespace ap_rx_input {

constexpr uint8_t SECURITY_MASK = 0x03;       // AP_RX_OPEN, ...
constexpr uint8_t AP_RX_OPEN = 0;
constexpr uint8_t AP_RX_WEP = 1;
constexpr uint8_t AP_RX_WPA2_HANDSHAKE = 2;   // WPA2-PSK, AES, the stations' ports not yet secured
constexpr uint8_t AP_RX_WPA2_SECURED = 3;
constexpr uint8_t ISOLATE = 0x04;             // ApIsolateStations
constexpr uint8_t AGGREGATION = 0x08;         // station 1 negotiated two-frame aggregates
constexpr size_t MAX_DATA = 0x6000 - 1;
constexpr ULONG CONTEXT = 3;

struct Result {
    bool Delivered = false;        // the transfer landed and the handler released it
    bool IndicationsSound = true;  // each a 14-byte header with the whole packet as lookahead
    uint32_t Indicated = 0;
    uint32_t Relayed = 0;
    uint32_t ToAuthenticator = 0;
};

class ApRxInput {
public:
    Result Run(const uint8_t* data, size_t size) {
        Result r;
        if (size == 0) return r;
        Enter(data[0]);
        QXMPAdapter* pAd = rig_.pAd();
        RxContext& ctx = pAd->Usb.Rx[CONTEXT];
        const size_t length = std::min({size - 1, MAX_DATA, size_t(ctx.TransferBufferSize)});
        if (ctx.UrbBuffer == nullptr || ctx.HoldsData.Read() != 0) return r;
        std::memcpy(ctx.TransferBuffer, data + 1, length);
        static_cast<URB_BULK_OR_INTERRUPT_TRANSFER*>(ctx.UrbBuffer)->TransferBufferLength = ULONG(length);
        ctx.HoldsData.Write(1);
        ASAN_POISON_MEMORY_REGION(ctx.TransferBuffer + length, ctx.TransferBufferSize - length);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        QXUSBAPHandleRxPacket(pAd, 0, CONTEXT);
        KeLowerIrql(old);
        ASAN_UNPOISON_MEMORY_REGION(ctx.TransferBuffer + length, ctx.TransferBufferSize - length);
        r.Delivered = ctx.HoldsData.Read() == 0;
        for (const auto& i : rig_.ba.Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::EthReceive)) {
            ++r.Indicated;
            if (i.header.size() != 14 || i.data.size() != i.packetSize) r.IndicationsSound = false;
        }
        r.Relayed = uint32_t(rig_.Relays().size());
        r.ToAuthenticator = rig_.Counters().EapolToAuthenticator.Read();
        rig_.MlmeFrames();   // what the authenticator and the class-error answers would take
        rig_.Answers();
        return r;
    }

private:
    // A fresh table and the situation of the input: every input starts alike.
    void Enter(uint8_t options) {
        QXMPAdapter* pAd = rig_.pAd();
        MacTableReset(pAd);
        MacTableInitialize(pAd);
        rig_.ba.Commands();   // the WCID programming the last input's joins posted
        pAd->Ap.MacTab.Content[0].CurrTxRate = 0;
        std::memset(static_cast<void*>(&pAd->Ap.Rx.Data), 0, sizeof(pAd->Ap.Rx.Data));
        pAd->Data.RxData.Frag.InProgress.Write(0);
        pAd->Data.RxParse.GatherLength.Write(0);
        rig_.ba.Rig().Ndis().ClearIndications();
        pAd->Ap.Thread.ApIsolateStations = (options & ISOLATE) ? 1 : 0;
        const uint8_t security = options & SECURITY_MASK;
        SecuritySettings& s = pAd->Security.Cfg;
        s.AuthMode = security >= AP_RX_WPA2_HANDSHAKE ? AUTH_MODE_WPA2_PSK : AUTH_MODE_OPEN;
        s.EncryptionStatus.Write(security == AP_RX_OPEN  ? ENCRYPTION_DISABLED
                                 : security == AP_RX_WEP ? ENCRYPTION_WEP_ENABLED
                                                         : ENCRYPTION_AES_ENABLED);
        for (UCHAR n = 1; n <= 3; ++n) {
            MacTableEntry* e = rig_.Join(n, n == 3 ? SST_AUTH : SST_ASSOC);
            if (e == nullptr) continue;
            e->AuthMode = s.AuthMode;
            e->WepStatus = s.EncryptionStatus.Read();
            e->PortSecured = security == AP_RX_WPA2_HANDSHAKE ? WPA_802_1X_PORT_NOT_SECURED : WPA_802_1X_PORT_SECURED;
            if (n == 1 && (options & AGGREGATION)) e->ClientFlags.Write(CLIENT_FLAG_AGGREGATION);
        }
    }

    ap_rx_data_test::ApRxDataRig rig_;
};

}  // namespace ap_rx_input
