// Puts the frames a simulated device sends from its hardware template (sim/device/template_tx.h)
// on the air, on the radio's channel at the PHY setting of the template's TxWI. A frame whose
// TxWI asks for an acknowledgement (word 1 bit 0) is sent as the MAC sends it: a data or
// management frame until it is acknowledged, at most 1 + the retry limit of MAC 0x134C
// bits 0-7 times; a control frame, which no station acknowledges, that many times over
// (Retry bit set on the repeats). Other frames go once.
#pragma once

#include "sim/air/air.h"

namespace qx::sim {

class SimUsbDevice;

// Does nothing for a device without the template.
void SendTemplateFramesOnAir(SimUsbDevice& device, Air& air, RadioId radio);

}  // namespace qx::sim
