// Recovery of a failed bulk transfer, run by the command thread. A failed transfer is never
// retried in place: its completion routine sets ADAPTER_FLAG_BULKOUT_RESET or
// ADAPTER_FLAG_BULKIN_RESET and posts INTCMD_RESET_BULK_OUT or INTCMD_RESET_BULK_IN.
#pragma once

struct QXMPAdapter;
struct CmdWork;

// INTCMD_RESET_BULK_OUT (u32 argument: pipe << 4 | kind, see BulkOutResetArgument): reads
// the diagnostic registers, then on E1F6-class chips hands the recovery to the reset thread
// (unless one runs); otherwise aborts the failed pipe and the busy data pipes, flushes the
// chip's transmit queue, resets the pipes, restarts the cancelled data transfers, clears the
// pipe's failure mark (and ADAPTER_FLAG_BULKOUT_RESET with the last one) and restarts sending.
void QXUSBCmdResetBulkOut(QXMPAdapter* pAd, CmdWork* work);

// INTCMD_RESET_BULK_IN: probes the chip; when it answers, aborts and resets the bulk-in pipe,
// clears ADAPTER_FLAG_BULKIN_RESET and posts the bulk-in transfers again; when it does not,
// marks the device gone if its port reports no connection, and clears the flag.
void QXUSBCmdResetBulkIn(QXMPAdapter* pAd, CmdWork* work);
