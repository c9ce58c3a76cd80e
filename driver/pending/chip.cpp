/*
 * Writes one warning trace line and touches no MAC register.
 */
#include "driver/pending/chip.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void InitMacQXJX4X(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "E1xx MAC set-up not built yet"); }
