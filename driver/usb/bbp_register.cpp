// Baseband (BBP) register access through the BBP control register, and the receive-gain
// write on every receive path. A BBP command and its polls are one sequence: BbpBusy keeps
// other threads off the control register until the sequence is over.
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG BBP_OWNER_WAIT_US = 10;
constexpr ULONG BBP_BUSY_READS = 11;          // reads of the busy bit around a command
constexpr ULONG BBP_READ_PASSES = 20;
constexpr ULONG BBP_READ_BUSY_SKIP_PASSES = 10;  // passes that give way to a busy register

// The E1xx chips but E1A4 keep their baseband elsewhere: their BBP calls do nothing.
bool HasNoBbpControl(QXMPAdapter* pAd) { return IS_E1XX_CHIP(pAd) && CHIP_ID_OF(pAd) != CHIP_ID_E1A4; }

USHORT BbpControlRegister(QXMPAdapter* pAd) {
    return CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? MAC_REG_BBP_CONTROL_E1A4 : MAC_REG_BBP_CONTROL;
}

// Takes BbpBusy; waits (sleeping) while another sequence holds it. Fails only when the
// device is gone.
NTSTATUS AcquireBbp(QXMPAdapter* pAd, bool forRead) {
    for (;;) {
        NdisAcquireSpinLock(&pAd->Locks.BbpLock);
        if (pAd->Usb.Regs.BbpBusy == 0) {
            pAd->Usb.Regs.BbpBusy = 1;
            NdisReleaseSpinLock(&pAd->Locks.BbpLock);
            return STATUS_SUCCESS;
        }
        NdisReleaseSpinLock(&pAd->Locks.BbpLock);
        if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) return STATUS_DEVICE_NOT_CONNECTED;
        if (forRead) QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "BBP read waits for the control register");
        NdisMSleep(BBP_OWNER_WAIT_US);
    }
}

void ReleaseBbp(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.BbpLock);
    pAd->Usb.Regs.BbpBusy = 0;
    NdisReleaseSpinLock(&pAd->Locks.BbpLock);
}

// Reads the control register until its busy bit is clear, BBP_BUSY_READS reads at most.
// *value is the last value read (a failed read keeps the previous one); returns the status
// of the last read.
NTSTATUS PollBbpControl(QXMPAdapter* pAd, USHORT control, PULONG value) {
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG reads = 1;; ++reads) {
        status = QXUSBReadMACRegister(pAd, control, value);
        if ((*value & BBP_CSR_BUSY) == 0) break;
        if (reads == BBP_BUSY_READS) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "BBP control register still busy: 0x%08x", *value);
            break;
        }
    }
    return status;
}

// A sequence on a device that went away reports it rather than success.
NTSTATUS BbpResult(QXMPAdapter* pAd) {
    return QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST) ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
}

}  // namespace

NTSTATUS QXUSBWriteBBPRegister(QXMPAdapter* pAd, UCHAR id, UCHAR value) {
    if (HasNoBbpControl(pAd)) return STATUS_SUCCESS;
    if (id == BBP_ID_INVALID) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "BBP write to register id %u refused", id);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = AcquireBbp(pAd, false);
    if (!NT_SUCCESS(status)) return status;

    const USHORT control = BbpControlRegister(pAd);
    ULONG current = 0;
    PollBbpControl(pAd, control, &current);
    const ULONG command = value | ULONG(id) << BBP_CSR_ID_SHIFT | BBP_CSR_BUSY | BBP_CSR_KICK;
    QXUSBWriteMACRegister(pAd, control, command);
    AsicSendCommandToMcu(pAd, MCU_MB_BBP_KICK, MCU_TOKEN_ANY, 0, 0);
    pAd->Usb.Regs.BbpShadow[id].Write(value);   // also read by the BBP_R17 query

    ReleaseBbp(pAd);
    return BbpResult(pAd);
}

NTSTATUS QXUSBReadBBPRegister(QXMPAdapter* pAd, UCHAR id, PUCHAR value) {
    if (HasNoBbpControl(pAd)) return STATUS_SUCCESS;
    NTSTATUS status = AcquireBbp(pAd, true);
    if (!NT_SUCCESS(status)) return status;

    const USHORT control = BbpControlRegister(pAd);
    const ULONG command = ULONG(id) << BBP_CSR_ID_SHIFT | BBP_CSR_READ | BBP_CSR_BUSY | BBP_CSR_KICK;
    ULONG last = 0;
    for (ULONG pass = 0; pass < BBP_READ_PASSES; ++pass) {
        QXUSBReadMACRegister(pAd, control, &last);
        if (last & BBP_CSR_BUSY) {
            if (pass < BBP_READ_BUSY_SKIP_PASSES) continue;
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "BBP read of R%u on a busy control register", id);
        }
        QXUSBWriteMACRegister(pAd, control, command);
        AsicSendCommandToMcu(pAd, MCU_MB_BBP_KICK, MCU_TOKEN_ANY, 0, 0);
        const NTSTATUS polled = PollBbpControl(pAd, control, &last);
        if (NT_SUCCESS(polled) && (last & BBP_CSR_BUSY) == 0 &&
            ((last & BBP_CSR_ID_MASK) >> BBP_CSR_ID_SHIFT) == id) {
            *value = static_cast<UCHAR>(last & BBP_CSR_VALUE_MASK);
            break;
        }
    }
    if (last & BBP_CSR_BUSY) {
        // The chip never answered: give the caller the last value written instead.
        *value = pAd->Usb.Regs.BbpShadow[id].Read();
        ReleaseBbp(pAd);
        return STATUS_UNSUCCESSFUL;
    }
    ReleaseBbp(pAd);
    return BbpResult(pAd);
}

NTSTATUS AsicWriteBBPR66(QXMPAdapter* pAd, UCHAR value) {
    const USHORT chip = CHIP_ID_OF(pAd);
    if (chip != CHIP_ID_C8D3 && chip != CHIP_ID_C8F1 && chip != CHIP_ID_D4BC && chip != CHIP_ID_D6BC) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "R66 per path not on chip %04x", chip);
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR r27 = 0;
    QXUSBReadBBPRegister(pAd, BBP_R27, &r27);
    r27 &= static_cast<UCHAR>(~BBP_R27_PATH_MASK);

    NTSTATUS result = STATUS_UNSUCCESSFUL;
    const UCHAR paths = chip == CHIP_ID_C8F1 ? 3 : 2;
    for (UCHAR path = 0; path < paths; ++path) {
        if (!NT_SUCCESS(QXUSBWriteBBPRegister(pAd, BBP_R27, static_cast<UCHAR>(r27 | path << BBP_R27_PATH_SHIFT)))) {
            continue;
        }
        QXUSBWriteBBPRegister(pAd, BBP_R66, value);
        // Path 0 alone does not make the call a success.
        if (path > 0) result = STATUS_SUCCESS;
    }
    return result;
}
