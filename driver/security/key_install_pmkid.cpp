// The PMKID candidate list indication.
#include "driver/security/key_install_pmkid.h"

#include <cstring>

#include "driver/core/mlme_pool.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/scan/bss_table.h"

namespace {

// Builds a PMKID candidate list from the known access points of the current SSID and indicates it
// to NDIS as a media-specific status. QXMPIndicateWPA2Status allocates the message buffer and a
// scratch BSS table, lets BuildCandidateList fill both, and frees them in reverse order; if an
// allocation fails, no list is sent.
constexpr ULONG PMKID_CANDIDATE_FLAGS_OFFSET = 8;

// Fills the status record of the candidates; returns its length (0: no candidate).
ULONG BuildCandidateList(QXMPAdapter* pAd, PUCHAR out, BssTable* candidates) {
    // The first sort fills the table, which arrives uninitialised, so it must run before the RSSI
    // sort and before the count is read.
    BssTableSsidSort(pAd, candidates, pAd->Sta.Cfg.Ssid, pAd->Sta.Cfg.SsidLen);
    BssTableSortByRssi(pAd, candidates);
    const ULONG count = candidates->BssNr.Read();
    if (count == 0) return 0;
    // Ties the buffer size to the largest table: the loop below has no bounds check of its own.
    static_assert(PMKID_CANDIDATE_LIST_HEADER + MAX_LEN_OF_BSS_TABLE * PMKID_CANDIDATE_BYTES <= MLME_BUFFER_SIZE);
    PutLe32(out, PMKID_STATUS_TYPE_CANDIDATE_LIST);
    PutLe32(out + 4, PMKID_CANDIDATE_LIST_VERSION);
    PutLe32(out + 8, count);
    for (ULONG i = 0; i < count; ++i) {
        PUCHAR c = out + PMKID_CANDIDATE_LIST_HEADER + i * PMKID_CANDIDATE_BYTES;
        const BssEntry& e = candidates->Entry[i];
        std::memcpy(c, e.Bssid, MAC_ADDR_LEN);
        // Two zero bytes pad the 6-byte address to 8, where the flags begin.
        c[MAC_ADDR_LEN] = 0;
        c[MAC_ADDR_LEN + 1] = 0;
        PutLe32(c + PMKID_CANDIDATE_FLAGS_OFFSET, e.RsnCapability & PMKID_CANDIDATE_PREAUTH);
    }
    return PMKID_CANDIDATE_LIST_HEADER + count * PMKID_CANDIDATE_BYTES;
}

}  // namespace

void QXMPIndicateWPA2Status(QXMPAdapter* pAd) {
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) return;
    BssTable* candidates = nullptr;
    if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&candidates), sizeof(BssTable), QX_TAG_DRIVER) ==
        NDIS_STATUS_SUCCESS) {
        const ULONG length = BuildCandidateList(pAd, buffer, candidates);
        if (length != 0)
            NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION, buffer,
                                length);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "PMKID candidate list: %u candidates", candidates->BssNr.Read());
        NdisFreeMemory(candidates, sizeof(BssTable), 0);
    }
    MlmeFreeMemory(pAd, buffer);
}
