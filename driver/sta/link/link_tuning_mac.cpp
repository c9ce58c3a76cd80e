// Link-up tuning of the MAC for the new link: LDPC mode, A-MPDU density with HT protection,
// the C3D1 TKIP switch, and the retry-limit, time-out and RTS registers.
#include "driver/sta/link/link_tuning.h"

#include "driver/chip/asic_access.h"
#include "driver/ext/ext_settings.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/protection.h"
#include "driver/sta/upkeep/sta_periodic.h"

namespace {

// MAC_REG_AGG_CTRL bits 8-15: the LDPC mode.
constexpr ULONG AGG_CTRL_LDPC_SHIFT = 8;
constexpr ULONG AGG_CTRL_LDPC_MASK = 0xFFu << AGG_CTRL_LDPC_SHIFT;
constexpr ULONG LDPC_MODE_20MHZ = 0x0D;
constexpr ULONG LDPC_MODE_WIDE = 0x0E;
constexpr ULONG LDPC_MODE_OFF = 0x0C;

// MAC_REG_MAX_LEN_CFG: the MPDU density counts in units of 0x1000 over the base word.
constexpr ULONG MAX_LEN_DENSITY_STEP = 0x1000;
// An access point entry with a larger density leaves MAC_REG_MAX_LEN_CFG as it was. Density 2
// writes the base word plus 0x2000.
constexpr UCHAR MPDU_DENSITY_MAX = 3;

// MAC_REG_TX_RETRY_CFG: two retry limits.
constexpr ULONG RETRY_LIMIT_SHORT_SHIFT = 8;
constexpr ULONG RETRY_LIMIT_CCX = 3;
constexpr ULONG RETRY_LIMIT_DEFAULT = 0x1F;

// MAC_REG_TX_TIMEOUT_CFG_E1F6.
constexpr ULONG TIMEOUT_ENABLE_BITS = (1u << 4) | (1u << 12);
// Two 4-bit fields, bits 0-3 and 8-11, each with its enable bit just above it. Together with the
// enable bits, 5 GHz sets 0x1818 and 2.4 GHz sets 0x1012, where the upper field is 0.
constexpr ULONG TIMEOUT_FIELDS_MASK = 0xF | (0xFu << 8);
constexpr ULONG TIMEOUT_5G = 8 | (8u << 8);
constexpr ULONG TIMEOUT_24G = 2;

// MAC_REG_TX_RTS_CFG.
constexpr ULONG RTS_RETRY_LIMIT = 8;
constexpr ULONG RTS_E1F6_BIT24 = 1u << 24;

MacTableEntry& ApEntry(QXMPAdapter* pAd) { return pAd->Ap.MacTab.Content[STATION_AP_WCID]; }

bool InfraLink(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }

// E1B3, E1D9 and the E1F6 class take the wide base word of MAC_REG_MAX_LEN_CFG.
bool WideMaxLenChip(const QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    return group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6;
}

// The VHT half looks at the join record (MlmeAux), the HT half at the current link, so both must
// be filled in before the LDPC mode is tuned. Either one is enough.
bool LdpcInUse(const QXMPAdapter* pAd) {
    const bool vhtLdpc = pAd->Sta.MlmeAux.VhtCapable != 0 && pAd->Data.TxDesc.VhtLdpc != 0;
    return vhtLdpc || (pAd->Sta.CurrentLinkParams.Ht.CapBits & HT_REC_CAP_LDPC_TX) != 0;
}

}  // namespace

void LinkTuneLdpcMode(QXMPAdapter* pAd) {
    ULONG mode = LDPC_MODE_OFF;
    // The width counts only when LDPC is in use. At bandwidth 0 bits 8-15 become 0x0D, at a wider
    // one 0x0E; without LDPC they are 0x0C at each width.
    if (LdpcInUse(pAd)) mode = pAd->Chip.Asic.Link.Bandwidth == 0 ? LDPC_MODE_20MHZ : LDPC_MODE_WIDE;
    AsicMacUpdate(pAd, MAC_REG_AGG_CTRL, ~AGG_CTRL_LDPC_MASK, mode << AGG_CTRL_LDPC_SHIFT);
}

void LinkTuneHtDensity(QXMPAdapter* pAd) {
    MacTableEntry& ap = ApEntry(pAd);
    if (ap.MpduDensity <= MPDU_DENSITY_MAX) {
        const ULONG base = WideMaxLenChip(pAd) ? MAX_LEN_CFG_SHORT_AMPDU_WIDE : MAX_LEN_CFG_SHORT_AMPDU;
        QXUSBWriteMACRegister(pAd, MAC_REG_MAX_LEN_CFG, base + MAX_LEN_DENSITY_STEP * ap.MpduDensity);
    }
    if (ap.ClientFlags.Read() & CLIENT_FLAG_RDG) AsicEnableRDG(pAd);
    // One word holds both inputs of the protection setting: the HT operation mode, cut out by its
    // mask, and the flag for stations present that cannot receive greenfield frames.
    const USHORT opBits = pAd->Sta.CurrentLinkParams.Ht.OpBits;
    AsicUpdateProtect(pAd, static_cast<USHORT>(opBits & HT_REC_OP_MODE_MASK), PROTECT_REGISTER_MASK, FALSE,
                      (opBits & HT_REC_OP_NON_GF_PRESENT) != 0);
}

void LinkTuneC3d1Tkip(QXMPAdapter* pAd) {
    const bool wmm = (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_WMM_IN_USE) != 0;
    // The register is written in both cases, so a 1 from an earlier TKIP link does not outlast it.
    const bool on = InfraLink(pAd) && wmm && pAd->Security.Cfg.EncryptionStatus.Read() == ENCRYPTION_TKIP_ENABLED;
    QXUSBWriteMACRegister(pAd, MAC_REG_TKIP_WMM_C3D1, on ? 1 : 0);
}

void LinkTuneRetryLimits(QXMPAdapter* pAd) {
    if (!InfraLink(pAd)) return;
    const ULONG ccx = pAd->Ext.Cfg.CcxControlWord.Read() & (CCX_CONTROL_ROAM_CHECK | CCX_CONTROL_TRAFFIC_ROAM);
    const ULONG limit = ccx != 0 ? RETRY_LIMIT_CCX : RETRY_LIMIT_DEFAULT;
    // The same limit goes into both fields: 0x1F gives 0x1F1F, and 3, taken when either of the two
    // CCX roaming bits is set, gives 0x0303. The other bits of the register stay.
    AsicMacUpdate(pAd, MAC_REG_TX_RETRY_CFG, ~RETRY_LIMITS_MASK, limit | limit << RETRY_LIMIT_SHORT_SHIFT);
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_RETRY_HIGH);
}

void LinkTuneRtsRegisters(QXMPAdapter* pAd) {
    const bool e1f6 = IS_E1F6_CLASS_CHIP(pAd);
    if (e1f6) {
        const ULONG fields = pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL ? TIMEOUT_5G : TIMEOUT_24G;
        AsicMacUpdate(pAd, MAC_REG_TX_TIMEOUT_CFG_E1F6, ~TIMEOUT_FIELDS_MASK, TIMEOUT_ENABLE_BITS | fields);
    }
    ULONG rts = 0;
    // Without the old value the write at the end would zero the bits this function does not own,
    // so a failed read leaves the register alone. The E1F6 time-outs above are already set by
    // then.
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_RTS_CFG, &rts))) return;
    rts &= ~RTS_RETRY_LIMIT_MASK;
    // The field was cleared just before, so with traffic roaming on the limit stays 0 instead of
    // 8.
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_TRAFFIC_ROAM) == 0) rts |= RTS_RETRY_LIMIT;
    const USHORT threshold = pAd->Data.Cfg.RtsThreshold;
    // On an ad hoc link, or with the threshold at its maximum, the threshold bits keep the value
    // read from the chip.
    if (InfraLink(pAd) && threshold < RTS_THRESHOLD_MAX)
        rts = (rts & ~RTS_THRESHOLD_MASK) | (ULONG{threshold} << RTS_THRESHOLD_SHIFT);
    if (e1f6) rts |= RTS_E1F6_BIT24;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_RTS_CFG, rts);
}
