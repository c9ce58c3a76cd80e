// The transmit rate a station uses towards its access point, sampled every 500 ms of virtual
// time by a periodic timer while traffic runs: the entry's rate-switch row and PHY word, the
// share of the station's tries on the air that drew no acknowledgement in the period, and,
// with an SNR profile on the link, the link's SNR then and the row of the best goodput under
// the air's PER curve (the row's data rate times the share of frames that get through) in
// the table the driver selects for the entry when the watch starts (the switching selects it
// again each period from the same link state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/rate/rate_table_select.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/timer_dpc.h"
#include "sim/air/air.h"
#include "sim/air/snr_profile.h"

struct QXMPAdapter;
struct MacTableEntry;

namespace qxsim {

constexpr int64_t RATE_REPORT_MS = 500;

struct RateSample {
    double seconds = 0;          // since the watch started
    double clock = 0;            // the virtual clock in seconds, as the air capture stamps frames
    uint32_t row = 0;            // the entry's row index
    uint32_t phyWord = 0;
    std::string mode;            // "CCK", "OFDM", "HTMIX", "HTGF", "VHT"
    uint32_t mcs = 0;            // CCK and OFDM: the legacy rate index
    uint32_t bandwidthMhz = 20;
    bool shortGi = false;
    std::optional<uint32_t> perPercent;  // none: the station tried nothing in the period
    std::optional<double> snrDb;         // none: the link has no SNR profile
    std::optional<uint32_t> bestRow;     // with an SNR: the row of the best goodput
    // What the low-traffic RSSI lines read, as the driver holds it: the averaged RSSI (dBm) of
    // each receive chain, the receive-path count that says which chains count, the frames
    // sent in the last whole second (what the switching sums as SecondTotal) and the AGS
    // switching's RSSI offset (dB).
    int rssiChains[3] = {0, 0, 0};
    uint32_t rxPaths = 0;
    uint32_t lastSecondTx = 0;
    int agsRssiOffset = 0;
    // OID_GEN_LINK_SPEED as NDIS asks it at the sample (100 bit/s); none when it failed.
    std::optional<uint32_t> linkSpeed;
};

// The samples as a `"rates":[...]` JSON field, with a leading comma.
void PrintRatesJson(const std::vector<RateSample>& rates);

// The name of a PHY word's mode field value.
const char* PhyModeName(uint32_t mode);

// The driver's choice of a peer's rate-switch table: the station's, or the access point's.
using RateTableSelect = void (*)(QXMPAdapter* pAd, MacTableEntry* entry, const unsigned char** table,
                                 unsigned char* rows, unsigned char* initialRow);

class RateWatch {
public:
    // Samples `entry` of `pAd` every RATE_REPORT_MS from now on; the tries are those `station`
    // sends on `air`, the SNR the profile's (its times on the clock), the best row one of the
    // table `select` gives.
    RateWatch(QXMPAdapter* pAd, MacTableEntry* entry, qx::sim::Air& air, qx::sim::RadioId station,
              qx::sim::SnrProfile profile, RateTableSelect select = MlmeSelectTxRateTable);
    ~RateWatch();
    RateWatch(const RateWatch&) = delete;
    RateWatch& operator=(const RateWatch&) = delete;

    // Stops the timer and waits for a sample under way; a sample due now that the timer has
    // not taken yet is taken. Passive level.
    void Stop();
    std::vector<RateSample> Samples();

private:
    static void OnTimer(PKDPC dpc, PVOID context, PVOID, PVOID);
    void Sample();

    QXMPAdapter* pAd_;
    const MacTableEntry* entry_;
    const unsigned char* table_ = nullptr;   // null: no table was selected
    qx::sim::Air& air_;
    const qx::sim::RadioId station_;
    const qx::sim::SnrProfile profile_;
    const qx::platform::Ticks start_;
    qx::sim::TryCounts lastTries_;
    KTIMER timer_{};
    KDPC dpc_{};
    bool running_ = false;
    qx::platform::Mutex mutex_;
    std::vector<RateSample> samples_;
};

}  // namespace qxsim
