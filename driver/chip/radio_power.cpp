// Radio off and on by chip group, the RF switch bits of the older chips, the WLAN function
// switch, receive and transmit enable, and the CTS-to-self template.
#include "driver/chip/radio_power.h"

#include <cstring>
#include <iterator>

#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "driver/chip/chip_restore.h"
#include "driver/core/qxmp_delay.h"
#include "driver/data/tx_descriptors.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/newgen/radio_power_e1f6.h"
#include "driver/txpower/edcca.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"

namespace {

// ---- RF switch bits of the older chips: (value AND keep) OR set, in this order ----
// clang-format off
constexpr RfBitChange RF_OFF_C5XX[] = {{1, 0xFE, 0}, {7, 0xCF, 0}, {9, 0xF1, 0}, {21, 0x7F, 0}};
constexpr RfBitChange RF_OFF_C6B8[] = {{1, 0xFE, 0}, {7, 0xCF, 0}, {21, 0x7F, 0}};
// Shared by D4B8, D4BC and D6BC. The RF20 row keeps bits 3 and 7 and sets the other six: 0x12
// becomes (0x12 AND 0x88) OR 0x77 = 0x77. The C8F1 list below does the same with bits 0 and 4
// kept.
constexpr RfBitChange RF_OFF_D4[] = {{1, 0xFE, 0}, {6, 0x3F, 0}, {22, 0x1F, 0}, {42, 0xBF, 0}, {20, 0x88, 0x77}};
constexpr RfBitChange RF_OFF_C8F1[] = {{1, 0xFE, 0}, {6, 0x3F, 0}, {22, 0x1F, 0}, {46, 0xDF, 0}, {20, 0x11, 0xEE}};
constexpr RfBitChange RF_OFF_R27_EXTRA = {27, 0xFF, 0x77};   // C5A3, and C5A1 below revision 0x201

// The exact reverse of RF_OFF_C5XX: each row sets the bits its counterpart clears, such as 0x30
// against the keep mask 0xCF in RF7. A change to one list needs the matching change in the other.
constexpr RfBitChange RF_ON_C5XX[] = {{1, 0xFF, 0x01}, {7, 0xFF, 0x30}, {9, 0xFF, 0x0E}, {21, 0xFF, 0x80}};
constexpr RfBitChange RF_ON_C6B8[] = {{1, 0xFF, 0x01}, {7, 0xFF, 0x30}, {21, 0xFF, 0x80}};
// Not a plain reverse of RF_OFF_D4. It also sets bit 7 of RF2 and RF3, which the off list leaves
// alone, and puts definite values into bits 6-7 of RF6 and bits 5-7 of RF22. The RF20 row clears
// the six bits that radio off set.
constexpr RfBitChange RF_ON_D4BC[] = {{1, 0xC0, 0x3F}, {6, 0x3F, 0x80}, {2, 0xFF, 0x80}, {22, 0x1F, 0x20},
                                      {42, 0xFF, 0x40}, {20, 0x88, 0x00}, {3, 0xFF, 0x80}};
// Differs from the D4BC list only in RF6, where both upper bits are set instead of bit 7 alone.
constexpr RfBitChange RF_ON_D6BC[] = {{1, 0xC0, 0x3F}, {6, 0x3F, 0xC0}, {2, 0xFF, 0x80}, {22, 0x1F, 0x20},
                                      {42, 0xFF, 0x40}, {20, 0x88, 0x00}, {3, 0xFF, 0x80}};
// RF1 gets its low four bits here, not the low six as on D4BC and D6BC; the upper nibble is kept.
constexpr RfBitChange RF_ON_D4B8[] = {{1, 0xF0, 0x0F}, {6, 0x3F, 0x80}, {2, 0xFF, 0x80}, {22, 0x1F, 0x20},
                                      {42, 0xFF, 0x40}, {20, 0x88, 0x00}, {3, 0xFF, 0x80}};
// The D4B8 list for revision 0x502 and later: RF6 gets both upper bits.
constexpr RfBitChange RF_ON_D4B8_502[] = {{1, 0xF0, 0x0F}, {6, 0x3F, 0xC0}, {2, 0xFF, 0x80}, {22, 0x1F, 0x20},
                                          {42, 0xFF, 0x40}, {20, 0x88, 0x00}, {3, 0xFF, 0x80}};
// C8F1: RF1 is written whole first (from the path counts), then these.
constexpr RfBitChange RF_ON_C8F1[] = {{6, 0x3F, 0x80}, {2, 0xFF, 0x80}, {22, 0x1F, 0x20}, {46, 0xFF, 0x20},
                                      {20, 0x11, 0x00}, {3, 0xFF, 0x80}};
// clang-format on
constexpr UCHAR C8F1_RF1_BASE = 0x03;
// Each path adds one bit on top of the previous entry: bits 3, 5 and 7 for transmit, and bits 2, 4
// and 6 in the receive table. The two tables and the base share no bit, so they can simply be
// ORed.
constexpr UCHAR C8F1_RF1_TX_BITS[4] = {0x00, 0x08, 0x28, 0xA8};   // by TX path count 0-3
constexpr UCHAR C8F1_RF1_RX_BITS[4] = {0x00, 0x04, 0x14, 0x54};   // by RX path count 0-3
constexpr USHORT D4B8_RF6_FULL_REVISION = 0x502;

// A view of one of the constant tables above; it owns nothing. A null pointer with count 0 stands
// for a chip without rows and makes ApplyRfChanges do nothing.
struct RfRows {
    const RfBitChange* rows;
    ULONG count;
};

// Takes the count from the array type, so adding a row to a table needs no other edit.
template <size_t N>
constexpr RfRows Rows(const RfBitChange (&table)[N]) {
    return {table, N};
}

// Rows go out in table order, and no result is looked at, so a row is attempted whatever became of
// the one before it.
void ApplyRfChanges(QXMPAdapter* pAd, RfRows rows) {
    for (ULONG i = 0; i < rows.count; ++i) AsicRfUpdate(pAd, rows.rows[i].Register, rows.rows[i].Keep, rows.rows[i].Set);
}

RfRows RfOffRows(RfSwitchFamily family) {
    switch (family) {
        case RF_SWITCH_C5XX: return Rows(RF_OFF_C5XX);
        case RF_SWITCH_C6B8: return Rows(RF_OFF_C6B8);
        case RF_SWITCH_D4B8:
        case RF_SWITCH_D4BC:
        case RF_SWITCH_D6BC: return Rows(RF_OFF_D4);
        case RF_SWITCH_C8F1: return Rows(RF_OFF_C8F1);
        case RF_SWITCH_NONE: break;
    }
    return {nullptr, 0};
}

// Only D4B8 depends on the revision. The C8F1 rows leave out RF1, so AsicRFOn has to write that
// register before applying them.
RfRows RfOnRows(QXMPAdapter* pAd, RfSwitchFamily family) {
    switch (family) {
        case RF_SWITCH_C5XX: return Rows(RF_ON_C5XX);
        case RF_SWITCH_C6B8: return Rows(RF_ON_C6B8);
        case RF_SWITCH_D4B8:
            return AsicRevisionOf(pAd) >= D4B8_RF6_FULL_REVISION ? Rows(RF_ON_D4B8_502) : Rows(RF_ON_D4B8);
        case RF_SWITCH_D4BC: return Rows(RF_ON_D4BC);
        case RF_SWITCH_D6BC: return Rows(RF_ON_D6BC);
        case RF_SWITCH_C8F1: return Rows(RF_ON_C8F1);
        case RF_SWITCH_NONE: break;
    }
    return {nullptr, 0};
}

// C5A3, and C5A1 below revision 0x201: RF27 takes part in the switch.
bool HasRf27Switch(const QXMPAdapter* pAd) {
    return AsicChipOf(pAd) == CHIP_ID_C5A3 || (AsicChipOf(pAd) == CHIP_ID_C5A1 && AsicRevisionOf(pAd) < REVISION_201);
}

// ---- Helpers ----
bool MacFieldIs(QXMPAdapter* pAd, USHORT offset, ULONG mask, ULONG expected) {
    // A failed read counts as "no match", so a drain keeps polling on a USB error instead of
    // taking the zero in value for an idle register. A mask of ~0u compares the whole register.
    ULONG value = 0;
    return NT_SUCCESS(QXUSBReadMACRegister(pAd, offset, &value)) && (value & mask) == expected;
}

bool Ext1FieldIs(QXMPAdapter* pAd, USHORT offset, ULONG mask, ULONG expected) {
    ULONG value = 0;
    return NT_SUCCESS(QXUSBReadMACRegisterExt1(pAd, offset, &value)) && (value & mask) == expected;
}

// Both counts must be zero within one poll. The second register is read only when the first one
// matched, which saves a USB transfer while the buffer is still busy.
bool PacketBufferCountsZero(QXMPAdapter* pAd, ULONG maskA, ULONG maskB) {
    return MacFieldIs(pAd, MAC_REG_PBF_COUNT_A, maskA, 0) && MacFieldIs(pAd, MAC_REG_PBF_COUNT_B, maskB, 0);
}

// One bounded wait of a drain: reads until done, at most DRAIN_POLLS times, intervalUs
// after each read that did not find it done. Ends early, as done, when the device is gone.
template <typename Done>
bool DrainWait(QXMPAdapter* pAd, ULONG intervalUs, const char* what, Done done) {
    // The device flag is tested before each read, so polling stops as soon as the adapter is
    // marked gone. The wait is bounded by DRAIN_POLLS delays plus the time of the reads; running
    // out only logs and returns false, and the caller decides whether that matters.
    for (ULONG n = 0; n < DRAIN_POLLS; ++n) {
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return true;
        if (done()) return true;
        QXMPusecDelay(intervalUs);
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "radio off: %s did not settle", what);
    return false;
}

// Entry guard of radio off and on: TRUE once this caller owns RadioOnOffBusy.
bool EnterRadioSequence(QXMPAdapter* pAd, const char* what) {
    // The wait below sleeps, which is allowed only at passive level.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "%s called above passive level: ignored", what);
        return false;
    }
    // There is no time limit: the loop ends when the other sequence releases the flag or the
    // device is marked gone. A caller that already owns the flag would therefore wait for itself,
    // so radio off and radio on must not be nested.
    for (;;) {
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "%s: the device is gone", what);
            return false;
        }
        // Test and set happen under one hold of the lock, so two callers cannot both see 0. The
        // lock is dropped before the sleep, because a spin lock raises the IRQL to dispatch level.
        NdisAcquireSpinLock(&pAd->Locks.RadioStateLock);
        if (pAd->Chip.Asic.RadioOnOffBusy == 0) {
            pAd->Chip.Asic.RadioOnOffBusy = 1;
            NdisReleaseSpinLock(&pAd->Locks.RadioStateLock);
            return true;
        }
        NdisReleaseSpinLock(&pAd->Locks.RadioStateLock);
        NdisMSleep(RADIO_BUSY_RETRY_US);
    }
}

// Has to run on every path after a successful EnterRadioSequence; otherwise later callers stay in
// its retry loop until the device is gone.
void LeaveRadioSequence(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.RadioStateLock);
    pAd->Chip.Asic.RadioOnOffBusy = 0;
    NdisReleaseSpinLock(&pAd->Locks.RadioStateLock);
}

bool McuContextInUse(QXMPAdapter* pAd) {
    return pAd->Usb.McuCmdTx.InUse.Read() != 0;
}

// Puts the bulk-in rotation back to context 0 and fills the pipe. The in-flight count is
// kept as the completions maintain it: transfers cancelled at radio off may still be
// completing, and each of them takes itself off the count.
void RestartBulkIn(QXMPAdapter* pAd) {
    // Index and offset change together under the lock, so other holders of RxIndexLock never see a
    // new index with an old offset.
    NdisAcquireSpinLock(&pAd->Locks.RxIndexLock);
    pAd->Usb.NextRxIndex = RX_INDEX_BEFORE_FIRST_POST;
    pAd->Usb.RxBufferOffset.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.RxIndexLock);
    const ULONG depth = pAd->Usb.BulkIn.BulkInQueueDepth;
    // Two limits apply. Transfers still counted from before reduce the number of new posts: at
    // depth 8 with 3 pending, five successful posts fill the pipe if none completes meanwhile. The
    // bound on n ends the loop even when posts fail and the pending count never reaches the depth.
    for (ULONG n = 0; n < depth && QXUSBPendingBulkIns(pAd) < depth; ++n) QXUSBBulkReceive(pAd);
}

bool IsJx4xOrE1A4(const QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    return group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1A4;
}

// All bits of WLAN_READY_BITS must be set in the same read. A time-out is only logged, and the
// caller goes on with its register writes.
void WaitWlanReady(QXMPAdapter* pAd) {
    for (ULONG n = 0; n < WLAN_READY_POLLS; ++n) {
        if (MacFieldIs(pAd, MAC_REG_CHIP_CONFIG_E1XX, WLAN_READY_BITS, WLAN_READY_BITS)) return;
        QXMPusecDelay(WLAN_READY_POLL_US);
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "WLAN function not ready");
}

// GetLe32 assembles each word from bytes, so the byte order on the chip does not depend on the
// host. The buffer must hold at least 4 * words bytes.
void WriteLe32Words(QXMPAdapter* pAd, USHORT address, const UCHAR* bytes, ULONG words) {
    for (ULONG i = 0; i < words; ++i) {
        QXUSBWriteMACRegister(pAd, static_cast<USHORT>(address + 4 * i), GetLe32(bytes + 4 * i));
    }
}

}  // namespace

// Gives 0 or exactly one of the two select bits, so callers can OR the result into
// MAC_REG_SYS_CTRL without testing whether monitoring is on.
ULONG TrafficMonitorBits(const QXMPAdapter* pAd) {
    if (pAd->Chip.Asic.TrafficMonitorEnabled == 0) return 0;
    return (pAd->Radio.Cfg.TrafficMonitorConfig & TRAFFIC_MONITOR_CFG_SELECT) ? SYS_CTRL_TRAFFIC_MONITOR_A
                                                                               : SYS_CTRL_TRAFFIC_MONITOR_B;
}

// E1xx chips are sorted out first because AsicRFOn programs them through InitJx4xRfReg instead of
// a row list. RF_SWITCH_NONE means only that there are no rows: C8D3 ends up there and still gets
// the bypass write in AsicRFOn.
RfSwitchFamily RfSwitchFamilyOf(const QXMPAdapter* pAd) {
    if (IS_E1XX_CHIP(pAd)) return RF_SWITCH_NONE;
    switch (AsicChipOf(pAd)) {
        case CHIP_ID_C5A1:
        case CHIP_ID_C5A3: return RF_SWITCH_C5XX;
        case CHIP_ID_C6B8: return RF_SWITCH_C6B8;
        case CHIP_ID_D4B8: return RF_SWITCH_D4B8;
        case CHIP_ID_D4BC: return RF_SWITCH_D4BC;
        case CHIP_ID_D6BC: return RF_SWITCH_D6BC;
        case CHIP_ID_C8F1: return RF_SWITCH_C8F1;
        default: return RF_SWITCH_NONE;
    }
}

// Drains the transmit side while the MAC is still enabled, switches transmit and receive off, then
// waits for the receive side and the remaining queues. The non-short-circuit &= makes each wait
// run even after an earlier one timed out, so the worst case is the sum of all 17 bounded waits.
BOOLEAN S345AsicRadioOffE1F6(QXMPAdapter* pAd) {
    constexpr ULONG us = DRAIN_POLL_US_E1F6;
    constexpr ULONG BIT17 = 1u << 17;
    constexpr ULONG BIT24 = 1u << 24;
    constexpr USHORT CHANNEL_DONE[] = {0x2240, 0x2250, 0x2260, 0x2270, 0x2280, 0x2290};
    bool ok = true;
    // These waits end when bit 17 becomes set, whereas most of the waits after them look for zero.
    for (USHORT reg : CHANNEL_DONE)
        ok &= DrainWait(pAd, us, "DMA channel", [&] { return Ext1FieldIs(pAd, reg, BIT17, BIT17); });
    ok &= DrainWait(pAd, us, "Ext1 0x9100", [&] { return Ext1FieldIs(pAd, 0x9100, 0x07F00000, 0); });
    ok &= DrainWait(pAd, us, "packet buffer (low)", [&] { return PacketBufferCountsZero(pAd, 0x000000FF, 0xFF000000); });
    ok &= DrainWait(pAd, us, "transmit FIFO", [&] { return MacFieldIs(pAd, MAC_REG_FIFO_STATUS, ~0u, 0); });
    ok &= DrainWait(pAd, us, "MAC transmit", [&] { return MacFieldIs(pAd, MAC_REG_MAC_STATUS, 0x1, 0); });
    ED_Disable(pAd, FALSE);
    // The keep mask clears only the two enable bits. Transmit must be idle by now, and receive can
    // settle only afterwards, since new frames could otherwise keep it busy.
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~SYS_CTRL_TX_RX, 0);
    ok &= DrainWait(pAd, us, "MAC receive", [&] { return MacFieldIs(pAd, MAC_REG_MAC_STATUS, 0x2, 0); });
    ok &= DrainWait(pAd, us, "transmit queues", [&] { return MacFieldIs(pAd, MAC_REG_TX_QUEUE_STATUS, 0x00FF0000, 0); });
    ok &= DrainWait(pAd, us, "packet buffer (high)", [&] { return PacketBufferCountsZero(pAd, 0x0000FF00, 0x00FF0000); });
    // The finished state of this register is the exact value 0x7F over all 32 bits, not zero.
    ok &= DrainWait(pAd, us, "queue fill", [&] { return MacFieldIs(pAd, MAC_REG_QUEUE_FILL, ~0u, 0x7F); });
    ok &= DrainWait(pAd, us, "Ext1 0x9110", [&] { return Ext1FieldIs(pAd, 0x9110, 0x00003F00, 0); });
    ok &= DrainWait(pAd, us, "Ext1 0x2140", [&] { return Ext1FieldIs(pAd, 0x2140, BIT24, BIT24); });
    ok &= DrainWait(pAd, us, "Ext1 0x2150", [&] { return Ext1FieldIs(pAd, 0x2150, BIT24, BIT24); });
    return ok ? TRUE : FALSE;
}

// Follows the same pattern as the E1F6 drain, transmit side first, then the enables, then the
// receive side, but with USB DMA busy bits 31 and 30 as the checks around it. Each wait runs
// whatever the earlier ones returned.
BOOLEAN S345AsicRadioOffJx4x(QXMPAdapter* pAd) {
    constexpr ULONG us = DRAIN_POLL_US_JX4X;
    bool ok = true;
    ok &= DrainWait(pAd, us, "USB DMA (bit 31)", [&] { return MacFieldIs(pAd, MAC_REG_USB_DMA_CFG_E1XX, USB_DMA_BUSY_31, 0); });
    ok &= DrainWait(pAd, us, "packet buffer (low)", [&] { return PacketBufferCountsZero(pAd, 0x000000FF, 0xFF000000); });
    ok &= DrainWait(pAd, us, "transmit FIFO", [&] { return MacFieldIs(pAd, MAC_REG_FIFO_STATUS, ~0u, 0); });
    ok &= DrainWait(pAd, us, "MAC transmit", [&] { return MacFieldIs(pAd, MAC_REG_MAC_STATUS, 0x1, 0); });
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~SYS_CTRL_TX_RX, 0);
    ok &= DrainWait(pAd, us, "MAC receive", [&] { return MacFieldIs(pAd, MAC_REG_MAC_STATUS, 0x2, 0); });
    ok &= DrainWait(pAd, us, "transmit queues", [&] { return MacFieldIs(pAd, MAC_REG_TX_QUEUE_STATUS, 0x00FF0000, 0); });
    ok &= DrainWait(pAd, us, "packet buffer (high)", [&] { return PacketBufferCountsZero(pAd, 0x0000FF00, 0x00FF0000); });
    ok &= DrainWait(pAd, us, "queue fill", [&] { return MacFieldIs(pAd, MAC_REG_QUEUE_FILL, ~0u, 0x7F); });
    ok &= DrainWait(pAd, us, "USB DMA (bit 30)", [&] { return MacFieldIs(pAd, MAC_REG_USB_DMA_CFG_E1XX, USB_DMA_BUSY_30, 0); });
    // Needs bit 2 set and bit 3 clear at the same time; the next wait needs both bits clear.
    ok &= DrainWait(pAd, us, "Ext1 0x109C", [&] { return Ext1FieldIs(pAd, 0x109C, 0xC, 0x4); });
    ok &= DrainWait(pAd, us, "Ext1 0x10BC", [&] { return Ext1FieldIs(pAd, 0x10BC, 0xC, 0); });
    return ok ? TRUE : FALSE;
}

// Runs the drain of the newer groups, switches the RF and MAC off, tells the MCU and finally
// cancels the bulk-in transfers, all while owning RadioOnOffBusy. The drain results are not used:
// a queue that fails to settle delays radio off but does not stop it.
void AsicRadioOff(QXMPAdapter* pAd) {
    if (!EnterRadioSequence(pAd, "radio off")) return;

    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_E1F6) {
        S345AsicRadioOffE1F6(pAd);
    } else if (group != CHIP_GROUP_LEGACY) {
        S345AsicRadioOffJx4x(pAd);
        QXUSBWriteMACRegister(pAd, MAC_REG_PWR_PIN_CFG, 0);
    }
    // Set before the RF and MAC are switched off; AsicRadioOn clears it only after they are
    // running again. Code that tests the flag thus sees "off" during the whole time in which the
    // radio is unusable.
    QXMPSetFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);

    if (group == CHIP_GROUP_LEGACY) {
        ApplyRfChanges(pAd, RfOffRows(RfSwitchFamilyOf(pAd)));
        if (HasRf27Switch(pAd)) AsicRfUpdate(pAd, RF_OFF_R27_EXTRA.Register, RF_OFF_R27_EXTRA.Keep, RF_OFF_R27_EXTRA.Set);
    }

    // On the newer groups the drain has already cleared the enables, while for the legacy group
    // this is the first time. The monitor bits are ORed in so that traffic monitoring keeps its
    // selection with the radio off.
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~SYS_CTRL_TX_RX, TrafficMonitorBits(pAd));
    AsicMacUpdate(pAd, MAC_REG_TX_RTS_CFG, ~0xFFu, 0);
    DrainWait(pAd, MAC_IDLE_POLL_US_AT_RADIO_OFF, "MAC transmit (radio off)",
              [&] { return MacFieldIs(pAd, MAC_REG_MAC_STATUS, 0x1, 0); });
    if (group == CHIP_GROUP_E1F6) {
        DrainWait(pAd, MAC_IDLE_POLL_US_AT_RADIO_OFF, "transmit status",
                  [&] { return MacFieldIs(pAd, MAC_REG_TX_STATUS_E1F6, 0xFF, 0); });
    }

    // The last branch covers both Jx4x and E1A4, as the earlier use of S345AsicRadioOffJx4x does.
    if (group == CHIP_GROUP_LEGACY) {
        AsicSendCommandToMcu(pAd, MCU_MB_SLEEP, MCU_TOKEN_ANY, 0xFF, 0x02);
    } else if (group == CHIP_GROUP_E1F6) {
        SetRadioOnOffE1F6(pAd, 0);
    } else {
        SendPowerOperationCMDToVorn(pAd, MCU_POWER_RADIO_OFF, 1);
    }

    // Gives the command just sent time to release the MCU context. The number of sleeps is
    // limited, and radio off goes on even if the context is still in use.
    for (ULONG n = 0; n < MCU_CMD_DRAIN_SLEEPS && McuContextInUse(pAd); ++n) NdisMSleep(MCU_CMD_DRAIN_SLEEP_US);
    QXUSBCancelPendingBulkInIRP(pAd);

    LeaveRadioSequence(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "radio off");
}

// Reverses radio off: power or MCU wake-up first, then the MAC enables, then the RF, and last the
// bulk-in pipe. Failures on the way are at most logged, so the sequence reaches its end and
// releases RadioOnOffBusy in any case.
void AsicRadioOn(QXMPAdapter* pAd) {
    if (!EnterRadioSequence(pAd, "radio on")) return;

    const ChipGroup group = CHIP_GROUP_OF(pAd);
    // This group is switched on before the first register access below, and gets the same command
    // again once the RF is up.
    if (group == CHIP_GROUP_E1F6) {
        SetRadioOnOffE1F6(pAd, 1);
        LoadCROperationE1F6(pAd, 2);
    }

    // The word serves only the trace line; if the read fails, the line may show 0 and the sequence
    // continues.
    const USHORT versionAddress = GET_ASIC_VERSION_ID(pAd);
    ULONG version = 0;
    QXUSBReadMACRegister(pAd, versionAddress, &version);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "radio on: version word 0x%08x", version);

    if (group == CHIP_GROUP_LEGACY) {
        bool awake = false;
        // An attempt counts only when the command was sent and the MCU reported its token done.
        // The transmit pins are restored just in that case, and no delay follows the last attempt
        // because nothing would come after it.
        for (ULONG attempt = 1; attempt <= LEGACY_WAKEUP_ATTEMPTS; ++attempt) {
            if (AsicSendCommandToMcu(pAd, MCU_MB_WAKEUP, MCU_TOKEN_WAKEUP, 0x00, 0x02) &&
                AsicWaitMcuCmdDone(pAd, MCU_TOKEN_WAKEUP)) {
                NICRestoreTxPinCfg(pAd);
                awake = true;
                break;
            }
            if (attempt < LEGACY_WAKEUP_ATTEMPTS) QXMPusecDelay(LEGACY_WAKEUP_RETRY_US);
        }
        if (!awake) QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "radio on: the MCU did not wake up");
    }

    // Legacy chips get only the receive enable here. The update below keeps all existing bits, so
    // it can add enables and monitor bits but not remove any.
    const ULONG enable = IS_E1XX_CHIP(pAd) ? SYS_CTRL_TX_RX : SYS_CTRL_RX_ENABLE;
    AsicMacUpdate(pAd, MAC_REG_SYS_CTRL, ~0u, enable | TrafficMonitorBits(pAd));
    ED_Enable(pAd);
    if (group == CHIP_GROUP_JX4X) EnableFullDcocB9E4(pAd);
    AsicRFOn(pAd);
    if (group == CHIP_GROUP_E1F6) {
        SetRadioOnOffE1F6(pAd, 1);
    } else if (group != CHIP_GROUP_LEGACY) {
        SendPowerOperationCMDToVorn(pAd, MCU_POWER_RADIO_ON, 0);
    }

    // The flag goes down before new transfers are posted, mirroring radio off, where it goes up
    // before they are cancelled.
    QXMPClearFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
    RestartBulkIn(pAd);

    LeaveRadioSequence(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "radio on");
}

// Switches the RF part on: one call for the E1xx chips; for the others the family's rows, then
// RF27 and the bypass field where the chip has them. It does not take RadioOnOffBusy, which lets
// AsicRadioOn call it while holding that flag.
void AsicRFOn(QXMPAdapter* pAd) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "RF on called above passive level: ignored");
        return;
    }
    if (IS_E1XX_CHIP(pAd)) {
        InitJx4xRfReg(pAd);
        return;
    }

    const RfSwitchFamily family = RfSwitchFamilyOf(pAd);
    if (family == RF_SWITCH_C8F1) {
        const USHORT antenna = pAd->Chip.EepromSettings.AntennaWord;
        const ULONG tx = (antenna & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT;
        const ULONG rx = antenna & ANTENNA_RX_PATH_MASK;
        UCHAR discarded = 0;
        // The value read is not used; RF1 is composed from the path counts alone.
        QXUSBReadRFReg(pAd, 1, &discarded);
        // With two transmit and two receive paths this is 0x03 | 0x28 | 0x14 = 0x3F; with one of
        // each it is 0x03 | 0x08 | 0x04 = 0x0F. A count of 4 or more lies outside the tables and
        // adds no bits.
        const UCHAR rf1 = static_cast<UCHAR>(C8F1_RF1_BASE | (tx < 4 ? C8F1_RF1_TX_BITS[tx] : 0) |
                                             (rx < 4 ? C8F1_RF1_RX_BITS[rx] : 0));
        QXUSBWriteRFReg(pAd, 1, rf1);
    }
    ApplyRfChanges(pAd, RfOnRows(pAd, family));

    const USHORT revision = AsicRevisionOf(pAd);
    // Keeping only 0x88 clears the bits that RF_OFF_R27_EXTRA set at radio off, so a register at
    // 0x77 becomes 0x03 below revision 211 and 0x00 from there on.
    if (HasRf27Switch(pAd)) {
        if (revision < REVISION_211)
            AsicRfUpdate(pAd, 27, 0x88, 0x03);
        else
            AsicRfUpdate(pAd, 27, 0x88, 0x00);
    }
    // C5A1 belongs here only below revision 201, the same limit as in HasRf27Switch; the other
    // chips qualify at any revision.
    const bool bypassChips = AsicChipIsOneOf(pAd, {CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8, CHIP_ID_D4B8,
                                                   CHIP_ID_D4BC, CHIP_ID_C8F1, CHIP_ID_D6BC}) ||
                             (AsicChipOf(pAd) == CHIP_ID_C5A1 && revision < REVISION_201);
    if (bypassChips) {
        const bool bit15 = (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_BIT15) != 0;
        // RF_BYPASS_ON needs both the EEPROM bit and a revision below 211. The update then
        // replaces just this field and keeps the rest of the register.
        const ULONG field = (bit15 && revision < REVISION_211) ? RF_BYPASS_ON : RF_BYPASS_RUN;
        AsicMacUpdate(pAd, MAC_REG_RF_BYPASS_CFG, ~RF_BYPASS_MASK, field << RF_BYPASS_SHIFT);
    }
}

// Only the value 1 means on; any other value switches the function off. Both directions start from
// the register's present contents, so a failed read ends the call without a write instead of
// building on zero.
void AsicWlanChipOnOff(QXMPAdapter* pAd, UCHAR on) {
    ULONG value = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_WLAN_FUNC_CTRL, &value))) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "WLAN function %s: control register unreadable", on == 1 ? "on" : "off");
        return;
    }
    const bool waitReady = IsJx4xOrE1A4(pAd);
    if (on == 1) {
        if (waitReady) WaitWlanReady(pAd);
        // An enabled function is left as it is, so a repeated call does not drop WLAN_FUNC_READY
        // on a running chip.
        if (value & WLAN_FUNC_ENABLE) return;
        // Switching on takes two writes: enable with the ready bit clear, then, after the settle
        // time and the wait for the chip, the ready bit as well. Switching off clears both in one
        // write.
        value = (value & ~WLAN_FUNC_READY) | WLAN_FUNC_ENABLE;
    } else {
        value &= ~(WLAN_FUNC_ENABLE | WLAN_FUNC_READY);
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_WLAN_FUNC_CTRL, value);
    QXMPusecDelay(WLAN_FUNC_SETTLE_US);
    if (on != 1) return;

    if (waitReady) WaitWlanReady(pAd);
    // Builds on the value already written rather than on a new read, so the enable bit stays set.
    value |= WLAN_FUNC_READY;
    if (IS_E1F6_CLASS_CHIP(pAd)) value |= WLAN_FUNC_E1F6_EXTRA;
    QXUSBWriteMACRegister(pAd, MAC_REG_WLAN_FUNC_CTRL, value);
}

// Configures USB DMA and the receive filter before the final write of the transmit and receive
// enables, so traffic starts with both in place. MAC_REG_SYS_CTRL is written whole each time,
// which drops any other bits it held.
void QXMPEnableRxTx(QXMPAdapter* pAd) {
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_ENABLE_RX_TX_FIRST);

    ULONG dma = USB_DMA_AGG_TIMEOUT | USB_DMA_AGG_LIMIT | USB_DMA_RX_ENABLE | USB_DMA_TX_ENABLE;
    const USHORT packetSize = pAd->Usb.Device.BulkInMaxPacketSize;
    // These are the bulk packet sizes of high speed and SuperSpeed; a full-speed link, with at
    // most 64 bytes, leaves the bit clear.
    if (packetSize == 512 || packetSize == 1024) dma |= USB_DMA_HIGH_SPEED;
    // The E1F6 class has this register in the Ext1 space and gets a settle time after the write;
    // for the other chips the register map supplies the address.
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_USB_DMA_CFG_E1F6, dma | USB_DMA_E1F6_BIT18);
        QXMPusecDelay(USB_DMA_E1F6_SETTLE_US);
    } else {
        QXUSBWriteMACRegister(pAd, MacRegisterMapOf(pAd).UsbDmaCfg, dma);
    }

    const bool accessPointLike = QXMPAccessPointLike(pAd);
    // The access point case is decided first, so StaRxFilterOption has no effect in that mode.
    const ULONG filter = accessPointLike                            ? RX_FILTER_AP
                         : pAd->Chip.Asic.StaRxFilterOption != 0 ? RX_FILTER_STA_OPTION
                                                                  : RX_FILTER_STA;
    QXUSBWriteMACRegister(pAd, MAC_REG_RX_FILTER, filter);

    // TrafficMonitorBits is added again because this write replaces the whole register.
    QXUSBWriteMACRegister(pAd, MAC_REG_SYS_CTRL, SYS_CTRL_TX_RX | TrafficMonitorBits(pAd));
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X) EnableFullDcocB9E4(pAd);
}

// Places a ready-made TxWI followed directly by a CTS frame in the chip's template memory. The
// address must point to six bytes and becomes the frame's only address field.
void AsicWriteCtsToSelfTemplate(QXMPAdapter* pAd, const UCHAR address[6], USHORT duration) {
    // The frame proper is 2 + 2 + 6 = 10 octets, not a whole number of words, so the zero fill
    // supplies the rest of the last word written.
    UCHAR frame[4 * CTS_FRAME_WORDS + 4] = {};
    PutLe16(frame + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_CONTROL, SUBTYPE_CTS));
    PutLe16(frame + HDR_DURATION, duration);
    std::memcpy(frame + HDR_ADDR1, address, MAC_ADDR_LEN);

    PhyCfg phy{0};
    // The mode follows the band at the time of the call: channel 36 gives 1 and channel 6 gives 0.
    // The template must be written again after a change of band to match it.
    WRITE_PHY_CFG_MODE(pAd, &phy, pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL ? 1 : 0);
    UCHAR txwi[TXWI_MAX_SIZE] = {};
    const UCHAR wcid = AsicChipOf(pAd) == CHIP_ID_E1A4 ? CTS_TEMPLATE_WCID_E1A4 : CTS_TEMPLATE_WCID;
    QXMPWriteTxWI(pAd, txwi, 0, 0, 0, 0, 0, 0, wcid, CTS_FRAME_BYTES, CTS_TEMPLATE_PACKET_ID, 0, 0, 0, phy, 0, 1, 0);

    // The template may be written before start-up records the descriptor sizes: take the
    // chip's size then, so that the frame never lands on top of its TxWI.
    USHORT txwiSize = pAd->Chip.TxWISize != 0 ? pAd->Chip.TxWISize : TxWISizeOfChip(pAd);
    // Keeps the word copy inside txwi. The size also places the frame: a TxWI of 20 bytes is
    // written as five words and the frame starts at offset 20.
    if (txwiSize > TXWI_MAX_SIZE) txwiSize = TXWI_MAX_SIZE;
    WriteLe32Words(pAd, MAC_REG_CTS_TEMPLATE, txwi, txwiSize / 4);
    WriteLe32Words(pAd, static_cast<USHORT>(MAC_REG_CTS_TEMPLATE + txwiSize), frame, CTS_FRAME_WORDS);
}
