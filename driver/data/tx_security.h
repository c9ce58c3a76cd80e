// Transmit-side protection of data frames, as steps of the hard transmit: the choice of key
// and cipher, the room and header bytes a cipher needs (software WAPI header, CKIP IV
// counter), the Michael MIC of fragmented TKIP frames (split across fragments when the room
// runs out), the CKIP encapsulation, and the protection applied after the payload is copied
// (IV in the TxWI, software TKIP/CCMP, or software WAPI MIC and encryption).
//
// Callers: the data hard transmit only, at dispatch level, one frame at a time per access
// class, with no lock held. Counters and key records are read and advanced without a lock.
// Ownership: every buffer stays the caller's; nothing here allocates.
//
// A step that cannot protect the frame returns TX_SEC_DROP: the frame must not be committed
// to the ring and the packet is completed with failure (TxSecurityDropCount counts it).
#pragma once

#include "driver/include/cipher_key.h"
#include "driver/security/wpi.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr UCHAR TX_KEY_INDEX_NONE = 255;
constexpr ULONG TX_MIC_LEN = 8;              // Michael MIC carried in the payload

enum TxSecResult : UCHAR {
    TX_SEC_CONTINUE = 0,                     // go on building the frame
    TX_SEC_DROP = 1,                         // protection failed: do not send the frame
};

// What the frame builder knows about the frame before protection is decided.
struct TxSecFrameInput {
    ULONG FrameCipherSetting;                // an ENCRYPTION_* value
    BOOLEAN UseGroupKey;
    BOOLEAN IsEapol;
    BOOLEAN IsEapolGroupKey;
    BOOLEAN IsWai;
    BOOLEAN GroupReceiver;                   // Address 1 is a group address
    UCHAR PeerWcid;
    UCHAR Tid;
    UCHAR FragmentCount;
    const UCHAR* SnapHeader;                 // LLC/SNAP header to be written, or nullptr
    const UCHAR* EthHeader;                  // the packet's 14-byte Ethernet header
    PNDIS_PACKET Packet;
    BOOLEAN QosFrame;                        // the header carries QoS Control
};

// The protection decided for the frame and the state carried between fragments.
struct TxSecFrameState {
    UCHAR KeyIndex;                          // TX_KEY_INDEX_NONE: unprotected
    UCHAR CipherAlg;                         // CIPHER_*
    CipherKey* Key;                          // the shared-key record used, or nullptr
    ULONG SecurityOverhead;                  // bytes of cipher IV and trailer
    ULONG ExtraLength;                       // added to the packet's total length (MIC)
    BOOLEAN Protected;                       // set the Protected bit of Frame Control
    BOOLEAN NoPairing;                       // two-frame aggregation must be dropped
    BOOLEAN SoftCipher;                      // room reserved for a software cipher
    UCHAR IvSupplied;                        // the TxInfo WIV bit
    UCHAR MicBytesWritten;                   // bytes of the Michael MIC already appended
    UCHAR Mic[TX_MIC_LEN];                   // the frame's own Michael MIC (never shared)
    BOOLEAN SoftWapi;                        // this fragment carries the software WAPI header
};

// Decides key, cipher, Protected bit and overhead (before the first fragment).
void TxSecSelectKey(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st);
// The same decision for a key the caller chose (null: unprotected); keyIndex is the key id
// the frame names (kept as KeyIndex either way).
void TxSecUseKey(const TxSecFrameInput& in, CipherKey* key, UCHAR keyIndex, TxSecFrameState* st);

// Per fragment, after the 802.11 header: reserves room for a software cipher by lowering
// *payloadLimit. Writes nothing.
void TxSecReserveRoom(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, ULONG* payloadLimit);

// Per fragment, at `cursor` right after the 802.11 header (and its pad): writes the software
// WAPI header (key index, zero byte, packet number stepped first) when WAPI runs in software,
// or else reserves the software cipher's room (TxSecReserveRoom); then advances the CKIP IV
// when key permutation is in force. Adds what it wrote to *headerLength and lowers
// *payloadLimit (by the packet number and the MIC still to come as well). Returns the bytes
// written at `cursor` (TX_WAPI_HEADER_LEN or 0).
ULONG TxSecWriteHeader(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, PUCHAR cursor,
                       ULONG* headerLength, ULONG* payloadLimit);
constexpr ULONG TX_WAPI_HEADER_LEN = WPI_HEADER_LEN;   // key index, zero byte, 16-byte packet number
constexpr ULONG TX_WAPI_MIC_LEN = WPI_MIC_LEN;

// TRUE when the first fragment carries the CKIP encapsulation instead of LLC/SNAP.
BOOLEAN TxSecCkipEncapsulates(const QXMPAdapter* pAd, const TxSecFrameInput& in);

// Writes the 18-byte CKIP encapsulation (header, MIC, big-endian sequence, Ethertype) at
// `cursor`; the sequence steps by 2 per frame. TX_SEC_DROP when its MIC cannot be computed
// (or the default key index is outside the key table).
TxSecResult TxSecWriteCkipEncapsulation(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st,
                                        PUCHAR cursor);
constexpr ULONG TX_CKIP_ENCAP_LEN = 18;

// First fragment, before the payload is copied: computes the Michael MIC of a
// CIPHER_TKIP_NO_MIC frame over the whole packet. TX_SEC_DROP when it cannot be computed.
TxSecResult TxSecPrepareMic(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, PNDIS_PACKET packet);

// At the end of the buffer chain: appends what is left of the Michael MIC at `cursor`, at
// most `room` bytes; returns the bytes written. A MIC that does not fit is continued by the
// next call (next fragment). Nothing for frames without a driver MIC.
ULONG TxSecAppendMic(QXMPAdapter* pAd, TxSecFrameState* st, PUCHAR cursor, ULONG room);

// TRUE while part of the Michael MIC is still to be written (the frame needs one more fragment).
BOOLEAN TxSecMicPending(const TxSecFrameState& st);

// After the payload of a fragment is copied: applies the protection and gives the MPDU
// length. `header` is the 802.11 header in the ring, carrying its addresses and fragment
// number (headerLength bytes as TxSecWriteHeader left the count, then HeaderPad, so the body
// starts at header + headerLength + headerPad); payloadCopied counts the packet bytes (and
// Michael MIC bytes) of this fragment, not the LLC/SNAP or CKIP encapsulation, which a first
// fragment with a SnapHeader adds itself. `txwi` is the fragment's TxWI. *cursorAdvance
// receives the bytes the write cursor moves past the payload (cipher trailer, WAPI MIC, or
// the zeroed 8 bytes CKIP key permutation counts). TX_SEC_DROP when a software cipher fails.
// `moreFragments`: another fragment of the packet follows this one.
TxSecResult TxSecFinishFragment(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st, PUCHAR txwi,
                                PUCHAR header, ULONG headerLength, ULONG headerPad, ULONG payloadCopied,
                                BOOLEAN firstFragment, BOOLEAN moreFragments, ULONG* mpduLength,
                                ULONG* cursorAdvance);

// Chips that run SMS4 themselves and take the TKIP/CCMP IV from the TxWI.
BOOLEAN TxSecHardwareWapiChip(const QXMPAdapter* pAd);
