// The scripted access point's frame pieces shared by its beacon side (scripted_ap.cpp) and its
// station service (scripted_ap_bss.cpp): 802.11 little-endian fields, elements, the management
// header and the elements an association response repeats from the beacon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/peers/scripted_ap.h"

namespace qx::sim::ap_frames {

using Bytes = std::vector<uint8_t>;

void PutLe16(Bytes& out, uint16_t v);
void PutLe32(Bytes& out, uint32_t v);
void Element(Bytes& out, uint8_t id, const Bytes& body);
// A management header (frame control type and subtype byte, flags 0): Address 1 `to`,
// Addresses 2 and 3 the BSSID, duration and sequence control 0.
Bytes Header(uint8_t typeSubtype, const AirAddress& to, const AirAddress& bssid);

// The capability information the network announces.
uint16_t Capability(const ScriptedApConfig& c);
// The network's rates (bit 7 basic) and their Supported / Extended Supported Rates elements.
const Bytes& RatesOf(const ScriptedApConfig& c);
void AppendRateElements(const ScriptedApConfig& c, Bytes& f);
// HT Capabilities and Operation (when HT), VHT Capabilities and Operation (when VHT at 5 GHz).
void AppendHtVhtElements(const ScriptedApConfig& c, Bytes& f);
// Whether the network offers WPA (its vendor element) or RSN; the RSN element (capabilities
// MFPC/MFPR as configured) and the WPA element of the beacon, whole (empty when not offered).
bool HasWpa(ApSecurity s);
bool HasRsn(ApSecurity s);
Bytes RsnElement(const ScriptedApConfig& c);
Bytes WpaElement(const ScriptedApConfig& c);
// The WAPI element (id 68: version 1, the PSK AKM, SMS4 unicast and multicast suites) of a
// WAPI network, whole (empty otherwise).
Bytes WapiElement(const ScriptedApConfig& c);
// The WMM parameter element.
void AppendWmmParameterElement(Bytes& f);
// Whether an element (id, length, body) is a WMM information or parameter element.
bool IsWmmElement(const uint8_t* element, size_t length);

}  // namespace qx::sim::ap_frames
