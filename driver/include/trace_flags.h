// The driver's trace flag bits (tested against the enabled mask of the trace layer).
#pragma once

#include "platform/trace/trace.h"

constexpr uint32_t FLAG_INIT = 0x00000001;     // entry, initialise, halt, resources
constexpr uint32_t FLAG_TIMER = 0x00000002;    // timer wrappers
constexpr uint32_t FLAG_USB = 0x00000004;
constexpr uint32_t FLAG_TX = 0x00000008;
constexpr uint32_t FLAG_RX = 0x00000010;
constexpr uint32_t FLAG_MLME = 0x00000020;
constexpr uint32_t FLAG_OID = 0x00000040;
constexpr uint32_t FLAG_CMD = 0x00000080;
