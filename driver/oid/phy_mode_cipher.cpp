/*
 * Tells whether the configured cipher rules out HT, and maps an HT mode to its legacy counterpart.
 * The map does not check the ban itself, so a caller has to test it first.
 */
#include "driver/oid/phy_mode_cipher.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"

BOOLEAN HtBannedForCipher(const QXMPAdapter* pAd) {
    // The MLME thread rewrites it while it chooses a join candidate's ciphers.
    const ULONG encryption = pAd->Security.Cfg.EncryptionStatus.Read();
    return pAd->Rate.Cfg.ProhibitTkipOnHt != 0 &&
                   (encryption == ENCRYPTION_WEP_ENABLED || encryption == ENCRYPTION_TKIP_ENABLED)
               ? TRUE
               : FALSE;
}

UCHAR PhyModeWithoutHtForCipher(UCHAR mode) {
    switch (mode) {
    case PHYMODE_A_B_G_N: return PHYMODE_A_B_G;
    case PHYMODE_N_24G: return PHYMODE_G;
    case PHYMODE_G_N: return PHYMODE_G;
    case PHYMODE_A_N: return PHYMODE_A;
    case PHYMODE_B_G_N: return PHYMODE_B_G;
    case PHYMODE_A_G_N: return PHYMODE_A_B_G;   // keeps the 5 GHz band
    case PHYMODE_A_B_G_N_AC: return PHYMODE_A_B_G;
    // Every mapped result lands here, so a second pass changes nothing: 11 becomes 3, and 3 stays
    // 3.
    default: return mode;
    }
}
