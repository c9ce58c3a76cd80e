// Crystal frequency-offset calibration: while a station is linked to an access point, the
// frequency offsets the baseband reports for the access point's beacons pull the crystal trim
// towards the access point's carrier, one trim step per active second.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct RxWiFields;

// A frequency-offset report that carries no measurement.
constexpr CHAR FREQ_OFFSET_NONE = -128;

// Switches the chip's frequency-offset estimator on and resets the calibration state. Nothing
// unless the calibration is enabled (Radio.Cfg.FreqCalSwitch 1).
void InitFrequencyCalibration(QXMPAdapter* pAd);
// Resets the state: the trim goes back to the EEPROM's, no report, the next paced run only
// ends the first round, not active.
void StopFrequencyCalibration(QXMPAdapter* pAd);
// One run of the periodic calibration (command thread, once a second while linked): paced to
// every 100 ticks while idle and every 10 while active; moves the trim one step when the last
// beacon's report lies outside the stop band.
void FrequencyCalibration(QXMPAdapter* pAd);
// The frequency offset a received frame reports: 0 while the calibration is disabled, else
// the RxWI's report (FREQ_OFFSET_NONE: none). Dispatch level.
CHAR GetFrequencyOffset(QXMPAdapter* pAd, const RxWiFields* rxwi);

// The thresholds of one chip and beacon mode (signed report values).
struct FreqCalThresholds {
    CHAR StartAbove;   // a report at or above starts the calibration
    CHAR StartBelow;   // a report at or below starts it
    CHAR StopLow;      // the stop band, bounds included
    CHAR StopHigh;
};
FreqCalThresholds FreqCalThresholdsOf(const QXMPAdapter* pAd, bool cckBeacon);
