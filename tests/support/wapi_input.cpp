/*
 * Puts the MAC-table entry of one peer at a chosen point of a WAPI key exchange, gives the driver
 * one frame or start message, and reports what that changed. Run decodes the selector bytes, calls
 * Setup, sets the addresses, repairs the frame through FixWai or ProtectWpi, inverts at most one
 * byte and ends in Inject. FixWai and ProtectWpi read keys, challenges and identifiers back from
 * the entry that Setup wrote, so Setup has to come first. Inject works on whatever state it finds,
 * so repeated calls without Setup play a sequence of frames.
 */
#include "tests/support/wapi_input.h"

#include <algorithm>
#include <cstring>

#include "driver/ap/ap_block.h"
#include "driver/core/mlme_messages.h"
#include "driver/data/rx_descriptors.h"
#include "driver/include/encap_headers.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_ae.h"
#include "driver/security/wapi_asue.h"
#include "driver/security/wapi_ie.h"
#include "driver/security/wpi.h"
#include "tests/support/machine_rig.h"
#include "tests/support/wapi_reference.h"

namespace wapi_input {
namespace {

using machine_rig::kOwn;
using Rig_t = machine_rig::MachineRig<MACHINE_WAPI_AE, MACHINE_WAPI_ASUE>;

constexpr size_t HEADROOM = 64;   // room for the pseudo-header before the payload
constexpr ULONG WAI = WAI_FRAME_OFFSET;
// The fill bytes all differ, so a value derived from the wrong challenge or key does not match by
// accident.
const Bytes kAeChallenge(32, 0xA1);
const Bytes kAsueChallenge(32, 0xB2);
const Bytes kNmk(32, 0xC3);
const Bytes kAdhocNmk(32, 0xD4);
const Bytes kAnnouncedNmk(16, 0xE5);
constexpr uint8_t kUnicastRxPn[16] = {0x41};
constexpr uint8_t kMulticastRxPn[16] = {0x40};

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Writes the whole range or nothing: a field that would run past the end leaves the frame as it
// was. Run relies on this for short inputs. In a 12-byte frame, six address bytes fit at offset 4
// (4 + 6 = 10) but not at offset 10 (16 > 12).
void Put(Bytes& frame, size_t at, const uint8_t* data, size_t length) {
    if (at + length <= frame.size()) std::memcpy(&frame[at], data, length);
}
void Put(Bytes& frame, size_t at, const Bytes& data) { Put(frame, at, data.data(), data.size()); }

// Eight copies of a two-byte pattern make the 16 bytes of a packet number or announcement
// identifier.
Bytes Repeat(const UCHAR pattern[2]) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.insert(out.end(), pattern, pattern + 2);
    return out;
}

// Every byte of what a frame may change in one entry.
Bytes EntryImage(const MacTableEntry& e) {
    Bytes out(reinterpret_cast<const uint8_t*>(&e.WapiPeer), reinterpret_cast<const uint8_t*>(&e.WapiPeer + 1));
    // Copied to ULONG one by one, so padding between these fields cannot enter the comparison. A
    // field added here also needs the 6 in the next line raised, or changes to it go unnoticed.
    const ULONG fields[] = {e.WpaState, e.PortSecured, e.PrivacyFilter, e.AuthMode, e.ReTryCounter, e.ValidAsClient};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(fields), reinterpret_cast<const uint8_t*>(fields + 6));
    return out;
}

}  // namespace

// Defined here so the header needs only a forward declaration. The destructor must stay in this
// file too, because unique_ptr needs the complete type to delete it.
struct WapiInputAdapter::Rig {
    Rig_t Machines{"D4BC"};
};

// The order matters: Setup looks up the peer, so the MAC table has to be initialised and the entry
// inserted first. The adapter starts as an unsecured infrastructure station.
WapiInputAdapter::WapiInputAdapter() : rig_(new Rig) {
    QXMPAdapter* ad = pAd();
    WapiApStateMachineInit(ad, &rig_->Machines.Record(MACHINE_WAPI_AE), ad->Mlme.Machines.WapiAeAction);
    WapiStaStateMachineInit(ad, &rig_->Machines.Record(MACHINE_WAPI_ASUE), ad->Mlme.Machines.WapiAsueAction);
    MacTableInitialize(ad);
    MacTableInsertEntry(ad, kPeer.data(), TRUE);
    Setup({});
}

// Uses MacTableLookup and not Peer(), which would insert a new entry if the last frame had deleted
// it. The timer is cancelled here because rig_, which holds the adapter, is destroyed right after
// this body.
WapiInputAdapter::~WapiInputAdapter() {
    BOOLEAN cancelled = FALSE;
    if (MacTableEntry* entry = MacTableLookup(pAd(), kPeer.data())) QXMPCancelTimer(&entry->RetryTimer, &cancelled);
}

QXMPAdapter* WapiInputAdapter::pAd() { return rig_->Machines.Ad(); }
MacTableEntry& WapiInputAdapter::Peer() {
    // A stopped link deletes the entry: the peer comes back for the next frame.
    MacTableEntry* entry = MacTableLookup(pAd(), kPeer.data());
    // The reference points into the table, so one taken before a frame is handed over may name a
    // deleted entry afterwards. Fetch it again after each frame.
    return entry != nullptr ? *entry : *MacTableInsertEntry(pAd(), kPeer.data(), TRUE);
}
MacTableEntry& WapiInputAdapter::Group() { return pAd()->Ap.MacTab.Content[0]; }

// Outside ad hoc mode both roles use slot 1. In ad hoc mode they take opposite slots: SlotFlag 1
// gives the AE slot 2 and the ASUE slot 1, and SlotFlag 0 the reverse.
ULONG WapiInputAdapter::AeSlot() const {
    return situation_.Net == WAPI_NET_ADHOC && situation_.SlotFlag == 1 ? WAPI_USK_SLOT_2 : WAPI_USK_SLOT_1;
}
ULONG WapiInputAdapter::AsueSlot() const {
    return situation_.Net == WAPI_NET_ADHOC && situation_.SlotFlag == 0 ? WAPI_USK_SLOT_2 : WAPI_USK_SLOT_1;
}

void WapiInputAdapter::Setup(const Situation& s) {
    situation_ = s;
    QXMPAdapter* ad = pAd();
    MacTableEntry& peer = Peer();
    BOOLEAN cancelled = FALSE;
    // The timer is stopped and the queue emptied before any state is written, so that work left
    // from an earlier frame does not run against the new situation.
    QXMPCancelTimer(&peer.RetryTimer, &cancelled);
    rig_->Machines.Drain();
    // Inject counts what Frames() returns without subtracting an earlier number, so frames of a
    // previous run must not be left over here.
    rig_->Machines.Frames();

    // Indexed by WapiNet, so the order must follow that enum. Soft AP and no network both get 0
    // and are told apart by OpMode below.
    static constexpr ULONG LINK[] = {OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED,
                                     OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED, 0, 0};
    ad->Mlme.OpStatusFlags.Write(LINK[s.Net]);
    ad->Ap.OpMode.Write(s.Net == WAPI_NET_SOFT_AP ? OP_MODE_SOFT_AP : 0);
    ad->Security.Cfg.WapiEnable = WAPI_ENABLE_ON;
    ad->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
    ad->Security.Cfg.AuthMode = AUTH_MODE_WAI_PSK;
    // The station's port and filter follow the same flag as the peer's below, so both start in
    // agreement and Inject can detect either one moving.
    ad->Security.Cfg.PortSecured.Write(s.Secured ? PORT_SECURED : PORT_NOT_SECURED);
    ad->Security.PrivacyFilter = s.Secured ? PRIVACY_FILTER_ACCEPT_ALL : PRIVACY_FILTER_8021X_ONLY;
    ad->Sta.Bssid.CopyFrom(kPeer.data());

    WapiAdapterState& wapi = ad->Security.Wapi;
    std::memset(wapi.ApWapiPsk, 0, sizeof(wapi.ApWapiPsk));
    std::memset(wapi.StaWapiPsk, 0, sizeof(wapi.StaWapiPsk));
    wapi.ApWapiPskLen = wapi.StaWapiPskLen = wapi.StaWapiPskConfigured = wapi.ApDefaultPskRead = 0;
    // NoKey empties only the configured keys. The peer entry still gets its BK and USK from kPsk,
    // so a frame can be signed correctly while no key is configured.
    if (!s.NoKey) {
        std::memcpy(wapi.ApWapiPsk, kPsk.data(), kPsk.size());
        std::memcpy(wapi.StaWapiPsk, kPsk.data(), kPsk.size());
        wapi.ApWapiPskLen = wapi.StaWapiPskLen = UCHAR(kPsk.size());
        wapi.StaWapiPskConfigured = 1;
    }

    const bool aeRole = s.Target == WAPI_TARGET_AE_FRAME || s.Target == WAPI_TARGET_AE_START ||
                        s.Target == WAPI_TARGET_AE_MULTICAST;
    // The AE's address comes first. When the station is the ASUE the two halves swap, which
    // changes the BKID and USK derived from them.
    const Bytes addId = aeRole ? Cat(kOwn, kPeer) : Cat(kPeer, kOwn);
    const Bytes bk = wapi_ref::Bk(kPsk);
    peer.Sst = SST_ASSOC;
    peer.AuthMode = AUTH_MODE_WAI_PSK;
    peer.WpaState = s.WpaState;
    peer.PortSecured = s.Secured ? WPA_802_1X_PORT_SECURED : WPA_802_1X_PORT_NOT_SECURED;
    peer.PrivacyFilter = s.Secured ? PRIVACY_FILTER_ACCEPT_ALL : PRIVACY_FILTER_8021X_ONLY;
    peer.ReTryCounter = 0;
    WapiPeerState& w = peer.WapiPeer;
    // Whatever is not assigned below stays zero, including Flag, Mskid and Uskid, which FixWai and
    // ProtectWpi read later.
    std::memset(&w, 0, sizeof(w));
    w.AuthMode = AUTH_MODE_WAI_PSK;
    std::memcpy(w.AddId, addId.data(), WAPI_ADDID_LEN);
    std::memcpy(w.Bk, bk.data(), WAPI_BK_LEN);
    std::memcpy(w.Bkid, wapi_ref::Bkid(bk, addId).data(), WAPI_BKID_LEN);
    std::memcpy(w.PeerWapiIe, WapiIeTemplate, sizeof(WapiIeTemplate));
    w.PeerWapiIeLen = sizeof(WapiIeTemplate);
    w.AdhocSlotFlag = s.SlotFlag;
    w.AdhocAeProgress = s.AeProgress;
    // The slot of this exchange and, different, the other one.
    const ULONG slot = aeRole ? AeSlot() : AsueSlot();
    std::memcpy(w.Usk[slot], wapi_ref::Usk(bk, addId, kAeChallenge, kAsueChallenge).data(), WAPI_USK_LEN);
    // Swapping the challenges gives the other slot a well-formed but different USK, so using the
    // wrong slot shows up as a mismatch. The index 1 - slot needs the two slot constants to be 0
    // and 1.
    std::memcpy(w.Usk[1 - slot], wapi_ref::Usk(bk, addId, kAsueChallenge, kAeChallenge).data(), WAPI_USK_LEN);
    std::memcpy(w.AeChallenge, kAeChallenge.data(), WAPI_CHALLENGE_LEN);
    std::memcpy(w.AsueChallenge, kAsueChallenge.data(), WAPI_CHALLENGE_LEN);
    std::memcpy(w.UnicastTxPn, Repeat(WAI_PN_PATTERN).data(), WAPI_PN_LEN);
    std::memcpy(w.UnicastRxPn, kUnicastRxPn, WAPI_PN_LEN);
    std::memcpy(w.MulticastRxPn, kMulticastRxPn, WAPI_PN_LEN);
    std::memcpy(w.Nmk, kNmk.data(), WAPI_NMK_LEN);
    std::memcpy(w.AdhocNmk, kAdhocNmk.data(), WAPI_NMK_LEN);
    // Derived from the NMK stored above, so key and NMK agree; ProtectWpi uses this pair for group
    // frames.
    std::memcpy(w.MulticastKey, wapi_ref::MulticastKeyPair(kNmk).data(), WAPI_KEY_PAIR_LEN);
    std::memcpy(w.AdhocMulticastKey, wapi_ref::MulticastKeyPair(kAdhocNmk).data(), WAPI_KEY_PAIR_LEN);
    std::memcpy(w.KeyAnnounceId, Repeat(WAI_ANNOUNCE_PATTERN).data(), WAPI_ANNOUNCE_ID_LEN);
    // FixWai writes the same 16 bytes into a repaired announcement, so its identifier equals the
    // last one recorded here.
    std::memcpy(w.LastAnnounceId, w.KeyAnnounceId, WAPI_ANNOUNCE_ID_LEN);
    if (!aeRole) {
        // The ASUE answered the request of this exchange: its keys await the confirmation.
        WapiPendingUnicast& pending = w.AsuePending;
        // Copied from the fields filled in above, so this block has to follow them. For the AE
        // targets the record stays zeroed and not valid.
        pending.Valid = 1;
        std::memcpy(pending.Bkid, w.Bkid, WAPI_BKID_LEN);
        std::memcpy(pending.AddId, w.AddId, WAPI_ADDID_LEN);
        std::memcpy(pending.Bk, w.Bk, WAPI_BK_LEN);
        std::memcpy(pending.AeChallenge, w.AeChallenge, WAPI_CHALLENGE_LEN);
        std::memcpy(pending.AsueChallenge, w.AsueChallenge, WAPI_CHALLENGE_LEN);
        std::memcpy(pending.Usk, w.Usk[slot], WAPI_USK_LEN);
    }

    MacTableEntry& group = Group();
    std::memset(&group.WapiPeer, 0, sizeof(group.WapiPeer));
    // The group entry starts closed even when the peer is secured, so a frame that opens it
    // appears in EntryChanged.
    group.PortSecured = WPA_802_1X_PORT_NOT_SECURED;
    group.PrivacyFilter = PRIVACY_FILTER_8021X_ONLY;
    group.WpaState = 0;
    rig_->Machines.Station().Asic().Ndis().ClearIndications();
}

void WapiInputAdapter::FixWai(Bytes& frame, bool fields, bool sign) const {
    // A frame without a full WAI header is left alone; the reads of the subtype and Length below
    // depend on this check.
    if (frame.size() < WAI + WAI_HEADER_LEN) return;
    // The cast is needed because Peer() may insert an entry and so is not const.
    const WapiPeerState& w = const_cast<WapiInputAdapter*>(this)->Peer().WapiPeer;
    const Bytes addId(w.AddId, w.AddId + WAPI_ADDID_LEN);
    // The frame's own subtype, not the target, selects the repair. This offset counts from the
    // start of the frame, while the ones below are added to WAI.
    const uint8_t subtype = frame[WAI_FRAME_SUBTYPE];
    if (fields) {
        switch (subtype) {
        case WAI_UNICAST_KEY_REQUEST: {
            // The peer sends a request as AE, so its address goes first whatever role the entry
            // was set up for. The BKID is therefore computed afresh and not taken from the entry.
            const Bytes asueView = Cat(kPeer, kOwn);
            Put(frame, WAI + WAI_REQ_ADDID, asueView);
            Put(frame, WAI + WAI_REQ_BKID, wapi_ref::Bkid(wapi_ref::Bk(kPsk), asueView));
            break;
        }
        case WAI_UNICAST_KEY_RESPONSE: {
            Put(frame, WAI + WAI_RSP_BKID, w.Bkid, WAPI_BKID_LEN);
            Put(frame, WAI + WAI_RSP_ADDID, addId);
            Put(frame, WAI + WAI_RSP_AE_CHALLENGE, w.AeChallenge, WAPI_CHALLENGE_LEN);
            Bytes ie(WapiIeTemplate, WapiIeTemplate + sizeof(WapiIeTemplate));
            // The length byte counts what follows the first two bytes. A 20-byte template, for
            // example, grows to 22 with the two zeros added next, and 22 - 2 = 20 is its size
            // before they are added.
            ie[1] = uint8_t(ie.size());
            ie.insert(ie.end(), {0, 0});
            Put(frame, WAI + WAI_RSP_WAPI_IE, ie);
            break;
        }
        case WAI_UNICAST_KEY_CONFIRM:
            Put(frame, WAI + WAI_CONF_BKID, w.Bkid, WAPI_BKID_LEN);
            Put(frame, WAI + WAI_CONF_ADDID, addId);
            Put(frame, WAI + WAI_CONF_ASUE_CHALLENGE, w.AsueChallenge, WAPI_CHALLENGE_LEN);
            Put(frame, WAI + WAI_CONF_WAPI_IE, w.PeerWapiIe, w.PeerWapiIeLen);
            break;
        case WAI_MULTICAST_KEY_ANNOUNCE: {
            Put(frame, WAI + WAI_ANN_ADDID, addId);
            const Bytes serial = Repeat(WAI_ANNOUNCE_PATTERN);
            Put(frame, WAI + WAI_ANN_DATA_SERIAL, serial);
            Put(frame, WAI + WAI_ANN_ANNOUNCE_ID, serial);
            // The length byte and the key are written together or not at all, so a short frame
            // does not announce a key it cannot hold.
            if (WAI + WAI_ANN_KEY_DATA + WAI_ANN_KEY_LEN <= frame.size()) {
                frame[WAI + WAI_ANN_KEY_DATA_LEN] = WAI_ANN_KEY_LEN;
                Bytes key = kAnnouncedNmk;
                // Encrypts in place under the KEK of the ASUE's slot, starting from the serial
                // written above. Changing the serial without encrypting again would make the key
                // decrypt to something else.
                wapi_ref::Sm4Ofb(serial.data(), w.Usk[AsueSlot()] + WAPI_USK_KEK, key.data(), key.size());
                Put(frame, WAI + WAI_ANN_KEY_DATA, key);
            }
            break;
        }
        case WAI_MULTICAST_KEY_RESPONSE: {
            // Written in one piece, so the three fields must be adjacent in the packet in this
            // order.
            const uint8_t ids[] = {w.Flag, w.Mskid, w.Uskid};
            Put(frame, WAI + WAI_MRSP_FLAG, ids, sizeof(ids));
            Put(frame, WAI + WAI_MRSP_ADDID, addId);
            Put(frame, WAI + WAI_MRSP_ANNOUNCE_ID, w.KeyAnnounceId, WAPI_ANNOUNCE_ID_LEN);
            break;
        }
        default:
            break;
        }
    }
    // Big-endian: bytes 0x01 0x2C give 300.
    const size_t length = size_t(frame[WAI + WAI_HDR_LENGTH]) << 8 | frame[WAI + WAI_HDR_LENGTH + 1];
    // The minimum keeps the subtraction in the MIC call from wrapping, and the upper bound keeps
    // the MIC input inside the frame. A request is left unsigned.
    if (!sign || length < WAI_MIC_UNCOVERED || WAI + length > frame.size() || subtype == WAI_UNICAST_KEY_REQUEST)
        return;
    Bytes mak;
    if (subtype == WAI_UNICAST_KEY_RESPONSE) {
        // The AE derives this exchange's USK from the response's own ASUE challenge.
        const uint8_t* asue = length >= WAI_RSP_AE_CHALLENGE ? &frame[WAI + WAI_RSP_ASUE_CHALLENGE] : w.AsueChallenge;
        // If Length ends before the AE challenge field, the packet may not contain the whole ASUE
        // challenge, and the stored one is used in its place.
        const Bytes usk = wapi_ref::Usk(Bytes(w.Bk, w.Bk + WAPI_BK_LEN), addId, Bytes(w.AeChallenge, w.AeChallenge + 32),
                                        Bytes(asue, asue + 32));
        mak.assign(usk.begin() + WAPI_USK_MAK, usk.begin() + WAPI_USK_MAK + WAPI_USK_KEY_LEN);
    } else {
        // Only the multicast response is checked by the AE among the subtypes that get here; the
        // rest, unknown ones included, take the ASUE's slot.
        const ULONG slot = subtype == WAI_MULTICAST_KEY_RESPONSE ? AeSlot() : AsueSlot();
        mak.assign(w.Usk[slot] + WAPI_USK_MAK, w.Usk[slot] + WAPI_USK_MAK + WAPI_USK_KEY_LEN);
    }
    // Comes last because the MIC covers the fields written above. It is placed by the packet's
    // Length and not by the end of the frame, so trailing bytes stay as they were.
    const Bytes mic = wapi_ref::WaiMic(mak.data(), &frame[WAI + WAI_MIC_COVERAGE_OFFSET], length - WAI_MIC_UNCOVERED);
    Put(frame, WAI + length - WAI_MIC_LEN, mic);
}

Bytes WapiInputAdapter::ProtectWpi(const Bytes& header, const uint8_t pn[16], const Bytes& payload, bool unicast,
                                   UCHAR tid) const {
    const WapiPeerState& w = const_cast<WapiInputAdapter*>(this)->Peer().WapiPeer;
    // Unicast uses slot 1 whatever AeSlot and AsueSlot return. Either source holds two 16-byte
    // keys back to back, hence pair + 16.
    const UCHAR* pair = unicast ? w.Usk[WAPI_USK_SLOT_1] + WAPI_USK_UEK : w.MulticastKey;
    return wapi_ref::WpiProtect(header, w.Uskid, pn, payload, pair, pair + 16, tid);
}

Outcome WapiInputAdapter::Inject(WapiTarget target, const Bytes& frame, const WpiOptions& wpi) {
    QXMPAdapter* ad = pAd();
    auto& ndis = rig_->Machines.Station().Asic().Ndis();
    // If an earlier frame deleted the peer, Peer() inserts it again here, before the snapshot, so
    // that insertion does not count as a change.
    const Bytes peerBefore = EntryImage(Peer());
    const Bytes groupBefore = EntryImage(Group());
    const ULONG stationBefore[] = {ad->Security.Cfg.PortSecured.Read(), ad->Security.PrivacyFilter, ad->Mlme.OpStatusFlags.Read()};
    // Only Setup clears the list, so repeated calls need this starting count to report just their
    // own indications.
    const size_t indicationsBefore = ndis.Indications().size();
    const ULONG portBefore[] = {Peer().PortSecured, Peer().PrivacyFilter, ad->Security.Cfg.PortSecured.Read(),
                                ad->Security.PrivacyFilter};
    Outcome out;

    // Indexed by WapiTarget, so the rows must keep the order of its first four values.
    static constexpr struct {
        ULONG Machine, Msg;
    } MESSAGES[] = {{MACHINE_WAPI_AE, WAPI_AE_MSG_WAI_FRAME},
                    {MACHINE_WAPI_ASUE, WAPI_ASUE_MSG_WAI_FRAME},
                    {MACHINE_WAPI_AE, WAPI_AE_MSG_START_UNICAST},
                    {MACHINE_WAPI_AE, WAPI_AE_MSG_START_MULTICAST}};
    if (target < WAPI_TARGET_WPI) {
        // A frame too long for an MLME message is not delivered, and none of it is cut off to make
        // it fit.
        if (frame.size() <= MLME_MSG_MAX_LEN)
            rig_->Machines.GiveTo(MESSAGES[target].Machine, MESSAGES[target].Msg, frame.data(), ULONG(frame.size()));
    } else {
        // Bit 0x80 marks a QoS frame, whose header is two bytes longer: 0x88 gives 26 and 0x08
        // gives 24. The size test keeps an empty frame from being read.
        const size_t headerLength = frame.size() > 0 && (frame[0] & 0x80) ? 26 : 24;
        if (frame.size() >= headerLength) {
            // Exactly the frame after the headroom, so a read past its end is caught.
            std::vector<uint8_t> buffer(HEADROOM + frame.size());
            std::memcpy(buffer.data() + HEADROOM, frame.data(), frame.size());
            PUCHAR header = buffer.data() + HEADROOM;
            // Passed in as the byte count after the MAC header, 76 for a 100-byte frame with a
            // 24-byte header. What the call leaves in it is reported even when the frame is
            // refused.
            ULONG length = ULONG(frame.size() - headerLength);
            const ULONG info = (wpi.Unicast ? RXINFO_U2M : RXINFO_MCAST) | (wpi.BlockAck ? RXINFO_BA : 0);
            out.WpiAccepted = WpiRxDecryptAndVerify(ad, info, header + headerLength, &length, header, wpi.Tid) != FALSE;
            out.WpiLength = length;
        }
    }
    // Work queued by the frame has to run before anything is measured, or its effects would be
    // missed.
    rig_->Machines.Drain();
    out.FramesSent = rig_->Machines.Frames().size();
    const auto indications = ndis.Indications();
    out.Indications = indications.size() - indicationsBefore;
    for (size_t i = indicationsBefore; i < indications.size(); ++i) {
        const auto& d = indications[i].data;
        Bytes record(68, 0);
        record[0] = 4;   // the event code, a little-endian 32-bit word; the rest zero
        // Kind, status and all 68 bytes must match, so a record with any other non-zero byte
        // counts as an indication but not as this event.
        if (indications[i].kind == qx::platform::ndis::IndicationKind::Status && indications[i].status == 0x60010002 &&
            d == record)
            ++out.PortSecuredEvents;
    }
    // Peer() would bring a deleted entry back and hide the deletion, which counts as a change
    // here.
    const MacTableEntry* peerAfter = MacTableLookup(ad, kPeer.data());
    out.EntryChanged = peerAfter == nullptr || EntryImage(*peerAfter) != peerBefore || EntryImage(Group()) != groupBefore;
    const ULONG stationAfter[] = {ad->Security.Cfg.PortSecured.Read(), ad->Security.PrivacyFilter, ad->Mlme.OpStatusFlags.Read()};
    out.StationChanged = std::memcmp(stationBefore, stationAfter, sizeof(stationAfter)) != 0;
    // A deleted peer is compared as port 0 and filter 0.
    const ULONG portAfter[] = {peerAfter ? ULONG(peerAfter->PortSecured) : 0, peerAfter ? peerAfter->PrivacyFilter : 0,
                               ad->Security.Cfg.PortSecured.Read(), ad->Security.PrivacyFilter};
    out.PortChanged = std::memcmp(portBefore, portAfter, sizeof(portAfter)) != 0;
    return out;
}

// An input shorter than the selectors returns an empty Outcome and leaves the adapter as it was.
// Selectors 45 10 03 00 (hex) mean ad hoc, secured, SlotFlag 0, progress 0, addresses kept,
// WpaState 0, an ASUE frame, fields fixed and signed, nothing inverted.
Outcome WapiInputAdapter::Run(const uint8_t* data, size_t size) {
    if (size < WAPI_SELECTOR_BYTES) return {};
    const uint8_t sel = data[0], state = data[1], fix = data[2], flip = data[3];
    Situation s;
    s.Net = WapiNet(sel & 0x03);
    s.Secured = (sel & WAPI_SEL_SECURED) != 0;
    s.SlotFlag = (sel & WAPI_SEL_SLOT_FLAG) ? 1 : 0;
    s.AeProgress = (sel >> WAPI_SEL_PROGRESS_SHIFT) & 0x03;
    s.NoKey = (sel & WAPI_SEL_NO_KEY) != 0;
    // The modulo maps all 16 values of the nibble onto the table: 12 becomes index 2, which is
    // state 9. A target nibble of 7 likewise becomes 2.
    s.WpaState = WAPI_INPUT_STATES[(state & 0x0F) % std::size(WAPI_INPUT_STATES)];
    s.Target = WapiTarget((state >> 4) % WAPI_TARGET_COUNT);
    Setup(s);

    Bytes frame(data + WAPI_SELECTOR_BYTES, data + size);
    const bool keep = (sel & WAPI_SEL_KEEP_ADDRESSES) != 0;
    WpiOptions wpi;
    wpi.Unicast = (fix & WAPI_FIX_U2M) != 0;
    wpi.BlockAck = (fix & WAPI_FIX_BA) != 0;
    wpi.Tid = (fix >> WAPI_FIX_TID_SHIFT) & 0x07;
    if (s.Target == WAPI_TARGET_AE_MULTICAST) {
        // This message begins with the peer's address and not with an 802.11 header, so FixWai is
        // skipped and the fix bits change nothing in it.
        if (!keep) Put(frame, 0, kPeer);
    } else {
        if (!keep) {
            Put(frame, 4, wpi.Unicast || s.Target != WAPI_TARGET_WPI ? kOwn : Bytes(6, 0xFF));
            Put(frame, 10, kPeer);
            Put(frame, 16, kPeer);
        }
        if (s.Target == WAPI_TARGET_WPI) {
            const size_t headerLength = frame.size() > 0 && (frame[0] & 0x80) ? 26 : 24;
            if ((fix & WAPI_FIX_SIGN) && frame.size() >= headerLength + WPI_HEADER_LEN) {
                const Bytes header(frame.begin(), frame.begin() + headerLength);
                const Bytes payload(frame.begin() + headerLength + WPI_HEADER_LEN, frame.end());
                // Of the input's WPI header only the packet number, 2 bytes in, is used; the rest
                // is built anew. That pointer leads into frame, which is replaced only after the
                // call has returned.
                frame = ProtectWpi(header, &frame[headerLength + 2], payload, wpi.Unicast, wpi.Tid);
            }
        } else {
            FixWai(frame, (fix & WAPI_FIX_FIELDS) != 0, (fix & WAPI_FIX_SIGN) != 0);
        }
    }
    // Done after signing, so the MIC no longer fits a byte it covers. Zero means no change, so
    // byte 0 cannot be inverted, nor any byte beyond 255.
    if (flip != 0 && flip < frame.size()) frame[flip] ^= 0xFF;
    return Inject(s.Target, frame, wpi);
}

// Length is written as given and not checked against bodyBytes, so the two can be made to
// disagree. They agree when length is 12 + bodyBytes: 84 body bytes need 96, and the frame is then
// 24 + 8 + 12 + 84 = 128 bytes.
Bytes WaiFrame(uint8_t subtype, uint16_t length, size_t bodyBytes, uint8_t flag) {
    Bytes frame = DataHeader(false, false);
    const uint8_t snap[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4};
    frame.insert(frame.end(), snap, snap + sizeof(snap));
    const uint8_t header[WAI_HEADER_LEN] = {0x00, 0x01, 0x01, subtype, 0, 0, uint8_t(length >> 8), uint8_t(length),
                                            0x00, 0x01, 0, flag};
    frame.insert(frame.end(), header, header + sizeof(header));
    frame.resize(frame.size() + bodyBytes, 0);
    frame[1] &= ~0x40;   // WAI frames travel unprotected
    return frame;
}

// The peer is both address 2 and address 3. In a QoS header the last two bytes stay zero, which
// means TID 0.
Bytes DataHeader(bool qos, bool group) {
    Bytes h(qos ? 26 : 24, 0);
    h[0] = qos ? 0x88 : 0x08;   // data / QoS data
    h[1] = 0x42;                // from the DS (or ad hoc: none) with the Protected bit
    const Bytes to = group ? Bytes(6, 0xFF) : kOwn;
    std::copy(to.begin(), to.end(), h.begin() + 4);
    std::copy(kPeer.begin(), kPeer.end(), h.begin() + 10);
    std::copy(kPeer.begin(), kPeer.end(), h.begin() + 16);
    return h;
}

}  // namespace wapi_input
