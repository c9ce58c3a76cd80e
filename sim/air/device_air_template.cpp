/*
 * Registers a sink on the device's template sender that turns each reported frame into an AirFrame
 * and transmits it. The sink keeps a reference to the air, so the air must outlive its last call.
 * Channel, power and retry limit are looked up per frame, so later changes take effect.
 */
#include "sim/air/device_air_template.h"

#include "driver/include/byte_order.h"
#include "sim/air/device_air_link.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/template_tx.h"
#include "sim/wire/ieee80211.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint32_t TXWI_ACK = 1u << 0;  // word 1: an acknowledgement is expected

}  // namespace

void SendTemplateFramesOnAir(SimUsbDevice& device, Air& air, RadioId radio) {
    SimTemplateTx* tx = device.FindBehaviour<SimTemplateTx>();
    if (tx == nullptr) return;
    const TxDescriptorFormat format = TxDescriptorFormatOf(device.Model(), device.ProductId());
    tx->SetSink([&air, radio, format](SimUsbDevice& dev, const TemplateFrame& sent) {
        // Both TxWI words (bytes 0-7) and the two-byte frame control field are read below, so
        // shorter input is dropped.
        if (sent.txwi.size() < 8 || sent.frame.size() < 2) return;
        AirFrame frame;
        frame.channel = air.ChannelOf(radio);
        frame.powerDbm = air.PowerOf(radio);
        frame.phy = PhyOfTxWiWord0(format, GetLe32(sent.txwi.data()));
        frame.bytes = sent.frame;
        const bool expectAck = (GetLe32(&sent.txwi[4]) & TXWI_ACK) != 0;
        if (!expectAck) {
            air.Transmit(radio, frame);
            return;
        }
        const uint8_t retryLimit = static_cast<uint8_t>(dev.ReadMac32(MAC_REG_TX_RETRY_CFG) & TX_RETRY_LIMIT_MASK);
        if (FrameTypeOf(GetLe16(frame.bytes.data())) != FC_TYPE_CONTROL) {
            air.SendAcknowledged(radio, frame, retryLimit);
            return;
        }
        // A limit of 3 gives four transmissions. The Retry bit is set once, at attempt 1, and
        // stays in the reused frame for the later ones.
        for (uint32_t attempt = 0; attempt <= retryLimit; ++attempt) {
            if (attempt == 1) PutLe16(frame.bytes.data(), GetLe16(frame.bytes.data()) | FC_RETRY);
            air.Transmit(radio, frame);
        }
    });
}

}  // namespace qx::sim
