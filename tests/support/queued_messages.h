// The messages an adapter queued for its MLME thread, taken off the queue for a test to read.
#pragma once

#include <vector>

#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"

namespace queued_messages {

struct Posted {
    ULONG machine;
    ULONG msg;
    std::vector<UCHAR> body;
};

// The messages queued since the last call, oldest first; the queue is left empty.
inline std::vector<Posted> Take(QXMPAdapter* pAd) {
    std::vector<Posted> out;
    MlmeQueueElem* elem = nullptr;
    while (MlmeDequeue(&pAd->Mlme.Queue, &elem)) {
        out.push_back({elem->Machine, elem->MsgType, std::vector<UCHAR>(elem->Msg, elem->Msg + elem->MsgLen)});
        MlmeQueueRelease(&pAd->Mlme.Queue, elem);
    }
    return out;
}

}  // namespace queued_messages
