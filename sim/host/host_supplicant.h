// The operating system's WPA-PSK and WPA2-PSK supplicant, as test equipment on the host side
// (802.11's 4-way and group key handshakes, written from the standard; OpenSSL through
// sim/crypto for the hashes, the AES key wrap and RC4).
//
// It runs when the driver's own supplicant is off (no PMK set): the driver indicates the
// access point's EAPOL frames up as Ethernet frames (ethertype 0x888E), the host answers with
// EAPOL frames sent down as Ethernet packets, and installs the keys by OID_802_11_ADD_KEY.
//
//   HandshakeSupplicant: the handshakes alone, frames in, frames and keys out; no adapter.
//   HostSupplicant: the same on a MiniportAdapter, and a MIC failure report to the access
//     point for each MIC failure the adapter indicates. Indications are taken on the adapter's
//     every-kind callback (owned while it lives: the per-kind slots stay free for others);
//     the answers go out from the host thread in Service(), each ADD_KEY (through the host's
//     OID client when one is given, else straight to the adapter's set handler) waited for
//     until the command thread completes it, and every completion the adapter indicates for
//     it is counted.
//
//   qx::sim::HostSupplicant os(ndis, oids, config);
//   ... set the connection OIDs, the SSID ...
//   os.RunUntil([&] { return os.GroupKeyInstalled(); }, 5000);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ndis/ndis_host.h"
#include "sim/air/air.h"

namespace qx::sim {

class OidClient;

using SupplicantBytes = std::vector<uint8_t>;

struct SupplicantConfig {
    bool rsn = true;                     // WPA2 (RSN key descriptor) or WPA (descriptor 254)
    bool ccmp = true;                    // pairwise CCMP (descriptor version 2) or TKIP (1)
    std::array<uint8_t, 32> pmk{};
    AirAddress aa{};                     // the access point (authenticator)
    AirAddress spa{};                    // this station
    // Message 2's key data: the WPA or RSN element the association request carried. When
    // unset, ownElementSource is asked at message 1 (e.g. from the association request heard).
    SupplicantBytes ownElement;
    std::function<SupplicantBytes()> ownElementSource;
    // The element of the access point's beacon; message 3 must carry it (empty: not checked).
    SupplicantBytes apElement;
    // TKIP: hand the MIC keys over with the station's transmit key first (KeyIndex bit 28);
    // otherwise in the order the PTK holds them (receive key first).
    bool tkipTransmitMicFirst = false;
    // Fills the SNonce; empty: OpenSSL's RAND_bytes.
    std::function<void(uint8_t*, size_t)> random;
};

// A key to install: a pairwise key (index 0) or a group key with its index.
struct SupplicantKey {
    bool pairwise = false;
    uint8_t index = 0;
    // CCMP: the 16-byte TK; TKIP: the TK and the two Michael keys (32 bytes), ordered as
    // transmitMicFirst says. For a group key: the GTK as the access point sent it.
    SupplicantBytes material;
    bool transmitMicFirst = false;       // KeyIndex bit 28
    uint64_t rsc = 0;                    // receive sequence counter (group keys)
};

// The OID_802_11_ADD_KEY record (NDIS_802_11_KEY) of a key: Length, KeyIndex (pairwise: bits
// 31, 30 and 29 with index 0; group: bit 29 with the index), KeyLength, BSSID, KeyRSC, then
// the key material at offset 32. Little-endian.
SupplicantBytes AddKeyRecord(const SupplicantKey& key, const AirAddress& bssid);

enum class SupplicantState { WaitMsg1, WaitMsg3, PtkDone, GroupDone };

struct SupplicantCounts {
    uint32_t msg1 = 0, msg3 = 0, group1 = 0;    // frames answered
    uint32_t rejected = 0;                      // not a frame of ours, a stale counter, a MIC or
                                                // element that does not check, key data that
                                                // does not open
};

class HandshakeSupplicant {
public:
    explicit HandshakeSupplicant(SupplicantConfig config);

    struct Answer {
        std::vector<SupplicantBytes> frames;     // EAPOL frames to send, in order
        std::vector<SupplicantKey> keys;         // keys to install, in order (after the frames)
    };
    // One EAPOL frame from the access point (from the EAPOL header on; padding after the
    // body is ignored).
    Answer Receive(const SupplicantBytes& eapol);

    // The Michael MIC failure report (an EAPOL-Key request with the Error bit, signed with the
    // KCK, under the supplicant's own request counter) once a PTK is in force; nothing before.
    std::optional<SupplicantBytes> MicFailureReport(bool pairwise);

    SupplicantState State() const { return state_; }
    const SupplicantCounts& Counts() const { return counts_; }
    // The PTK in force (KCK, KEK, TK, MIC keys); empty before message 3 verified.
    const SupplicantBytes& Ptk() const { return ptk_; }

private:
    Answer Message1(const SupplicantBytes& frame, uint64_t replay, const std::array<uint8_t, 32>& aNonce);
    Answer Message3(const SupplicantBytes& frame);
    Answer GroupMessage1(const SupplicantBytes& frame);
    SupplicantBytes Reply(uint16_t info, uint64_t replay, const SupplicantBytes& kck, const SupplicantBytes& data,
                          bool withNonce) const;
    SupplicantKey PairwiseKey() const;
    std::optional<uint64_t> Accept(const SupplicantBytes& frame);
    Answer Reject();

    SupplicantConfig config_;
    SupplicantState state_ = SupplicantState::WaitMsg1;
    SupplicantCounts counts_;
    std::array<uint8_t, 32> sNonce_{};
    std::array<uint8_t, 32> aNonce_{};
    SupplicantBytes tptk_;                  // derived at message 1, in force once message 3 verifies
    SupplicantBytes ptk_;
    std::optional<uint64_t> replay_;        // last verified replay counter
    uint64_t requestCounter_ = 0;           // of the station's own requests (MIC failure reports)
};

// One OID_802_11_ADD_KEY as the host made it.
struct AddKeyOutcome {
    SupplicantKey key;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;   // returned, or the completion's when pended
    bool pended = false;
    bool completed = false;                     // answered at once, or its completion arrived
    uint32_t completions = 0;                   // SetComplete indications of it
};

class HostSupplicant {
public:
    HostSupplicant(platform::ndis::MiniportAdapter& ndis, SupplicantConfig config);
    HostSupplicant(platform::ndis::MiniportAdapter& ndis, OidClient& oids, SupplicantConfig config);
    ~HostSupplicant();
    HostSupplicant(const HostSupplicant&) = delete;
    HostSupplicant& operator=(const HostSupplicant&) = delete;

    // Answers the EAPOL frames indicated so far: sends the answers, then installs the keys,
    // each ADD_KEY waited for (virtual clock) until completed. Host thread, passive level.
    void Service();
    // Services until done() holds or timeoutMs of virtual time passed; wakes at every
    // indication. Returns done().
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);

    const HandshakeSupplicant& Handshake() const { return handshake_; }
    bool PairwiseKeyInstalled() const;
    bool GroupKeyInstalled() const;
    // Every ADD_KEY made, with the completions indicated for it; completions of ADD_KEY
    // indicated while none was pending, or flagged unexpected by the stand-in.
    std::vector<AddKeyOutcome> AddKeys() const;
    uint32_t StrayCompletions() const;
    uint32_t EapolFramesSent() const;
    uint32_t EapolFramesIndicated() const;
    // MIC failure reports sent: one for each MIC failure the adapter indicated (the 802.11
    // authentication request status), as an operating system's supplicant answers them.
    uint32_t MicFailureReportsSent() const;

private:
    struct Shared;
    void Install(const SupplicantKey& key);
    void Send(const SupplicantBytes& eapol);

    platform::ndis::MiniportAdapter& ndis_;
    OidClient* oids_ = nullptr;
    SupplicantConfig config_;
    HandshakeSupplicant handshake_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace qx::sim
