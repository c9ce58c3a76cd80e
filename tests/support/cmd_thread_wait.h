// Waits until the command thread has run everything posted so far: a marker without a handler
// goes last, and an empty queue (read under the queue's lock) means the marker was taken after
// every earlier command had finished.
#pragma once

#include <gtest/gtest.h>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"

inline void WaitForCommandThread(QXMPAdapter* pAd) {
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueInternalCmd(pAd, OID_QX_DEVICE_REQUEST_03, nullptr, 0));
    for (int i = 0; i < 10000 && QXUSBCmdQueueCount(pAd) != 0; ++i) NdisMSleep(1000);
    ASSERT_EQ(0u, QXUSBCmdQueueCount(pAd)) << "the command thread did not drain its queue";
}
