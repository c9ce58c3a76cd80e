// The two descriptors before every bulk-out frame: the 4-byte TxInfo (record length and
// queue for the USB DMA engine) and the TxWI (how the MAC sends the frame), in both layouts,
// and their writers. Record: TxInfo, TxWI (Chip.TxWISize bytes), the 802.11 frame, zero
// padding to a multiple of 4. All words little-endian.
//
// Layouts: TxInfo newer on MAC generation 2 (every E1xx chip), older elsewhere; TxWI newer
// on MAC generation 2 except E1A4, older on the legacy chips and E1A4.
//
// Both writers change individual fields and leave every other bit: callers clear the TxInfo
// and the whole TxWI before a fresh frame. Each call works on a descriptor its caller owns.
// Any IRQL up to dispatch; the TxWI writer takes Locks.TxRateLock briefly (a leaf) and may
// post an internal command; neither fails.
#pragma once

#include "driver/include/phy_cfg.h"
#include "driver/include/tx_info.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

TxDescLayout TxInfoLayoutOf(const QXMPAdapter* pAd);
TxDescLayout TxWILayoutOf(const QXMPAdapter* pAd);

struct TxWILayout {
    // Word 0.
    TxDescField Frag, MimoPs, CfAck, InsertTimestamp, Ampdu, MpduDensity, TxopMode, Sounding, SoundingBw,
        SoundingOption, InfraAckFlag, Mcs, Ldpc, Bw, ShortGi, Stbc, Beamformed, NoSoundingFlag, PhyMode;
    // Word 1.
    TxDescField Ack, Nseq, BaWinSize, Wcid, MpduLength, PacketId, BeamformedRateFlag;
    // Word 4 (20-byte TxWI).
    TxDescField TxChainCtl, SegmentIndex;
};

const TxWILayout& TxWIFields(TxDescLayout layout);

// Fills the TxInfo at `txInfo`: length, queue select (other than 2 only traced), next-valid,
// burst, WIV (cleared on the chips with WAPI in hardware while WAPI is on), the E1xx fixed
// bits and port, and clears the ring bits. On the newer layout it also clears the segment
// index in the TxWI that must follow (20 bytes).
void QXMPWriteTxInfo(QXMPAdapter* pAd, PUCHAR txInfo, USHORT length, UCHAR wiv, UCHAR queueSelect, UCHAR nextValid,
                     UCHAR burst);

// The compact 16-bit PHY encoding of a word, as the per-WCID rate word and the newer TxWI
// carry it: MCS bits 0-5 (VHT: NSS << 4 | MCS; others NSS << 3 | MCS), LDPC 6, BW 7-8,
// SGI 9, STBC 10, mode 13-15.
ULONG PhyCfgCompactRateWord(const QXMPAdapter* pAd, const PhyCfg* phy, bool ldpc);

// Fills words 0, 1 and (20-byte TxWI) 4 of the TxWI at `txwi`. `phy` is the writer's copy:
// overrides change it, never the caller's word. `smpsMode` is the receiver's SM power-save
// mode (0 static, 1 dynamic, 3 disabled). Clears OP_STATUS_SHORT_PREAMBLE. On the E1F6 class
// a data frame takes the next packet id, and a changed rate posts the per-WCID rate word to
// the command thread.
void QXMPWriteTxWI(QXMPAdapter* pAd, PUCHAR txwi, UCHAR frag, UCHAR insertTimestamp, UCHAR ampdu, UCHAR ack,
                   UCHAR nseq, UCHAR baWindow, UCHAR wcid, ULONG mpduLength, UCHAR packetId, UCHAR smpsMode,
                   UCHAR txopMode, UCHAR cfAck, PhyCfg phy, UCHAR sounding, UCHAR noBeamform, UCHAR dataFrame);
