// The PMF test request: a test tool sets the configuration and has the station send chosen
// management frames (a disassociation or deauthentication, an authentication with an
// association request, a reassociation request, an SA Query), optionally unprotected or under
// a corrupted key. Admitted only when the registry switch "PMFTest" is on.
#include "driver/security/pmf.h"

#include <cstring>

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/auth/assoc_request.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/link_down.h"

namespace {

constexpr USHORT TEST_REASON = REASON_DEAUTH_LEAVING;
constexpr USHORT AUTH_SEQ_FIRST = 1;

UCHAR* Settings(QXMPAdapter* pAd) { return pAd->Security.Cfg.PmfSettings; }

// A frame of a header and a small fixed body to the current BSSID; FALSE without a buffer.
bool SendToBssid(QXMPAdapter* pAd, UCHAR subtype, const UCHAR* body, ULONG bodyLength) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) return false;
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    MgtMacHeaderInit(pAd, frame, subtype, 0, bssid, bssid);
    ULONG length = 0;
    MakeOutgoingFrame(frame + HDR_LEN_3ADDR, &length, {{bodyLength, body}});
    MiniportMMRequest(pAd, frame, HDR_LEN_3ADDR + length);
    return true;
}

bool SendLeaving(QXMPAdapter* pAd, bool disassociation) {
    UCHAR reason[2];
    PutLe16(reason, TEST_REASON);
    return SendToBssid(pAd, disassociation ? SUBTYPE_DISASSOC : SUBTYPE_DEAUTH, reason, sizeof(reason));
}

bool SendAuthentication(QXMPAdapter* pAd) {
    UCHAR body[6];
    PutLe16(body, pAd->Sta.MlmeAux.Alg);
    PutLe16(body + 2, AUTH_SEQ_FIRST);
    PutLe16(body + 4, 0);
    return SendToBssid(pAd, SUBTYPE_AUTH, body, sizeof(body));
}

// The (re)association request to the join target, built as the association machine builds it.
bool SendAssociation(QXMPAdapter* pAd, bool reassociation) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) return false;
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    MlmeAssocReq request{};
    AssocParmFill(pAd, &request, aux.Bssid, aux.CapabilityInfo, ASSOC_TIMEOUT_MS, pAd->Sta.ListenInterval);
    const ULONG length =
        reassociation
            ? MakeReassocRequestFrame(pAd, request.Addr, request.CapabilityInfo, request.ListenInterval, frame)
            : MakeAssocRequestFrame(pAd, request.Addr, request.CapabilityInfo, request.ListenInterval, frame);
    MiniportMMRequest(pAd, frame, length);
    return true;
}

// The switches that alter protected frames hold only while the test runs.
void EndTest(QXMPAdapter* pAd) {
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.PmfSettings[PMF_TEST_CORRUPT_KEY] = 0;
    sec.PmfSettings[PMF_TEST_SEND_UNPROTECTED] = 0;
    sec.PmfTestBadKey = 0;
    sec.PmfTestUnprotected = 0;
}

}  // namespace

void PmfTestSendFrames(QXMPAdapter* pAd) {
    UCHAR* s = Settings(pAd);
    s[PMF_TEST_RUN] = 0;
    if (!PmfInForce(pAd)) {
        EndTest(pAd);
        return;
    }
    bool sent = true;
    if (s[PMF_TEST_SEND_DISASSOC] != 0 || s[PMF_TEST_SEND_DEAUTH] != 0) {
        sent = SendLeaving(pAd, s[PMF_TEST_SEND_DISASSOC] == 1);
    } else if (s[PMF_TEST_SEND_ASSOC] != 0) {
        sent = SendAuthentication(pAd) && SendAssociation(pAd, false);
    } else if (s[PMF_TEST_SEND_REASSOC] != 0) {
        sent = SendAssociation(pAd, true);
    } else if (s[PMF_TEST_SEND_SA_QUERY] != 0) {
        PmfSendSaQuery(pAd, SA_QUERY_ACTION_REQUEST, &pAd->Security.Pmf.SaQueryTransactionId);
    }
    if (!sent) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "PMF test: no MLME buffer, frames not sent");
    EndTest(pAd);
}

NDIS_STATUS PmfTestOidSet(QXMPAdapter* pAd, const void* buffer, ULONG length) {
    if (pAd->Security.Pmf.TestRequestEnabled == 0) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "PMF test request refused: the registry test switch is off");
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (buffer == nullptr || length != PMF_SETTINGS_LEN) return NDIS_STATUS_INVALID_LENGTH;
    SecuritySettings& sec = pAd->Security.Cfg;
    std::memcpy(sec.PmfSettings, buffer, PMF_SETTINGS_LEN);
    UCHAR* s = sec.PmfSettings;
    sec.PmfCapable = s[PMF_TEST_CAPABLE];
    sec.PmfRequired = s[PMF_TEST_REQUIRED];
    PmfBuildConfig(pAd);
    if (s[PMF_TEST_RUN] != 0) {
        sec.PmfTestBadKey = s[PMF_TEST_CORRUPT_KEY];
        sec.PmfTestUnprotected = s[PMF_TEST_SEND_UNPROTECTED];
        PmfTestSendFrames(pAd);
    } else {
        EndTest(pAd);   // the corrupt-key and unprotected switches act only on the test's frames
    }
    if (s[PMF_TEST_LINK_DOWN] != 0) {
        s[PMF_TEST_LINK_DOWN] = 0;
        if (pAd->Mlme.OpStatusFlags.Read() & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) LinkDown(pAd, FALSE);
    }
    return NDIS_STATUS_SUCCESS;
}
