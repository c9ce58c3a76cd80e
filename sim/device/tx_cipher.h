// The device's transmit cipher: a data frame the driver hands over with the Protected bit set
// and no security header of its own is protected as the chip's MAC does it, from its tables
// (sim/device/key_tables.h): the key the TxWI's WCID selects (its attribute: pairwise entry,
// or shared entry of its BSS by key id with that slot's mode nibble), the key id and IV from
// the TxWI's IV word when the driver filled it, else from the WCID's IV/EIV entry, whose
// 24-bit IV the chip then advances for the next frame. WEP64 and WEP128 are done (IV field
// inserted after the MAC header, RC4 over payload and ICV); other ciphers and frames without
// a key go out as handed over.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device/bulk_out_records.h"
#include "sim/device/key_tables.h"

namespace qx::sim {

class SimUsbDevice;

// The frame of `record` as it goes on the air.
std::vector<uint8_t> ProtectTransmitFrame(SimUsbDevice& device, SimKeyTables& keys, const SimTxRecord& record);

}  // namespace qx::sim
