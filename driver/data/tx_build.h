// The record one hard-transmit call builds its frames from, and the step handlers that fill
// it in order. Each step returns TX_STEP_CONTINUE, TX_STEP_DROP (Status says why) or
// TX_STEP_QUEUED (the frames are in the ring).
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/pending/data.h"

struct QXMPAdapter;
struct MacTableEntry;

enum TxStepResult { TX_STEP_CONTINUE, TX_STEP_DROP, TX_STEP_QUEUED };

constexpr UCHAR TX_QUEUE_SELECT_DATA = 2;
constexpr UCHAR TX_QUEUE_SELECT_EAPOL = 0;
constexpr USHORT TX_WCID_AP = 1;                  // the access point in station operation
constexpr ULONG TX_MAX_FRAGMENT_PAYLOAD = 2318;   // payload bytes of an unfragmented packet
constexpr ULONG TX_FRAGMENT_OVERHEAD = 28;        // header and FCS subtracted from the threshold
constexpr ULONG TX_HEADER_MAX = HDR_LEN_3ADDR + QOS_CONTROL_BYTES + HT_CONTROL_BYTES;
constexpr ULONG TX_QOS_HEADER_PAD = 2;
constexpr ULONG TX_ACK_FRAME_BYTES = 14;

struct TxBuild {
    // The packet.
    PNDIS_PACKET Packet;
    UCHAR FragmentCount;
    UCHAR Tid;
    UCHAR SourceMark;
    UINT TotalLength;
    PNDIS_BUFFER FirstBuffer;
    UCHAR EthHeader[ETH_HEADER_BYTES];
    USHORT EtherType;               // the type/length field

    // Decisions.
    UCHAR Ring;                     // access class of the ring written (0 for EAPOL)
    UCHAR QueueSelect;
    BOOLEAN GroupDestination;
    BOOLEAN AdHoc;
    USHORT PeerWcid;
    USHORT TxWcid;
    MacTableEntry* PeerEntry;
    BOOLEAN IsEapol;
    BOOLEAN QosFrame;
    BOOLEAN AckRequired;
    BOOLEAN UseGroupKey;
    ULONG FrameCipherSetting;
    TxKeyChoice Key;
    const UCHAR* SnapHeader;        // null: no LLC/SNAP
    UCHAR RateIndex;
    USHORT AckDuration;

    // The 802.11 header (QoS Control included when QosFrame).
    UCHAR Header[TX_HEADER_MAX];
    ULONG HeaderLength;
    ULONG HeaderPad;

    NDIS_STATUS Status;             // with TX_STEP_DROP
};

// The steps, in the order they run.
TxStepResult TxStepQueryPacket(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepPeer(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepEapol(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepKeyInstall(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepPortControl(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepAckAndKeyClass(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepSnapHeader(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepHeader(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepQos(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepSecurity(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepWriteFragments(QXMPAdapter* pAd, TxBuild* b);
