// What the driver tells a tool outside it (the simulator's command line) about a driver
// instance and one of its adapters, read in one place so the tool never reaches into the
// adapter context.
#pragma once

#include "driver/chip/chip_settings.h"
#include "driver/include/bss_entry.h"
#include "driver/include/channel_list.h"
#include "platform/ndis/ndis.h"

struct AdapterReport {
    ULONG InitFailureStage;               // stage of the instance's last failed initialise (0: none)
    ULONG ContextBytes;                   // size of one adapter context (one heap allocation)
    // Set only for a running adapter; zero otherwise.
    ULONG AsicVersionId;
    ULONG FirmwareVersion;
    UCHAR CurrentAddress[MAC_ADDR_LEN];
    UCHAR Channel;                        // configured channel
    BOOLEAN RadioOn;                      // the user's radio switch is on
    UCHAR PhyMode;                        // wireless mode in effect (PHYMODE_*)
    UCHAR ChannelCount;                   // the scan channel list, in its order
    UCHAR Channels[MAX_CHANNEL_LIST_ENTRIES];
    UCHAR SupRateLen;                     // the configured legacy rate lists (500 kb/s, bit 7 basic)
    UCHAR SupRate[BSS_RATE_LEN];
    UCHAR ExtRateLen;
    UCHAR ExtRate[BSS_RATE_LEN];
};

// Fills the report from the driver instance of driverObject and, when miniportAdapterContext
// is not null, from that running adapter (the context NDIS hands to the miniport handlers).
// Reads only; callable at any level.
void QXMPReportAdapter(PDRIVER_OBJECT driverObject, NDIS_HANDLE miniportAdapterContext, AdapterReport* report);
