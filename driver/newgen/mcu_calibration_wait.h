// The awaited form of an MCU calibration command, shared by the E1F6-class family and the
// E1B3/E1D9/E1A4 family: clear the done bit, send command 31 with the tag (no delay), then up
// to maxPolls waits of 100 microseconds, each followed by a test of the bit. The waits are the
// USB layer's done-bit waits (McuCmdWaitDoneBit): they sleep at passive level, so the bulk-in
// completion that sets the bit can run while the caller waits. The
// bit is given by the caller's table, not derived from the tag, so a wait that no answer can
// end (E1A4) runs out in full. A refused send (the device gone, commands refused) and a
// command whose transfer failed are not waited for: no answer can come. A time-out is only
// traced. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

void McuCalibrationAwaited(QXMPAdapter* pAd, UCHAR tag, ULONG doneBit, const void* payload, USHORT length,
                           ULONG maxPolls);
