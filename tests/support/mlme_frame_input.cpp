/*
 * Feeds one byte string through the management receive path: the first byte sets up the adapter,
 * the rest is queued as a frame, parsed, stored in the scan table, tried as vendor security
 * records and sorted by SSID. One adapter serves run after run, so each run first rewrites its
 * settings and empties the scan table and the queue. Every stage after the parser depends on a
 * successful parse, and the queue element is held until they are done.
 */
#include "tests/support/mlme_frame_input.h"

#include <algorithm>
#include <cstring>

#include "driver/core/mlme_queue.h"
#include "driver/include/security_ie.h"
#include "driver/pending/p2p.h"
#include "driver/sta/scan/bss_table.h"
#include "tests/support/beacon_parser_support.h"

namespace mlme_input {
namespace {

constexpr CHAR INPUT_RSSI = -60;
constexpr UCHAR PHY_MODE_HT = 9;
constexpr UCHAR PHY_MODE_LEGACY = 0;
constexpr UCHAR INPUT_CHANNEL = 6;
constexpr ULONG WSC_STATE_RUNNING = 2;
constexpr size_t INPUT_RECORD_MAX = MULTI_SSID_RECORD_FIXED + MAX_SSID_LEN;

// Each setting is written for both states of its bit, because the adapter is reused and a bit from
// an earlier input would otherwise stay in force. Options 0x0C, for example, give a connected
// station in PHY_MODE_HT with the rest off. The joining and full-table bits need parsed fields, so
// Run handles them.
void Configure(QXMPAdapter* pAd, uint8_t options) {
    pAd->Wps.Cfg.WscState = (options & MLME_INPUT_WPS_RUNNING) ? WSC_STATE_RUNNING : 0;
    pAd->Mlme.OpStatusFlags.Write((options & MLME_INPUT_CONNECTED) ? OP_STATUS_MEDIA_CONNECTED : 0);
    pAd->Sta.Cfg.PhyMode = (options & MLME_INPUT_HT_MODE) ? PHY_MODE_HT : PHY_MODE_LEGACY;
    pAd->Chip.Vht.StaVhtEnabled = (options & MLME_INPUT_VHT) ? 1 : 0;
    pAd->Ext.Cfg.CcxControlWord.Write((options & MLME_INPUT_EXTENSIONS) ? CCX_CONTROL_ENABLE : 0);
    pAd->Sta.Cfg.InfrastructureMode = (options & MLME_INPUT_ADHOC) ? BSS_TYPE_ADHOC : BSS_TYPE_INFRA;
    pAd->Sta.Cfg.PreferABand = 1;
    pAd->Sta.Cfg.BandSelect = 1;
    pAd->Radio.TunedChannel.Write(INPUT_CHANNEL);
    beacon_parser_test::ListTestChannels(pAd);
}

// 128 entries of other BSSs (the frame's fields under other BSSIDs).
void FillScanTable(QXMPAdapter* pAd, const BssFrameFields& fields) {
    BssTable& scan = pAd->Mlme.ScanTab;
    BssFrameFields other = fields;
    UCHAR bssid[MAC_ADDR_LEN] = {0x02, 0xF0, 0x00, 0x00, 0x00, 0x00};
    other.Bssid = bssid;
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) {
        // other.Bssid refers to this local array, so changing the last byte renames the BSS for
        // the next BssEntrySet.
        bssid[5] = static_cast<UCHAR>(i);
        BssEntrySet(pAd, &scan.Entry[i], other);
    }
    // The entries were filled directly, so the count has to be set by hand.
    scan.BssNr.Write(MAX_LEN_OF_BSS_TABLE);
}

// The records of every multiple-SSID vendor element among the entry's elements, each passed
// with the bytes that remain of its element.
void ParseMultiSsidRecords(QXMPAdapter* pAd, const BssEntry& stored, BssEntry* scratch) {
    for (ULONG pos = 0; pos + ELEMENT_HEADER_BYTES <= stored.VarIeLen;) {
        const UCHAR* e = stored.VarIes + pos;
        const ULONG total = ELEMENT_HEADER_BYTES + e[1];
        // The loop condition guarantees pos is below VarIeLen, so the subtraction cannot wrap. An
        // element claiming more bytes than remain ends the walk.
        if (total > stored.VarIeLen - pos) break;
        const bool multiSsid = e[0] == EID_VENDOR_SPECIFIC && total > MULTI_SSID_FIRST_RECORD &&
                               std::equal(e + 2, e + 2 + sizeof(MULTI_SSID_OUI_TYPE), MULTI_SSID_OUI_TYPE);
        if (multiSsid) {
            ULONG r = MULTI_SSID_FIRST_RECORD;
            // The element's own count is not enough: the loop also stops once a record's fixed
            // part no longer fits. The scratch entry is restored each time so that one record's
            // result does not reach the next.
            for (UCHAR n = 0; n < e[MULTI_SSID_RECORD_COUNT] && r + MULTI_SSID_RECORD_FIXED <= total; ++n) {
                *scratch = stored;
                BssParseVendorSecurityIe(pAd, scratch, e + r, total - r, stored.VarIeLen, stored.VarIes);
                // The last byte of the fixed part is the length of what follows it: a value of 4
                // moves r on by the fixed size plus 4.
                r += MULTI_SSID_RECORD_FIXED + e[r + MULTI_SSID_RECORD_FIXED - 1];
            }
        }
        pos += total;
    }
}

}  // namespace

MlmeInputAdapter::MlmeInputAdapter() : ad_(new QXMPAdapter{}), candidates_(new BssTable{}) {
    MlmeQueueInit(&ad_->Mlme.Queue);
    NdisAllocateSpinLock(&ad_->Mlme.HandlerLock);
    KeInitializeEvent(&ad_->Lifecycle.Threads.MlmeEvent, SynchronizationEvent, FALSE);
    QXMPInitP2P(ad_.get());
}

// An empty input returns the defaults, with Index at BSS_NOT_FOUND; a single byte gives a
// zero-length frame.
MlmeInputResult MlmeInputAdapter::Run(const uint8_t* data, size_t size) {
    MlmeInputResult result;
    if (size == 0) return result;
    QXMPAdapter* pAd = ad_.get();
    const uint8_t options = data[0];
    const UCHAR* frame = data + 1;
    const ULONG frameLen = static_cast<ULONG>(std::min<size_t>(size - 1, 0xFFFFFFFF));
    Configure(pAd, options);
    BssTableInit(&pAd->Mlme.ScanTab);
    MlmeQueueReset(&pAd->Mlme.Queue);

    // The frame as the receive path hands it over; a refused frame is parsed as it stands.
    result.Queued = MlmeEnqueueForRecv(pAd, 1, 0x30, 0x30, 0x30, 0, frameLen, frame) == TRUE;
    MlmeQueueElem* elem = nullptr;
    const bool dequeued = result.Queued && MlmeDequeue(&pAd->Mlme.Queue, &elem);
    // When dequeued, msg points into the element itself, which is why the release waits until the
    // end.
    const UCHAR* msg = dequeued ? elem->Msg : frame;
    const ULONG msgLen = dequeued ? elem->MsgLen : frameLen;
    const UCHAR channel = dequeued ? elem->Channel : INPUT_CHANNEL;

    auto parsed = std::make_unique<beacon_parser_test::ParsedFrame>();
    result.Parsed = parsed->Parse(pAd, msg, msgLen, channel);
    if (result.Parsed) {
        const BssFrameFields fields = parsed->Bss(INPUT_RSSI);
        if (options & MLME_INPUT_JOINING) {
            std::memcpy(pAd->Sta.MlmeAux.Bssid, fields.Bssid, MAC_ADDR_LEN);
            pAd->Sta.MlmeAux.SsidLen = fields.SsidLen;
            std::memcpy(pAd->Sta.MlmeAux.Ssid, fields.Ssid, fields.SsidLen);
        }
        // Filling comes before the store, so the frame's BSS meets a table with no free entry.
        if (options & MLME_INPUT_FULL_TABLE) FillScanTable(pAd, fields);
        result.Index = BssTableSetEntry(pAd, &pAd->Mlme.ScanTab, fields);
        BssTableSetEntry(pAd, &pAd->Mlme.ScanTab, fields);   // a repeated frame merges
        // BSS_NOT_FOUND is no valid index into Entry.
        if (result.Index != BSS_NOT_FOUND) {
            auto scratch = std::make_unique<BssEntry>();
            const BssEntry& stored = pAd->Mlme.ScanTab.Entry[result.Index];
            ParseMultiSsidRecords(pAd, stored, scratch.get());
            // One record from the input itself, with the frame's elements as the list.
            const size_t recordLen = std::min(size - 1, INPUT_RECORD_MAX);
            *scratch = stored;
            // The record is the tail of the raw input: a longer frame gives its last
            // INPUT_RECORD_MAX bytes, a shorter one is passed whole.
            BssParseVendorSecurityIe(pAd, scratch.get(), frame + (size - 1 - recordLen), static_cast<ULONG>(recordLen),
                                     fields.VarIeLen, fields.VarIes);
        }
        BssTableSsidSort(pAd, candidates_.get(), fields.Ssid, fields.SsidLen);
        // Read before the second sort, which reuses the same candidate table with no SSID.
        result.Candidates = candidates_->BssNr.Read();
        BssTableSsidSort(pAd, candidates_.get(), nullptr, 0);
    }
    if (dequeued) MlmeQueueRelease(&pAd->Mlme.Queue, elem);
    return result;
}

}  // namespace mlme_input
