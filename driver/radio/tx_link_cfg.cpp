// Reverse direction grant and CF-Ack piggybacking (MAC 0x1350), with the AC0 TXOP that goes
// with the grant.
#include "driver/radio/mac_setters.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"

namespace {

// AC0 TXOP (bits 0-7 of 0x1300, units of 32 us) with the grant on, and with it off on a
// bursting link.
constexpr ULONG AC0_TXOP_RDG = 0x80;           // 4,096 us
constexpr ULONG AC0_TXOP_BURST_JX4X = 0x20;
constexpr ULONG AC0_TXOP_BURST = 0x60;

bool ListedAccessPoint(const QXMPAdapter* pAd) { return pAd->Sta.VendorApQuirk == 1; }

// C8F1 keeps the AC0 TXOP with a listed access point when the interoperability tweak is on.
bool C8f1KeepsTxop(const QXMPAdapter* pAd) {
    return AsicChipOf(pAd) == CHIP_ID_C8F1 && ListedAccessPoint(pAd) && pAd->Radio.Cfg.InteropTweakEnable != 0;
}

void SetAc0Txop(QXMPAdapter* pAd, ULONG txop) { AsicMacUpdate(pAd, MAC_REG_EDCA_AC0, ~EDCA_TXOP_MASK, txop); }

}  // namespace

bool MacLinkBurstRestricted(const QXMPAdapter* pAd) {
    const bool wmm = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_WMM_IN_USE) != 0;
    const ULONG baPolicy = (pAd->Mlme.Cfg.HtBaConfig & BA_CAP_POLICY_MASK) >> BA_CAP_POLICY_SHIFT;
    if (pAd->Sta.StaHtLink == 0) return wmm;
    return baPolicy == BA_POLICY_REFUSE;
}

void AsicEnableRDG(QXMPAdapter* pAd) {
    AsicMacUpdate(pAd, MAC_REG_TX_LINK_CFG, ~0u, TX_LINK_CFG_RDG);
    const bool jx4x = CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X;
    if (C8f1KeepsTxop(pAd) || (jx4x && ListedAccessPoint(pAd))) return;
    SetAc0Txop(pAd, AC0_TXOP_RDG);
}

void AsicDisableRDG(QXMPAdapter* pAd) {
    AsicMacUpdate(pAd, MAC_REG_TX_LINK_CFG, ~TX_LINK_CFG_RDG, 0);
    if (pAd->Radio.Cfg.TxBurstEnable != 0 && !MacLinkBurstRestricted(pAd) && !C8f1KeepsTxop(pAd)) {
        if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X)
            SetAc0Txop(pAd, AC0_TXOP_BURST);
        else if (!ListedAccessPoint(pAd))
            SetAc0Txop(pAd, AC0_TXOP_BURST_JX4X);
    }
    AsicMacUpdate(pAd, MAC_REG_TXOP_HOLDER, ~TXOP_HOLDER_LOW_MASK, 0);
}

void AsicEnableTxCfAck(QXMPAdapter* pAd) { AsicMacUpdate(pAd, MAC_REG_TX_LINK_CFG, ~0u, TX_LINK_CFG_CF_ACK); }

void AsicDisableTxCfAck(QXMPAdapter* pAd) { AsicMacUpdate(pAd, MAC_REG_TX_LINK_CFG, ~TX_LINK_CFG_CF_ACK, 0); }
