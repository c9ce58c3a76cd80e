// Block of OID request handling in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/oid_settings.h"

struct OidBlock {
    OidSettings Cfg;             // settings the OIDs report and change
};
