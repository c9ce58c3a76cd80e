// Backoff slot time (MAC 0x1104 bits 0-7).
#include "driver/radio/mac_setters.h"

#include "driver/include/adapter.h"
#include "driver/include/bss_entry.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG SLOT_TIME_SHORT_US = 9;
constexpr ULONG SLOT_TIME_LONG_US = 20;

}  // namespace

// OP_STATUS_SHORT_SLOT remembers the last choice, and the register is written just when that
// choice changes. Channels above 2.4 GHz force the short slot whatever the caller asks.
void AsicSetSlotTime(QXMPAdapter* pAd, BOOLEAN shortSlot) {
    ULONG value = 0;
    const bool readOk = NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_BKOFF_SLOT_CFG, &value));
    bool wantShort = shortSlot != 0;
    if (pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL) wantShort = true;
    const bool isShort = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_SHORT_SLOT) != 0;
    if (isShort == wantShort) return;
    if (wantShort)
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_SHORT_SLOT);
    else
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_SHORT_SLOT);

    ULONG slot = wantShort ? SLOT_TIME_SHORT_US : SLOT_TIME_LONG_US;
    // The later rule wins: permitted transmit bursts bring a long slot down to 9, then ad hoc mode
    // sets 20 over either result. These overrides change the register value and not the flag,
    // which keeps the choice made above.
    if (!MacLinkBurstRestricted(pAd) && pAd->Radio.Cfg.TxBurstEnable != 0) slot = SLOT_TIME_SHORT_US;
    if (pAd->Sta.Cfg.InfrastructureMode == BSS_TYPE_ADHOC) slot = SLOT_TIME_LONG_US;
    // A value the chip never gave is not written back.
    if (readOk) QXUSBWriteMACRegister(pAd, MAC_REG_BKOFF_SLOT_CFG, (value & ~BKOFF_SLOT_TIME_MASK) | slot);
}
