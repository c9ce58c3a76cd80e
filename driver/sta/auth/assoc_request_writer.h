// Composing a (re)association request in an MLME buffer: pieces appended in order, each one
// whole or not at all and never past the buffer, with the span of the last piece for the
// callers that also copy it elsewhere (the association information, the AP history).
#pragma once

#include <initializer_list>

#include "driver/core/frame_build.h"
#include "platform/kernel/nt_types.h"

struct AssocIeBuffer;

class AssocRequestWriter {
public:
    // The frame's first `start` bytes (header, fixed fields) are already written.
    AssocRequestWriter(PUCHAR frame, ULONG capacity, ULONG start);

    // Appends the fields as one piece when they fit in the room left; false (nothing written,
    // no last piece) when they do not.
    bool Append(std::initializer_list<FrameField> fields);
    // An element: id, length byte, body.
    bool Element(UCHAR id, const void* body, UCHAR length);
    // For builders that write in place: the next position, the room left, and the count of
    // bytes they wrote there (at most the room).
    PUCHAR Cursor() const { return frame_ + length_; }
    ULONG Room() const { return capacity_ - length_; }
    void Advance(ULONG written);

    ULONG Length() const { return length_; }
    const UCHAR* Frame() const { return frame_; }
    const UCHAR* LastPiece() const { return frame_ + lastStart_; }
    ULONG LastPieceLength() const { return lastLength_; }

private:
    PUCHAR frame_;
    ULONG capacity_;
    ULONG length_;
    ULONG lastStart_ = 0;
    ULONG lastLength_ = 0;
};

// Appends bytes to an element copy of the association information as far as its room goes.
void AssocIesAppend(AssocIeBuffer* ies, const UCHAR* data, ULONG length);
// The same for the last piece a writer appended.
void AssocIesAppendLast(AssocIeBuffer* ies, const AssocRequestWriter& writer);
