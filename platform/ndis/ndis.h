// The NDIS 5.1 miniport library as the driver calls it: status values, miniport
// registration and attributes, timers, delays and time, tagged memory, spin locks,
// configuration (registry), files, packets and buffers, indications and completions.
//
// The host side of these calls (the records the host creates and inspects) is in
// platform/ndis/ndis_host.h.
#pragma once

#include <cstring>

#include "platform/kernel/files.h"
#include "platform/kernel/io.h"
#include "platform/kernel/wdm.h"

// ---- Basic types ----
using UINT = unsigned int;
using PUINT = UINT*;
using PBOOLEAN = BOOLEAN*;
using NDIS_STATUS = int32_t;
using PNDIS_STATUS = NDIS_STATUS*;
using NDIS_HANDLE = PVOID;
using PNDIS_HANDLE = NDIS_HANDLE*;
using NDIS_OID = ULONG;
using PNDIS_OID = NDIS_OID*;
using NDIS_STRING = UNICODE_STRING;
using PNDIS_STRING = NDIS_STRING*;
using NDIS_PHYSICAL_ADDRESS = LARGE_INTEGER;
using PNDIS_PHYSICAL_ADDRESS = NDIS_PHYSICAL_ADDRESS*;
using NDIS_ERROR_CODE = ULONG;

inline NDIS_PHYSICAL_ADDRESS NdisPhysicalAddressConst(ULONG low, LONG high) {
    NDIS_PHYSICAL_ADDRESS a;
    a.u.LowPart = low;
    a.u.HighPart = high;
    return a;
}
#define NDIS_PHYSICAL_ADDRESS_CONST(low, high) NdisPhysicalAddressConst((low), (high))

// A constant NDIS string: NDIS_STRING s = NDIS_STRING_CONST("SafelyRemoveOff");
#define NDIS_STRING_CONST(x) \
    { sizeof(u"" x) - sizeof(WCHAR), sizeof(u"" x), const_cast<PWSTR>(u"" x) }

// ---- Status values ----
constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0x00000000;
constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103;
constexpr NDIS_STATUS NDIS_STATUS_NOT_RECOGNIZED = 0x00010001;
constexpr NDIS_STATUS NDIS_STATUS_NOT_COPIED = 0x00010002;
constexpr NDIS_STATUS NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
constexpr NDIS_STATUS NDIS_STATUS_CALL_ACTIVE = 0x00010007;
constexpr NDIS_STATUS NDIS_STATUS_ONLINE = 0x40010003;
constexpr NDIS_STATUS NDIS_STATUS_RESET_START = 0x40010004;
constexpr NDIS_STATUS NDIS_STATUS_RESET_END = 0x40010005;
constexpr NDIS_STATUS NDIS_STATUS_RING_STATUS = 0x40010006;
constexpr NDIS_STATUS NDIS_STATUS_CLOSED = 0x40010007;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_CONNECT = 0x4001000B;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_DISCONNECT = 0x4001000C;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_BUSY = 0x40010011;
constexpr NDIS_STATUS NDIS_STATUS_MEDIA_SPECIFIC_INDICATION = 0x40010012;
constexpr NDIS_STATUS NDIS_STATUS_LINK_SPEED_CHANGE = 0x40010013;
constexpr NDIS_STATUS NDIS_STATUS_NOT_RESETTABLE = static_cast<NDIS_STATUS>(0x80010001);
constexpr NDIS_STATUS NDIS_STATUS_SOFT_ERRORS = static_cast<NDIS_STATUS>(0x80010003);
constexpr NDIS_STATUS NDIS_STATUS_HARD_ERRORS = static_cast<NDIS_STATUS>(0x80010004);
constexpr NDIS_STATUS NDIS_STATUS_BUFFER_OVERFLOW = static_cast<NDIS_STATUS>(0x80000005);
constexpr NDIS_STATUS NDIS_STATUS_FAILURE = static_cast<NDIS_STATUS>(0xC0000001);
constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = static_cast<NDIS_STATUS>(0xC000009A);
constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = static_cast<NDIS_STATUS>(0xC00000BB);
constexpr NDIS_STATUS NDIS_STATUS_CLOSING = static_cast<NDIS_STATUS>(0xC0010002);
constexpr NDIS_STATUS NDIS_STATUS_BAD_VERSION = static_cast<NDIS_STATUS>(0xC0010004);
constexpr NDIS_STATUS NDIS_STATUS_BAD_CHARACTERISTICS = static_cast<NDIS_STATUS>(0xC0010005);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_FOUND = static_cast<NDIS_STATUS>(0xC0010006);
constexpr NDIS_STATUS NDIS_STATUS_OPEN_FAILED = static_cast<NDIS_STATUS>(0xC0010007);
constexpr NDIS_STATUS NDIS_STATUS_DEVICE_FAILED = static_cast<NDIS_STATUS>(0xC0010008);
constexpr NDIS_STATUS NDIS_STATUS_MULTICAST_FULL = static_cast<NDIS_STATUS>(0xC0010009);
constexpr NDIS_STATUS NDIS_STATUS_MULTICAST_EXISTS = static_cast<NDIS_STATUS>(0xC001000A);
constexpr NDIS_STATUS NDIS_STATUS_MULTICAST_NOT_FOUND = static_cast<NDIS_STATUS>(0xC001000B);
constexpr NDIS_STATUS NDIS_STATUS_REQUEST_ABORTED = static_cast<NDIS_STATUS>(0xC001000C);
constexpr NDIS_STATUS NDIS_STATUS_RESET_IN_PROGRESS = static_cast<NDIS_STATUS>(0xC001000D);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_PACKET = static_cast<NDIS_STATUS>(0xC001000F);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_READY = static_cast<NDIS_STATUS>(0xC0010011);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = static_cast<NDIS_STATUS>(0xC0010014);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_DATA = static_cast<NDIS_STATUS>(0xC0010015);
constexpr NDIS_STATUS NDIS_STATUS_BUFFER_TOO_SHORT = static_cast<NDIS_STATUS>(0xC0010016);
constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = static_cast<NDIS_STATUS>(0xC0010017);
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_REMOVED = static_cast<NDIS_STATUS>(0xC0010018);
constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = static_cast<NDIS_STATUS>(0xC0010019);
constexpr NDIS_STATUS NDIS_STATUS_FILE_NOT_FOUND = static_cast<NDIS_STATUS>(0xC001001B);
constexpr NDIS_STATUS NDIS_STATUS_ERROR_READING_FILE = static_cast<NDIS_STATUS>(0xC001001C);
constexpr NDIS_STATUS NDIS_STATUS_ALREADY_MAPPED = static_cast<NDIS_STATUS>(0xC001001D);
constexpr NDIS_STATUS NDIS_STATUS_NO_CABLE = static_cast<NDIS_STATUS>(0xC001001F);

// Event-log error codes for NdisWriteErrorLogEntry.
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_RESOURCE_CONFLICT = 0xC0001388;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_OUT_OF_RESOURCES = 0xC0001389;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_HARDWARE_FAILURE = 0xC000138A;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_ADAPTER_NOT_FOUND = 0xC000138B;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_DRIVER_FAILURE = 0xC000138D;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_BAD_VERSION = 0xC000138E;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_TIMEOUT = 0x8000138F;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_NETWORK_ADDRESS = 0xC0001390;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION = 0xC0001391;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_INVALID_VALUE_FROM_ADAPTER = 0xC0001392;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_MISSING_CONFIGURATION_PARAMETER = 0xC0001393;

// ---- Media, interface types, attributes, PnP events ----
enum NDIS_MEDIUM {
    NdisMedium802_3 = 0,
    NdisMedium802_5,
    NdisMediumFddi,
    NdisMediumWan,
    NdisMediumLocalTalk,
    NdisMediumDix,
    NdisMediumArcnetRaw,
    NdisMediumArcnet878_2,
    NdisMediumAtm,
    NdisMediumWirelessWan,
    NdisMediumIrda,
    NdisMediumBpc,
    NdisMediumCoWan,
    NdisMedium1394,
    NdisMediumMax
};
using PNDIS_MEDIUM = NDIS_MEDIUM*;

enum NDIS_INTERFACE_TYPE {
    NdisInterfaceInternal = 0,
    NdisInterfaceIsa = 1,
    NdisInterfaceEisa = 2,
    NdisInterfaceMca = 3,
    NdisInterfaceTurboChannel = 4,
    NdisInterfacePci = 5,
    NdisInterfacePcMcia = 8,
    NdisInterfaceCBus = 9,
    NdisInterfaceMPIBus = 10,
    NdisInterfaceMPSABus = 11,
    NdisInterfaceProcessorInternal = 12,
    NdisInterfaceInternalPowerBus = 13,
    NdisInterfacePNPISABus = 14,
    NdisInterfacePNPBus = 15,
};

constexpr ULONG NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT = 0x00000001;
constexpr ULONG NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT = 0x00000002;
constexpr ULONG NDIS_ATTRIBUTE_IGNORE_TOKEN_RING_ERRORS = 0x00000004;
constexpr ULONG NDIS_ATTRIBUTE_BUS_MASTER = 0x00000008;
constexpr ULONG NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER = 0x00000010;
constexpr ULONG NDIS_ATTRIBUTE_DESERIALIZE = 0x00000020;
constexpr ULONG NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND = 0x00000040;
constexpr ULONG NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK = 0x00000080;
constexpr ULONG NDIS_ATTRIBUTE_NOT_CO_NDIS = 0x00000100;
constexpr ULONG NDIS_ATTRIBUTE_USES_SAFE_BUFFER_APIS = 0x00000200;

enum NDIS_DEVICE_PNP_EVENT {
    NdisDevicePnPEventQueryRemoved = 0,
    NdisDevicePnPEventRemoved,
    NdisDevicePnPEventSurpriseRemoved,
    NdisDevicePnPEventQueryStopped,
    NdisDevicePnPEventStopped,
    NdisDevicePnPEventPowerProfileChanged,
    NdisDevicePnPEventMaximum
};

enum NDIS_POWER_PROFILE { NdisPowerProfileBattery = 0, NdisPowerProfileAcOnLine };

// ---- Packets and buffers ----
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// A buffer descriptor: one virtually contiguous piece of a packet.
struct NDIS_BUFFER {
    NDIS_BUFFER* Next;     // next buffer of the packet's chain
    PVOID VirtualAddress;  // the described bytes
    UINT Length;
    NDIS_HANDLE Pool;      // platform-owned: the buffer pool it came from
    UCHAR MapFails;        // host test hook: the *Safe queries cannot map this buffer
};
using PNDIS_BUFFER = NDIS_BUFFER*;

struct NDIS_PACKET_PRIVATE {
    UINT PhysicalCount;
    UINT TotalLength;
    PNDIS_BUFFER Head;
    PNDIS_BUFFER Tail;
    NDIS_HANDLE Pool;  // platform-owned: the packet pool it came from
    UINT Count;
    ULONG Flags;
    BOOLEAN ValidCounts;
    UCHAR NdisPacketFlags;
    USHORT NdisPacketOobOffset;
};

struct NDIS_PACKET_OOB_DATA {
    ULONGLONG TimeToSend;
    ULONGLONG TimeSent;
    UINT HeaderSize;
    UINT SizeMediaSpecificInfo;
    PVOID MediaSpecificInformation;
    NDIS_STATUS Status;
};

// A packet descriptor. The protocol-reserved area (as long as its pool asked for) follows
// the descriptor's fixed part.
struct NDIS_PACKET {
    NDIS_PACKET_PRIVATE Private;
    alignas(void*) UCHAR MiniportReserved[2 * sizeof(PVOID)];
    alignas(void*) UCHAR WrapperReserved[2 * sizeof(PVOID)];
    NDIS_PACKET_OOB_DATA OutOfBand;
    alignas(void*) UCHAR ProtocolReserved[1];
};
using PNDIS_PACKET = NDIS_PACKET*;
using PPNDIS_PACKET = NDIS_PACKET**;

constexpr UINT PROTOCOL_RESERVED_SIZE_IN_PACKET = 4 * sizeof(PVOID);

inline void NDIS_SET_PACKET_STATUS(PNDIS_PACKET packet, NDIS_STATUS status) {
    packet->OutOfBand.Status = status;
}
inline NDIS_STATUS NDIS_GET_PACKET_STATUS(const NDIS_PACKET* packet) { return packet->OutOfBand.Status; }
inline void NDIS_SET_PACKET_HEADER_SIZE(PNDIS_PACKET packet, UINT size) {
    packet->OutOfBand.HeaderSize = size;
}
inline UINT NDIS_GET_PACKET_HEADER_SIZE(const NDIS_PACKET* packet) { return packet->OutOfBand.HeaderSize; }

// Pools. Pool records and descriptors come from the tagged allocator (tags "NDpp" packet
// pool, "NDpk" packet, "NDbp" buffer pool, "NDbf" buffer), so leaks show in its accounting.
// Taking more descriptors than the pool holds fails with NDIS_STATUS_RESOURCES.
void NdisAllocatePacketPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors,
                            UINT protocolReservedLength);
void NdisFreePacketPool(NDIS_HANDLE poolHandle);
// The new packet is zeroed: no buffers, status success, reserved areas zero.
void NdisAllocatePacket(PNDIS_STATUS status, PNDIS_PACKET* packet, NDIS_HANDLE poolHandle);
void NdisFreePacket(PNDIS_PACKET packet);
// Drops the buffer chain (the buffers are not freed).
void NdisReinitializePacket(PNDIS_PACKET packet);
UINT NdisPacketPoolUsage(NDIS_HANDLE poolHandle);

void NdisAllocateBufferPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors);
void NdisFreeBufferPool(NDIS_HANDLE poolHandle);
void NdisAllocateBuffer(PNDIS_STATUS status, PNDIS_BUFFER* buffer, NDIS_HANDLE poolHandle,
                        PVOID virtualAddress, UINT length);
void NdisFreeBuffer(PNDIS_BUFFER buffer);
void NdisAdjustBufferLength(PNDIS_BUFFER buffer, UINT length);

void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer);
void NdisUnchainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER* buffer);
void NdisUnchainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER* buffer);

// Every out argument may be null. The lengths are summed over the chain at the call.
void NdisQueryPacket(PNDIS_PACKET packet, PUINT physicalBufferCount, PUINT bufferCount,
                     PNDIS_BUFFER* firstBuffer, PUINT totalPacketLength);
void NdisQueryPacketLength(PNDIS_PACKET packet, PUINT totalPacketLength);
void NdisQueryBuffer(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length);
// *virtualAddress is null when the buffer cannot be mapped.
void NdisQueryBufferSafe(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length, MM_PAGE_PRIORITY priority);
void NdisQueryBufferOffset(PNDIS_BUFFER buffer, PUINT offset, PUINT length);
PVOID NdisBufferVirtualAddress(PNDIS_BUFFER buffer);
PVOID NdisBufferVirtualAddressSafe(PNDIS_BUFFER buffer, MM_PAGE_PRIORITY priority);
UINT NdisBufferLength(PNDIS_BUFFER buffer);
void NdisGetNextBuffer(PNDIS_BUFFER currentBuffer, PNDIS_BUFFER* nextBuffer);
// First buffer, its address and length, and the packet's total length (all 0/null for an
// empty packet).
void NdisGetFirstBufferFromPacket(PNDIS_PACKET packet, PNDIS_BUFFER* firstBuffer, PVOID* firstBufferVA,
                                  PUINT firstBufferLength, PUINT totalBufferLength);
void NdisGetFirstBufferFromPacketSafe(PNDIS_PACKET packet, PNDIS_BUFFER* firstBuffer, PVOID* firstBufferVA,
                                      PUINT firstBufferLength, PUINT totalBufferLength,
                                      MM_PAGE_PRIORITY priority);

// ---- Miniport characteristics and registration ----
struct CM_RESOURCE_LIST;
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

using W_CHECK_FOR_HANG_HANDLER = BOOLEAN (*)(NDIS_HANDLE miniportAdapterContext);
using W_DISABLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_ENABLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_HALT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_HANDLE_INTERRUPT_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext);
using W_INITIALIZE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex,
                                             PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                                             NDIS_HANDLE miniportAdapterHandle,
                                             NDIS_HANDLE wrapperConfigurationContext);
using W_ISR_HANDLER = void (*)(PBOOLEAN interruptRecognized, PBOOLEAN queueMiniportHandleInterrupt,
                               NDIS_HANDLE miniportAdapterContext);
using W_QUERY_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid,
                                                    PVOID informationBuffer, ULONG informationBufferLength,
                                                    PULONG bytesWritten, PULONG bytesNeeded);
using W_RECONFIGURE_HANDLER = NDIS_STATUS (*)(PNDIS_STATUS openErrorStatus, NDIS_HANDLE miniportAdapterContext,
                                              NDIS_HANDLE wrapperConfigurationContext);
using W_RESET_HANDLER = NDIS_STATUS (*)(PBOOLEAN addressingReset, NDIS_HANDLE miniportAdapterContext);
using W_SEND_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, PNDIS_PACKET packet, UINT flags);
using W_SET_INFORMATION_HANDLER = NDIS_STATUS (*)(NDIS_HANDLE miniportAdapterContext, NDIS_OID oid,
                                                  PVOID informationBuffer, ULONG informationBufferLength,
                                                  PULONG bytesRead, PULONG bytesNeeded);
using W_TRANSFER_DATA_HANDLER = NDIS_STATUS (*)(PNDIS_PACKET packet, PUINT bytesTransferred,
                                                NDIS_HANDLE miniportAdapterContext,
                                                NDIS_HANDLE miniportReceiveContext, UINT byteOffset,
                                                UINT bytesToTransfer);
using W_RETURN_PACKET_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, PNDIS_PACKET packet);
using W_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, PPNDIS_PACKET packetArray,
                                        UINT numberOfPackets);
using W_ALLOCATE_COMPLETE_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, PVOID virtualAddress,
                                             PNDIS_PHYSICAL_ADDRESS physicalAddress, ULONG length,
                                             PVOID context);
using W_CANCEL_SEND_PACKETS_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext, PVOID cancelId);
using W_MINIPORT_PNP_EVENT_NOTIFY_HANDLER = void (*)(NDIS_HANDLE miniportAdapterContext,
                                                     NDIS_DEVICE_PNP_EVENT pnpEvent,
                                                     PVOID informationBuffer,
                                                     ULONG informationBufferLength);
using W_MINIPORT_SHUTDOWN_HANDLER = void (*)(PVOID shutdownContext);

// The 5.1 characteristics record, fields in NDIS's order. The connection-oriented
// handlers are never used by this platform and are kept as untyped slots.
struct NDIS51_MINIPORT_CHARACTERISTICS {
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    USHORT Filler;
    UINT Reserved;
    W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
    W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
    W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
    W_HALT_HANDLER HaltHandler;
    W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
    W_INITIALIZE_HANDLER InitializeHandler;
    W_ISR_HANDLER ISRHandler;
    W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
    W_RECONFIGURE_HANDLER ReconfigureHandler;
    W_RESET_HANDLER ResetHandler;
    W_SEND_HANDLER SendHandler;
    W_SET_INFORMATION_HANDLER SetInformationHandler;
    W_TRANSFER_DATA_HANDLER TransferDataHandler;
    // 4.0 extensions
    W_RETURN_PACKET_HANDLER ReturnPacketHandler;
    W_SEND_PACKETS_HANDLER SendPacketsHandler;
    W_ALLOCATE_COMPLETE_HANDLER AllocateCompleteHandler;
    // 5.0 extensions
    PVOID CoCreateVcHandler;
    PVOID CoDeleteVcHandler;
    PVOID CoActivateVcHandler;
    PVOID CoDeactivateVcHandler;
    PVOID CoSendPacketsHandler;
    PVOID CoRequestHandler;
    // 5.1 extensions
    W_CANCEL_SEND_PACKETS_HANDLER CancelSendPacketsHandler;
    W_MINIPORT_PNP_EVENT_NOTIFY_HANDLER PnPEventNotifyHandler;
    W_MINIPORT_SHUTDOWN_HANDLER AdapterShutdownHandler;
    PVOID Reserved1;
    PVOID Reserved2;
    PVOID Reserved3;
    PVOID Reserved4;
};
using NDIS_MINIPORT_CHARACTERISTICS = NDIS51_MINIPORT_CHARACTERISTICS;
using PNDIS_MINIPORT_CHARACTERISTICS = NDIS51_MINIPORT_CHARACTERISTICS*;

// systemSpecific1: the driver object; systemSpecific2: the registry path (PUNICODE_STRING).
// *wrapperHandle is null when the wrapper cannot be set up.
void NdisMInitializeWrapper(PNDIS_HANDLE wrapperHandle, PVOID systemSpecific1, PVOID systemSpecific2,
                            PVOID systemSpecific3);
// Accepts version 5.0 or 5.1 records of the matching length that name at least the
// initialise, halt, query, set and reset handlers and a send or send-packets handler;
// otherwise NDIS_STATUS_BAD_VERSION or NDIS_STATUS_BAD_CHARACTERISTICS.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE wrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS characteristics,
                                  UINT characteristicsLength);
void NdisTerminateWrapper(NDIS_HANDLE wrapperHandle, PVOID systemSpecific);

void NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext,
                          UINT checkForHangTimeInSeconds, ULONG attributeFlags, NDIS_INTERFACE_TYPE adapterType);
// Each out argument may be null. The resource lists are always null (a USB device has none).
void NdisMGetDeviceProperty(NDIS_HANDLE miniportAdapterHandle, PDEVICE_OBJECT* physicalDeviceObject,
                            PDEVICE_OBJECT* functionalDeviceObject, PDEVICE_OBJECT* nextDeviceObject,
                            PCM_RESOURCE_LIST* allocatedResources,
                            PCM_RESOURCE_LIST* allocatedResourcesTranslated);
// Records the entry on the adapter (at most 16 values are kept).
void NdisWriteErrorLogEntry(NDIS_HANDLE miniportAdapterHandle, NDIS_ERROR_CODE errorCode,
                            ULONG numberOfErrorValues, ...);

// ---- Timers ----
using PNDIS_TIMER_FUNCTION = void (*)(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                                      PVOID systemSpecific3);

struct NDIS_MINIPORT_TIMER {
    KTIMER Timer;
    KDPC Dpc;
    PNDIS_TIMER_FUNCTION MiniportTimerFunction;
    PVOID MiniportTimerContext;
    NDIS_HANDLE Miniport;
    NDIS_MINIPORT_TIMER* NextDeferredTimer;
};
using PNDIS_MINIPORT_TIMER = NDIS_MINIPORT_TIMER*;

// The function runs at dispatch level on the platform's DPC thread with
// (the timer's DPC, functionContext, null, null). The timer record must be zeroed or not
// armed: initialising an armed timer trips an assertion and leaves it as it was.
void NdisMInitializeTimer(PNDIS_MINIPORT_TIMER timer, NDIS_HANDLE miniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION timerFunction, PVOID functionContext);
// Arms (or re-arms) the timer once, millisecondsToDelay from now.
void NdisMSetTimer(PNDIS_MINIPORT_TIMER timer, UINT millisecondsToDelay);
// Arms the timer to fire every millisecondsPeriod, the first time one period from now.
void NdisMSetPeriodicTimer(PNDIS_MINIPORT_TIMER timer, UINT millisecondsPeriod);
// *timerCancelled: TRUE when the timer was pending (armed, or its callback queued and not
// yet started); the callback will then not run for that expiry.
void NdisMCancelTimer(PNDIS_MINIPORT_TIMER timer, PBOOLEAN timerCancelled);

// ---- Delays and time ----
// Blocks the caller; passive level only.
void NdisMSleep(ULONG microsecondsToSleep);
// Busy-waits (any level).
void NdisStallExecution(UINT microsecondsToStall);
// Milliseconds since the platform clock started.
void NdisGetSystemUpTime(PULONG systemUpTime);
// System time in 100 ns units since 1601-01-01.
void NdisGetCurrentSystemTime(PLARGE_INTEGER systemTime);

// ---- Memory ----
// Draws from the kernel's tagged allocator (per-tag accounting and failure injection).
// Returns NDIS_STATUS_SUCCESS, or NDIS_STATUS_FAILURE with *virtualAddress null.
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* virtualAddress, UINT length, ULONG tag);
void NdisFreeMemory(PVOID virtualAddress, UINT length, UINT memoryFlags);

inline void NdisZeroMemory(PVOID destination, SIZE_T length) { std::memset(destination, 0, length); }
inline void NdisFillMemory(PVOID destination, SIZE_T length, UCHAR fill) { std::memset(destination, fill, length); }
inline void NdisMoveMemory(PVOID destination, const void* source, SIZE_T length) {
    std::memmove(destination, source, length);
}
// 1 when the blocks are equal, else 0.
inline ULONG NdisEqualMemory(const void* source1, const void* source2, SIZE_T length) {
    return std::memcmp(source1, source2, length) == 0 ? 1 : 0;
}

// ---- Spin locks ----
struct NDIS_SPIN_LOCK {
    KSPIN_LOCK SpinLock;
    KIRQL OldIrql;
};
using PNDIS_SPIN_LOCK = NDIS_SPIN_LOCK*;

void NdisAllocateSpinLock(PNDIS_SPIN_LOCK spinLock);
void NdisFreeSpinLock(PNDIS_SPIN_LOCK spinLock);
void NdisAcquireSpinLock(PNDIS_SPIN_LOCK spinLock);
void NdisReleaseSpinLock(PNDIS_SPIN_LOCK spinLock);
// Caller already at dispatch level.
void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK spinLock);
void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK spinLock);
namespace qx::platform {
// True when the calling thread holds the lock; QX_ASSERT_HELD takes either lock kind.
bool SpinLockHeldByCurrentThread(const NDIS_SPIN_LOCK* spinLock);
}  // namespace qx::platform

// ---- Configuration (the adapter's registry key) ----
enum NDIS_PARAMETER_TYPE {
    NdisParameterInteger = 0,
    NdisParameterHexInteger,
    NdisParameterString,
    NdisParameterMultiString,
    NdisParameterBinary
};

struct BINARY_DATA {
    USHORT Length;
    PVOID Buffer;
};

struct NDIS_CONFIGURATION_PARAMETER {
    NDIS_PARAMETER_TYPE ParameterType;
    union {
        ULONG IntegerData;
        NDIS_STRING StringData;
        BINARY_DATA BinaryData;
    } ParameterData;
};
using PNDIS_CONFIGURATION_PARAMETER = NDIS_CONFIGURATION_PARAMETER*;

// wrapperConfigurationContext: the value the initialise handler received. Passive level.
void NdisOpenConfiguration(PNDIS_STATUS status, PNDIS_HANDLE configurationHandle,
                           NDIS_HANDLE wrapperConfigurationContext);
// Keyword lookup ignores case. An integer value reads as itself for both integer types; a
// string value asked for as an integer is parsed (decimal for NdisParameterInteger,
// hexadecimal for NdisParameterHexInteger, no prefix, leading blanks and a sign allowed,
// parsing stops at the first character that is not a digit of the base). An integer asked
// for as a string reads as its decimal text. A missing keyword: NDIS_STATUS_FAILURE and
// *parameterValue null. The returned record lives until the handle is closed.
void NdisReadConfiguration(PNDIS_STATUS status, PNDIS_CONFIGURATION_PARAMETER* parameterValue,
                           NDIS_HANDLE configurationHandle, PNDIS_STRING keyword,
                           NDIS_PARAMETER_TYPE parameterType);
// Integers are stored as integers, strings as strings; later reads see the new value.
void NdisWriteConfiguration(PNDIS_STATUS status, NDIS_HANDLE configurationHandle, PNDIS_STRING keyword,
                            PNDIS_CONFIGURATION_PARAMETER parameterValue);
void NdisCloseConfiguration(NDIS_HANDLE configurationHandle);

// ---- Files (firmware and tables) ----
// fileName: a bare name ("FW_E1F6.bin"), looked up case-insensitively in the file
// sandbox root (platform/kernel/files.h); a name that would leave the sandbox is refused
// (NDIS_STATUS_FILE_NOT_FOUND). The whole file is read at open. Passive level.
void NdisOpenFile(PNDIS_STATUS status, PNDIS_HANDLE fileHandle, PUINT fileLength, PNDIS_STRING fileName,
                  NDIS_PHYSICAL_ADDRESS highestAcceptableAddress);
// Maps the file's contents; NDIS_STATUS_ALREADY_MAPPED while it is mapped.
void NdisMapFile(PNDIS_STATUS status, PVOID* mappedBuffer, NDIS_HANDLE fileHandle);
void NdisUnmapFile(NDIS_HANDLE fileHandle);
void NdisCloseFile(NDIS_HANDLE fileHandle);

// ---- Indications and completions (recorded on the adapter's host record) ----
void NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS generalStatus, PVOID statusBuffer,
                         UINT statusBufferSize);
void NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle);
void NdisMEthIndicateReceive(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportReceiveContext,
                             PVOID headerBuffer, UINT headerBufferSize, PVOID lookaheadBuffer,
                             UINT lookaheadBufferSize, UINT packetSize);
void NdisMEthIndicateReceiveComplete(NDIS_HANDLE miniportAdapterHandle);
void NdisMIndicateReceivePacket(NDIS_HANDLE miniportAdapterHandle, PPNDIS_PACKET receivePackets,
                                UINT numberOfPackets);
void NdisMSendComplete(NDIS_HANDLE miniportAdapterHandle, PNDIS_PACKET packet, NDIS_STATUS status);
void NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);
void NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status);
void NdisMResetComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, BOOLEAN addressingReset);

// ---- Strings ----
inline void NdisInitUnicodeString(PNDIS_STRING destination, PCWSTR source) {
    RtlInitUnicodeString(destination, source);
}
// Builds a counted wide string from zero-terminated 8-bit text in memory from the tagged
// allocator; release it with NdisFreeString. Buffer null when the allocation failed.
void NdisInitializeString(PNDIS_STRING destination, const UCHAR* source);
void NdisFreeString(NDIS_STRING string);
