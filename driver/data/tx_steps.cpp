// The decision steps of the hard transmit: packet query, peer, EAPOL, key installation, port
// control, acknowledgement and key class, LLC/SNAP choice, the 802.11 header, QoS and key.
#include "driver/data/tx_build.h"

#include "driver/ap/mac_table.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/packet_queue.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

constexpr ULONG EAPOL_PORT_CLOSED_MIC_FAILURES = 2;

bool IsGroupAddress(const UCHAR* address) { return (address[0] & 0x01) != 0; }

bool WpaAuthMode(ULONG mode) {
    return mode == AUTH_MODE_WPA || mode == AUTH_MODE_WPA_PSK || mode == AUTH_MODE_WPA2 || mode == AUTH_MODE_WPA2_PSK;
}

}  // namespace

TxStepResult TxStepQueryPacket(QXMPAdapter*, TxBuild* b) {
    const TxPacketReserved* reserved = TxReserved(b->Packet);
    b->FragmentCount = static_cast<UCHAR>(reserved->PriorityFragByte >> 4);
    if (b->FragmentCount == 0) b->FragmentCount = 1;
    b->Tid = reserved->PriorityFragByte & 0x0F;
    b->SourceMark = reserved->SourceMark;

    PVOID va = nullptr;
    UINT firstLength = 0;
    NdisGetFirstBufferFromPacketSafe(b->Packet, &b->FirstBuffer, &va, &firstLength, &b->TotalLength,
                                     NormalPagePriority);
    if (va == nullptr) {
        b->Status = NDIS_STATUS_RESOURCES;
        return TX_STEP_DROP;
    }
    if (firstLength < ETH_HEADER_BYTES) {
        b->Status = NDIS_STATUS_FAILURE;
        return TX_STEP_DROP;
    }
    NdisMoveMemory(b->EthHeader, va, ETH_HEADER_BYTES);
    b->EtherType = GetBe16(b->EthHeader + ETH_TYPE_OFFSET);
    b->GroupDestination = IsGroupAddress(b->EthHeader);
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepPeer(QXMPAdapter* pAd, TxBuild* b) {
    b->AdHoc = (pAd->Mlme.OpStatusFlags & OP_STATUS_INFRA_ON) == 0;
    b->PeerWcid = TX_WCID_AP;
    b->TxWcid = TX_WCID_AP;
    if (!b->AdHoc) return TX_STEP_CONTINUE;
    b->PeerEntry = MacTableLookup(pAd, b->EthHeader);
    if (b->PeerEntry != nullptr) {
        b->PeerWcid = b->PeerEntry->Aid;
        b->TxWcid = b->PeerWcid;
    }
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepEapol(QXMPAdapter*, TxBuild* b) {
    if (b->EtherType != ETHERTYPE_EAPOL) return TX_STEP_CONTINUE;
    b->IsEapol = TRUE;
    b->Ring = 0;
    b->QueueSelect = TX_QUEUE_SELECT_EAPOL;
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepKeyInstall(QXMPAdapter* pAd, TxBuild* b) {
    if (b->IsEapol || !QXMPTestFlag(pAd, ADAPTER_FLAG_ADD_KEY)) return TX_STEP_CONTINUE;
    b->Status = NDIS_STATUS_ADAPTER_NOT_READY;
    return TX_STEP_DROP;
}

TxStepResult TxStepPortControl(QXMPAdapter* pAd, TxBuild* b) {
    if (b->IsEapol || !WpaAuthMode(pAd->Security.Cfg.AuthMode)) return TX_STEP_CONTINUE;
    if (pAd->Security.Cfg.PortSecured != PORT_NOT_SECURED) return TX_STEP_CONTINUE;
    b->Status = NDIS_STATUS_FAILURE;
    return TX_STEP_DROP;
}

TxStepResult TxStepAckAndKeyClass(QXMPAdapter* pAd, TxBuild* b) {
    if (b->GroupDestination && b->AdHoc) {
        b->AckRequired = FALSE;
        b->UseGroupKey = TRUE;
        b->FrameCipherSetting = pAd->Security.Cfg.GroupCipher;
    } else {
        b->AckRequired = TRUE;
        b->FrameCipherSetting = pAd->Security.Cfg.PairCipher;
    }
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepSnapHeader(QXMPAdapter*, TxBuild* b) {
    if (b->EtherType <= ETH_MAX_LENGTH_FIELD)
        b->SnapHeader = nullptr;   // an 802.3 length: the bytes after the header go as they are
    else if (b->EtherType == ETHERTYPE_IPX || b->EtherType == ETHERTYPE_AARP)
        b->SnapHeader = BridgeTunnelHeader;
    else
        b->SnapHeader = Rfc1042Header;
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepHeader(QXMPAdapter* pAd, TxBuild* b) {
    const UCHAR* da = b->EthHeader;
    const UCHAR* bssid = pAd->Sta.Bssid;
    USHORT fc = FrameControlOf(FC_TYPE_DATA, SUBTYPE_DATA);
    NdisZeroMemory(b->Header, sizeof(b->Header));
    if (!b->AdHoc) {
        fc |= FC_TO_DS;
        NdisMoveMemory(b->Header + HDR_ADDR1, bssid, MAC_ADDR_LEN);
        NdisMoveMemory(b->Header + HDR_ADDR3, da, MAC_ADDR_LEN);
    } else {
        NdisMoveMemory(b->Header + HDR_ADDR1, da, MAC_ADDR_LEN);
        NdisMoveMemory(b->Header + HDR_ADDR3, bssid, MAC_ADDR_LEN);
    }
    NdisMoveMemory(b->Header + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    if (pAd->Mlme.Psm != 0) fc |= FC_POWER_MANAGEMENT;
    PutLe16(b->Header + HDR_FRAME_CONTROL, fc);
    // Provisional: the bulk-out scheduler gives the final number.
    PutLe16(b->Header + HDR_SEQ_CTRL, static_cast<USHORT>(ReadShared(pAd->Usb.BulkOut.TxSeqGlobal) << 4));
    b->HeaderLength = HDR_LEN_3ADDR;
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepQos(QXMPAdapter* pAd, TxBuild* b) {
    if ((pAd->Mlme.OpStatusFlags & OP_STATUS_WMM_IN_USE) == 0 || pAd->Ext.WmmCapable == 0) return TX_STEP_CONTINUE;
    b->QosFrame = TRUE;
    const USHORT fc = GetLe16(b->Header + HDR_FRAME_CONTROL);
    PutLe16(b->Header + HDR_FRAME_CONTROL, static_cast<USHORT>(fc | SUBTYPE_QOS_DATA << FC_SUBTYPE_SHIFT));
    b->Header[HDR_QOS_CTRL] = b->Tid;
    b->Header[HDR_QOS_CTRL + 1] = 0;
    b->HeaderLength = HDR_LEN_3ADDR + QOS_CONTROL_BYTES;
    b->HeaderPad = TX_QOS_HEADER_PAD;
    return TX_STEP_CONTINUE;
}

TxStepResult TxStepSecurity(QXMPAdapter* pAd, TxBuild* b) {
    if (!QXMPTxSelectKey(pAd, b->FrameCipherSetting, b->IsEapol, IsGroupAddress(b->Header + HDR_ADDR1),
                         b->FragmentCount, &b->Key)) {
        b->Status = NDIS_STATUS_FAILURE;
        return TX_STEP_DROP;
    }
    if (b->Key.Protected) {
        const USHORT fc = GetLe16(b->Header + HDR_FRAME_CONTROL);
        PutLe16(b->Header + HDR_FRAME_CONTROL, static_cast<USHORT>(fc | FC_PROTECTED));
    }
    return TX_STEP_CONTINUE;
}
