/*
 * Appends pieces to a request frame and remembers where the last one lies, so that it can be
 * copied into the association information too.
 */
#include "driver/sta/auth/assoc_request_writer.h"

#include <algorithm>

#include "driver/include/trace_flags.h"
#include "driver/sta/auth/assoc_info.h"
#include "platform/ndis/ndis.h"

// Cutting `start` to the capacity keeps length_ <= capacity_, without which Room() would wrap to a
// huge value.
AssocRequestWriter::AssocRequestWriter(PUCHAR frame, ULONG capacity, ULONG start)
    : frame_(frame), capacity_(capacity), length_(std::min(start, capacity)) {}

bool AssocRequestWriter::Append(std::initializer_list<FrameField> fields) {
    ULONG total = 0;
    for (const FrameField& field : fields) total += field.Length;
    // Reset before the room check, so after a refused piece AssocIesAppendLast copies nothing
    // rather than the previous piece.
    lastStart_ = length_;
    lastLength_ = 0;
    if (total > Room()) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "request element of %u bytes left out: %u bytes of room", total, Room());
        return false;
    }
    ULONG written = 0;
    MakeOutgoingFrame(frame_ + length_, &written, fields);
    length_ += written;
    lastLength_ = written;
    return true;
}

bool AssocRequestWriter::Element(UCHAR id, const void* body, UCHAR length) {
    return Append({{1, &id}, {1, &length}, {length, body}});
}

void AssocRequestWriter::Advance(ULONG written) {
    lastStart_ = length_;
    lastLength_ = std::min(written, Room());
    length_ += lastLength_;
}

void AssocIesAppend(AssocIeBuffer* ies, const UCHAR* data, ULONG length) {
    // Zero when the buffer is already full. Unlike the writer, this copy cuts data that does not
    // fit.
    const ULONG room = ies->Length < ASSOC_IES_MAX ? ASSOC_IES_MAX - ies->Length : 0;
    const ULONG take = std::min(length, room);
    NdisMoveMemory(ies->Ies + ies->Length, data, take);
    ies->Length = static_cast<USHORT>(ies->Length + take);
}

void AssocIesAppendLast(AssocIeBuffer* ies, const AssocRequestWriter& writer) {
    AssocIesAppend(ies, writer.LastPiece(), writer.LastPieceLength());
}
