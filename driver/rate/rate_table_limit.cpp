#include "driver/include/adapter.h"
#include "driver/include/ht_elements.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"

namespace {
// The header and the rows kept; the rest of the adapter's area stays as it was.
constexpr ULONG LIMITED_TABLE_BYTES = (LIMITED_TABLE_MAX_ROWS + 1) * RATE_ROW_SIZE;
static_assert(LIMITED_TABLE_BYTES <= LIMITED_RATE_TABLE_AREA);

// An HT row is kept only when the link offers its MCS; MCS 16 and above never are.
bool LinkOffersRow(const QXMPAdapter* pAd, const UCHAR* row) {
    if (RateRowMode(row) < PHYCFG_MODE_HTMIX) return true;
    const UCHAR* mcsSet = pAd->Sta.CurrentLinkParams.Ht.McsSet;
    const ULONG mcs = RateRowMcs(row);
    if (mcs < 8) return (mcsSet[HT_MCS_SET_1SS] >> mcs) & 1;
    if (mcs < 16) return (mcsSet[HT_MCS_SET_2SS] >> (mcs - 8)) & 1;
    return false;
}
}  // namespace

void MlmeUpdateLimitTxRateTable(QXMPAdapter* pAd, const UCHAR* source, UCHAR* destination) {
    UCHAR work[LIMITED_TABLE_BYTES] = {};
    ULONG kept = 0;
    const ULONG count = RateTableRowCount(source);
    // Rows beyond the fifteenth would overrun the work area: they are dropped.
    for (ULONG n = 0; n < count && kept < LIMITED_TABLE_MAX_ROWS; ++n) {
        const UCHAR* row = RateRow(source, RATE_ROW_SIZE, n);
        if (!LinkOffersRow(pAd, row)) continue;
        UCHAR* out = work + (kept + 1) * RATE_ROW_SIZE;
        NdisMoveMemory(out, row, RATE_ROW_SIZE);
        out[RATE_ROW_NO] = static_cast<UCHAR>(kept);
        ++kept;
    }
    work[RATE_HDR_ROW_COUNT] = static_cast<UCHAR>(kept);
    // Start two rows below the top; with fewer than two rows that is no row, so row 0.
    work[RATE_HDR_INITIAL_ROW] = static_cast<UCHAR>(kept >= 2 ? kept - 2 : 0);
    NdisMoveMemory(destination, work, (kept + 1) * RATE_ROW_SIZE);
}
