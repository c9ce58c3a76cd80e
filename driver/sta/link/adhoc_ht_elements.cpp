/*
 * Clears greenfield in the stored capability before copying it; only the returned copy takes the
 * configured MCS set.
 */
#include "driver/sta/link/adhoc_ht_elements.h"

#include "platform/ndis/ndis.h"

HtCapabilityIe AdhocHtCapability(MlmeSettings& mlme) {
    mlme.OwnHtCapability.HtCapInfo &= ~HT_CAP_GREENFIELD;
    mlme.HtOperation[HT_OPERATION_MODE_BYTE] |= HT_OP_NON_GF_PRESENT;
    HtCapabilityIe htCap = mlme.OwnHtCapability;
    NdisMoveMemory(htCap.McsSet, mlme.CfgHt.McsSet, sizeof(htCap.McsSet));
    return htCap;
}
