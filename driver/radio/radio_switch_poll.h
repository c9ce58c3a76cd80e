// The command thread's poll of the hardware radio switch and of the WPS push button
// (INTCMD_CHECK_HW_RADIO, a handler of the command table, driver/core/cmd_work.h). Command
// thread, passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct CmdWork;

void QXUSBCmdCheckHwRadio(QXMPAdapter* pAd, CmdWork* work);
