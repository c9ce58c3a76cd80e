/*
 * Turns the checks of a station's element into one reason code by walking a table of check and
 * reason pairs.
 */
#include "driver/ap/ap_mgmt_sanity_rsn.h"

#include "driver/include/ieee80211.h"

USHORT ApSecurityElementVerdict(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry) {
    using Check = BOOLEAN (*)(QXMPAdapter*, const UCHAR*, MacTableEntry*);
    struct Rule {
        Check Passes;
        USHORT Reason;
    };
    // The order decides the reason: an element failing both cipher checks reports 18, not 19.
    static constexpr Rule RULES[] = {
        {ApCheckGroupCipher, REASON_INVALID_GROUP_CIPHER},
        {ApCheckPairwiseCipher, REASON_INVALID_PAIRWISE_CIPHER},
        {ApCheckAkmSuite, REASON_INVALID_IE},
    };
    for (const Rule& rule : RULES)
        if (!rule.Passes(pAd, element, entry)) return rule.Reason;
    return 0;
}
