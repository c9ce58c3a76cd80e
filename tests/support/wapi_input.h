// One hostile input to the WAPI receive side of a station: a WAI frame handed to the
// authenticator's or supplicant's machine (or a start message of the authenticator), or a
// protected data frame handed to WpiRxDecryptAndVerify, with the peer's MAC-table entry set to
// a chosen point of the exchanges. Shared by the libFuzzer target (fuzz/wapi_fuzz.cpp), the
// test replaying its seeds and the table of injected frames.
//
// The peer's entry is given keys derived, with the reference cryptography, from a fixed key,
// fixed challenges and a fixed NMK, so a frame can be made to pass the checks (BKID, challenges,
// MIC, WPI protection) before it is mutated.
//
// Input: four selector bytes, then the frame (a whole 802.11 frame; WAI at byte 32).
//   byte 0: bits 0-1 network (WAPI_NET_*), bit 2 the entry is secured, bit 3 AdhocSlotFlag,
//           bits 4-5 AdhocAeProgress, bit 6 keep the frame's addresses, bit 7 no key configured
//   byte 1: bits 0-3 the entry's WpaState (index into WAPI_INPUT_STATES), bits 4-7 target
//   byte 2: bit 0 fix BKID and challenges, bit 1 sign the WAI MIC / protect the WPI frame,
//           bit 2 WPI: unicast to us, bit 3 WPI: block-ack session, bits 4-6 TID
//   byte 3: after fixing and signing, the frame byte at this index (if non-zero) is inverted
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/include/adapter.h"

namespace wapi_input {

using Bytes = std::vector<uint8_t>;

enum WapiNet : uint8_t { WAPI_NET_INFRA = 0, WAPI_NET_ADHOC = 1, WAPI_NET_SOFT_AP = 2, WAPI_NET_NONE = 3 };
enum WapiTarget : uint8_t {
    WAPI_TARGET_AE_FRAME = 0,       // MACHINE_WAPI_AE, WAPI_AE_MSG_WAI_FRAME
    WAPI_TARGET_ASUE_FRAME = 1,     // MACHINE_WAPI_ASUE, WAPI_ASUE_MSG_WAI_FRAME
    WAPI_TARGET_AE_START = 2,       // MACHINE_WAPI_AE, WAPI_AE_MSG_START_UNICAST with the frame
    WAPI_TARGET_AE_MULTICAST = 3,   // MACHINE_WAPI_AE, WAPI_AE_MSG_START_MULTICAST with the frame
    WAPI_TARGET_WPI = 4,            // WpiRxDecryptAndVerify
    WAPI_TARGET_COUNT = 5,
};
constexpr uint8_t WAPI_SEL_SECURED = 0x04;
constexpr uint8_t WAPI_SEL_SLOT_FLAG = 0x08;
constexpr uint8_t WAPI_SEL_PROGRESS_SHIFT = 4;
constexpr uint8_t WAPI_SEL_KEEP_ADDRESSES = 0x40;
constexpr uint8_t WAPI_SEL_NO_KEY = 0x80;
constexpr uint8_t WAPI_FIX_FIELDS = 0x01;
constexpr uint8_t WAPI_FIX_SIGN = 0x02;
constexpr uint8_t WAPI_FIX_U2M = 0x04;
constexpr uint8_t WAPI_FIX_BA = 0x08;
constexpr uint8_t WAPI_FIX_TID_SHIFT = 4;
constexpr size_t WAPI_SELECTOR_BYTES = 4;

// WpaState values an entry can be given (byte 1, low four bits, modulo the count).
constexpr ULONG WAPI_INPUT_STATES[] = {0, 7, 9, 10, 11, 15, 16, 17, 18, 19};

inline const Bytes kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20};
inline const Bytes kPsk = {'h', 'o', 's', 't', 'i', 'l', 'e', '-', 'w', 'a', 'p', 'i'};

// Where the peer's exchange stands (decoded selectors).
struct Situation {
    WapiNet Net = WAPI_NET_INFRA;
    bool Secured = false;
    UCHAR SlotFlag = 0;
    UCHAR AeProgress = 0;
    bool NoKey = false;
    ULONG WpaState = 0;
    WapiTarget Target = WAPI_TARGET_AE_FRAME;
};

// WPI receive options.
struct WpiOptions {
    bool Unicast = true;
    bool BlockAck = false;
    UCHAR Tid = 0;
};

// What one frame changed.
struct Outcome {
    bool EntryChanged = false;     // the peer's or the group entry's WAPI record, WpaState, port, filter
    bool StationChanged = false;   // the station's port, privacy filter or link flags
    bool PortChanged = false;      // the peer's or the station's port or privacy filter
    size_t FramesSent = 0;         // management frames handed to the management entry
    size_t Indications = 0;        // status indications to NDIS
    size_t PortSecuredEvents = 0;  // of them: status 0x60010002, a 68-byte record of event code 4
    bool WpiAccepted = false;
    ULONG WpiLength = 0;           // the length after the call
    bool Nothing() const { return !EntryChanged && !StationChanged && FramesSent == 0 && Indications == 0 && !WpiAccepted; }
};

class WapiInputAdapter {
public:
    WapiInputAdapter();
    ~WapiInputAdapter();
    QXMPAdapter* pAd();
    MacTableEntry& Peer();
    MacTableEntry& Group();

    // Sets the adapter and the peer's (and group) entry to the situation.
    void Setup(const Situation& s);
    // Fixes the frame's fields so it passes the checks of the current situation (addresses,
    // BKID, challenges), then signs its WAI MIC by its own Length when that lies in the frame.
    void FixWai(Bytes& frame, bool fields, bool sign) const;
    // A WPI frame from the peer: `header` (24 or 26 bytes), then the protected payload under
    // the keys the current situation gives the unicast (or group) direction.
    Bytes ProtectWpi(const Bytes& header, const uint8_t pn[16], const Bytes& payload, bool unicast, UCHAR tid) const;
    // Hands one frame to the target on the current state.
    Outcome Inject(WapiTarget target, const Bytes& frame, const WpiOptions& wpi = {});
    // Decodes and runs a fuzz input: Setup, fixes, Inject.
    Outcome Run(const uint8_t* data, size_t size);

    // The slot of the USK the AE's / the ASUE's exchange uses in the current situation.
    ULONG AeSlot() const;
    ULONG AsueSlot() const;

private:
    struct Rig;
    std::unique_ptr<Rig> rig_;
    Situation situation_;
};

// A frame carrying a WAI packet from the peer to us: 24-byte data header, LLC/SNAP with the WAI
// EtherType, then the packet with its 12-byte header (Length = `length`, Flag = `flag`) and
// `bodyBytes` bytes of body (zero), and the given subtype.
Bytes WaiFrame(uint8_t subtype, uint16_t length, size_t bodyBytes, uint8_t flag = 0);
// A 24-byte data header from the peer (address 2) to us, QoS when `qos` (26 bytes), group
// addressed when `group`.
Bytes DataHeader(bool qos, bool group);

}  // namespace wapi_input
