#include "driver/newgen/mcu_calibration_wait.h"

#include "driver/include/trace_flags.h"
#include "driver/usb/mcu.h"

void McuCalibrationAwaited(QXMPAdapter* pAd, UCHAR tag, ULONG doneBit, const void* payload, USHORT length,
                           ULONG maxPolls) {
    McuCmdDoneClearBit(pAd, doneBit);
    // A command that was not sent (the device gone, commands refused) has no answer to wait for.
    if (!TxPktCmd(pAd, MCU_CMD_CALIBRATION, tag, payload, length, 0)) return;
    if (McuCmdWaitDoneBit(pAd, doneBit, maxPolls)) return;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "calibration tag %u: no answer after %u polls", tag, maxPolls);
}
