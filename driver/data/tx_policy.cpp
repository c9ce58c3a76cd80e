// The policy steps of the hard transmit: EAPOL and WAI, key installation, the 802.1X and
// WAPI ports, block ack, acknowledgement and key class, the ad hoc group rate, the LLC/SNAP
// choice, power save, the 802.11 header, the fixed rate, QoS and the WAPI Protected bit.
#include "driver/data/tx_build.h"

#include "driver/data/ba/ba_table.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/sequence_number.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/auto_responder.h"

namespace {

// Decides, step by step, whether a packet may be sent and in what form, collecting the answers in
// the shared TxBuild. A step returns TX_STEP_CONTINUE, or sets Status and returns TX_STEP_DROP.
// The steps depend on each other's results: TxStepEapol classifies the frame for the later ones,
// the block ack step feeds the acknowledgement step, and AmpduAllowed must be settled before the
// QoS form is chosen. TxStepHeader clears the header, so the steps that OR bits into Frame Control
// have to follow it.
constexpr ULONG EAPOL_FRAME_PACKET_TYPE = ETH_HEADER_BYTES + EAPOL_PACKET_TYPE;   // frame byte 15
// 14 bytes of Ethernet header, 4 of EAPOL header and 1 of descriptor type put the big-endian Key
// Information at bytes 19 and 20.
constexpr ULONG EAPOL_FRAME_KEY_INFO_LOW = 20;     // low byte of the EAPOL-Key Key Information
constexpr UCHAR EAPOL_KEY_INFO_PAIRWISE = 0x08;    // key type bit: clear for a group key
constexpr UCHAR HTC_RDG_BYTE3 = 0x80;

bool WpaAuthMode(ULONG mode) {
    return mode == AUTH_MODE_WPA || mode == AUTH_MODE_WPA_PSK || mode == AUTH_MODE_WPA2 || mode == AUTH_MODE_WPA2_PSK;
}

// Needs the enable bit and the SMS4 cipher together, whereas TxStepEapol recognises WAI frames by
// the enable bit alone.
bool WapiOn(const QXMPAdapter* pAd) {
    return (pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) != 0 &&
           pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_SMS4_ENABLED;
}

// Can only add bits to what TxStepHeader wrote; it cannot clear or replace a field.
void OrFrameControl(TxBuild* b, USHORT bits) {
    PutLe16(b->Header + HDR_FRAME_CONTROL, static_cast<USHORT>(GetLe16(b->Header + HDR_FRAME_CONTROL) | bits));
}

// The frame's body starts with the client extensions' IAPP header: it carries its own SNAP.
bool CarriesIappHeader(const TxBuild& b) {
    // TxPacketByte walks the chain afresh for each byte and reads 0 past the end, so a short
    // packet is compared as if padded with zeros. The first mismatch ends the search.
    for (ULONG i = 0; i < CCX_IAPP_SNAP_HEADER_LEN; ++i)
        if (TxPacketByte(b.First, ETH_HEADER_BYTES + i) != CcxIappSnapHeader[i]) return false;
    return true;
}

}  // namespace

// Has to run before the steps that exempt EAPOL or WAI, since they read the flags set here. WAI is
// looked for only when the frame is not EAPOL.
TxStepResult TxStepEapol(QXMPAdapter* pAd, TxBuild* b) {
    if (b->First.EtherType != ETHERTYPE_EAPOL) {
        b->IsWai = (pAd->Security.Cfg.WapiEnable & WAPI_ENABLE_ON) != 0 && b->First.EtherType == ETHERTYPE_WAI;
        return TX_STEP_CONTINUE;
    }
    b->IsEapol = TRUE;
    // Once the countermeasures threshold is reached, further EAPOL frames raise the count. They
    // can still go out then, because TxStepPortControl lets EAPOL through.
    if (pAd->Data.MicFailureCount.Read() >= MIC_FAILURE_COUNTERMEASURES) pAd->Data.MicFailureCount.Add(1);
    if (TxPacketByte(b->First, EAPOL_FRAME_PACKET_TYPE) == EAPOL_TYPE_KEY)
        b->IsEapolGroupKey = (TxPacketByte(b->First, EAPOL_FRAME_KEY_INFO_LOW) & EAPOL_KEY_INFO_PAIRWISE) == 0;
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    // On a secured port, an EAPOL frame not marked as group key switches off dual bulk-out and
    // sets the aggregation limit to 0. Nothing in this step turns them back on.
    if (pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED && !b->IsEapolGroupKey &&
        bo.BulkAggregationMode != BULK_AGGREGATION_NOT_CONFIGURED) {
        bo.DualBulkOutMode.Write(0);
        bo.BulkAggregationLimit.Write(0);
    }
    // Every EAPOL frame goes into ring 0 with queue select 0, all its fragments alike.
    b->Ring = 0;
    b->QueueSelect = TX_QUEUE_SELECT_EAPOL;
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepKeyInstall(QXMPAdapter* pAd, TxBuild* b) {
    // While a key is being added, data is refused with a not-ready status, but EAPOL must pass
    // because the key handshake itself travels in it.
    if (b->IsEapol || !QXMPTestFlag(pAd, ADAPTER_FLAG_ADD_KEY)) return TX_STEP_CONTINUE;
    pAd->Usb.BulkOut.OneSecDataBulkOutCount.Add(1);
    b->Status = NDIS_STATUS_ADAPTER_NOT_READY;
    return TX_STEP_DROP;
}

// These frames go out singly: clearing AmpduAllowed makes TxStepBlockAck skip them and keeps
// TxSetQosForm from adding an HT Control field.
TxStepResult TxStepSpecialFrames(QXMPAdapter*, TxBuild* b) {
    if (b->IsDhcp || b->IsEapol || b->IsWai) b->AmpduAllowed = FALSE;
    return TX_STEP_CONTINUE;
}

// Drops a frame only if the port is under control and also closed. With no WPA mode, no WPS
// registration and CcxPortControl 0, data passes even when PortSecured says not secured. Under
// WPA, reaching the MIC failure threshold closes a port that is otherwise secured.
TxStepResult TxStepPortControl(QXMPAdapter* pAd, TxBuild* b) {
    if (b->IsEapol) return TX_STEP_CONTINUE;
    const bool wpsRegistration = pAd->Wps.Cfg.WscState != WSC_STATE_IDLE && pAd->Wps.Ctl.RoleWord != WSC_ROLE_AP_REGISTRAR;
    const bool portControlled = WpaAuthMode(pAd->Security.Cfg.AuthMode) || wpsRegistration || pAd->Ext.CcxPortControl != 0;
    const bool closed = pAd->Security.Cfg.PortSecured.Read() == PORT_NOT_SECURED ||
                        pAd->Data.MicFailureCount.Read() >= MIC_FAILURE_COUNTERMEASURES;
    if (!(portControlled && closed)) return TX_STEP_CONTINUE;
    b->Status = NDIS_STATUS_FAILURE;
    return TX_STEP_DROP;
}

// Looks at the port state of the single peer, unlike TxStepPortControl, which uses the
// adapter-wide one. WAI frames pass because they carry the authentication that opens the port.
TxStepResult TxStepWapiPort(QXMPAdapter* pAd, TxBuild* b) {
    if (!WapiOn(pAd) || b->IsWai || TxEntryOf(pAd, b->PeerWcid)->PortSecured != WPA_802_1X_PORT_NOT_SECURED)
        return TX_STEP_CONTINUE;
    b->Status = NDIS_STATUS_FAILURE;
    return TX_STEP_DROP;
}

// Works from two bitmaps of the peer, one bit per TID. A bit in TxAutoBaBitmap means a session
// still to be requested, and such a frame goes out without one; a bit in TxBaBitmap means the
// frame belongs to a session. Both paths use the same rate limit: 40 MHz needs MCS 1 or more, 20
// MHz needs MCS 2 or more, and 80 MHz has no minimum.
TxStepResult TxStepBlockAck(QXMPAdapter* pAd, TxBuild* b) {
    if (b->Tid >= NUM_BA_TIDS || !b->AmpduAllowed) return TX_STEP_CONTINUE;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) == 0 && b->GroupDestination) return TX_STEP_CONTINUE;
    MacTableEntry* peer = TxEntryOf(pAd, b->PeerWcid);
    const ULONG bw = pAd->Chip.Asic.Link.Bandwidth;
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, &peer->HTPhyMode);
    // TID 5 gives 0x0020.
    const USHORT bit = static_cast<USHORT>(1u << b->Tid);
    if ((peer->TxAutoBaBitmap & bit) != 0) {
        // The rate is high enough for aggregation: the upkeep may send the ADDBA request.
        if ((bw == BANDWIDTH_40 && mcs > 0) || (bw == BANDWIDTH_20 && mcs > 1) || bw == BANDWIDTH_80) {
            // Clearing the bit makes this a one-time trigger, so later frames of the TID do not
            // mark the entry again.
            peer->TxAutoBaBitmap = static_cast<USHORT>(peer->TxAutoBaBitmap & ~bit);
            const UCHAR index = peer->BaOriIndex[b->Tid];
            // Index 0 stands for no originator entry. The status is changed under the table lock.
            if (index != 0 && index < MAX_BA_ORI_ENTRIES) {
                NdisAcquireSpinLock(&pAd->Locks.BaTableLock);
                pAd->Mlme.Cfg.BaTab.OriEntry[index].OriBaStatus.Write(ORI_BA_TRIGGERED);
                NdisReleaseSpinLock(&pAd->Locks.BaTableLock);
            }
        }
        return TX_STEP_CONTINUE;
    }
    if ((peer->TxBaBitmap & bit) == 0) return TX_STEP_CONTINUE;
    b->InBaSession = TRUE;
    if ((bw == BANDWIDTH_40 && mcs == 0) || (bw == BANDWIDTH_20 && mcs <= 1)) {
        // Too slow for aggregates: every session of the peer ends and re-arms for later.
        b->InBaSession = FALSE;
        BATableTearORIEntry(pAd, 0, b->PeerWcid, FALSE, TRUE);
    }
    return TX_STEP_CONTINUE;
}

// Reads AmpduAllowed, so it needs the steps that may clear the flag to have run.
TxStepResult TxStepCfAck(QXMPAdapter* pAd, TxBuild* b) {
    b->CfAck = !b->AmpduAllowed && (TxEntryOf(pAd, b->PeerWcid)->ClientFlags.Read() & CLIENT_FLAG_CFACK) != 0;
    return TX_STEP_CONTINUE;
}

// The tests are in order of precedence: a non-zero ack policy of the ring wins over a block ack
// session, and both win over a group address. The group key applies only where this device
// transmits to the group itself, in ad hoc mode or as P2P group owner. A station's multicast goes
// to the access point as a unicast frame, so it falls to the last branch, with an ACK and the
// pairwise cipher.
TxStepResult TxStepAckAndKeyClass(QXMPAdapter* pAd, TxBuild* b) {
    const SecuritySettings& sec = pAd->Security.Cfg;
    if (pAd->Data.Cfg.AckPolicy[b->Ring] != 0) {
        b->AckRequired = FALSE;
        b->FrameCipherSetting = sec.PairCipher;
    } else if (b->InBaSession) {
        b->AckRequired = TRUE;
        b->FrameCipherSetting = sec.PairCipher;
    } else if (b->GroupDestination && (b->AdHoc || pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP)) {
        b->AckRequired = FALSE;
        pAd->Data.Counters.MulticastTransmittedFrameCount.Add(1);
        b->FrameCipherSetting = sec.GroupCipher;
        b->UseGroupKey = TRUE;
    } else {
        b->AckRequired = TRUE;
        b->FrameCipherSetting = sec.PairCipher;
    }
    return TX_STEP_CONTINUE;
}

// Must agree with TxAdhocGroupWord: legacy modes cannot carry an A-MPDU. The peer policy clears
// the flag whatever the mode, because that function turns HT rates into OFDM. It needs UseGroupKey
// from TxStepAckAndKeyClass.
TxStepResult TxStepAdhocGroupRate(QXMPAdapter* pAd, TxBuild* b) {
    const ULONG rate = pAd->Sta.Cfg.AdhocMcastRate;
    if (!b->AdHoc || !b->UseGroupKey || (rate & ADHOC_MCAST_RATE_ON) == 0) return TX_STEP_CONTINUE;
    const ULONG upper = rate >> 16;
    const ULONG mode = (rate >> ADHOC_MCAST_RATE_MODE_SHIFT) & 0x3;
    if ((upper == ADHOC_MCAST_RATE_FIXED && mode < PHYCFG_MODE_HTMIX) || upper == ADHOC_MCAST_RATE_PEER)
        b->AmpduAllowed = FALSE;
    return TX_STEP_CONTINUE;
}

// A type field small enough to be an 802.3 length, such as 100, means the packet brings its own
// LLC header, while 0x0800 for IPv4 gets the RFC 1042 one. Runs after TxStepPairing, whose A-MSDU
// choice it may take back.
TxStepResult TxStepSnapHeader(QXMPAdapter*, TxBuild* b) {
    const USHORT type = b->First.EtherType;
    if (b->SourceMark == PKT_SRC_TDLS || type <= ETH_MAX_LENGTH_FIELD || CarriesIappHeader(*b))
        b->SnapHeader = nullptr;   // the bytes after the Ethernet header go as they are
    else if (type == ETHERTYPE_IPX || type == ETHERTYPE_AARP)
        b->SnapHeader = BridgeTunnelHeader;
    else
        b->SnapHeader = Rfc1042Header;
    // A-MSDU subframes need the LLC/SNAP header: without one the second packet stays queued.
    if (b->Pairing == TX_PAIRING_AMSDU && b->SnapHeader == nullptr) b->Pairing = TX_PAIRING_NONE;
    return TX_STEP_CONTINUE;
}

// Leaves power save before sending unless U-APSD is in use or power save is forced; EAPOL leaves
// it in either case. It belongs before TxStepHeader, which reads Psm for the Power Management bit.
TxStepResult TxStepPowerSave(QXMPAdapter* pAd, TxBuild* b) {
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_DOZE);
    const ExtBlock& ext = pAd->Ext;
    const bool uapsd = ext.ApsdCapable != 0 && ext.ApUapsdCapable != 0;
    if (((!uapsd && ext.UapsdForcePowerSave == 0) || b->IsEapol) && pAd->Mlme.Psm.Read() == 1) {
        pAd->Mlme.TxWakeFlag = 1;
        MlmeSetPsm(pAd, 0);
    }
    return TX_STEP_CONTINUE;
}

// Lays out the three addresses. Towards the access point they are BSSID, transmitter, destination
// with To DS set; for direct and ad hoc frames they are destination, transmitter, BSSID with To DS
// clear.
TxStepResult TxStepHeader(QXMPAdapter* pAd, TxBuild* b) {
    const UCHAR* da = b->First.EthHeader;
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    USHORT fc = FrameControlOf(FC_TYPE_DATA, SUBTYPE_DATA);
    NdisZeroMemory(b->Header, sizeof(b->Header));
    if (!b->IsDls && !b->IsTdls && !b->AdHoc) {
        fc |= FC_TO_DS;
        NdisMoveMemory(b->Header + HDR_ADDR1, bssid, MAC_ADDR_LEN);
        NdisMoveMemory(b->Header + HDR_ADDR3, da, MAC_ADDR_LEN);
    } else {
        NdisMoveMemory(b->Header + HDR_ADDR1, da, MAC_ADDR_LEN);
        NdisMoveMemory(b->Header + HDR_ADDR3, bssid, MAC_ADDR_LEN);
    }
    const UCHAR* transmitter = pAd->Chip.Cfg.CurrentAddress;
    if (b->AdHoc && (pAd->Oid.Cfg.PacketFilter.Read() & PACKET_FILTER_PROMISCUOUS) != 0) {
        transmitter = b->First.EthHeader + MAC_ADDR_LEN;   // the packet's own source
        // Overrides the choice of TxStepAckAndKeyClass, so that step has to come earlier.
        if (pAd->Oid.Cfg.PromiscuousMode != 0) b->AckRequired = FALSE;
    }
    NdisMoveMemory(b->Header + HDR_ADDR2, transmitter, MAC_ADDR_LEN);
    if (pAd->Ext.UapsdForcePowerSave != 0 || pAd->Mlme.Psm.Read() == 1) fc |= FC_POWER_MANAGEMENT;
    PutLe16(b->Header + HDR_FRAME_CONTROL, fc);

    USHORT sequence = static_cast<USHORT>(pAd->Usb.BulkOut.TxSeqGlobal.Read() % MAX_SEQUENCE_NUMBER);
    if ((b->IsDls || b->IsTdls) && b->PeerEntry != nullptr) {
        // A direct peer has its own counter per TID, and this takes a number from it; the global
        // counter above is merely read.
        sequence = TakeSequenceNumber(b->PeerEntry->TxSeq[b->Tid]);
    }
    // Provisional: the bulk-out scheduler gives the final number.
    PutLe16(b->Header + HDR_SEQ_CTRL, SequenceControlOf(sequence, 0));
    return TX_STEP_CONTINUE;
}

// A fixed CCK or OFDM rate rules out A-MPDU, which needs an HT or later mode.
TxStepResult TxStepFixedRate(QXMPAdapter* pAd, TxBuild* b) {
    if (pAd->Data.TxDesc.FixedTxPhyCfgOn.Read() != 0 && READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.FixedTxPhy) <= PHYCFG_MODE_OFDM)
        b->AmpduAllowed = FALSE;
    return TX_STEP_CONTINUE;
}

// A TDLS peer with WMM gets the QoS form even if the access point's network does not use it.
TxStepResult TxStepQos(QXMPAdapter* pAd, TxBuild* b) {
    const bool wmm = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_WMM_IN_USE) != 0 && pAd->Ext.WmmCapable == 1 &&
                     pAd->Sta.HtOperating == 1;
    const bool tdlsWmm = b->IsTdls && b->PeerEntry != nullptr && (b->PeerEntry->ClientFlags.Read() & CLIENT_FLAG_WMM) != 0;
    if (wmm || tdlsWmm) TxSetQosForm(pAd, b);
    return TX_STEP_CONTINUE;
}

// Assumes a QoS frame and then looks for a reason against it; the first matching branch decides.
// HtcPresent is raised only in the branch that keeps QosFrame set, as HT Control follows the QoS
// field.
void TxSetQosForm(QXMPAdapter* pAd, TxBuild* b) {
    b->QosFrame = TRUE;
    const MacTableEntry* peer = TxEntryOf(pAd, b->PeerWcid);
    const ULONG flags = peer->ClientFlags.Read();
    const bool special = b->IsDhcp || b->IsEapol;
    const bool rdg = (flags & CLIENT_FLAG_RDG) != 0;
    const bool sameVendor = (flags & CLIENT_FLAG_SAME_VENDOR) != 0;
    if (rdg && b->AmpduAllowed && !b->IsDhcp)
        b->HtcPresent = TRUE;
    else if (rdg && sameVendor && special)
        b->QosFrame = FALSE;
    else if (sameVendor && special && READ_PHY_CFG_MODE(pAd, &peer->HTPhyMode) >= PHYCFG_MODE_HTMIX)
        b->QosFrame = FALSE;
    else if (b->IsWai)
        b->QosFrame = FALSE;
    // Plain data has subtype 0, so OR-ing in the QoS subtype yields exactly that subtype. In a QoS
    // frame the Order bit announces the HT Control field.
    if (b->QosFrame) OrFrameControl(b, static_cast<USHORT>(SUBTYPE_QOS_DATA << FC_SUBTYPE_SHIFT));
    if (b->HtcPresent) OrFrameControl(b, FC_ORDER);
}

// Sets the bit only for a secured peer port; WAI stays unprotected.
TxStepResult TxStepWapiProtected(QXMPAdapter* pAd, TxBuild* b) {
    if (WapiOn(pAd) && !b->IsWai && TxEntryOf(pAd, b->PeerWcid)->PortSecured == WPA_802_1X_PORT_SECURED)
        OrFrameControl(b, FC_PROTECTED);
    return TX_STEP_CONTINUE;
}

// Writes into the outgoing frame, not into the header kept in TxBuild. For a non-QoS frame both
// outputs keep the caller's values, so they must be set beforehand.
void TxWriteQosFields(QXMPAdapter* pAd, const TxBuild& b, PUCHAR frame, ULONG* headerLength, ULONG* headerPad) {
    if (!b.QosFrame) return;
    UCHAR qos = static_cast<UCHAR>(b.Tid & QOS_TID_MASK);
    // Inside a block ack session the policy bits stay 0, whatever the ring is configured for.
    if (!b.InBaSession) qos |= pAd->Data.Cfg.AckPolicy[b.Ring];
    if (b.Pairing == TX_PAIRING_AMSDU) qos |= QOS_AMSDU_PRESENT;
    if (b.Eosp) qos |= QOS_EOSP;
    frame[HDR_QOS_CTRL] = qos;
    frame[HDR_QOS_CTRL + 1] = 0;
    *headerLength = HDR_LEN_3ADDR + QOS_CONTROL_BYTES;
    // The header is 24 + 2 = 26 bytes with QoS control, and 30 once the 4 bytes of HT Control
    // follow.
    if (b.HtcPresent) {
        PUCHAR htc = frame + *headerLength;
        NdisZeroMemory(htc, HT_CONTROL_BYTES);
        if ((TxEntryOf(pAd, b.PeerWcid)->ClientFlags.Read() & CLIENT_FLAG_RDG) != 0) htc[3] |= HTC_RDG_BYTE3;
        if (pAd->Data.Cfg.HtcMrqTest == 1) {
            htc[0] |= 0x14;   // test: bits 2 and 4, the MCS request
            // The shift leaves bit 0 of this byte clear: MCS 7 is stored as 0x0E.
            htc[1] = static_cast<UCHAR>(READ_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy) << 1);
        }
        *headerLength += HT_CONTROL_BYTES;
    }
    // The padding comes after the last header field and is reported separately, so headerLength
    // does not include it.
    NdisZeroMemory(frame + *headerLength, TX_QOS_HEADER_PAD);
    *headerPad = TX_QOS_HEADER_PAD;
}
