// The AE's three packets: unicast key negotiation request and confirmation, multicast key
// announcement. Each goes to the peer through APToWirelessSta behind an Ethernet header with
// the WAI EtherType.
#include "driver/security/wapi_ae.h"

#include <cstring>

#include "driver/ap/ap_wpa_keys.h"
#include "driver/ap/ap_wpa_send.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"
#include "driver/security/wai_frame.h"
#include "driver/security/wapi_ie.h"
#include "driver/security/wapi_keys.h"
#include "driver/security/wpi.h"

namespace {

constexpr ULONG WAPI_NMK_KEY_DATA_LEN = WAI_ANN_KEY_LEN;   // the announced part of the NMK
static_assert(sizeof(WapiIeTemplate) + WAI_CONF_WAPI_IE + WAI_MIC_LEN == WAI_CONFIRM_LEN,
              "the confirmation's Length holds only for the 22-byte element");

bool Refused(const QXMPAdapter* pAd) {
    return QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS) != FALSE;
}

void SendToPeer(QXMPAdapter* pAd, const MacTableEntry& entry, const UCHAR* packet, ULONG length) {
    UCHAR ethernet[ETH_HEADER_BYTES];
    std::memcpy(ethernet, entry.Addr, MAC_ADDR_LEN);
    std::memcpy(ethernet + MAC_ADDR_LEN, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    PutBe16(ethernet + ETH_TYPE_OFFSET, ETHERTYPE_WAI);
    APToWirelessSta(pAd, static_cast<UCHAR>(entry.Aid), ethernet, ETH_HEADER_BYTES, packet, length);
}

// The NMK to announce to the peer, in place in its record, and its multicast key pair. Soft
// access point: a fresh one per announcement. Ad hoc: one for the whole adapter, kept in the
// group entry and drawn at its first announcement; every peer's record gets the pair, since the
// group frames go out under the record of any peer. FALSE when the generator failed.
bool PrepareNmk(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** nmk) {
    WapiPeerState& peer = entry->WapiPeer;
    UCHAR fresh[WAPI_NMK_LEN];
    if (!WapiAeAdhoc(pAd)) {
        if (!ApWpaGenRandom(pAd, fresh)) return false;
        std::memcpy(peer.Nmk, fresh, WAPI_NMK_LEN);
        std::memset(fresh, 0, sizeof(fresh));
        WapiMulticastKeyExpansion(peer.Nmk, peer.MulticastKey);
        *nmk = peer.Nmk;
        return true;
    }
    WapiPeerState& group = pAd->Ap.MacTab.Content[WAPI_GROUP_WCID].WapiPeer;
    if (group.AdhocNmkReady != WAPI_ADHOC_NMK_READY) {
        if (!ApWpaGenRandom(pAd, fresh)) return false;
        std::memcpy(peer.AdhocNmk, fresh, WAPI_NMK_LEN);
        std::memcpy(group.AdhocNmk, fresh, WAPI_NMK_LEN);
        group.AdhocNmkReady = WAPI_ADHOC_NMK_READY;
        std::memset(fresh, 0, sizeof(fresh));
    } else {
        std::memcpy(peer.AdhocNmk, group.AdhocNmk, WAPI_NMK_LEN);
    }
    WapiMulticastKeyExpansion(peer.AdhocNmk, peer.AdhocMulticastKey);
    *nmk = peer.AdhocNmk;
    return true;
}

// The identifier of a new announcement to the peer: the announcement pattern first, then one
// above the last (a 16-byte number, most significant byte first), so that the peer can tell a
// new announcement from a replayed one.
void NextAnnounceId(UCHAR id[WAPI_ANNOUNCE_ID_LEN]) {
    static const UCHAR none[WAPI_ANNOUNCE_ID_LEN] = {};
    if (std::memcmp(id, none, WAPI_ANNOUNCE_ID_LEN) == 0) {
        WaiRepeatPattern(id, WAI_ANNOUNCE_PATTERN);
        return;
    }
    for (ULONG i = WAPI_ANNOUNCE_ID_LEN; i-- > 0;)
        if (++id[i] != 0) break;
}

}  // namespace

void APWapiSend_UnicastKeyNegotiate_Req(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (!entry->ValidAsClient || entry->WpaState < WAPI_AE_STATE_START || entry->WpaState > WAPI_AE_STATE_DONE)
        return;
    if (Refused(pAd)) return;
    const UCHAR* key = nullptr;
    UCHAR keyLength = 0;
    if (!WapiAePresharedKey(pAd, &key, &keyLength)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WAPI: no pre-shared key, request not sent");
        return;
    }
    UCHAR challenge[WAPI_CHALLENGE_LEN];
    if (!ApWpaGenRandom(pAd, challenge)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "WAPI: no AE challenge, request not sent");
        return;
    }

    WapiPeerState& peer = entry->WapiPeer;
    std::memcpy(peer.AddId, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    std::memcpy(peer.AddId + MAC_ADDR_LEN, entry->Addr, MAC_ADDR_LEN);
    std::memcpy(peer.AeChallenge, challenge, WAPI_CHALLENGE_LEN);
    peer.Uskid = 0;
    WapiPresharedKeyExpansion({AUTH_MODE_WAI_PSK, key, keyLength}, peer.Bk);
    WapiComputeBkid({peer.Bk, peer.AddId}, peer.Bkid);

    UCHAR packet[WAI_REQUEST_LEN] = {};
    WaiWriteHeader(packet, WAI_UNICAST_KEY_REQUEST, WAI_REQUEST_LEN, &pAd->Security.Wapi.AeWaiSequence);
    packet[WAI_REQ_FLAG] = 0;
    std::memcpy(packet + WAI_REQ_BKID, peer.Bkid, WAPI_BKID_LEN);
    packet[WAI_REQ_USKID] = peer.Uskid;
    std::memcpy(packet + WAI_REQ_ADDID, peer.AddId, WAPI_ADDID_LEN);
    std::memcpy(packet + WAI_REQ_AE_CHALLENGE, peer.AeChallenge, WAPI_CHALLENGE_LEN);
    SendToPeer(pAd, *entry, packet, WAI_REQUEST_LEN);
    entry->WpaState = WAPI_AE_STATE_UCAST_REQ_SENT;
}

void APWapiSend_UnicastKeyNegotiate_Conf(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (Refused(pAd)) return;
    const WapiPeerState& peer = entry->WapiPeer;
    UCHAR packet[WAI_CONFIRM_LEN] = {};
    WaiWriteHeader(packet, WAI_UNICAST_KEY_CONFIRM, WAI_CONFIRM_LEN, &pAd->Security.Wapi.AeWaiSequence);
    packet[WAI_CONF_FLAG] = peer.Flag;
    std::memcpy(packet + WAI_CONF_BKID, peer.Bkid, WAPI_BKID_LEN);
    packet[WAI_CONF_USKID] = peer.Uskid;
    std::memcpy(packet + WAI_CONF_ADDID, peer.AddId, WAPI_ADDID_LEN);
    std::memcpy(packet + WAI_CONF_ASUE_CHALLENGE, peer.AsueChallenge, WAPI_CHALLENGE_LEN);
    std::memcpy(packet + WAI_CONF_WAPI_IE, WapiIeTemplate, sizeof(WapiIeTemplate));
    WaiSignPacket(packet, peer.Usk[WapiAeUskSlot(pAd, *entry)] + WAPI_USK_MAK);
    SendToPeer(pAd, *entry, packet, WAI_CONFIRM_LEN);
    entry->WpaState = WAPI_AE_STATE_UCAST_CONF_SENT;
    if (MlmeEnqueue(pAd, MACHINE_WAPI_AE, WAPI_AE_MSG_START_MULTICAST, MAC_ADDR_LEN, entry->Addr))
        KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

void APWapiSend_MBcastKeyNegotiate_Req(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (Refused(pAd)) return;
    WapiPeerState& peer = entry->WapiPeer;
    const UCHAR* nmk = nullptr;
    if (!PrepareNmk(pAd, entry, &nmk)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "WAPI: no NMK, announcement not sent");
        return;
    }
    peer.Flag = 0;
    peer.Mskid = 0;
    peer.Uskid = 0;
    NextAnnounceId(peer.AeAnnounceId);
    std::memcpy(peer.KeyAnnounceId, peer.AeAnnounceId, WAPI_ANNOUNCE_ID_LEN);

    UCHAR packet[WAI_ANNOUNCE_LEN] = {};
    WaiWriteHeader(packet, WAI_MULTICAST_KEY_ANNOUNCE, WAI_ANNOUNCE_LEN, &pAd->Security.Wapi.AeWaiSequence);
    packet[WAI_ANN_FLAG] = peer.Flag;
    packet[WAI_ANN_MSKID] = peer.Mskid;
    packet[WAI_ANN_USKID] = peer.Uskid;
    std::memcpy(packet + WAI_ANN_ADDID, peer.AddId, WAPI_ADDID_LEN);
    WaiRepeatPattern(packet + WAI_ANN_DATA_SERIAL, WAI_ANNOUNCE_PATTERN);
    std::memcpy(packet + WAI_ANN_ANNOUNCE_ID, peer.KeyAnnounceId, WAPI_ANNOUNCE_ID_LEN);
    packet[WAI_ANN_KEY_DATA_LEN] = static_cast<UCHAR>(WAPI_NMK_KEY_DATA_LEN);
    const UCHAR* slot = peer.Usk[WapiAeUskSlot(pAd, *entry)];
    if (!WpiOfbCrypt(peer.KeyAnnounceId, nmk, WAPI_NMK_KEY_DATA_LEN, slot + WAPI_USK_KEK, packet + WAI_ANN_KEY_DATA)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "WAPI: key data not encrypted, announcement not sent");
        return;
    }
    WaiSignPacket(packet, slot + WAPI_USK_MAK);
    SendToPeer(pAd, *entry, packet, WAI_ANNOUNCE_LEN);
    entry->WpaState = WAPI_AE_STATE_MCAST_SENT;
}
