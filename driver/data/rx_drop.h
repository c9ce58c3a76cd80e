// Dropping a frame for one of the link defences' causes: counted under its cause and traced
// with the rule that fired.
#pragma once

#include "driver/data/rx_drop_state.h"
#include "driver/data/rx_frame.h"

struct QXMPAdapter;

// The cause's name as reports print it ("replay", "plaintext", ...).
const char* RxDropCauseName(RxDropCause cause);
// Counts the drop under `cause`, traces `rule` and returns RX_STEP_DROP.
RxStepResult RxDropFrame(QXMPAdapter* pAd, RxDropCause cause, const char* rule);
// A replay: counted under RX_DROP_REPLAY and in the security block's replay total.
RxStepResult RxDropReplay(QXMPAdapter* pAd, const char* rule);
// The count of one cause so far.
ULONG RxDropCount(const QXMPAdapter* pAd, RxDropCause cause);
