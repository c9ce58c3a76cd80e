// The channels a Wi-Fi Direct scan walks (scan type 28) and where it stands: the search
// list, its direction and progress, the listen channel and the channel of a peer being
// reached. Written by Wi-Fi Direct, read by the station's scan walk and dwell choice. MLME
// thread.
#pragma once

#include "driver/include/channel_list.h"
#include "platform/kernel/nt_types.h"

struct P2pSearchList {
    UCHAR Channel[MAX_CHANNEL_LIST_ENTRIES];
    UCHAR Count;                 // valid entries of Channel
    UCHAR Forward;               // 1: the walk takes the entry after the current one, else before
    UCHAR Progress;              // steps taken, wrapping to 0 at Count
    UCHAR SingleList;            // a search starts at the first entry
    UCHAR Position;              // a search starts just before this entry otherwise
    UCHAR ListenChannel;
    UCHAR TargetChannel;         // the channel of the peer being reached; 0: none
};
