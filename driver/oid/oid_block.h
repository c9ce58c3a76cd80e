// Block of OID request handling in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/oid/oid_settings.h"

struct OidBlock {
    ULONG LastQueryOid;          // OID of the latest query (written on entry of the query handler)
    ULONG HtSettingWord;         // bits 0-1 bandwidth, bit 4 the HT option of the HT-mode request
    OidSettings Cfg;             // settings the OIDs report and change
};
