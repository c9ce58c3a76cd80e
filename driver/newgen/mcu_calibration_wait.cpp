#include "driver/newgen/mcu_calibration_wait.h"

#include "driver/core/qxmp_delay.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/mcu.h"

void McuCalibrationAwaited(QXMPAdapter* pAd, UCHAR tag, ULONG doneBit, const void* payload, USHORT length,
                           ULONG maxPolls) {
    McuCmdDoneClearBit(pAd, doneBit);
    const ULONG failedBefore = pAd->Usb.BulkOut.CmdBulkOutFailed.Read();
    // A command that was not sent (the device gone, commands refused) has no answer to wait for.
    if (!TxPktCmd(pAd, MCU_CMD_CALIBRATION, tag, payload, length, 0)) return;
    for (ULONG poll = 0; poll < maxPolls; ++poll) {
        QXMPusecDelay(MCU_DONE_POLL_US);
        if (McuCmdDoneTestBit(pAd, doneBit)) return;
        // Nor has one whose transfer failed: it never reached the MCU.
        if (pAd->Usb.BulkOut.CmdBulkOutFailed.Read() != failedBefore) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "calibration tag %u: the command's transfer failed", tag);
            return;
        }
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "calibration tag %u: no answer after %u polls", tag, maxPolls);
}
