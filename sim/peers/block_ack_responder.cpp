/*
 * Plays the receiving side of 802.11 Block Ack agreements for one address. OnManagement answers
 * ADDBA requests and ends agreements on DELBA; Respond uses the agreements to track data frames
 * and answer with compressed Block Acks. The link between them is sessions_, keyed by transmitter
 * and TID, so Respond gives no answer until an ADDBA for that pair has been accepted. mutex_
 * guards the sessions, the counters and the outgoing sequence number.
 */
#include "sim/peers/block_ack_responder.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {
namespace {

AirAddress AddressAt(const std::vector<uint8_t>& frame, size_t at) {
    AirAddress address;
    std::copy_n(frame.begin() + static_cast<long>(at), MAC_ADDR_LEN, address.begin());
    return address;
}

// A Block Ack action frame of the given action to `address`, at least `frameBytes` long.
bool IsBlockAckAction(const std::vector<uint8_t>& frame, const AirAddress& address, uint8_t action,
                      uint32_t frameBytes) {
    // The length test comes first so that the fixed offsets read below, and later by the handlers,
    // lie inside the frame.
    if (frame.size() < frameBytes) return false;
    const uint16_t fc = GetLe16(frame.data());
    // A protected frame is passed over because its category and action bytes would be ciphertext.
    return FrameTypeOf(fc) == FC_TYPE_MGMT && FrameSubtypeOf(fc) == SUBTYPE_ACTION && !(fc & FC_PROTECTED) &&
           AddressAt(frame, HDR_ADDR1) == address &&
           frame[HDR_LEN_3ADDR + BODY_ACTION_CATEGORY] == CATEGORY_BLOCK_ACK &&
           frame[HDR_LEN_3ADDR + BODY_ACTION_CODE] == action;
}

}  // namespace

BlockAckResponder::BlockAckResponder(const AirAddress& address, const BlockAckOptions& options)
    : address_(address), options_(options) {}

std::optional<std::vector<uint8_t>> BlockAckResponder::OnManagement(const std::vector<uint8_t>& frame) {
    if (IsBlockAckAction(frame, address_, BA_ACTION_ADDBA_REQ, ADDBA_FRAME_BYTES)) return AnswerAddba(frame);
    if (IsBlockAckAction(frame, address_, BA_ACTION_DELBA, DELBA_FRAME_BYTES)) EndAgreement(frame);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> BlockAckResponder::AnswerAddba(const std::vector<uint8_t>& frame) {
    const uint8_t* body = &frame[HDR_LEN_3ADDR];
    // In the 802.11 layout 0x1016 means immediate policy, TID 5 and a buffer size of 64.
    const uint16_t params = GetLe16(body + ADDBA_REQ_PARAM);
    const uint8_t tid = static_cast<uint8_t>((params & BA_PARAM_TID_MASK) >> BA_PARAM_TID_SHIFT);
    const uint16_t requested = static_cast<uint16_t>(params >> BA_PARAM_BUF_SIZE_SHIFT);
    const uint16_t timeout = GetLe16(body + ADDBA_REQ_TIMEOUT);
    // The low four bits are the fragment number: 0x0640 starts at sequence 100.
    const uint16_t start = static_cast<uint16_t>(GetLe16(body + ADDBA_REQ_START_SEQ) >> SEQ_NUMBER_SHIFT);
    const AirAddress originator = AddressAt(frame, HDR_ADDR2);

    qx::platform::MutexLock lock(mutex_);
    ++counts_.addbaRequests;
    // Silence still counts the request, but leaves any existing agreement as it was.
    if (options_.answer == AddbaAnswer::SILENT) return std::nullopt;
    const bool accept = options_.answer == AddbaAnswer::ACCEPT && (params & BA_PARAM_IMMEDIATE);
    // A size of 0 leaves the choice to the responder. With a window of 32, accepted requests for
    // 0, 16 and 64 get 32, 16 and 32; a declined one gets 0.
    const uint16_t granted = !accept ? 0 : requested == 0 ? options_.window : std::min(requested, options_.window);
    if (accept) {
        // emplace would keep an existing entry, so the old agreement is erased first and a
        // repeated ADDBA starts with a fresh scoreboard.
        sessions_.erase({originator, tid});
        sessions_.emplace(Key{originator, tid}, Session{BlockAckScoreboard(start, granted), granted, timeout});
    }

    std::vector<uint8_t> response(ADDBA_FRAME_BYTES, 0);
    PutLe16(response.data(), FrameControlOf(FC_TYPE_MGMT, SUBTYPE_ACTION));
    std::copy(originator.begin(), originator.end(), response.begin() + HDR_ADDR1);
    std::copy(address_.begin(), address_.end(), response.begin() + HDR_ADDR2);
    std::copy_n(frame.begin() + HDR_ADDR3, MAC_ADDR_LEN, response.begin() + HDR_ADDR3);
    PutLe16(&response[HDR_SEQ_CTRL], SequenceControlOf(sequence_, 0));
    sequence_ = static_cast<uint16_t>((sequence_ + 1) % MAX_SEQUENCE_NUMBER);
    uint8_t* out = &response[HDR_LEN_3ADDR];
    out[BODY_ACTION_CATEGORY] = CATEGORY_BLOCK_ACK;
    out[BODY_ACTION_CODE] = BA_ACTION_ADDBA_RSP;
    // Echoed so that the originator can match the response to its request.
    out[ADDBA_RSP_TOKEN] = body[ADDBA_REQ_TOKEN];
    PutLe16(out + ADDBA_RSP_STATUS, accept ? STATUS_CODE_SUCCESS : STATUS_CODE_REQUEST_DECLINED);
    // TID 5 with 32 granted packs as 0x0002 | 0x0014 | 0x0800 = 0x0816.
    PutLe16(out + ADDBA_RSP_PARAM,
            static_cast<uint16_t>(BA_PARAM_IMMEDIATE | tid << BA_PARAM_TID_SHIFT | granted << BA_PARAM_BUF_SIZE_SHIFT));
    PutLe16(out + ADDBA_RSP_TIMEOUT, timeout);
    ++counts_.addbaResponses;
    return response;
}

void BlockAckResponder::EndAgreement(const std::vector<uint8_t>& frame) {
    // In the 802.11 layout 0x5800 carries the initiator bit and TID 5.
    const uint16_t params = GetLe16(&frame[HDR_LEN_3ADDR + DELBA_PARAM]);
    if (!(params & DELBA_PARAM_INITIATOR)) return;  // the sender was the recipient: not ours
    const uint8_t tid = static_cast<uint8_t>(params >> DELBA_PARAM_TID_SHIFT);
    qx::platform::MutexLock lock(mutex_);
    // Only a DELBA that removed an agreement is counted, so a repeat adds nothing.
    if (sessions_.erase({AddressAt(frame, HDR_ADDR2), tid}) != 0) ++counts_.delbas;
}

std::optional<std::vector<uint8_t>> BlockAckResponder::Respond(const AirFrame& frame) {
    qx::platform::MutexLock lock(mutex_);
    if (const std::optional<BlockAckRequestFields> bar = BlockAckRequestOf(frame.bytes)) {
        if (bar->receiver != address_) return std::nullopt;
        const auto it = sessions_.find({bar->transmitter, bar->tid});
        if (it == sessions_.end()) return std::nullopt;
        ++counts_.blockAckRequests;
        // The scoreboard takes the new start before the no-ack test, so a request that wants no
        // answer still has its effect.
        it->second.board.OnBlockAckRequest(bar->startSequence);
        if (bar->noAck) return std::nullopt;
        ++counts_.blockAcks;
        return CompressedBlockAck(bar->transmitter, address_, bar->tid, it->second.board);
    }
    if (const std::optional<QosDataFields> data = QosDataOf(frame.bytes)) {
        if (data->receiver != address_) return std::nullopt;
        const auto it = sessions_.find({data->transmitter, data->tid});
        if (it == sessions_.end()) return std::nullopt;
        // The frame is recorded before any answer is built, so the Block Ack covers it. A frame
        // outside an A-MPDU is recorded too but draws no Block Ack here.
        it->second.board.OnData(data->sequence);
        if (!frame.ampdu) return std::nullopt;
        ++counts_.blockAcks;
        return CompressedBlockAck(data->transmitter, address_, data->tid, it->second.board);
    }
    return std::nullopt;
}

std::optional<BlockAckAgreement> BlockAckResponder::Agreement(const AirAddress& transmitter, uint8_t tid) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = sessions_.find({transmitter, tid});
    if (it == sessions_.end()) return std::nullopt;
    // The figures are read under one lock, so the window start and bitmap belong to the same
    // moment.
    return BlockAckAgreement{it->second.bufferSize, it->second.timeout, it->second.board.WinStart(),
                             it->second.board.Bitmap()};
}

size_t BlockAckResponder::AgreementCount() {
    qx::platform::MutexLock lock(mutex_);
    return sessions_.size();
}

BlockAckCounts BlockAckResponder::Counts() {
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

}  // namespace qx::sim
