// The adapter's role (station, soft access point, Wi-Fi Direct group owner) as a record of
// the operations whose whole path differs by role. The record is chosen when the operation
// mode changes and held by the adapter; a path that differs by role calls through it instead
// of testing the mode. The records and the choice are in driver/lifecycle/role_ops.cpp.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

enum class AdapterRole : UCHAR {
    Station,       // infrastructure or ad hoc; also a Wi-Fi Direct device or client
    SoftAp,        // operation mode soft access point
    GroupOwner,    // a station whose Wi-Fi Direct role is group owner
};

struct RoleOps {
    AdapterRole Role;

    // ---- Receive ----
    // The parser of a completed bulk-in transfer (the completion routine).
    NTSTATUS (*ParseCompletedRx)(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex);
    // The parser of a receive buffer that re-posting finds still unparsed.
    NTSTATUS (*ParseHeldRx)(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex);
    // The classifier of a received management-plane frame: TRUE with machine and message set
    // when a machine takes it.
    BOOLEAN (*ClassifyMgmtFrame)(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType);

    // ---- Send ----
    // A batch of protocol packets the send handler accepts: every packet is queued or completed.
    void (*SendPackets)(QXMPAdapter* pAd, PPNDIS_PACKET packetArray, UINT numberOfPackets);
    // The hard transmit of a data frame taken off its access-class queue.
    NDIS_STATUS (*HardTransmit)(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                                PNDIS_PACKET second);

    // ---- Information requests the generic handlers do not answer ----
    NDIS_STATUS (*QueryInformation)(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer,
                                    ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
    NDIS_STATUS (*SetInformation)(QXMPAdapter* pAd, NDIS_OID oid, PVOID informationBuffer,
                                  ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);

    // ---- Periodic work ----
    // The 100 ms tick's once-a-second step, before the once-a-second work is posted.
    void (*TickSecond)(QXMPAdapter* pAd);
    // The command thread's once-a-second upkeep.
    void (*PeriodicExec)(QXMPAdapter* pAd);
    // The command thread's per-tick transmit-rate adaptation.
    void (*AdaptTxRate)(QXMPAdapter* pAd);

    // ---- Security ----
    // The TKIP countermeasures' leaving of the network, once the access point has heard the
    // second MIC failure (the receive and transmit paths, up to dispatch level).
    void (*MicCountermeasureLeave)(QXMPAdapter* pAd);

    // ---- Operation-mode switch ----
    // Run by the switch when this role's mode takes over: ends the operation the adapter left.
    void (*TakeOver)(QXMPAdapter* pAd);
};

// The record the adapter uses: the station's until a mode is chosen.
const RoleOps& RoleOf(const QXMPAdapter* pAd);

// Chooses the record from the operation mode and the Wi-Fi Direct role. Whoever changes
// either calls it: the registry read at start, the operation-mode set path and its switch.
void QXMPSelectRole(QXMPAdapter* pAd);

// Stores a new operation mode and chooses its record: the request paths take the new role's
// operations at once, before the command thread completes the switch.
void QXMPChangeOpMode(QXMPAdapter* pAd, UCHAR opMode);
