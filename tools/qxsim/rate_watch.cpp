/*
 * Turns the driver's live rate state into a list of samples and prints that list as JSON. The
 * constructor picks a rate table, notes the clock and the station's try counts, then arms a
 * periodic timer whose DPC runs Sample(). Each sample reads the entry and adapter, works out the
 * failed share from the change in try counts, and asks BestGoodputRow() which table row would
 * carry most at the profile's SNR. Stop() has to end the timer before it may take a last sample
 * itself, because both paths update the same try baseline.
 */
#include "tools/qxsim/rate_watch.h"

#include <cstdio>
#include <utility>

#include "driver/chip/chip_eeprom_settings.h"
#include "driver/data/rx_frame_state.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/phy_cfg.h"
#include "driver/oid/oid_front.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/rate_switch_row.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"
#include "sim/air/per_curve.h"

namespace qxsim {
namespace {

double Seconds(qx::platform::Ticks ticks) { return static_cast<double>(ticks) / qx::platform::kTicksPerSecond; }

uint32_t WidthMhz(uint32_t bw) { return bw == PHY_BW_80 ? 80 : bw == PHY_BW_40 ? 40 : 20; }

// How the air sends a row's rate; the row's mode values are the air's.
qx::sim::AirPhy RowPhy(const UCHAR* row) {
    qx::sim::AirPhy phy;
    phy.mode = static_cast<qx::sim::AirMode>(RateRowMode(row));
    phy.mcs = RateRowMcs(row);
    // The row stores the stream count less one, so a field of 0 means one stream and 1 means two.
    phy.streams = static_cast<uint8_t>(RateRowNss(row) + 1);
    phy.bandwidthMhz = static_cast<uint16_t>(WidthMhz(RateRowBw(row)));
    phy.shortGi = RateRowShortGi(row) != 0;
    return phy;
}

// The row whose data rate times its delivery share at `snrDb` is highest (the lower row of a tie).
std::optional<uint32_t> BestGoodputRow(const UCHAR* table, double snrDb) {
    if (table == nullptr) return std::nullopt;
    const ULONG size = RateTableRowSize(table);
    std::optional<uint32_t> best;
    // Starting below zero lets a row with goodput 0 win, so the result is none only when there is
    // no table or no row has a data rate.
    double bestGoodput = -1;
    for (uint32_t n = 0; n < RateTableRowCount(table); ++n) {
        const qx::sim::AirPhy phy = RowPhy(RateRow(table, size, n));
        const std::optional<uint32_t> rate = qx::sim::DataRate100Kbps(phy);
        if (!rate) continue;
        // At equal SNR a slower row can win: a rate of 650 with half the frames lost gives 325,
        // while 390 with a tenth lost gives 351.
        const double goodput = *rate * (1 - qx::sim::PacketErrorRate(phy, qx::sim::FrameSnrDb(snrDb, phy)));
        if (goodput > bestGoodput) {
            bestGoodput = goodput;
            best = n;
        }
    }
    return best;
}

}  // namespace

// Optional values that are absent lose their key altogether; they are not written as null.
void PrintRatesJson(const std::vector<RateSample>& rates) {
    std::printf(",\"rates\":[");
    for (size_t i = 0; i < rates.size(); ++i) {
        const RateSample& s = rates[i];
        std::printf("%s{\"t\":%.3f,\"clock\":%.6f,\"row\":%u,\"phy\":\"0x%08x\",\"mode\":\"%s\",\"mcs\":%u,"
                    "\"bw\":%u,\"sgi\":%s",
                    i == 0 ? "" : ",", s.seconds, s.clock, s.row, s.phyWord, s.mode.c_str(), s.mcs, s.bandwidthMhz,
                    s.shortGi ? "true" : "false");
        if (s.perPercent) std::printf(",\"per\":%u", *s.perPercent);
        if (s.snrDb) std::printf(",\"snr\":%.1f", *s.snrDb);
        if (s.bestRow) std::printf(",\"best_row\":%u", *s.bestRow);
        if (s.linkSpeed) std::printf(",\"link_speed\":%u", *s.linkSpeed);
        std::printf(",\"rssi\":[%d,%d,%d],\"rx_paths\":%u,\"last_second_tx\":%u,\"ags_rssi_offset\":%d",
                    s.rssiChains[0], s.rssiChains[1], s.rssiChains[2], s.rxPaths, s.lastSecondTx, s.agsRssiOffset);
        std::printf("}");
    }
    std::printf("]");
}

const char* PhyModeName(uint32_t mode) {
    switch (mode) {
    case PHYCFG_MODE_CCK: return "CCK";
    case PHYCFG_MODE_OFDM: return "OFDM";
    case PHYCFG_MODE_HTMIX: return "HTMIX";
    case PHYCFG_MODE_HTGF: return "HTGF";
    case PHYCFG_MODE_VHT: return "VHT";
    default: return "?";
    }
}

RateWatch::RateWatch(QXMPAdapter* pAd, MacTableEntry* entry, qx::sim::Air& air, qx::sim::RadioId station,
                     qx::sim::SnrProfile profile, RateTableSelect select)
    : pAd_(pAd), entry_(entry), air_(air), station_(station), profile_(std::move(profile)),
      start_(qx::platform::ClockNow()), lastTries_(air.TriesOf(station)) {
    UCHAR rows = 0, initialRow = 0;
    // The row count and initial row are dropped, since BestGoodputRow() reads the count from the
    // table. The table must be set before the timer starts, because Sample() uses it.
    select(pAd, entry, &table_, &rows, &initialRow);
    KeInitializeDpc(&dpc_, &RateWatch::OnTimer, this);
    KeInitializeTimer(&timer_);
    LARGE_INTEGER due;
    // A negative due time is relative to now and counts in ticks, while the period passed to
    // KeSetTimerEx is in milliseconds.
    due.QuadPart = -RATE_REPORT_MS * (qx::platform::kTicksPerSecond / 1000);
    KeSetTimerEx(&timer_, due, static_cast<LONG>(RATE_REPORT_MS), &dpc_);
    running_ = true;
}

RateWatch::~RateWatch() { Stop(); }

void RateWatch::Stop() {
    // Makes a second call do nothing, as when the destructor follows an explicit Stop().
    if (!running_) return;
    KeCancelTimer(&timer_);
    // Cancelling does not wait for a DPC already queued, so flush before counting samples. After
    // this no timer sample can overlap the direct Sample() call below.
    qx::platform::FlushDpcs();
    running_ = false;
    // A sample due right now whose timer lost the race with the stop is taken here.
    const qx::platform::Ticks period = RATE_REPORT_MS * (qx::platform::kTicksPerSecond / 1000);
    size_t taken = 0;
    {
        // The lock ends with this block because Sample() takes the same mutex.
        qx::platform::MutexLock guard(mutex_);
        taken = samples_.size();
    }
    // With 3 samples taken, a fourth is due once 4 * 500 = 2000 ms have passed since the start. At
    // most one is added.
    if (qx::platform::ClockNow() - start_ >= static_cast<qx::platform::Ticks>(taken + 1) * period) Sample();
}

std::vector<RateSample> RateWatch::Samples() {
    qx::platform::MutexLock guard(mutex_);
    return samples_;
}

void RateWatch::OnTimer(PKDPC, PVOID context, PVOID, PVOID) { static_cast<RateWatch*>(context)->Sample(); }

void RateWatch::Sample() {
    const qx::platform::Ticks now = qx::platform::ClockNow();
    RateSample s;
    s.seconds = Seconds(now - start_);
    s.clock = Seconds(now);
    // The transmit path reads these without a lock too: the word is read whole.
    s.row = entry_->RateAdapt.RowIndex;
    const PhyCfg* word = &entry_->HTPhyMode;
    s.phyWord = READ_PHY_CFG_DOUBLE_WORD(pAd_, word);
    s.mode = PhyModeName(READ_PHY_CFG_MODE(pAd_, word));
    s.mcs = READ_PHY_CFG_MCS(pAd_, word);
    s.bandwidthMhz = WidthMhz(READ_PHY_CFG_BW(pAd_, word));
    s.shortGi = READ_PHY_CFG_SHORT_GI(pAd_, word) != 0;
    for (ULONG chain = 0; chain < 3; ++chain) s.rssiChains[chain] = RxAvgRssiOfChain(pAd_->Data.RxSignal, chain);
    s.rxPaths = AntennaRxPaths(pAd_->Chip.EepromSettings.AntennaWord);
    for (ULONG count : pAd_->Cmd.Periodic.RateTxLastSecondCount) s.lastSecondTx += count;
    s.agsRssiOffset = pAd_->Rate.AgsRssiOffset;
    // NDIS asks at dispatch level, as this timer runs.
    ULONG speed = 0, written = 0, needed = 0;
    // A failed query or a short answer leaves the link speed empty, so no stale or partial number
    // is reported.
    if (QXMPQueryInformation(pAd_, OID_GEN_LINK_SPEED, &speed, sizeof(speed), &written, &needed) == NDIS_STATUS_SUCCESS &&
        written == sizeof(speed))
        s.linkSpeed = speed;
    const qx::sim::TryCounts tries = air_.TriesOf(station_);
    const uint64_t tried = tries.tries - lastTries_.tries;
    // Whole percent, rounded down: 3 failures in 40 tries give 7. The test also keeps a period
    // without tries from dividing by zero.
    if (tried != 0) s.perPercent = static_cast<uint32_t>((tries.failed - lastTries_.failed) * 100 / tried);
    lastTries_ = tries;
    s.snrDb = profile_.At(now);
    if (s.snrDb) s.bestRow = BestGoodputRow(table_, *s.snrDb);
    // The mutex covers only the list, so the driver query and the table search run without it.
    qx::platform::MutexLock guard(mutex_);
    samples_.push_back(std::move(s));
}

}  // namespace qxsim
