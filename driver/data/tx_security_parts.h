// Pieces of the transmit-side protection shared by its files (key and room in
// tx_security.cpp, CKIP in tx_security_ckip.cpp, software WAPI in tx_security_wapi.cpp).
// Used only by them; same callers, IRQL and ownership as tx_security.h.
#pragma once

#include "driver/data/tx_security.h"

constexpr ULONG TX_SNAP_ENCAP_LEN = 8;       // LLC/SNAP header and EtherType

// Counts the dropped frame, traces `what` and returns TX_SEC_DROP.
TxSecResult TxSecDrop(QXMPAdapter* pAd, const char* what);

// Software WAPI: the chip lacks SMS4, WAPI is the encryption, the peer's WAPI keys are in
// place and the frame is not a WAI frame.
bool TxSecSoftWapiApplies(const QXMPAdapter* pAd, const TxSecFrameInput& in);
// Writes key index, zero byte and the stepped packet number at `cursor`.
void TxSecWriteWapiHeader(QXMPAdapter* pAd, const TxSecFrameInput& in, PUCHAR cursor);
// MIC and encryption of a fragment whose WAPI header is written; MPDU length and trailer.
TxSecResult TxSecProtectWapi(QXMPAdapter* pAd, const TxSecFrameInput& in, PUCHAR header, ULONG headerLength,
                             ULONG headerPad, ULONG payloadCopied, BOOLEAN firstFragment, BOOLEAN moreFragments,
                             ULONG* mpduLength, ULONG* cursorAdvance);

// Steps the CKIP IV when key permutation is in force for this frame; sets IvSupplied.
void TxSecAdvanceCkipIv(QXMPAdapter* pAd, const TxSecFrameInput& in, TxSecFrameState* st);
// MPDU length of a first fragment with a SnapHeader that software WAPI and the software
// cipher left alone; writes zeros over the 8 bytes key permutation adds beyond the payload.
void TxSecCkipFirstFragmentLength(QXMPAdapter* pAd, const TxSecFrameInput& in, const TxSecFrameState& st,
                                  PUCHAR header, ULONG headerLength, ULONG headerPad, ULONG payloadCopied,
                                  ULONG* mpduLength, ULONG* cursorAdvance);
