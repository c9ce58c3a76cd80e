/*
 * Folds the configured PMF switches into one octet, and tests it with the access point's RSN
 * capabilities and the AES setting to tell whether protection applies.
 */
#include "driver/security/pmf.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"

void PmfBuildConfig(QXMPAdapter* pAd) {
    SecuritySettings& sec = pAd->Security.Cfg;
    UCHAR config = 0;
    // Only bit 0 counts: a setting of 2 adds nothing.
    if (sec.PmfCapable & 1) config |= PMF_CONFIG_CAPABLE;
    if (sec.PmfRequired & 1) config |= PMF_CONFIG_REQUIRED;
    sec.PmfConfig = config;
}

bool PmfInForce(const QXMPAdapter* pAd) {
    const SecurityBlock& s = pAd->Security;
    return (s.Cfg.PmfConfig & PMF_CONFIG_CAPABLE) != 0 && (pAd->Sta.Connect.ApRsnCapabilities & RSN_CAP_MFPC) != 0 &&
           s.Cfg.EncryptionStatus.Read() == ENCRYPTION_AES_ENABLED;
}
