/*
 * Plays the firmware's half of the mailbox handshake from two register hooks. A write that covers
 * the command code consumes the mailbox word at once, inside AfterMacWrite, so the host has to
 * fill the mailbox before it writes the command register. BeforeMacRead counts polls and can
 * rewrite the owner byte just before the host sees it. The fault switches, the command log and the
 * read counts share one mutex, which both hooks hold while they work on the device's registers.
 */
#include "sim/device/legacy_mailbox.h"

#include <memory>

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

namespace {

constexpr uint32_t kOwnerMask = 0xFF000000u;
constexpr uint32_t kOwnerPosted = 0x01000000u;
constexpr uint8_t kNoToken = 0xFF;


}  // namespace

SimLegacyMailbox& SimLegacyMailbox::Attach(SimUsbDevice& device) {
    // A lane counts as free only while it holds 0xFF. If this register started at zero, all four
    // lanes would look taken and no token would ever be reported.
    device.WriteMac32(MAC_REG_MCU_DONE_TOKENS, 0xFFFFFFFFu);
    device.WriteMac32(MAC_REG_MCU_DONE_STATUS, 0xFFFFFFFFu);
    auto mailbox = std::unique_ptr<SimLegacyMailbox>(new SimLegacyMailbox());
    SimLegacyMailbox& ref = *mailbox;
    device.AddBehaviour(std::move(mailbox));
    return ref;
}

void SimLegacyMailbox::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    qx::platform::MutexLock lock(mutex_);
    // A block read can cover several of these registers and then counts once for each.
    for (uint16_t reg : {MAC_REG_MCU_MAILBOX, MAC_REG_MCU_DONE_TOKENS, MAC_REG_MCU_DONE_STATUS, MAC_REG_MCU_CHANNEL_ACK}) {
        if (CoversByte(offset, length, reg)) ++reads_[reg];
    }
    // The owner byte is the top byte of the mailbox word.
    if (!CoversByte(offset, length, MAC_REG_MCU_MAILBOX + 3)) return;
    const uint32_t word = device.ReadMac32(MAC_REG_MCU_MAILBOX);
    // The hook runs before the read, so the release has to wait for one more read. After
    // HoldOwnerForReads(2) the first two reads see owner 1, the second sets releaseAfterHold_, and
    // the third sees 0.
    if (holdOwnerReads_ > 0) {
        device.WriteMac32(MAC_REG_MCU_MAILBOX, (word & ~kOwnerMask) | kOwnerPosted);
        if (--holdOwnerReads_ == 0) releaseAfterHold_ = true;
    } else if (releaseAfterHold_) {
        releaseAfterHold_ = false;
        // A stuck owner outranks the release: the flag is spent, but the owner byte stays as it
        // is.
        if (!ownerStuck_) device.WriteMac32(MAC_REG_MCU_MAILBOX, word & ~kOwnerMask);
    }
}

void SimLegacyMailbox::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!CoversByte(offset, length, MAC_REG_HOST_CMD)) return;  // the command code is byte 0
    qx::platform::MutexLock lock(mutex_);
    const uint8_t command = static_cast<uint8_t>(device.ReadMac32(MAC_REG_HOST_CMD));
    const uint32_t word = device.ReadMac32(MAC_REG_MCU_MAILBOX);
    // Word 0x01052211 gives owner 0x01, token 0x05, arg1 0x22 and arg0 0x11. The record is taken
    // before the owner byte is cleared below, so it shows what the host had posted.
    MailboxCommandRecord record{command, static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word),
                                static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 24)};
    commands_.push_back(record);

    if (!ownerStuck_) device.WriteMac32(MAC_REG_MCU_MAILBOX, word & ~kOwnerMask);
    if (command == CHANNEL_SWITCH_COMMAND && channelAck_) {
        device.WriteMac32(MAC_REG_MCU_CHANNEL_ACK, (device.ReadMac32(MAC_REG_MCU_CHANNEL_ACK) & ~0xFFu) | CHANNEL_ACK_DONE);
    }
    // Token 0xFF cannot be reported, because a lane holding it would still read as free.
    if (!reportTokens_ || record.token == kNoToken) return;
    uint32_t tokens = device.ReadMac32(MAC_REG_MCU_DONE_TOKENS);
    for (int lane = 0; lane < 4; ++lane) {
        const int shift = 8 * lane;
        // The lowest free lane wins. With tokens 0xFFFFFF05 and a new token 0x07, lane 0 is taken,
        // so lane 1 (shift 8) is filled and the word becomes 0xFFFF0705; the status goes into bits
        // 8-15 of its own register.
        if ((tokens >> shift & 0xFF) != kNoToken) continue;
        tokens = (tokens & ~(0xFFu << shift)) | uint32_t(record.token) << shift;
        const uint32_t status = device.ReadMac32(MAC_REG_MCU_DONE_STATUS);
        device.WriteMac32(MAC_REG_MCU_DONE_STATUS, (status & ~(0xFFu << shift)) | uint32_t(completionStatus_) << shift);
        device.WriteMac32(MAC_REG_MCU_DONE_TOKENS, tokens);
        return;
    }
    // Every lane is taken: the firmware has nowhere to report; the token is lost.
}

void SimLegacyMailbox::SetOwnerStuck(bool stuck) {
    qx::platform::MutexLock lock(mutex_);
    ownerStuck_ = stuck;
}

void SimLegacyMailbox::HoldOwnerForReads(int reads) {
    qx::platform::MutexLock lock(mutex_);
    // A negative count is taken as zero. A new hold also drops a release still pending from an
    // earlier one.
    holdOwnerReads_ = reads > 0 ? reads : 0;
    releaseAfterHold_ = false;
}

void SimLegacyMailbox::SetReportTokens(bool report) {
    qx::platform::MutexLock lock(mutex_);
    reportTokens_ = report;
}

void SimLegacyMailbox::SetCompletionStatus(uint8_t status) {
    qx::platform::MutexLock lock(mutex_);
    completionStatus_ = status;
}

void SimLegacyMailbox::SetChannelSwitchAck(bool ack) {
    qx::platform::MutexLock lock(mutex_);
    channelAck_ = ack;
}

std::vector<MailboxCommandRecord> SimLegacyMailbox::Commands() {
    qx::platform::MutexLock lock(mutex_);
    return commands_;
}

uint64_t SimLegacyMailbox::ReadCount(uint16_t reg) {
    qx::platform::MutexLock lock(mutex_);
    // Registers that BeforeMacRead does not track, and those not read yet, give 0; find() keeps
    // the question from adding an entry.
    auto it = reads_.find(reg);
    return it == reads_.end() ? 0 : it->second;
}

}  // namespace qx::sim
