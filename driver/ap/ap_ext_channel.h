// The secondary (extension) channel the access point's start-up asks for on its channel. The
// sync machine of the access point will keep them with its neighbour checks; complete here.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// 5 GHz: 1 above, 3 below, 0 none (165); a channel outside the plan leaves `position` as the
// caller set it.
void ApGetExtChannel5G(UCHAR channel, PUCHAR position);
// 2.4 GHz: 1 when the 40 MHz pair above is allowed, else 3 when the pair below is, else 0.
void ApCheckExtChannel2G(QXMPAdapter* pAd, UCHAR channel, PUCHAR position);
