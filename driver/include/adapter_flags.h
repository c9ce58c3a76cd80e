// AdapterFlags: the adapter's one state word, tested on every path before it touches the
// device or queues work. No lock guards it: every change is a single atomic OR or AND, so
// two contexts changing different bits at the same moment never lose each other's bit.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// ---- Bits (bits not listed are never set) ----
constexpr ULONG ADAPTER_FLAG_MLME_RESET = 0x00000002;          // state machines restarting
constexpr ULONG ADAPTER_FLAG_RESET_IN_PROGRESS = 0x00000008;   // reset thread's recovery runs
constexpr ULONG ADAPTER_FLAG_HALT_IN_PROGRESS = 0x00000040;    // going down (terminal)
constexpr ULONG ADAPTER_FLAG_PORT_RESET = 0x00000080;          // USB port reset or cycle
constexpr ULONG ADAPTER_FLAG_NIC_NOT_EXIST = 0x00000100;       // device gone (terminal)
constexpr ULONG ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS = 0x00004000; // scan; data held back
constexpr ULONG ADAPTER_FLAG_MEDIA_STATE_CHANGE = 0x00010000;  // a deferred media disconnect for the tick
constexpr ULONG ADAPTER_FLAG_RADIO_OFF = 0x00020000;           // user or hardware switch off
constexpr ULONG ADAPTER_FLAG_BULKOUT_RESET = 0x00040000;       // bulk-out failed, recovery due
constexpr ULONG ADAPTER_FLAG_BULKIN_RESET = 0x00080000;        // bulk-in failed, recovery due
constexpr ULONG ADAPTER_FLAG_PIPE_RESET = 0x00200000;          // pipe reset or abort runs
constexpr ULONG ADAPTER_FLAG_IDLE_RADIO_OFF = 0x00400000;      // RF powered down
constexpr ULONG ADAPTER_FLAG_CMDQ_CLOSED = 0x00800000;         // command queue closed by reset
constexpr ULONG ADAPTER_FLAG_RADIO_MEASUREMENT = 0x08000000;   // AP-requested measurement
constexpr ULONG ADAPTER_FLAG_MLME_QUEUE_DRAIN = 0x10000000;    // MLME queue being discarded
constexpr ULONG ADAPTER_FLAG_ADD_KEY = 0x40000000;             // pairwise key being installed
constexpr ULONG ADAPTER_FLAG_ASLEEP = 0x80000000;              // chip asleep, auto wake-up due

constexpr ULONG ADAPTER_FLAGS_ALL_KNOWN =
    ADAPTER_FLAG_MLME_RESET | ADAPTER_FLAG_RESET_IN_PROGRESS | ADAPTER_FLAG_HALT_IN_PROGRESS |
    ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS |
    ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_BULKOUT_RESET | ADAPTER_FLAG_BULKIN_RESET |
    ADAPTER_FLAG_PIPE_RESET | ADAPTER_FLAG_IDLE_RADIO_OFF | ADAPTER_FLAG_CMDQ_CLOSED |
    ADAPTER_FLAG_RADIO_MEASUREMENT | ADAPTER_FLAG_MLME_QUEUE_DRAIN | ADAPTER_FLAG_ADD_KEY |
    ADAPTER_FLAG_ASLEEP;

// ---- Refusal sets: a path stops while any bit of its set is on ----
// Send handler, per packet: the packet is completed at once with failure.
constexpr ULONG ADAPTER_REFUSE_SEND_PACKET = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS;
// Send handler starting to dequeue; the dequeue DPC; the send-wait queue.
constexpr ULONG ADAPTER_REFUSE_START_DEQUEUE = ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS |
                                               ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_PORT_RESET |
                                               ADAPTER_FLAG_HALT_IN_PROGRESS;
// Dequeuing of a class queue and of held-back management frames.
constexpr ULONG ADAPTER_REFUSE_DEQUEUE_PACKET = ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_NIC_NOT_EXIST |
                                                ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS;
// Restarting transmission after a scan.
constexpr ULONG ADAPTER_REFUSE_RESUME_MSDU = ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_PORT_RESET |
                                             ADAPTER_FLAG_HALT_IN_PROGRESS;
// The bulk-out scheduler.
constexpr ULONG ADAPTER_REFUSE_KICK_BULKOUT =
    ADAPTER_FLAG_ASLEEP | ADAPTER_FLAG_BULKOUT_RESET | ADAPTER_FLAG_RADIO_OFF |
    ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS |
    ADAPTER_FLAG_RESET_IN_PROGRESS;
// Single-frame bulk-out submitters; the data submitter also stops during a device reset.
constexpr ULONG ADAPTER_REFUSE_BULKOUT_SUBMIT = ADAPTER_FLAG_RADIO_OFF;
constexpr ULONG ADAPTER_REFUSE_BULKOUT_DATA_SUBMIT = ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_RESET_IN_PROGRESS;
// Follow-up work (recovery request, next transfer) of the bulk-out completions.
constexpr ULONG ADAPTER_REFUSE_BULKOUT_COMPLETE = ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_PORT_RESET |
                                                  ADAPTER_FLAG_HALT_IN_PROGRESS;
// Follow-up work (parsing, next bulk-in) of the bulk-in completion.
constexpr ULONG ADAPTER_REFUSE_BULKIN_COMPLETE = ADAPTER_FLAG_ASLEEP | ADAPTER_FLAG_BULKIN_RESET |
                                                 ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_PORT_RESET |
                                                 ADAPTER_FLAG_HALT_IN_PROGRESS;
// MLME queue producers.
constexpr ULONG ADAPTER_REFUSE_MLME_ENQUEUE = ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_MLME_QUEUE_DRAIN;
// MLME handler draining the queue.
constexpr ULONG ADAPTER_REFUSE_MLME_HANDLER = ADAPTER_FLAG_MLME_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS |
                                              ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_MLME_QUEUE_DRAIN |
                                              ADAPTER_FLAG_ASLEEP;
// Both internal command enqueue routines.
constexpr ULONG ADAPTER_REFUSE_CMD_ENQUEUE = ADAPTER_FLAG_CMDQ_CLOSED;
// Command thread, per command: only the register-poke debug request still runs.
constexpr ULONG ADAPTER_REFUSE_CMD_EXECUTE = ADAPTER_FLAG_ASLEEP | ADAPTER_FLAG_NIC_NOT_EXIST |
                                             ADAPTER_FLAG_HALT_IN_PROGRESS;
// Command thread's own bulk-out recovery on the E1F6 class (else handed to the reset thread).
constexpr ULONG ADAPTER_REFUSE_CMD_BULKOUT_RECOVERY = ADAPTER_FLAG_RESET_IN_PROGRESS;
// Arming a QXMPTimer.
constexpr ULONG ADAPTER_REFUSE_SET_TIMER = ADAPTER_FLAG_HALT_IN_PROGRESS;
// Query handler: every OID while the device is gone; while halting every OID but one.
constexpr ULONG ADAPTER_REFUSE_QUERY = ADAPTER_FLAG_NIC_NOT_EXIST;
constexpr ULONG ADAPTER_REFUSE_QUERY_WHILE_HALTING = ADAPTER_FLAG_HALT_IN_PROGRESS;
constexpr ULONG OID_ALLOWED_WHILE_HALTING = 0xFF8C0008;
// Vendor requests and synchronous URBs: fail with STATUS_DEVICE_NOT_CONNECTED.
constexpr ULONG ADAPTER_REFUSE_VENDOR_REQUEST = ADAPTER_FLAG_NIC_NOT_EXIST;
// MCU command sender.
constexpr ULONG ADAPTER_REFUSE_MCU_COMMAND = ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_RESET_IN_PROGRESS;
// Loop top of the reset and high-traffic threads: the thread ends.
constexpr ULONG ADAPTER_REFUSE_THREAD_LOOP = ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST;
// High-traffic thread's spin loop: back to waiting.
constexpr ULONG ADAPTER_REFUSE_HIGH_TRAFFIC_SPIN = ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS |
                                                   ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_NIC_NOT_EXIST |
                                                   ADAPTER_FLAG_HALT_IN_PROGRESS;
// Check-for-hang returns at once.
constexpr ULONG ADAPTER_REFUSE_CHECK_FOR_HANG = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS;
// 100 ms tick: hardware radio-switch poll, reset request, and the rest of the tick.
constexpr ULONG ADAPTER_REFUSE_TICK_RADIO_POLL = ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS |
                                                 ADAPTER_FLAG_ASLEEP;
constexpr ULONG ADAPTER_REFUSE_TICK_RESET_REQUEST = ADAPTER_FLAG_RESET_IN_PROGRESS;
constexpr ULONG ADAPTER_REFUSE_TICK_WORK = ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_ASLEEP |
                                           ADAPTER_FLAG_RADIO_OFF | ADAPTER_FLAG_RADIO_MEASUREMENT |
                                           ADAPTER_FLAG_PORT_RESET;

// ---- Atomic access to the word (as every shared field) ----
// Reads the whole word.
inline ULONG AdapterFlagsRead(const Shared<ULONG>& word) {
    return word.Read();
}
// Sets bits; returns the word as it was before.
inline ULONG AdapterFlagsSet(Shared<ULONG>& word, ULONG bits) {
    return word.Or(bits);
}
// Clears bits; returns the word as it was before.
inline ULONG AdapterFlagsClear(Shared<ULONG>& word, ULONG bits) {
    return word.And(~bits);
}
// TRUE when any bit of the mask is set.
inline BOOLEAN AdapterFlagsAny(const Shared<ULONG>& word, ULONG mask) {
    return (AdapterFlagsRead(word) & mask) != 0 ? TRUE : FALSE;
}
