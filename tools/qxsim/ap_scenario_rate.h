// `qxsim ap`'s view of the access point's rate adaptation: under --snr-profile, a rate watch
// (rate_watch.h) on every joined station's entry in the access point's MAC table, sampling the
// row and PHY word the access point uses towards it every 500 ms with the best-goodput row of
// the access point's table for the link's SNR; at the end of the frames every joined
// station's row (`tx_row`). Runs on the scenario thread at passive level.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "sim/air/air.h"
#include "sim/air/snr_profile.h"
#include "tools/qxsim/rate_watch.h"

struct QXMPAdapter;

namespace qxsim {

struct ApStationReport;

class ApRateWatches {
public:
    // Watches the joined stations of `stations` on the access point `pAd` (radio `apRadio`)
    // when there is a profile (its times from now).
    ApRateWatches(QXMPAdapter* pAd, qx::sim::Air& air, qx::sim::RadioId apRadio,
                  const std::vector<qx::sim::SnrPoint>& profile, const std::vector<ApStationReport>& stations);
    ~ApRateWatches();
    ApRateWatches(const ApRateWatches&) = delete;
    ApRateWatches& operator=(const ApRateWatches&) = delete;

    // Stops the watches; each joined station's samples and its row now go into its report.
    void Finish(std::vector<ApStationReport>& stations);

private:
    QXMPAdapter* pAd_;
    std::vector<std::unique_ptr<RateWatch>> watches_;   // by report row; null: not watched
};

// The station's `tx_row` and `rates` JSON fields (a leading comma each; nothing when absent).
void PrintApStationRateJson(const ApStationReport& s);

}  // namespace qxsim
