// The device's transmit cipher: a data frame the driver hands over with the Protected bit set
// and no security header of its own is protected as the chip's MAC does it, from its tables
// (sim/device/key_tables.h): the key the TxWI's WCID selects (its attribute: pairwise entry,
// or shared entry of its BSS by key id with that slot's mode nibble), the key id and IV from
// the TxWI's IV and EIV words when the driver supplied them (TxInfo WIV bit), else from the
// WCID's IV/EIV entry, which the chip then moves on for the next frame. A frame with the
// driver's IV counts the cipher's header and trailer in its MPDU length: it ends with that
// room, which the chip fills; otherwise the chip adds them. The IV words hold the security header as
// it goes on the air: WEP's IV field; TKIP's IV (TSC1, seed, TSC0, key id | Ext IV) and
// extended IV (TSC2 .. TSC5); CCMP's header (PN0, PN1, 0, key id | Ext IV, PN2 .. PN5).
//   - WEP64, WEP128: IV field inserted after the MAC header, RC4 over payload and ICV; the
//     entry's 24-bit IV is advanced after use.
//   - TKIP: the chip appends the Michael MIC of the MSDU under the entry's transmit MIC key
//     (DA and SA by the DS bits, priority the QoS TID or 0), except on a fragment, whose
//     MSDU the driver sent with its MIC already in the data; then key mixing with the frame's
//     Address 2 and the TSC, RC4 over data, MIC and ICV.
//   - AES: CCMP with the PN (nonce and AAD from the MAC header).
//   For TKIP and AES the entry's 48-bit counter is advanced first, so the chip's own numbers
//   start at 1 and never repeat.
// Other ciphers and frames without a key go out as handed over.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device/bulk_out_records.h"
#include "sim/device/key_tables.h"

namespace qx::sim {

class SimUsbDevice;

// The frame of `record` as it goes on the air (a record given up to it lends its frame's
// storage: an unprotected frame goes on as it is).
std::vector<uint8_t> ProtectTransmitFrame(SimUsbDevice& device, SimKeyTables& keys, SimTxRecord record);

}  // namespace qx::sim
