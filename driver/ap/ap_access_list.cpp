#include "driver/ap/ap_access_list.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_delay.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr USHORT REASON_ACCESS_LIST = 2;
constexpr ULONG ACL_DISASSOC_WAIT_US = 2000;

// The verdict of `acl` for `address`: an accept list admits only what it lists, any other
// policy (refuse, or an unknown value) admits all but what it lists.
bool Admitted(const ApAclRecord& acl, const UCHAR* address) {
    if (acl.Policy == AP_ACL_POLICY_OFF) return true;
    bool verdict = acl.Policy != AP_ACL_POLICY_ACCEPT;
    const ULONG count = acl.Count < AP_ACL_MAX_ENTRIES ? acl.Count : AP_ACL_MAX_ENTRIES;
    for (ULONG i = 0; i < count; ++i) {
        if (NdisEqualMemory(acl.Entry[i].Addr, address, MAC_ADDR_LEN)) return !verdict;
    }
    return verdict;
}

ApAclRecord Snapshot(QXMPAdapter* pAd) {
    NdisAcquireSpinLock(&pAd->Locks.ApRecordsLock);
    const ApAclRecord acl = pAd->Ap.Acl;
    NdisReleaseSpinLock(&pAd->Locks.ApRecordsLock);
    return acl;
}

// A station that is in the table when the update starts.
struct Client {
    USHORT Aid;
    ULONG Sst;
    UCHAR Addr[MAC_ADDR_LEN];
};

void SendRefusal(QXMPAdapter* pAd, const Client& client) {
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u: no MLME buffer, refused without a disassociation",
                 client.Aid);
        return;
    }
    UCHAR header[HDR_LEN_3ADDR];
    MgtMacHeaderInit(pAd, header, SUBTYPE_DISASSOC, 0, client.Addr, pAd->Sta.Bssid.Snapshot().data());
    UCHAR reason[2];
    PutLe16(reason, REASON_ACCESS_LIST);
    ULONG length = 0;
    MakeOutgoingFrame(frame, &length, {{HDR_LEN_3ADDR, header}, {sizeof(reason), reason}});
    MiniportMMRequest(pAd, frame, length);
    QXMPusecDelay(ACL_DISASSOC_WAIT_US);
}

}  // namespace

BOOLEAN ApCheckAccessControlList(QXMPAdapter* pAd, const UCHAR* address) {
    const bool admitted = Admitted(Snapshot(pAd), address);
    if (!admitted)
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "%02x:%02x:%02x:%02x:%02x:%02x refused by the access list",
                 address[0], address[1], address[2], address[3], address[4], address[5]);
    return admitted ? TRUE : FALSE;
}

void ApUpdateAccessControlList(QXMPAdapter* pAd) {
    const ApAclRecord acl = Snapshot(pAd);
    if (acl.Policy == AP_ACL_POLICY_OFF) return;

    // The refused stations, read under the table's lock; acted on after it, since the frame,
    // the wait and the deletion may not run under it.
    Client refused[MAX_MAC_TABLE_ENTRIES];
    ULONG count = 0;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (const MacTableEntry& e : pAd->Ap.MacTab.Content) {
        if (e.ValidAsClient == 0 || Admitted(acl, e.Addr)) continue;
        Client& c = refused[count++];
        c.Aid = e.Aid;
        c.Sst = e.Sst;
        NdisMoveMemory(c.Addr, e.Addr, MAC_ADDR_LEN);
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);

    // Every refused station goes, with or without a frame to tell it.
    for (ULONG i = 0; i < count; ++i) {
        if (refused[i].Sst == SST_ASSOC) SendRefusal(pAd, refused[i]);
        MacTableDeleteEntry(pAd, refused[i].Aid, refused[i].Addr);
    }
}
