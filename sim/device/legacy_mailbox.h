// The firmware mailbox of the older chips, in MAC register space. When the host writes a
// command code to the host command register (0x0404), the firmware takes the command from
// the mailbox word (0x7010: owner, token, two arguments), clears the owner byte, and, for
// a token other than 0xFF, reports completion: the token in a free byte lane of 0x7014
// (a lane holding 0xFF) and status 1 in the same lane of 0x701C. Command 0x68 (channel
// switch handshake) also sets the low byte of 0x7070 to 0x78.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

class SimUsbDevice;

struct MailboxCommandRecord {
    uint8_t command;
    uint8_t token;
    uint8_t arg0;
    uint8_t arg1;
    uint8_t owner;   // owner byte the mailbox held when the command register was written
};

class SimLegacyMailbox final : public DeviceBehaviour {
public:
    static constexpr uint8_t CHANNEL_SWITCH_COMMAND = 0x68;
    static constexpr uint8_t CHANNEL_ACK_DONE = 0x78;

    // Creates the model, sets the completion registers to 0xFFFFFFFF (all lanes free) and
    // adds it to the device; the device owns it.
    static SimLegacyMailbox& Attach(SimUsbDevice& device);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // ---- fault injection ----
    // The owner byte is never cleared: every later command finds the mailbox owned.
    void SetOwnerStuck(bool stuck);
    // The owner byte reads as 1 for the next `reads` reads of the mailbox, then as 0.
    void HoldOwnerForReads(int reads);
    // Completion tokens are not reported.
    void SetReportTokens(bool report);
    // Status reported with each token (1 = success).
    void SetCompletionStatus(uint8_t status);
    // Command 0x68 gets no acknowledgement in 0x7070.
    void SetChannelSwitchAck(bool ack);

    // ---- what happened ----
    std::vector<MailboxCommandRecord> Commands();
    // Host reads whose range covered the first byte of this register.
    uint64_t ReadCount(uint16_t reg);

private:
    SimLegacyMailbox() = default;

    qx::platform::Mutex mutex_;
    std::vector<MailboxCommandRecord> commands_;
    std::map<uint16_t, uint64_t> reads_;
    bool ownerStuck_ = false;
    int holdOwnerReads_ = 0;
    bool releaseAfterHold_ = false;
    bool reportTokens_ = true;
    uint8_t completionStatus_ = 1;
    bool channelAck_ = true;
};

}  // namespace qx::sim
