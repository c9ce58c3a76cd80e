// The primary 20 MHz position: computed from the channel plan, and read back from the
// baseband before a scan.
#include "driver/newgen/bandwidth_switch.h"

#include "driver/include/adapter.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

// Writes the result only when the offset between centre and primary fits the bandwidth; otherwise
// the caller's value stays, so it should be set beforehand.
void GetPrimaryChannelLocation(QXMPAdapter*, UCHAR channel, UCHAR bandwidth, UCHAR centralChannel, PUCHAR location) {
    // Channel numbers are 5 MHz apart: a 20 MHz sub-channel is 4 numbers wide.
    const int d = int(centralChannel) - int(channel);
    // Primary 36 with centre 38 gives d = 2, the lower half; primary 40 gives -2, the upper.
    if (bandwidth == BANDWIDTH_40) {
        if (d == 2) *location = PRIMARY_POSITION_LOWER;
        else if (d == -2) *location = PRIMARY_POSITION_UPPER;
        return;
    }
    if (bandwidth == BANDWIDTH_80) {
        // Maps the four offsets to positions 0 to 3 from the lowest channel up: with centre 42,
        // channel 36 has d = 6 and gives 0, 40 gives 1, 44 gives 2 and 48 gives 3.
        if (d == 6 || d == 2 || d == -2 || d == -6) *location = static_cast<UCHAR>((6 - d) / 4);
        return;
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "no primary position for bandwidth %u", bandwidth);
}

void SaveCurrentBwPrimary20LocationInfo(QXMPAdapter* pAd) {
    if (!IS_E1XX_CHIP(pAd)) return;
    NewGenBlock& ng = pAd->NewGen;
    if (CHIP_ID_OF(pAd) == CHIP_ID_E1A4) {
        UCHAR r4 = 0;
        UCHAR r3 = 0;
        QXUSBReadBBPRegister(pAd, BBP_R4, &r4);
        const UCHAR field = static_cast<UCHAR>((r4 & BB_BW_FIELD_MASK) >> BB_BW_FIELD_SHIFT);
        // Any field value other than 20 or 40 MHz is recorded as narrow, and the saved position
        // then keeps its earlier value.
        ng.SavedBw = field == BB_BW_FIELD_20 ? BANDWIDTH_20 : field == BB_BW_FIELD_40 ? BANDWIDTH_40 : BANDWIDTH_NARROW;
        QXUSBReadBBPRegister(pAd, BBP_R3, &r3);
        if (ng.SavedBw == BANDWIDTH_40)
            ng.SavedPrimary20Location = (r3 & BBP_R3_PRIMARY_UPPER) ? PRIMARY_POSITION_UPPER : PRIMARY_POSITION_LOWER;
        else if (ng.SavedBw == BANDWIDTH_20)
            ng.SavedPrimary20Location = 0;
        return;
    }
    ULONG control = 0;
    ULONG rxCfg = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_NEWBB_CTRL_JX4X, &control);
    // Indexed by the raw two-bit field, so the order must follow the register's coding, where
    // narrow sits between 20 and 40 MHz.
    static constexpr UCHAR BW_OF_FIELD[] = {BANDWIDTH_20, BANDWIDTH_NARROW, BANDWIDTH_40, BANDWIDTH_80};
    ng.SavedBw = BW_OF_FIELD[(control & BB_BW_FIELD_MASK) >> BB_BW_FIELD_SHIFT];
    QXUSBReadMACRegister(pAd, MAC_REG_NEWBB_RX_CFG, &rxCfg);
    // Used as it stands for 80 MHz; for 40 MHz only 0 and 1 name a half, and other values are
    // saved as 0.
    const UCHAR p = static_cast<UCHAR>((rxCfg & NEWBB_RX_PRIMARY_MASK) >> NEWBB_RX_PRIMARY_SHIFT);
    if (ng.SavedBw == BANDWIDTH_80)
        ng.SavedPrimary20Location = p;
    else if (ng.SavedBw == BANDWIDTH_40)
        ng.SavedPrimary20Location = p == 0 ? PRIMARY_POSITION_LOWER : p == 1 ? PRIMARY_POSITION_UPPER : 0;
    else if (ng.SavedBw == BANDWIDTH_20)
        ng.SavedPrimary20Location = 0;
}
