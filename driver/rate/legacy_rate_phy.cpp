/*
 * Converts legacy rates in two independent steps, from rate byte to index by table search and from
 * index to PHY word.
 */
#include "driver/rate/legacy_rate_phy.h"

#include "driver/data/rate_airtime.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"

UCHAR LegacyRateIndexOf(UCHAR rateByte) {
    // 0x82, 1 Mb/s marked basic, is searched as 2.
    const UCHAR units = rateByte & SUPPORTED_RATE_VALUE_MASK;
    for (UCHAR i = 0; i < LEGACY_RATE_COUNT; ++i)
        if (LegacyRateUnits[i] == units) return i;
    return LEGACY_RATE_NONE;
}

ULONG LegacyRatePhyWord(const QXMPAdapter* pAd, UCHAR legacyRateIndex) {
    // LEGACY_RATE_NONE also lands here as 54 Mb/s, which keeps the LegacyRateMcs lookup in range.
    const UCHAR index = legacyRateIndex < LEGACY_RATE_COUNT ? legacyRateIndex : LEGACY_RATE_54M;
    PhyCfg word = {0};
    if (index < LEGACY_RATE_FIRST_OFDM) {
        WRITE_PHY_CFG_MODE(pAd, &word, PHYCFG_MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &word, index);
    } else {
        WRITE_PHY_CFG_MODE(pAd, &word, PHYCFG_MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &word, LegacyRateMcs[index]);
    }
    return READ_PHY_CFG_DOUBLE_WORD(pAd, &word);
}
