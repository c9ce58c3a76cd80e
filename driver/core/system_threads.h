// The adapter's four system threads: command, MLME, optional high-traffic spin, and reset.
// Each waits without time-out on its own auto-reset event, does its work and loops; it ends
// when the stop flag of AdapterThreadBlock is set (the spin and reset threads also when the
// adapter halts or the device is gone), clearing its handle as its last act. Halt stops them
// in the order command, high-traffic, reset, MLME.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/thread.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Priority the MLME, high-traffic and reset threads raise themselves to.
constexpr KPRIORITY SYSTEM_THREAD_PRIORITY = LOW_REALTIME_PRIORITY;
// Halt polls each thread's handle with this sleep between polls.
constexpr ULONG THREAD_STOP_POLL_US = 50000;
// Polls before halt gives up on a thread (60 s); the adapter context is then not released.
constexpr ULONG THREAD_STOP_MAX_POLLS = 1200;
// High-traffic thread: traffic (frames per second) that keeps it spinning, the pauses it
// still makes once the traffic dropped, and the length of a pause.
constexpr ULONG HIGH_TRAFFIC_FRAMES = 500000;
constexpr ULONG HIGH_TRAFFIC_PAUSE_BUDGET = 5000;
constexpr ULONG HIGH_TRAFFIC_PAUSE_US = 300;

// Creates the threads in the order command, MLME, high-traffic (only with a non-zero spin
// count), reset. NDIS_STATUS_SUCCESS, or NDIS_STATUS_FAILURE when a creation failed; the
// threads created before the failing one are stopped again before it returns, so a failure
// leaves no thread running. Passive level; called once, as initialise's last failing step.
NDIS_STATUS QXMPCreateSystemThreads(QXMPAdapter* pAd);

// Sets the stop flag and stops the threads in the order command, high-traffic, reset, MLME,
// waking each and polling its handle every 50 ms until it is null. A thread never started is
// not waited for. TRUE when every thread ended; FALSE when one did not end within the bound
// (the caller must then not release the adapter context). Passive level.
BOOLEAN QXMPStopSystemThreads(QXMPAdapter* pAd);

// Wakes the reset thread's recovery unless one is already running.
void QXMPWakeResetThread(QXMPAdapter* pAd);

// ---- Thread routines (start context: the adapter) ----
void QXUSBCmdThread(PVOID context);
void MlmeThread(PVOID context);
void QXMPHighTrafficSpinThread(PVOID context);
void WLANResetThread(PVOID context);

// ---- The common protocol, for the thread routines ----
// TRUE once halt asked every thread to end.
BOOLEAN QXMPThreadStopRequested(QXMPAdapter* pAd);
// Ends the calling system thread: closes and clears its handle slot (the last touch of the
// adapter context), then terminates.
// The slot PsCreateSystemThread stores a new thread's handle into before the thread runs (the
// thread reads it from there to close it at its end).
inline HANDLE* PlatformHandleSlot(Shared<HANDLE>& slot) { return reinterpret_cast<HANDLE*>(&slot); }

[[noreturn]] void QXMPEndSystemThread(Shared<HANDLE>* handleSlot);
