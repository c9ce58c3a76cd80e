// Block of Wi-Fi Protected Setup in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/include/wsc_control.h"
#include "driver/wps/wps_ap_choice.h"
#include "driver/wps/wps_pending_calls.h"
#include "driver/wps/wps_session.h"
#include "driver/wps/wps_settings.h"
#include "platform/kernel/nt_types.h"

struct WpsBlock {
    WscControl Ctl;              // control block fields the command thread and LED code use
    WpsSettings Cfg;             // WPS configuration and start state
    WpsApChoice ApChoice;        // the access point the run chose
    WpsSession Session;          // what the configuration utility set for a run
    WscPendingCalls Pending;     // NOT DONE: calls the WPS placeholders recorded
};
