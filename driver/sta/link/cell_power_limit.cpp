// The transmit-power percentage a cell power limit announced by the access point allows.
#include "driver/sta/link/cell_power_limit.h"

#include "driver/include/adapter.h"
#include "driver/sta/beacon/beacon_parser.h"

void CellPowerLimitToTxPower(QXMPAdapter* pAd, UCHAR limitDbm) {
    struct Step {
        UCHAR BelowDbm;
        ULONG Percent;
    };
    static constexpr Step STEPS[] = {{6, 6}, {9, 10}, {12, 25}, {14, 50}, {15, 75}};
    constexpr ULONG FULL_POWER = 100;
    // Without this return 255 would match no step and raise the limit to full power.
    if (limitDbm == BEACON_POWER_NONE) return;
    ULONG percent = FULL_POWER;
    // The first step above the limit wins, so STEPS must stay ascending: 10 dBm gives 25 percent,
    // 15 dBm gives 100.
    for (const Step& s : STEPS) {
        if (limitDbm < s.BelowDbm) {
            percent = s.Percent;
            break;
        }
    }
    RadioSettings& radio = pAd->Radio.Cfg;
    radio.TxPowerPercentageInEffect = radio.TxPowerPercentage < percent ? radio.TxPowerPercentage : percent;
}
