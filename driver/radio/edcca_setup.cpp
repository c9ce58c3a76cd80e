/*
 * Programs the chip's energy-detect registers for a connection and puts the monitor in a known
 * state. SetEDCCA chooses between the 11ac routine and EDCCA_11NChip, which differ by chip, then
 * clears the monitor's streaks and decides by chip revision whether CF-ACK stays on. In
 * EDCCA_11NChip the threshold and detector registers are written first and the counters are read
 * last, so that counting starts afresh under the new settings.
 */
#include "driver/radio/edcca_setup.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "driver/radio/edcca_monitor.h"
#include "driver/radio/mac_setters.h"
#include "driver/txpower/edcca.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG EDCCA_BACKOFF_BITS = 0x5;          // MAC 0x110C bits 0 and 2
constexpr ULONG TXOP_CTRL_EDCCA_BITS = 0x100080;   // MAC 0x1340 bits 7 and 20
constexpr USHORT EDCCA_COUNTER_REGS[] = {0x1130, 0x1134, MAC_REG_EDCCA_COUNT};  // read to clear

constexpr UCHAR BBP_R87 = 87;
constexpr UCHAR BBP_R123 = 123;
constexpr UCHAR BBP_R150 = 150;
constexpr UCHAR BBP_R151 = 151;
constexpr UCHAR R61_D6BC = 0x20;
constexpr UCHAR R61_E1A4 = 0x03;
constexpr UCHAR R61_D4 = 0x05;   // D4B8, D4BC, C8F1
constexpr UCHAR R87_D4_SET = 0x87;
constexpr UCHAR R87_ED_ON = 0x80;
constexpr UCHAR R87_LOW_BITS = 0x07;
constexpr UCHAR R123_D4 = 3;
constexpr UCHAR R150_R151_BIT7 = 0x80;

// CF-ACK stays on from these revisions.
constexpr USHORT CF_ACK_KEPT_JX4X_REVISION = 3;
constexpr USHORT CF_ACK_KEPT_E1F6_REVISION = 0x22;

bool D4Edcca(const QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_C8F1}); }

// E1B3 and E1D9 are decided by their own limit and never reach the class test: revision 2 gives
// false, revision 3 true.
bool KeepsCfAck(const QXMPAdapter* pAd) {
    const USHORT revision = AsicRevisionOf(pAd);
    if (AsicChipIsOneOf(pAd, {CHIP_ID_E1B3, CHIP_ID_E1D9})) return revision >= CF_ACK_KEPT_JX4X_REVISION;
    return IS_E1F6_CLASS_CHIP(pAd) && revision >= CF_ACK_KEPT_E1F6_REVISION;
}

}  // namespace

void EDCCA_11NChip(QXMPAdapter* pAd) {
    const bool e1a4 = AsicChipOf(pAd) == CHIP_ID_E1A4;
    // A keep mask of all ones makes this a pure bit set; the register's other bits survive.
    AsicMacUpdate(pAd, MAC_REG_EDCCA_BACKOFF, ~0u, EDCCA_BACKOFF_BITS);
    QXUSBWriteBBPRegister(pAd, BBP_R61_ED_THRESHOLD,
                          AsicChipOf(pAd) == CHIP_ID_D6BC ? R61_D6BC : e1a4 ? R61_E1A4 : R61_D4);
    if (D4Edcca(pAd)) {
        AsicBbpUpdate(pAd, BBP_R87, 0xFF, R87_D4_SET);
        UCHAR r123 = 0;
        QXUSBReadBBPRegister(pAd, BBP_R123, &r123);
        QXUSBWriteBBPRegister(pAd, BBP_R123, R123_D4);
    } else {
        // Bits 0 to 2 are cleared and bit 7 is set: 0x1F becomes 0x98. The D4 branch keeps all
        // bits and sets 0x87 on top.
        AsicBbpUpdate(pAd, BBP_R87, static_cast<UCHAR>(~R87_LOW_BITS), R87_ED_ON);
    }
    AsicMacUpdate(pAd, MAC_REG_TXOP_CTRL, ~0u, TXOP_CTRL_EDCCA_BITS);
    // The values are dropped on purpose; the read clears what was counted before the set-up.
    for (USHORT reg : EDCCA_COUNTER_REGS) AsicMacRead(pAd, reg);
    if (!e1a4) return;
    AsicBbpUpdate(pAd, BBP_R150, static_cast<UCHAR>(~R150_R151_BIT7), 0);
    AsicBbpUpdate(pAd, BBP_R151, static_cast<UCHAR>(~R150_R151_BIT7), 0);
}

void SetEDCCA(QXMPAdapter* pAd) {
    // With the feature off nothing below runs, so CF-ACK and the monitor's counts also stay as
    // they are.
    if (pAd->TxPower.Cfg.EdccaEnable == 0) return;
    // E1A4 passes the group test too but uses the 11n registers, so it is excluded here and listed
    // below.
    if (IS_E1XX_CHIP(pAd) && AsicChipOf(pAd) != CHIP_ID_E1A4)
        EDCCA_11acChip(pAd);
    else if (AsicChipIsOneOf(pAd, {CHIP_ID_D6BC, CHIP_ID_E1A4, CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_C8F1}))
        EDCCA_11NChip(pAd);
    // Without this reset, one busy sample left from before could stop the amplifiers after a
    // single new one. It runs for chips that neither branch programs as well.
    EdccaMonitorState& monitor = pAd->Mlme.StaPeriodic.Edcca;
    monitor.BusyCount = 0;
    monitor.QuietCount = 0;
    if (!KeepsCfAck(pAd)) AsicDisableTxCfAck(pAd);
}
