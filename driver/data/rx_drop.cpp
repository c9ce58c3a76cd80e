// The link defences' drop counters.
#include "driver/data/rx_drop.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

// Indexed by RxDropCause, so the order must follow the enum; a cause added there without a name
// here would leave a null pointer at its index.
constexpr const char* kCauseNames[RX_DROP_CAUSES] = {"replay", "plaintext", "fragment", "amsdu", "decrypt", "mic"};

}  // namespace

const char* RxDropCauseName(RxDropCause cause) { return cause < RX_DROP_CAUSES ? kCauseNames[cause] : "?"; }

// The cause indexes the counters directly, so it must be below RX_DROP_CAUSES.
RxStepResult RxDropFrame(QXMPAdapter* pAd, RxDropCause cause, const char* rule) {
    pAd->Data.RxDrops.Count[cause].Add(1u);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "frame dropped (%s): %s", RxDropCauseName(cause), rule);
    return RX_STEP_DROP;
}

RxStepResult RxDropReplay(QXMPAdapter* pAd, const char* rule) {
    pAd->Security.Replay.ReplaysDropped.Add(1u);
    return RxDropFrame(pAd, RX_DROP_REPLAY, rule);
}

ULONG RxDropCount(const QXMPAdapter* pAd, RxDropCause cause) { return pAd->Data.RxDrops.Count[cause].Read(); }
