// The link rate the configuration utility reads, field by field in the adapter's word layout.
#include "driver/rate/indicate_rate_ui.h"

#include "driver/include/byte_order.h"

void IndicateRateForUi(const QXMPAdapter* pAd, const PhyCfg* source, PVOID output, PULONG length) {
    const bool newer = PhyCfgNewerLayout(pAd);
    const PUCHAR bytes = static_cast<PUCHAR>(output);
    // The buffer is input too: starting from its word is what preserves the bits outside the
    // fields, so the caller must have initialised it. The older layout reads just two bytes,
    // matching what is written back.
    PhyCfg out{newer ? GetLe32(bytes) : GetLe16(bytes)};
    // Each field is read and written through the adapter's layout, so `source` must hold a word in
    // that same layout.
    WRITE_PHY_CFG_MCS(pAd, &out, READ_PHY_CFG_MCS(pAd, source));
    WRITE_PHY_CFG_BW(pAd, &out, READ_PHY_CFG_BW(pAd, source));
    WRITE_PHY_CFG_SHORT_GI(pAd, &out, READ_PHY_CFG_SHORT_GI(pAd, source));
    WRITE_PHY_CFG_STBC(pAd, &out, READ_PHY_CFG_STBC(pAd, source));
    WRITE_PHY_CFG_ITX_BF_PACKET(pAd, &out, READ_PHY_CFG_ITX_BF_PACKET(pAd, source));
    WRITE_PHY_CFG_ETX_BF_PACKET(pAd, &out, READ_PHY_CFG_ETX_BF_PACKET(pAd, source));
    WRITE_PHY_CFG_MODE(pAd, &out, READ_PHY_CFG_MODE(pAd, source));
    WRITE_PHY_CFG_NSS(pAd, &out, READ_PHY_CFG_NSS(pAd, source));   // no stream field in the older layout
    if (newer) {
        PutLe32(bytes, out.Word);
        *length = UI_PHY_WORD_LEN_NEWER;
    } else {
        // The older layout's fields all lie in the low 16 bits, so the cast loses none.
        PutLe16(bytes, static_cast<USHORT>(out.Word));
        *length = UI_PHY_WORD_LEN_OLDER;
    }
}
