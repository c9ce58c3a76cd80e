// One arbitrary input as a run of OID requests to a connected station, made through both of
// NDIS's request handlers (query and set) the way a protocol or a configuration utility makes
// them: one request at a time, a pended one awaited on the virtual clock before the next.
//
// Input: byte 0 picks the chip (OID_FRONT_CHIPS, low two bits); then records of
//   flags (u8)  code (u32, little endian)  length (u16, little endian)  bytes
// flags bit 0: a set (else a query); bit 1: the code picks one of the codes the driver knows
// (its supported list, then the vendor values it folds) instead of being the OID itself;
// bit 2: a query carries input bytes (a peek's record).
// A set carries the `length` bytes that follow (fewer at the end of the input); a query gets a
// zeroed buffer of `length` bytes, whose start holds the bytes that follow when it carries
// them. At most OID_FRONT_MAX_REQUESTS records are made.
//
// Shared by the libFuzzer target (fuzz/oid_front_fuzz.cpp), its seed maker and the test that
// replays the seed corpus in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oid_front {

constexpr uint8_t OID_FRONT_SET = 0x01;
constexpr uint8_t OID_FRONT_KNOWN_CODE = 0x02;
constexpr uint8_t OID_FRONT_QUERY_CARRIES = 0x04;
constexpr size_t OID_FRONT_RECORD_HEADER = 7;
constexpr size_t OID_FRONT_MAX_REQUESTS = 32;
constexpr const char* OID_FRONT_CHIPS[4] = {"C3D1", "C8F1", "E1A4", "E1F6"};

struct OidFrontResult {
    const char* Chip = "";
    uint32_t Requests = 0;         // requests made
    uint32_t Pended = 0;           // ... of them pended
    bool AllCompleted = true;      // every pended request completed within the wait limit
    size_t UnexpectedCompletions = 0;  // completions with no request open (a second one included)
};

// The station of each chip is made (and connected) by its first input and kept for the next
// ones while it stays associated and within its request budget; otherwise it is made anew.
// Each input ends with a short pause on the virtual clock, in which the threads its requests
// woke run and the driver's timers fire. Call from a thread known to the clock.
OidFrontResult RunOidFrontInput(const uint8_t* data, size_t size);
// Halts and releases the stations (their access points and threads too); the next input
// makes them anew. It also runs at exit, before the platform's own objects go.
void ReleaseOidFrontStations();

}  // namespace oid_front

namespace oid_front {

// Whether a record with these flags carries bytes behind its header.
constexpr bool RecordCarries(uint8_t flags) { return (flags & (OID_FRONT_SET | OID_FRONT_QUERY_CARRIES)) != 0; }

}  // namespace oid_front
