// The fixed-rate set: a separate transmit setting that the descriptor writer uses in place of
// every peer's rate while it is on. The request's context touches no register: the MAC's
// automatic-rate bit of the E1F6 class is changed by the command thread (OID_QX_TX_FIXED_RATE).
#include "driver/oid/ht_vht_config.h"

#include <cstring>

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"

namespace {

#pragma pack(push, 1)
struct TxFixedRateRecord {
    UCHAR Fixed;        // 0: automatic rate
    UCHAR Mode;         // PHYCFG_MODE_*
    UCHAR Stbc;
    UCHAR ShortGi;
    UCHAR Bandwidth;
    UCHAR Mcs;
    UCHAR Nss;          // streams minus one
};
#pragma pack(pop)
static_assert(sizeof(TxFixedRateRecord) == TX_FIXED_RATE_RECORD_LEN);

constexpr ULONG OFFSET_MODE = 1;
constexpr ULONG OFFSET_BANDWIDTH = 4;
// The highest MCS of each mode: CCK 1-11 Mb/s, OFDM 6-54 Mb/s, HT three streams, VHT 0-9.
constexpr UCHAR MCS_LIMIT_OF_MODE[] = {3, 7, 23, 23, 9};
constexpr UCHAR NSS_MAX = 3;

// A fixed rate the transmit descriptor can carry: a mode of the chip's word layout and an MCS,
// bandwidth and stream count inside their tables.
bool NamesRate(const QXMPAdapter* pAd, const TxFixedRateRecord& r) {
    if (r.Mode > PHYCFG_MODE_VHT) return false;
    if (r.Mode == PHYCFG_MODE_VHT && !PhyCfgNewerLayout(pAd)) return false;
    if (r.Bandwidth > PHY_BW_80 || r.Nss > NSS_MAX) return false;
    const bool ht = r.Mode == PHYCFG_MODE_HTMIX || r.Mode == PHYCFG_MODE_HTGF;
    return r.Mcs <= MCS_LIMIT_OF_MODE[r.Mode] || (ht && r.Mcs == HT_MCS_32);
}

}  // namespace

NDIS_STATUS OidSetTxFixedRate(QXMPAdapter* pAd, PVOID buffer, ULONG length, PULONG bytesNeeded) {
    if (length < TX_FIXED_RATE_RECORD_LEN || buffer == nullptr) {
        *bytesNeeded = TX_FIXED_RATE_RECORD_LEN;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    *bytesNeeded = 0;
    PUCHAR bytes = static_cast<PUCHAR>(buffer);
    // These chips send no VHT rate and no 80 MHz; the caller's record is corrected in place.
    if (CHIP_ID_OF(pAd) == CHIP_ID_E1C7 || pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100) {
        if (bytes[OFFSET_MODE] == PHYCFG_MODE_VHT) bytes[OFFSET_MODE] = PHYCFG_MODE_HTMIX;
        if (bytes[OFFSET_BANDWIDTH] > PHY_BW_40) bytes[OFFSET_BANDWIDTH] = PHY_BW_40;
    }
    TxFixedRateRecord r;
    std::memcpy(&r, bytes, sizeof(r));
    const bool fixed = r.Fixed != 0;
    if (fixed && !NamesRate(pAd, r)) return NDIS_STATUS_FAILURE;

    if (IS_E1F6_CLASS_CHIP(pAd)) {
        const UCHAR automatic = fixed ? 0 : 1;
        // A refusing queue (closed for a reset, or out of elements) is a shortage, not a fault.
        const NDIS_STATUS posted = QXUSBEnqueueInternalCmd(pAd, OID_QX_TX_FIXED_RATE, &automatic, sizeof(automatic));
        if (posted != NDIS_STATUS_SUCCESS) return posted;
    }
    if (!fixed) {
        pAd->Rate.Cfg.AutoRateSwitch = 1;
        pAd->Data.TxDesc.FixedTxPhyCfgOn.Write(static_cast<UCHAR>(0));
        return NDIS_STATUS_SUCCESS;
    }

    // Built aside and stored whole before the transmit path is told to use it.
    PhyCfg word = {READ_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Rate.Cfg.FixedTxPhy)};
    WRITE_PHY_CFG_STBC(pAd, &word, r.Stbc);
    WRITE_PHY_CFG_SHORT_GI(pAd, &word, r.ShortGi);
    WRITE_PHY_CFG_MCS(pAd, &word, r.Mcs);
    WRITE_PHY_CFG_MODE(pAd, &word, r.Mode);
    WRITE_PHY_CFG_BW(pAd, &word, r.Bandwidth);
    WRITE_PHY_CFG_NSS(pAd, &word, r.Nss);
    const ULONG mode = READ_PHY_CFG_MODE(pAd, &word);
    if (mode == PHYCFG_MODE_CCK || mode == PHYCFG_MODE_OFDM) {
        WRITE_PHY_CFG_STBC(pAd, &word, 0);
        WRITE_PHY_CFG_SHORT_GI(pAd, &word, 0);
        WRITE_PHY_CFG_BW(pAd, &word, PHY_BW_20);
    }
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &pAd->Rate.Cfg.FixedTxPhy, word.Word);
    pAd->Rate.Cfg.AutoRateSwitch = 0;
    pAd->Data.TxDesc.FixedTxPhyCfgOn.Write(static_cast<UCHAR>(1));
    return NDIS_STATUS_SUCCESS;
}
