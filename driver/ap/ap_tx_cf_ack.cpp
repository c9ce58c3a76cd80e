/*
 * Switches one bit of a MAC register through a masked update.
 */
#include "driver/ap/ap_tx_cf_ack.h"

#include "driver/chip/asic_access.h"
#include "driver/include/mac_regs.h"

void ApSetTxCfAck(QXMPAdapter* pAd, UCHAR on) {
    AsicMacUpdate(pAd, MAC_REG_TX_LINK_CFG, ~TX_LINK_CFG_CF_ACK, on == 1 ? TX_LINK_CFG_CF_ACK : 0);
}
