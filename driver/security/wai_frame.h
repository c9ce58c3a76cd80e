// Building and checking WAI packets: the header of a packet to send, the WAI MIC placed after
// the data it covers, and the checks every received packet passes before any field or MIC is
// read. Pure functions over caller buffers: any IRQL.
#pragma once

#include "driver/security/wai_packet.h"
#include "platform/kernel/nt_types.h"

// TRUE when the received 802.11 frame of `frameLength` bytes carries a whole WAI packet of the
// subtype's fixed length: the packet starts at frame byte 32, its Length field equals
// `subtypeLength` and the packet lies inside the frame.
BOOLEAN WaiPacketFits(const UCHAR* frame, ULONG frameLength, USHORT subtypeLength);

// Writes the 12-byte header: version 1, type 1, the subtype, Length, Sequence from the low 16
// bits of `*sequence` after incrementing it, fragment 0, Flag 0.
void WaiWriteHeader(UCHAR* packet, UCHAR subtype, USHORT length, ULONG* sequence);

// The WAI MIC of a packet by its own Length field (Length - 32 bytes from the first body byte),
// keyed with the 16-byte MAK: written right after the covered data, or compared with the 20
// bytes there. The caller has checked the packet (WaiPacketFits) or built it.
void WaiSignPacket(UCHAR* packet, const UCHAR mak[16]);
BOOLEAN WaiMicMatches(const UCHAR* packet, const UCHAR mak[16]);

// The 16-byte value of a 16-bit pattern repeated eight times (announcement identifiers, the
// first packet numbers).
void WaiRepeatPattern(UCHAR out[16], const UCHAR pattern[2]);
