// NOT DONE: what the WPS placeholders of the set requests were asked to do, kept until the
// WPS engine arrives so that tests can see the calls.
#pragma once

#include "platform/kernel/nt_types.h"

struct WscPendingCalls {
    ULONG TimerCancels;              // WscCancelTimers
    ULONG RegistrarPairInits;        // WscInitRegistrarPair
    ULONG WalkTimerMs;               // the last WscArmWalkTimer period (0: never armed)
    ULONG M2Builds;                  // WscBuildMessageM2
    ULONG RegistrarActions;          // WscRegistrarEAPAction
    ULONG LastRegistrarMsgType;
    UCHAR LastRegistrarPeer[6];      // its second address
    ULONG PbcRecords;                // WscPBCSessionRecord
    UCHAR LastPbcAddress[6];
    UCHAR LastPbcVersion;
    UCHAR LastPbcUuid[16];
    USHORT LastPbcPasswordId;
    ULONG CustomIeCalls;             // WscSetCustomizedIEParam
};
