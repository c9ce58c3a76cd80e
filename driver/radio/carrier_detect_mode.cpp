// Carrier-detection mode of the older chips' firmware.
#include "driver/radio/mac_setters.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/mailbox.h"

namespace {

// High argument byte: 27 + 32 x mode, plus 128 on the 2.4 GHz band.
constexpr ULONG CARRIER_DETECT_ARG_BASE = 27;
constexpr ULONG CARRIER_DETECT_ARG_MODE_STEP = 32;
constexpr ULONG CARRIER_DETECT_ARG_24G = 128;
// Low argument byte: the period in units of 100 ms.
constexpr ULONG CARRIER_DETECT_PERIOD_UNIT_MS = 100;

}  // namespace

BOOLEAN AsicSetCarrierDetectMode(QXMPAdapter* pAd, UCHAR mode, ULONG periodMs) {
    const bool band24G = pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL;
    const auto low = static_cast<UCHAR>(periodMs / CARRIER_DETECT_PERIOD_UNIT_MS);
    const auto high = static_cast<UCHAR>(CARRIER_DETECT_ARG_BASE + CARRIER_DETECT_ARG_MODE_STEP * mode +
                                         (band24G ? CARRIER_DETECT_ARG_24G : 0));
    const BOOLEAN sent = AsicSendCommandToMcu(pAd, MCU_MB_CARRIER_DETECT_MODE, MCU_TOKEN_ANY, low, high);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "carrier detection mode %u period %u: %s", mode, periodMs,
             sent ? "sent" : "mailbox busy");
    return sent;
}
