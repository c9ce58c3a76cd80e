/*
 * Keeps the driver's power-save and preamble state in step with the automatic responder's
 * register. Each setter changes its Mlme field first and then one register bit through a shared
 * read-modify-write helper; the power-save setter may leave the register to the command thread.
 */
#include "driver/radio/auto_responder.h"

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

namespace {

// Reads MAC 0x1404, sets or clears `bit` and writes it back.
void UpdateAutoResponder(QXMPAdapter* pAd, ULONG bit, bool set) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_AUTO_RSP_CFG, &value);
    // Only the one bit changes: 0x03 with bit 0x10 set becomes 0x13, and clearing it gives 0x03
    // again.
    value = set ? value | bit : value & ~bit;
    QXUSBWriteMACRegister(pAd, MAC_REG_AUTO_RSP_CFG, value);
}

}  // namespace

void MlmeSetPsm(QXMPAdapter* pAd, USHORT psm) {
    pAd->Mlme.Psm.Write(psm);
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        if (QXUSBEnqueueInternalCmd(pAd, INTCMD_SET_PSM_BIT, &psm, sizeof(psm)) != NDIS_STATUS_SUCCESS)
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "power-save bit (mode %u) not posted", psm);
        // Returning here keeps the direct register access below from running above passive level.
        return;
    }
    // Mode 1 alone sets the bit and any other value clears it, although Mlme.Psm stores the value
    // as given.
    UpdateAutoResponder(pAd, AUTO_RSP_PSM_BIT, psm == 1);
}

void MlmeSetTxPreamble(QXMPAdapter* pAd, USHORT shortPreamble) {
    const bool isShort = shortPreamble != 0;
    if (isShort)
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_SHORT_PREAMBLE);
    else
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_SHORT_PREAMBLE);
    UpdateAutoResponder(pAd, AUTO_RSP_SHORT_PREAMBLE_BIT, isShort);
}
