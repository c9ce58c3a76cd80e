// The WAPI key request: keys that a user-mode WAPI supplicant hands down, stored in the peer's
// MAC-table entry and, on chips with hardware SMS4, installed by the command thread.
#include "driver/core/cmd_args.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/qxmp_memory.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/wapi_peer_state.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_port.h"

namespace {

// The 560-byte request record.
constexpr ULONG WAPI_KEY_RECORD_LEN = 560;
constexpr ULONG REC_KIND = 0;
constexpr ULONG REC_MULTICAST_SLOT = 4;
constexpr ULONG REC_KEY_INDEX = 8;
constexpr ULONG REC_ADDRESS_1 = 9;
// The second address follows the six bytes of the first: 9 + 6 = 15.
constexpr ULONG REC_ADDRESS_2 = 15;
constexpr ULONG REC_UNICAST_KEEP = 24;         // unicast, ad hoc: 0 resets the peer's keys
constexpr ULONG REC_KEY = 28;
constexpr ULONG REC_MIC_KEY = 288;
constexpr ULONG REC_KEY_ID = 544;
constexpr ULONG KIND_UNICAST = 0;
constexpr ULONG KIND_MULTICAST = 1;
constexpr ULONG MULTICAST_SLOT_SECOND = 2;

constexpr ULONG WAPI_KEY_LEN = 16;
// WCIDs of the group key in ad hoc mode.
constexpr USHORT ADHOC_GROUP_WCID = 0xFE;
constexpr USHORT ADHOC_GROUP_WCID_E1A4 = 0x7E;
constexpr USHORT INFRA_GROUP_WCID = 0;

// Eight copies of the packet-number pattern.
void SeedPn(UCHAR pn[WAPI_PN_LEN]) {
    // The pattern size must divide WAPI_PN_LEN evenly, or the last copy would run past the array.
    for (ULONG i = 0; i < WAPI_PN_LEN; i += sizeof(WAI_PN_PATTERN)) NdisMoveMemory(pn + i, WAI_PN_PATTERN, sizeof(WAI_PN_PATTERN));
}

// On other chips the keys stay in the peer's table entry and no key command is posted.
bool HardwareSms4(const QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    return IS_E1XX_CHIP(pAd) || id == CHIP_ID_D4B8 || id == CHIP_ID_D4BC || id == CHIP_ID_C8F1 || id == CHIP_ID_D6BC;
}

// One key request after its addresses are resolved. It owns nothing: the record points into the
// request buffer and the peer into the MAC table, so it must not outlive the request.
struct KeyRequest {
    const UCHAR* record;
    bool adhoc;
    MacTableEntry* peer;
    USHORT wcid;         // the peer's: the access point's is 1
    UCHAR peerSide;      // 0 when the own address is the greater one
};

// Builds the key entry for the command thread from a 16-byte key and a 16-byte MIC key; both
// pointers must offer that many bytes. The packet number is always seeded afresh, whatever the
// peer entry holds.
NDIS_STATUS PostKeyEntry(QXMPAdapter* pAd, USHORT wcid, const UCHAR* key, const UCHAR* mic, bool bumpPn, UCHAR keyIndex,
                         UCHAR isGroup, UCHAR flag) {
    CcxKeyEntryRecord entry{};
    entry.Wcid = wcid;
    NdisMoveMemory(entry.Key1, key, WAPI_KEY_LEN);
    entry.Key1Length = WAPI_KEY_LEN;
    NdisMoveMemory(entry.Key2, mic, WAPI_KEY_LEN);
    entry.Key2Length = WAPI_KEY_LEN;
    SeedPn(entry.Iv);
    // Adding one to the first byte flips its lowest bit, which gives this end the other parity. It
    // has to follow the seeding, which would overwrite it.
    if (bumpPn) ++entry.Iv[0];
    entry.IvLength = WAPI_PN_LEN;
    entry.Attribute = keyIndex;
    entry.AttributeFlag = isGroup;
    entry.Pairwise = flag;
    return QXUSBEnqueueInternalCmd(pAd, OID_QX_CCX_KEY_ENTRY, &entry, sizeof(entry));
}

NDIS_STATUS InstallUnicast(QXMPAdapter* pAd, const KeyRequest& r) {
    WapiPeerState& w = r.peer->WapiPeer;
    SecuritySettings& sec = pAd->Security.Cfg;
    const UCHAR* key = r.record + REC_KEY;
    const UCHAR* mic = r.record + REC_MIC_KEY;
    // A zero word in ad hoc mode closes the port and clears KeyValid, so both group key slots must
    // be filled again before InstallMulticast opens it.
    if (r.adhoc && GetLe32(r.record + REC_UNICAST_KEEP) == 0) {
        w.KeyState = WAPI_KEY_STATE_RESET;
        w.KeyUpdateCount = 1;
        w.KeyValid = 0;
        sec.PortSecured.Write(PORT_NOT_SECURED);
        NdisZeroMemory(w.UnicastRxPn, WAPI_PN_LEN);
        NdisZeroMemory(w.MulticastRxPn, WAPI_PN_LEN);
    } else {
        NdisMoveMemory(w.Usk[WAPI_USK_SLOT_1] + WAPI_USK_UEK, key, WAPI_KEY_LEN);
        NdisMoveMemory(w.Usk[WAPI_USK_SLOT_1] + WAPI_USK_UCK, mic, WAPI_KEY_LEN);
    }
    // An infrastructure port that is already secured means that this key replaces one in use; a
    // first key skips the step.
    if (!r.adhoc && sec.PortSecured.Read() == PORT_SECURED) {
        // A rekey: the receive numbers start over and the transmit number from the seed.
        const bool otherKeyId = !NdisEqualMemory(r.record + REC_KEY_ID, WAPI_REKEY_KEY_ID, WAPI_KEY_LEN);
        // With WAI-PSK and the key identifier equal to WAPI_REKEY_KEY_ID, the packet numbers and
        // the key index carry on. A different identifier, or certificate mode, restarts them.
        if (otherKeyId || sec.AuthMode == AUTH_MODE_WAI_CERT) {
            NdisZeroMemory(w.UnicastRxPn, WAPI_PN_LEN);
            NdisZeroMemory(w.MulticastRxPn, WAPI_PN_LEN);
            SeedPn(w.UnicastTxPn);
            // A different identifier flips the index between 0 and 1; otherwise the record names
            // it. This must precede the posting below, which sends Uskid to the chip.
            w.Uskid = otherKeyId ? static_cast<UCHAR>(w.Uskid ^ 1) : r.record[REC_KEY_INDEX];
        }
    }
    if (!HardwareSms4(pAd)) return NDIS_STATUS_SUCCESS;
    // In ad hoc mode the end with the greater address starts one above the seed, matching the step
    // InstallMulticast makes in UnicastTxPn.
    return PostKeyEntry(pAd, r.wcid, key, mic, r.adhoc && r.peerSide == 0, w.Uskid, 0, 1);
}

NDIS_STATUS InstallMulticast(QXMPAdapter* pAd, const KeyRequest& r) {
    WapiPeerState& w = r.peer->WapiPeer;
    SecuritySettings& sec = pAd->Security.Cfg;
    const UCHAR* key = r.record + REC_KEY;
    const UCHAR* mic = r.record + REC_MIC_KEY;
    NdisZeroMemory(w.MulticastRxPn, WAPI_PN_LEN);
    // The slot word counts only in ad hoc mode; an infrastructure key goes to MulticastKey
    // whatever the word says.
    const bool secondSlot = r.adhoc && GetLe32(r.record + REC_MULTICAST_SLOT) == MULTICAST_SLOT_SECOND;
    UCHAR* slot = secondSlot ? w.AdhocMulticastKey : w.MulticastKey;
    NdisMoveMemory(slot, key, WAPI_KEY_LEN);
    // The MIC key lies directly behind the key, so a slot takes 32 bytes. The posting for ad hoc
    // mode further down relies on this layout.
    NdisMoveMemory(slot + WAPI_KEY_LEN, mic, WAPI_KEY_LEN);
    w.KeyValid |= secondSlot ? WAPI_KEY_VALID_SLOT_2 : WAPI_KEY_VALID_SLOT_1;

    // Infrastructure opens the port after one group key. Ad hoc waits until both slots are marked:
    // the first request sets one bit and leaves the port as it is, the second completes the pair.
    if (!r.adhoc || w.KeyValid == WAPI_KEY_VALID_BOTH) {
        // Read before the port is written below; afterwards every infrastructure key would look
        // like a rekey.
        const bool infraRekey = !r.adhoc && sec.PortSecured.Read() == PORT_SECURED;
        SeedPn(w.KeyAnnounceId);
        // A group rekey keeps the unicast transmit number running, because the unicast key is not
        // changed by it.
        if (!infraRekey) SeedPn(w.UnicastTxPn);
        sec.DefaultKeyIndex = 0;
        sec.PortSecured.Write(PORT_SECURED);
        w.KeyState = WAPI_KEY_STATE_OPEN;
        if (r.adhoc) {
            // The two ends send unicast numbers of opposite parity.
            w.AdhocSlotFlag = r.peerSide;
            // Ad hoc never counts as an infrastructure rekey, so the number was seeded just above
            // and repeated requests cannot add up their increments.
            if (r.peerSide == 0) ++w.UnicastTxPn[0];
            NdisZeroMemory(w.UnicastRxPn, WAPI_PN_LEN);
            NdisZeroMemory(w.MulticastRxPn, WAPI_PN_LEN);
        }
    }
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (HardwareSms4(pAd)) {
        if (r.adhoc) {
            const USHORT wcid = CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? ADHOC_GROUP_WCID_E1A4 : ADHOC_GROUP_WCID;
            // The chip gets the contents of AdhocMulticastKey whichever slot this request filled,
            // while infrastructure mode sends the key of the record itself.
            status = PostKeyEntry(pAd, wcid, w.AdhocMulticastKey, w.AdhocMulticastKey + WAPI_KEY_LEN, false, 0, 1, 1);
        } else {
            status = PostKeyEntry(pAd, INFRA_GROUP_WCID, key, mic, false, 0, 1, 0);
        }
    }
    WapiIndicatePortSecured(pAd);
    return status;
}

}  // namespace

// Finds the peer the key belongs to, then lets the record's kind choose between the unicast and
// the multicast path.
NDIS_STATUS StaSetWapiKeyEntry(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != WAPI_KEY_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    KeyRequest r{static_cast<const UCHAR*>(request->Buffer), pAd->Sta.Cfg.InfrastructureMode == BSS_TYPE_ADHOC, nullptr,
                 STATION_AP_WCID, 1};
    const UCHAR* own = pAd->Chip.Cfg.CurrentAddress;
    if (r.adhoc) {
        const UCHAR* first = r.record + REC_ADDRESS_1;
        // The record names both ends in either order, so the address that is not the adapter's own
        // is the peer's.
        const UCHAR* peerAddress = NdisEqualMemory(first, own, MAC_ADDR_LEN) ? r.record + REC_ADDRESS_2 : first;
        r.peer = MacTableLookup(pAd, peerAddress);
        // An ad hoc peer has to be in the MAC table already, since its keys are stored in that
        // entry.
        if (r.peer == nullptr) return NDIS_STATUS_NOT_SUPPORTED;
        r.wcid = r.peer->Aid;
        // Both ends compare the same two addresses and get opposite results, so exactly one of
        // them takes side 0 and no negotiation is needed.
        if (QXMPCompareMemory(own, peerAddress, MAC_ADDR_LEN) == 1) r.peerSide = 0;
    } else {
        r.peer = &pAd->Ap.MacTab.Content[STATION_AP_WCID];
    }
    switch (GetLe32(r.record + REC_KIND)) {
        case KIND_UNICAST:
            return InstallUnicast(pAd, r);
        case KIND_MULTICAST:
            return InstallMulticast(pAd, r);
        default:
            // A kind other than 0 or 1 is accepted without effect.
            return NDIS_STATUS_SUCCESS;
    }
}
