// A station's WPA-PSK and WPA2-PSK supplicant, written from IEEE 802.11's 4-way and group key
// handshakes (the peer's side of sim/peers/eapol_authenticator.h, on its frame code and the
// sim's crypto): it speaks EAPOL frames (from the EAPOL header on) and keeps no air or thread;
// the scripted station carries its frames.
//
//   message 1 (ANonce)  -> message 2 (SNonce, its own element, MIC under the new KCK)
//   message 3 (MIC, ANonce as before; WPA2: GTK KDE in the key data) -> message 4, PTK in place
//   group message 1 (MIC; the GTK)  -> group message 2, GTK in place under its key id
//
// A frame is taken only when its replay counter is above the last one taken, its MIC verifies
// and its lengths fit; a repeated message 3 or group message 1 is answered again but puts no
// key in place twice (the packet numbers under it go on). On command it misbehaves: a message
// 2 with a broken MIC, repeats of its last message 4 or group message 2, MIC-failure reports
// and key requests (signed with the KCK and a fresh request counter, or unsigned), EAPOL-Start
// frames and a frame whose key data length runs past its end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/peers/eapol_key_frame.h"

namespace qx::sim {

struct StationSupplicantConfig {
    bool rsn = true;                    // WPA2 (RSN descriptor) or WPA (descriptor 254)
    bool ccmp = true;                   // pairwise cipher CCMP (descriptor version 2) or TKIP (1)
    std::vector<uint8_t> pmk;           // 32 bytes
    std::array<uint8_t, 6> aa{};        // the access point
    std::array<uint8_t, 6> spa{};       // the station
    std::vector<uint8_t> ownElement;    // the RSN or WPA element of its association request, whole
    std::vector<uint8_t> apElement;     // the access point's element of the beacon (empty: not checked)
    uint32_t badMicMessage2s = 0;       // this many first message 2s go with a broken MIC
};

// The keys in place: the pairwise temporal key and, for TKIP, the station's Michael keys.
struct StationPairwiseKeys {
    std::array<uint8_t, 16> tk{};
    std::array<uint8_t, 8> txMic{};     // station to access point
    std::array<uint8_t, 8> rxMic{};     // access point to station
};

// A group key as put in place: its id, the key (TKIP: 16-byte TK then the access point's
// transmit and receive Michael keys), and the receive sequence counter it came with.
struct StationGroupKey {
    uint8_t index = 0;
    std::vector<uint8_t> key;
    uint64_t rsc = 0;
};

struct StationSupplicantCounts {
    uint32_t message1 = 0, message3 = 0, group1 = 0;   // taken
    uint32_t ptkInstalls = 0, gtkInstalls = 0;
    uint32_t rejected = 0;              // frames dropped: counter, MIC, nonce, element or lengths
};

class StationSupplicant {
public:
    // `random` fills nonces (the simulation's seeded source).
    StationSupplicant(const StationSupplicantConfig& config, std::function<void(uint8_t*, size_t)> random);

    // An access point's EAPOL frame: the frames to send in answer.
    std::vector<eapol::Bytes> Receive(const eapol::Bytes& frame);

    bool PtkInstalled() const { return ptkInstalled_; }
    std::optional<StationPairwiseKeys> Pairwise() const;
    // The group keys in place, by key id (1-3 in use).
    std::optional<StationGroupKey> Group(uint8_t index) const;
    uint8_t GroupIndex() const { return groupIndex_; }
    const StationSupplicantCounts& Counts() const { return counts_; }
    // The access point's frames as taken and the station's as sent (the last of each kind).
    const eapol::Bytes& LastMessage4() const { return lastMessage4_; }
    const eapol::Bytes& LastGroupMessage2() const { return lastGroup2_; }

    // Misbehaviour. A MIC-failure report (Error and Request) or a key request (Request;
    // `pairwise` asks for a new PTK, else a new GTK): signed under the KCK with the next
    // request counter, or unsigned (no MIC bit, a zero MIC). Nothing signed before the PTK.
    std::optional<eapol::Bytes> MicFailureReport(bool sign);
    std::optional<eapol::Bytes> KeyRequest(bool pairwise, bool sign);
    // An EAPOL-Start (type 1, no body).
    static eapol::Bytes EapolStart();
    // The last message 4 with its key data length raised past the frame's end (MIC made
    // over the frame as it stands): nothing before the first message 4.
    std::optional<eapol::Bytes> Overlong() const;

private:
    std::vector<eapol::Bytes> Message1(const eapol::KeyFrame& k);
    std::vector<eapol::Bytes> Message3(const eapol::KeyFrame& k, const eapol::Bytes& frame);
    std::vector<eapol::Bytes> GroupMessage1(const eapol::KeyFrame& k, const eapol::Bytes& frame);
    eapol::Bytes Sign(eapol::KeyFrame k, const eapol::Bytes& kck) const;
    eapol::Bytes Kck(const eapol::Bytes& ptk) const;
    eapol::Bytes Kek(const eapol::Bytes& ptk) const;
    uint16_t Version() const;
    uint8_t Descriptor() const;
    void InstallGroup(uint8_t index, const eapol::Bytes& key, uint64_t rsc);

    const StationSupplicantConfig config_;
    std::function<void(uint8_t*, size_t)> random_;
    std::optional<uint64_t> replay_;    // the counter of the last frame whose MIC verified
    uint64_t requestCounter_ = 0;       // its own counter of requests and reports
    std::array<uint8_t, eapol::NONCE_LEN> aNonce_{};
    std::array<uint8_t, eapol::NONCE_LEN> sNonce_{};
    eapol::Bytes tptk_;                 // derived at message 1, taken at message 3
    eapol::Bytes ptk_;                  // in place
    bool ptkInstalled_ = false;
    std::array<std::optional<StationGroupKey>, 4> groups_;
    uint8_t groupIndex_ = 0;
    uint32_t message2s_ = 0;
    eapol::Bytes lastMessage4_, lastGroup2_;
    StationSupplicantCounts counts_;
};

}  // namespace qx::sim
