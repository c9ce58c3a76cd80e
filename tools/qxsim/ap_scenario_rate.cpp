/*
 * Follows the access point's rate choice towards joined stations and puts what it saw into their
 * reports. The constructor and Finish both find a station's MAC table entry from its textual
 * address. The watches run parallel to the report rows, so both calls need the stations in the
 * same order. Finish stops each watch before it takes the samples, then reads the current row
 * straight from the table.
 */
#include "tools/qxsim/ap_scenario_rate.h"

#include <cstdio>

#include "driver/ap/ap_rate_table.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/clock.h"
#include "tools/qxsim/ap_scenario.h"

namespace qxsim {
namespace {

// The entry of a joined station in the access point's table; null when it has none.
MacTableEntry* EntryOf(QXMPAdapter* pAd, const ApStationReport& s) {
    unsigned int b[6] = {};
    // Six hex fields must parse, so a malformed address counts as no entry, like a station that
    // has not joined.
    if (!s.joined || std::sscanf(s.address.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return nullptr;
    UCHAR address[6];
    for (int i = 0; i < 6; ++i) address[i] = static_cast<UCHAR>(b[i]);
    return MacTableLookup(pAd, address);
}

}  // namespace

ApRateWatches::ApRateWatches(QXMPAdapter* pAd, qx::sim::Air& air, qx::sim::RadioId apRadio,
                             const std::vector<qx::sim::SnrPoint>& profile,
                             const std::vector<ApStationReport>& stations)
    : pAd_(pAd) {
    std::vector<qx::sim::SnrPoint> shifted = profile;
    // Profile times count from zero: a point at 2 becomes 7 when the clock reads 5.
    for (qx::sim::SnrPoint& p : shifted) p.time += qx::platform::ClockNow();
    for (const ApStationReport& s : stations) {
        MacTableEntry* entry = !profile.empty() && pAd != nullptr ? EntryOf(pAd, s) : nullptr;
        // The null slot keeps later indices in step with the report rows.
        watches_.push_back(entry != nullptr ? std::make_unique<RateWatch>(pAd, entry, air, apRadio,
                                                                          qx::sim::SnrProfile(shifted),
                                                                          APMlmeSelectTxRateTable)
                                            : nullptr);
    }
}

ApRateWatches::~ApRateWatches() {
    // Finish empties the vector, so this loop has work only when Finish did not run.
    for (std::unique_ptr<RateWatch>& w : watches_)
        if (w) w->Stop();
}

void ApRateWatches::Finish(std::vector<ApStationReport>& stations) {
    for (size_t i = 0; i < stations.size(); ++i) {
        if (i < watches_.size() && watches_[i]) {
            watches_[i]->Stop();
            stations[i].rates = watches_[i]->Samples();
        }
        const MacTableEntry* entry = pAd_ != nullptr ? EntryOf(pAd_, stations[i]) : nullptr;
        if (entry == nullptr) continue;
        // Read between the rate adaptation's visits to the entry, as its per-entry work allows.
        const ULONG wcid = static_cast<ULONG>(entry - pAd_->Ap.MacTab.Content);
        // A refused begin leaves the row absent and skips the matching end call.
        if (!MacTableBeginEntryWork(pAd_, wcid)) continue;
        stations[i].txRow = entry->RateAdapt.RowIndex;
        MacTableEndEntryWork(pAd_);
    }
    watches_.clear();
}

void PrintApStationRateJson(const ApStationReport& s) {
    if (s.txRow) std::printf(",\"tx_row\":%u", *s.txRow);
    if (!s.rates.empty()) PrintRatesJson(s.rates);
}

}  // namespace qxsim
