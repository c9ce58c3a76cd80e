// The record one hard-transmit call builds its frames from, and the step handlers that fill
// it in order. Each step returns TX_STEP_CONTINUE, TX_STEP_DROP (Status says why; nothing of
// the frame is in the ring unless a later fragment found no room) or TX_STEP_QUEUED (the
// frames are in the ring). The steps run in the order of TX_STEPS, in the dequeue runner's
// context, with no lock held between them.
#pragma once

#include "driver/data/tx_security.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MacTableEntry;

enum TxStepResult { TX_STEP_CONTINUE, TX_STEP_DROP, TX_STEP_QUEUED };

// How a second packet offered by the dequeue runner travels.
enum TxPairing : UCHAR {
    TX_PAIRING_NONE = 0,
    TX_PAIRING_TWO_FRAME = 1,   // the second packet follows the first as an 802.3 frame
    TX_PAIRING_AMSDU = 2,       // both packets as A-MSDU subframes
};

constexpr UCHAR TX_QUEUE_SELECT_DATA = 2;
constexpr UCHAR TX_QUEUE_SELECT_EAPOL = 0;
constexpr UCHAR TX_WCID_ADHOC_GROUP_E1A4 = 126;   // ad hoc group key entry (WPA2-PSK AES, WAPI)
constexpr UCHAR TX_WCID_ADHOC_GROUP = 254;
constexpr ULONG TX_MAX_FRAGMENT_PAYLOAD = 2318;   // payload bytes of an unfragmented packet
constexpr ULONG TX_FRAGMENT_OVERHEAD = 28;        // header and FCS subtracted from the threshold
constexpr ULONG TX_HEADER_MAX = HDR_LEN_3ADDR + QOS_CONTROL_BYTES + HT_CONTROL_BYTES;
constexpr ULONG TX_QOS_HEADER_PAD = 2;
constexpr ULONG TX_ACK_FRAME_BYTES = 14;
constexpr ULONG TX_PAIRED_LENGTH_BYTES = 2;       // two-frame aggregation: second packet's length
constexpr ULONG TX_AMSDU_SUBFRAME_HEADER = 14;    // destination, source, length
constexpr UCHAR TX_SMPS_DISABLED = 3;
constexpr UCHAR TXOP_MODE_FIRST = 0;
constexpr UCHAR TXOP_MODE_LATER_FRAGMENT = 2;

// The ad hoc group-rate policy word (AdhocMcastRate): bit 28 switches it on; its upper half
// selects a fixed PHY setting held in the lower half or one derived from the peer's.
constexpr ULONG ADHOC_MCAST_RATE_ON = 1u << 28;
constexpr ULONG ADHOC_MCAST_RATE_FIXED = 0x1001;
constexpr ULONG ADHOC_MCAST_RATE_PEER = 0x1010;
constexpr ULONG ADHOC_MCAST_RATE_MODE_SHIFT = 14;   // mode bits 14-15 of the lower half

// One packet as the routine reads it.
struct TxPacketView {
    PNDIS_PACKET Packet;
    UINT TotalLength;
    PNDIS_BUFFER FirstBuffer;
    UCHAR EthHeader[ETH_HEADER_BYTES];
    USHORT EtherType;               // the type/length field
};

struct TxBuild {
    // Arguments.
    UCHAR AccessClass;              // the class the packet came from
    PNDIS_PACKET Offered;           // second packet offered for pairing, or null

    // The packet.
    TxPacketView First;
    UCHAR FragmentCount;
    UCHAR Tid;
    UCHAR SourceMark;
    BOOLEAN GroupDestination;

    // The second packet when paired.
    TxPacketView Second;
    UCHAR Pairing;                  // TxPairing

    // Peer and frame kind.
    BOOLEAN AdHoc;
    BOOLEAN IsDls;
    BOOLEAN IsTdls;
    MacTableEntry* PeerEntry;       // found by address (ad hoc, DLS, TDLS), or null
    UCHAR PeerWcid;                 // entry whose PHY word and counters are used
    UCHAR TxWcid;                   // WCID written into the TxWI
    UCHAR BaOriIndex;               // originator session of the TID, 0 none
    BOOLEAN IsEapol;
    BOOLEAN IsEapolGroupKey;
    BOOLEAN IsWai;
    BOOLEAN IsDhcp;                 // station: broadcast DHCP; access point: any DHCP or ARP

    // Policy.
    UCHAR Ring;                     // data ring written (0 for EAPOL)
    UCHAR QueueSelect;
    BOOLEAN AmpduAllowed;
    BOOLEAN InBaSession;
    BOOLEAN QosFrame;
    BOOLEAN HtcPresent;
    BOOLEAN Eosp;                   // QoS Control ends a service period
    BOOLEAN AckRequired;
    BOOLEAN UseGroupKey;
    BOOLEAN CfAck;
    ULONG FrameCipherSetting;       // ENCRYPTION_*
    const UCHAR* SnapHeader;        // null: no LLC/SNAP
    UCHAR RateIndex;                // legacy rate index of the durations
    UCHAR SmpsMode;
    UCHAR AmpduFlag;
    UCHAR BaWindow;

    // Protection (driver/data/tx_security.h).
    TxSecFrameInput SecIn;
    TxSecFrameState Sec;

    // Lengths.
    USHORT AckDuration;
    ULONG Remaining;                // payload (and Michael MIC) bytes still to write
    ULONG MaxFragmentPayload;

    // The 24-byte 802.11 header; QoS and HT Control are written per fragment.
    UCHAR Header[HDR_LEN_3ADDR];

    NDIS_STATUS Status;             // with TX_STEP_DROP
};

using TxStep = TxStepResult (*)(QXMPAdapter*, TxBuild*);

// Fills the arguments and the defaults of a call.
void TxBuildInit(QXMPAdapter* pAd, TxBuild* b, PNDIS_PACKET packet, UCHAR accessClass, PNDIS_PACKET offered);
// Whether a data frame goes to the distribution system (ToDS, the access point as receiver):
// on the infrastructure link, and from an accepted association response on, since the
// station answers the access point's EAPOL before link up.
bool TxToDistributionSystem(const QXMPAdapter* pAd);

// The steps, in the order they run (TX_STEPS).
TxStepResult TxStepRefusals(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepHoldOffPowerSave(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepQueryPacket(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepDirectLinks(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepPeer(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepAmpduAllowed(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepTestOverride(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepBroadcastDhcp(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepPairing(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepEapol(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepKeyInstall(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepSpecialFrames(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepPortControl(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepWapiPort(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepBlockAck(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepCfAck(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepAckAndKeyClass(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepAdhocGroupRate(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepSnapHeader(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepPowerSave(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepHeader(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepFixedRate(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepQos(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepWapiProtected(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepSecurity(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepLengths(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepPrepareMic(QXMPAdapter* pAd, TxBuild* b);
TxStepResult TxStepWriteFragments(QXMPAdapter* pAd, TxBuild* b);

inline constexpr TxStep TX_STEPS[] = {
    TxStepRefusals,    TxStepHoldOffPowerSave, TxStepQueryPacket,    TxStepDirectLinks,    TxStepPeer,
    TxStepAmpduAllowed, TxStepTestOverride,    TxStepBroadcastDhcp,  TxStepPairing,        TxStepEapol,
    TxStepKeyInstall,  TxStepSpecialFrames,    TxStepPortControl,    TxStepWapiPort,       TxStepBlockAck,
    TxStepCfAck,       TxStepAckAndKeyClass,   TxStepAdhocGroupRate, TxStepSnapHeader,     TxStepPowerSave,
    TxStepHeader,      TxStepFixedRate,        TxStepQos,            TxStepWapiProtected,  TxStepSecurity,
    TxStepLengths,     TxStepPrepareMic,       TxStepWriteFragments,
};

// ---- Helpers shared by the step files ----

// The MAC-table entry of a WCID (the AP's entry 1 for an index out of range).
MacTableEntry* TxEntryOf(QXMPAdapter* pAd, UCHAR wcid);

// Queries a packet: total length, first buffer and its Ethernet header. RESOURCES when a
// buffer of the chain cannot be mapped (nothing may be read from it), FAILURE when the first
// buffer is shorter than the Ethernet header, else SUCCESS.
NDIS_STATUS TxQueryPacket(PNDIS_PACKET packet, TxPacketView* view);

// Byte `offset` of the packet (across its buffers); 0 past the end.
UCHAR TxPacketByte(const TxPacketView& view, ULONG offset);

// Reads a packet's bytes buffer by buffer from an offset.
struct TxPacketCursor {
    PNDIS_BUFFER Buffer;
    UINT Offset;                    // within Buffer
};
TxPacketCursor TxCursorAt(const TxPacketView& view, ULONG offset);
// Copies up to `limit` bytes to `to`; returns the count. Buffer is null once the chain ends.
ULONG TxCopyFromPacket(TxPacketCursor* cursor, PUCHAR to, ULONG limit);

// Makes the frame QoS data, with HT Control under a reverse-direction grant, or keeps it plain
// data for the frames the peer's flags single out (driver/data/tx_policy.cpp).
void TxSetQosForm(QXMPAdapter* pAd, TxBuild* b);

// The frame's facts for the protection steps (SecIn), and the Protected bit and pairing limit
// the chosen key brings (driver/data/tx_fragments.cpp).
void TxFillSecInput(TxBuild* b);
void TxApplyProtection(TxBuild* b);

// Writes QoS Control (and HT Control) with the pad after the 24-byte header of `frame` when
// the frame is QoS data; sets the header length and pad (driver/data/tx_policy.cpp).
void TxWriteQosFields(QXMPAdapter* pAd, const TxBuild& b, PUCHAR frame, ULONG* headerLength, ULONG* headerPad);

// The TxWI of a closed frame: the arguments of QXMPWriteTxWI by frame kind, and the per-WCID
// bookkeeping that goes with them (driver/data/tx_phy_words.cpp).
void TxWriteFrameTxWI(QXMPAdapter* pAd, const TxBuild& b, PUCHAR txwi, bool moreFragments, UCHAR fragment,
                      UCHAR txopMode, ULONG mpduLength);

// The PHY words of the TxWI (driver/data/tx_phy_words.cpp).
PhyCfg TxBasicRateWord(QXMPAdapter* pAd);
PhyCfg TxAdhocGroupWord(QXMPAdapter* pAd, UCHAR peerWcid);
// A 16-bit ad hoc group-rate value names a usable PHY setting.
bool TxAdhocRateWordValid(ULONG value);

// The second packet's part of a frame (driver/data/tx_pairing.cpp).
// Bytes the second packet adds after the first packet's payload.
ULONG TxPairedBytes(const TxBuild& b);
// Writes the second packet after the first's payload at `to`; returns the bytes written.
ULONG TxWritePaired(const TxBuild& b, PUCHAR to);
// Writes the first A-MSDU subframe header (destination, source, length) at `to`.
void TxWriteAmsduSubframeHeader(const TxPacketView& packet, PUCHAR to);
