// The security state an open-system link leaves: open authentication, no cipher anywhere.
#pragma once

#include "driver/include/adapter.h"

inline void SetOpenSystemSecurity(QXMPAdapter* pAd) {
    pAd->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
    pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
    pAd->Security.Cfg.PairCipher = ENCRYPTION_DISABLED;
    pAd->Security.Cfg.GroupCipher = ENCRYPTION_DISABLED;
}
