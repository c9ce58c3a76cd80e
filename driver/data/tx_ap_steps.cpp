// The access point's steps of the hard transmit: the destination's entry and WCID, DHCP and
// EAPOL, two-frame pairing, the 802.1X port, block ack, acknowledgement, the From-DS header,
// QoS, More Data and EOSP, and the key with the fragment count it implies.
#include "driver/data/tx_ap_steps.h"

#include "driver/data/frame_inspect.h"
#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/ap_tx_reserved.h"
#include "driver/include/ba_table.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_address.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr UCHAR EAPOL_MAX_RATE_INDEX = 4;

void OrFrameControl(TxBuild* b, USHORT bits) {
    PutLe16(b->Header + HDR_FRAME_CONTROL, static_cast<USHORT>(GetLe16(b->Header + HDR_FRAME_CONTROL) | bits));
}

// Modes whose stations hold an 802.1X port that the 4-way handshake opens.
bool PortControlledMode(ULONG authMode) {
    switch (authMode) {
    case AUTH_MODE_WPA:
    case AUTH_MODE_WPA_PSK:
    case AUTH_MODE_WPA2:
    case AUTH_MODE_WPA2_PSK:
    case AUTH_MODE_WPA1_WPA2:
    case AUTH_MODE_WPA1_PSK_WPA2_PSK:
        return true;
    default:
        return false;
    }
}

bool WpaCipher(ULONG encryption) {
    return encryption == ENCRYPTION_TKIP_ENABLED || encryption == ENCRYPTION_AES_ENABLED ||
           encryption == ENCRYPTION_TKIP_AES_MIX;
}

// The entry is still the associated station of the address (read under the table's lock, as
// a station that leaves is cleared under it).
bool HoldsStation(QXMPAdapter* pAd, const MacTableEntry& entry, const UCHAR* address) {
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    const bool holds = entry.ValidAsClient != 0 && entry.Sst == SST_ASSOC &&
                       NdisEqualMemory(entry.Addr, address, MAC_ADDR_LEN) != 0;
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    return holds;
}

CipherKey* UsableKey(CipherKey* key) { return key->CipherAlg != CIPHER_NONE ? key : nullptr; }

// The key of the frame and the key id it names: the default shared key for WEP and for group
// frames, the station's pairwise key for unicast in the WPA modes (and for EAPOL).
CipherKey* KeyOf(QXMPAdapter* pAd, const TxBuild& b, UCHAR* keyIndex) {
    SecuritySettings& sec = pAd->Security.Cfg;
    const ULONG encryption = sec.EncryptionStatus.Read();
    const UCHAR index = sec.DefaultKeyIndex;
    CipherKey* shared = index < SHARE_KEY_NUM ? &sec.SharedKey[index] : nullptr;
    *keyIndex = index;
    if (!b.IsEapol && !WpaCipher(encryption))
        return encryption == ENCRYPTION_WEP_ENABLED && shared != nullptr ? UsableKey(shared) : nullptr;
    if (b.GroupDestination) return shared != nullptr ? UsableKey(shared) : nullptr;
    *keyIndex = 0;
    return UsableKey(&b.PeerEntry->PairwiseKey);
}

}  // namespace

UCHAR TxApFragmentsForBudget(ULONG budget, ULONG bodyBytes) {
    if (budget == 0) return 1;
    const ULONG n = (bodyBytes + budget - 1) / budget;
    if (n == 0) return 1;
    return static_cast<UCHAR>(n > 0xFF ? 0xFF : n);
}

void TxApBuildInit(QXMPAdapter* pAd, TxBuild* b, PNDIS_PACKET packet, UCHAR accessClass, PNDIS_PACKET offered) {
    TxBuildInit(pAd, b, packet, accessClass, offered);
    b->AdHoc = FALSE;
}

TxStepResult TxApStepPeer(QXMPAdapter* pAd, TxBuild* b) {
    const UCHAR wcid = ApTxWcid(b->First.Packet);
    MacTableEntry* entry = &pAd->Ap.MacTab.Content[wcid];
    if (entry->ValidAsWdsLink == 1) {
        // Nothing configures a WDS link, so it has no peer address to send to.
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u is a WDS link: frame refused", wcid);
        b->Status = NDIS_STATUS_FAILURE;
        return TX_STEP_DROP;
    }
    if (!b->GroupDestination && !HoldsStation(pAd, *entry, b->First.EthHeader)) {
        // The station left (or another took its WCID) while the frame waited.
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "WCID %u no longer holds the destination: frame refused", wcid);
        b->Status = NDIS_STATUS_FAILURE;
        return TX_STEP_DROP;
    }
    b->PeerEntry = entry;
    b->PeerWcid = wcid;
    b->TxWcid = wcid;
    if (b->Tid < NUM_BA_TIDS) b->BaOriIndex = entry->BaOriIndex[b->Tid];
    b->AmpduAllowed = READ_PHY_CFG_MODE(pAd, &entry->HTPhyMode) >= PHYCFG_MODE_HTMIX;
    if (b->AmpduAllowed) b->SmpsMode = entry->MmpsMode;
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepDhcp(QXMPAdapter* pAd, TxBuild* b) {
    b->IsDhcp = QXMPCheckDHCPFrame(pAd, b->First.Packet);
    if (b->IsDhcp) b->RateIndex = pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL ? LEGACY_RATE_1M : LEGACY_RATE_6M;
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepPairing(QXMPAdapter* pAd, TxBuild* b) {
    if (b->Offered == nullptr) return TX_STEP_CONTINUE;
    const MacTableEntry* entry = b->PeerEntry;
    const bool candidate = (entry->ClientFlags.Read() & CLIENT_FLAG_AGGREGATION) != 0 &&
                           READ_PHY_CFG_MODE(pAd, &entry->HTPhyMode) == PHYCFG_MODE_OFDM && pAd->Ext.CkipActive != 1 &&
                           !b->IsDhcp && QXMPIsNormalTxFrame(pAd, nullptr, b->First.EthHeader);
    if (!candidate) return TX_STEP_CONTINUE;
    b->Status = TxQueryPacket(b->Offered, &b->Second);
    if (b->Status != NDIS_STATUS_SUCCESS) return TX_STEP_DROP;
    if (!QXMPCheckDHCPFrame(pAd, b->Offered) && QXMPIsNormalTxFrame(pAd, b->First.EthHeader, b->Second.EthHeader))
        b->Pairing = TX_PAIRING_TWO_FRAME;
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepEapol(QXMPAdapter*, TxBuild* b) {
    b->IsEapol = b->First.EtherType == ETHERTYPE_EAPOL;
    if (b->IsEapol && b->RateIndex > EAPOL_MAX_RATE_INDEX) b->RateIndex = EAPOL_MAX_RATE_INDEX;
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepPort(QXMPAdapter*, TxBuild* b) {
    const MacTableEntry* entry = b->PeerEntry;
    if (b->IsEapol || b->GroupDestination || !PortControlledMode(entry->AuthMode) ||
        entry->PortSecured == WPA_802_1X_PORT_SECURED)
        return TX_STEP_CONTINUE;
    // Until the handshake opens the port the station gets the authenticator's EAPOL only.
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "WCID %u: port not secured, frame refused", b->PeerWcid);
    b->Status = NDIS_STATUS_FAILURE;
    return TX_STEP_DROP;
}

TxStepResult TxApStepBlockAck(QXMPAdapter* pAd, TxBuild* b) {
    if (b->Tid >= NUM_BA_TIDS || !b->AmpduAllowed) return TX_STEP_CONTINUE;
    MacTableEntry* entry = b->PeerEntry;
    const USHORT bit = static_cast<USHORT>(1u << b->Tid);
    if ((entry->TxBaBitmap & bit) != 0) {
        b->InBaSession = entry->BarHoldCount.Read() == 0;
        return TX_STEP_CONTINUE;
    }
    if ((entry->TxAutoBaBitmap & bit) == 0) return TX_STEP_CONTINUE;
    // Traffic on the TID: the block-ack upkeep sends the ADDBA request.
    entry->TxAutoBaBitmap = static_cast<USHORT>(entry->TxAutoBaBitmap & ~bit);
    const UCHAR index = entry->BaOriIndex[b->Tid];
    if (index != 0 && index < MAX_BA_ORI_ENTRIES) {
        NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
        pAd->Mlme.Cfg.BaTab.OriEntry[index].OriBaStatus.Write(ORI_BA_TRIGGERED);
        NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
    }
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepAck(QXMPAdapter* pAd, TxBuild* b) {
    if (pAd->Data.Cfg.AckPolicy[b->Ring] != 0) {
        b->AckRequired = FALSE;
    } else if (b->InBaSession) {
        b->AckRequired = TRUE;
    } else if (b->GroupDestination) {
        b->AckRequired = FALSE;
        pAd->Data.Counters.MulticastTransmittedFrameCount.Add(1);
    } else {
        b->AckRequired = TRUE;
    }
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepHeader(QXMPAdapter* pAd, TxBuild* b) {
    NdisZeroMemory(b->Header, sizeof(b->Header));
    PutLe16(b->Header + HDR_FRAME_CONTROL, static_cast<USHORT>(FrameControlOf(FC_TYPE_DATA, SUBTYPE_DATA) | FC_FROM_DS));
    NdisMoveMemory(b->Header + HDR_ADDR1, b->First.EthHeader, MAC_ADDR_LEN);
    pAd->Sta.Bssid.CopyTo(b->Header + HDR_ADDR2);
    NdisMoveMemory(b->Header + HDR_ADDR3, b->First.EthHeader + MAC_ADDR_LEN, MAC_ADDR_LEN);
    // Provisional: the bulk-out scheduler gives the final number.
    const USHORT sequence = static_cast<USHORT>(pAd->Usb.BulkOut.TxSeqGlobal.Read() % MAX_SEQUENCE_NUMBER);
    PutLe16(b->Header + HDR_SEQ_CTRL, SequenceControlOf(sequence, 0));
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepQos(QXMPAdapter* pAd, TxBuild* b) {
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_WMM_IN_USE) == 0) return TX_STEP_CONTINUE;
    // An HT station, or one that asked for WMM.
    if (b->AmpduAllowed || (b->PeerEntry->ClientFlags.Read() & CLIENT_FLAG_WMM) != 0) TxSetQosForm(pAd, b);
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepMoreData(QXMPAdapter*, TxBuild* b) {
    // Set by the power-save release (more frames wait for the station) or by U-APSD delivery.
    const UCHAR marks = TxReserved(b->First.Packet)->RateByte;
    if ((marks & TX_RESERVED_MORE_DATA_BIT) != 0) OrFrameControl(b, FC_MORE_DATA);
    b->Eosp = b->QosFrame && (marks & TX_RESERVED_EOSP_BIT) != 0;
    return TX_STEP_CONTINUE;
}

TxStepResult TxApStepKey(QXMPAdapter* pAd, TxBuild* b) {
    UCHAR keyIndex = 0;
    CipherKey* key = KeyOf(pAd, *b, &keyIndex);
    if (key == nullptr && !b->IsEapol && WpaCipher(pAd->Security.Cfg.EncryptionStatus.Read())) {
        // A WPA network never carries data in the clear.
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u: no key, frame refused", b->PeerWcid);
        b->Status = NDIS_STATUS_FAILURE;
        return TX_STEP_DROP;
    }
    TxFillSecInput(b);
    // The fragments the body really needs: QoS Control, the encapsulation and a software MIC
    // all take budget. Group frames and HT transmission are never fragmented.
    const ULONG threshold = pAd->Data.Cfg.FragThreshold;
    b->FragmentCount = 1;
    if (!b->GroupDestination && READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy) < PHYCFG_MODE_HTMIX &&
        threshold > TX_FRAGMENT_OVERHEAD + TX_QOS_HEADER_PAD) {
        const ULONG budget = ((threshold - TX_FRAGMENT_OVERHEAD + 1) & ~1UL) - (b->QosFrame ? TX_QOS_HEADER_PAD : 0);
        ULONG encapsulation = 0;
        if (b->SnapHeader != nullptr) encapsulation = TxSecCkipEncapsulates(pAd, b->SecIn) ? TX_CKIP_ENCAP_LEN : LLC_SNAP_BYTES;
        const ULONG body = encapsulation + b->First.TotalLength - ETH_HEADER_BYTES;
        b->FragmentCount = TxApFragmentsForBudget(budget, body);
        if (b->FragmentCount > 1 && key != nullptr && key->CipherAlg == CIPHER_TKIP)
            b->FragmentCount = TxApFragmentsForBudget(budget, body + TX_MIC_LEN);
    }
    b->SecIn.FragmentCount = b->FragmentCount;
    TxSecUseKey(b->SecIn, key, keyIndex, &b->Sec);
    TxApplyProtection(b);
    return TX_STEP_CONTINUE;
}
