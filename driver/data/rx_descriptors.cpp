// The RxWI layout of each chip and the decoding of one RxWI.
#include "driver/data/rx_descriptors.h"

#include "driver/include/chip_group.h"
#include "driver/include/phy_cfg.h"

namespace {

constexpr UCHAR HT_MCS_PER_STREAM_SHIFT = 3;  // HT MCS bits 3-5 count the streams

// Narrows to eight bits, so it suits only fields whose mask fits in a byte; Sn and MpduLength are
// wider and are read without it.
UCHAR Byte(const UCHAR* rxwi, RxDescField field) { return static_cast<UCHAR>(RxDescGet(rxwi, field)); }

}  // namespace

// The generation is tested first, so the switch sees E1A4 or a chip of another generation, and an
// id it does not list gets the legacy table. The reference is to a constant table and stays valid.
const RxWiLayout& RxWiLayoutOfChip(UCHAR macGen, ULONG asicVersionId) {
    const USHORT chip = AsicChipId(asicVersionId);
    if (macGen == 2 && chip != CHIP_ID_E1A4) return RXWI_NEWER;
    switch (chip) {
    case CHIP_ID_E1A4: return RXWI_OLDER_E1A4;
    case CHIP_ID_C8F1: return RXWI_OLDER_C8F1;
    case CHIP_ID_C8D3: return RXWI_OLDER_C8D3;
    default: return RXWI_OLDER_LEGACY;
    }
}

// The caller must supply at least the four words that the layouts address. Nss stays 0 for modes
// that are neither HT nor VHT.
RxWiFields RxWiDecode(const RxWiLayout& layout, const UCHAR* rxwi, bool e1f6Class) {
    RxWiFields f{};
    f.Wcid = Byte(rxwi, layout.Wcid);
    f.KeyIdx = Byte(rxwi, layout.KeyIdx);
    f.MpduLength = static_cast<USHORT>(RxDescGet(rxwi, layout.MpduLength));
    f.Tid = Byte(rxwi, layout.Tid);
    f.Sn = static_cast<USHORT>(RxDescGet(rxwi, layout.Sn));
    f.Mcs = Byte(rxwi, layout.Mcs);
    f.Bw = Byte(rxwi, layout.Bw);
    f.Sgi = Byte(rxwi, layout.Sgi);
    f.Stbc = Byte(rxwi, layout.Stbc);
    f.PhyMode = Byte(rxwi, layout.PhyMode);
    f.Rssi0 = Byte(rxwi, layout.Rssi0);
    f.Rssi1 = Byte(rxwi, layout.Rssi1);
    f.Rssi2 = Byte(rxwi, layout.Rssi2);
    f.Snr0 = Byte(rxwi, layout.Snr0);
    f.Snr1 = Byte(rxwi, layout.Snr1);
    f.Snr2 = Byte(rxwi, layout.Snr2);
    f.FreqOffset = Byte(rxwi, layout.FreqOffset);
    f.AgcGain = Byte(rxwi, layout.AgcGain);

    // Older layouts have no VHT fields, and reading them would give 0. In the newer one a raw MCS
    // of 0x19 splits into MCS 9 and stream field 1.
    const bool vht = layout.Id == RXWI_LAYOUT_NEWER && f.PhyMode == PHYCFG_MODE_VHT;
    f.PhyMcs = vht ? Byte(rxwi, layout.VhtMcs) : f.Mcs;
    if (vht) {
        // The E1F6 class reports the streams without the STBC share; a count cannot go
        // below zero.
        const UCHAR streams = Byte(rxwi, layout.VhtStreams);
        const UCHAR stbc = e1f6Class ? 0 : f.Stbc;
        f.Nss = streams > stbc ? static_cast<UCHAR>(streams - stbc) : 0;
    } else if (f.PhyMode == PHYCFG_MODE_HTMIX || f.PhyMode == PHYCFG_MODE_HTGF) {
        // MCS 15 gives 1 and MCS 7 gives 0: the value is one below the stream count.
        f.Nss = static_cast<UCHAR>(f.Mcs >> HT_MCS_PER_STREAM_SHIFT & 7);
    }
    return f;
}

// Takes PhyMcs, since a raw VHT Mcs still holds the stream bits.
void WritePhyCfgOfRxWi(const QXMPAdapter* pAd, PhyCfg* cfg, const RxWiFields& wi) {
    WRITE_PHY_CFG_NSS(pAd, cfg, wi.Nss);
    WRITE_PHY_CFG_MCS(pAd, cfg, wi.PhyMcs);
    WRITE_PHY_CFG_BW(pAd, cfg, wi.Bw);
    WRITE_PHY_CFG_SHORT_GI(pAd, cfg, wi.Sgi);
    WRITE_PHY_CFG_MODE(pAd, cfg, wi.PhyMode);
}
