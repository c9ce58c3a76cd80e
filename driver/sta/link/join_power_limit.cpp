/*
 * Turns the power fields of one beacon into exactly one of three outcomes: a local maximum
 * computed from country power and constraint, a cell limit, or no limit. A cell limit takes
 * precedence over the country element. Each outcome rewrites LocalPowerLimitActive, so a local
 * maximum missing from a later beacon does not stay in force.
 */
#include "driver/sta/link/join_power_limit.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/pending/ext.h"
#include "driver/radio/tx_power_comp.h"
#include "driver/sta/beacon/beacon_parser.h"
#include "driver/sta/link/cell_power_limit.h"

namespace {

// The legacy transmit-power compensation does not serve the E1xx chips other than E1A4.
bool LegacyTxPowerChip(const QXMPAdapter* pAd) {
    return !IS_E1XX_CHIP(pAd) || AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_E1A4;
}

void NoLocalLimit(QXMPAdapter* pAd) {
    pAd->Ext.LocalPowerLimitActive = 0;
    pAd->Radio.Cfg.TxPowerPercentageInEffect = pAd->Radio.Cfg.TxPowerPercentage;
}

}  // namespace

void ApplyBeaconPowerLimit(QXMPAdapter* pAd, const BeaconFields& f, BOOLEAN atJoin) {
    const bool countryLimit = f.CountryMaxPower != BEACON_POWER_NONE && f.CcxCellPowerLimit == BEACON_POWER_NONE;
    // With PowerCtrlEnable other than 1, a country limit on its own falls through to the last
    // branch, which puts the configured percentage back.
    if (pAd->Ext.PowerCtrlEnable == 1 && countryLimit) {
        if (MDSMCalculateMaxTxPower(pAd, f.CountryMaxPower, f.PowerConstraint) == 1) {
            pAd->Ext.LocalPowerLimitActive = 1;
            if (atJoin && LegacyTxPowerChip(pAd)) AsicAdjustTxPower(pAd);
        } else {
            NoLocalLimit(pAd);
        }
    } else if (f.CcxCellPowerLimit != BEACON_POWER_NONE) {
        pAd->Ext.LocalPowerLimitActive = 0;
        CellPowerLimitToTxPower(pAd, f.CcxCellPowerLimit);
    } else {
        NoLocalLimit(pAd);
    }
}
