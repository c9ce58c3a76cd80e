// Application of the wireless mode. QXMPSetPhyMode corrects a requested mode against the
// configuration and the hardware, rebuilds the scan channel list, fills the configured legacy
// rate lists, applies the HT/VHT configuration, derives the transmit settings and programs
// the slot time. QXMPUpdateHTIE turns an HT record into the HT Capabilities and HT Operation
// element bodies an ad hoc network started by the station advertises.
//
// Callers: QXMPSetPhyMode at passive level, in initialise (forced) and on the command thread
// for the wireless-mode requests; never concurrently with itself (it writes MAC and RF
// registers over USB). QXMPUpdateHTIE at any level; it writes only the two bodies.
#pragma once

#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/oid/ht_vht_config.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// force 1 applies the mode even when it equals the current one.
void QXMPSetPhyMode(QXMPAdapter* pAd, UCHAR wirelessMode, UCHAR force);

// One step of the application, on its own: clears the configured supported, extended and
// desired rate lists and fills them for the stored wireless mode, and sets the mode field of
// the adapter's transmit setting (CCK for 11b, OFDM for 11a, unchanged for 11b/g). The rate
// derivation that follows in QXMPSetPhyMode may change that setting again.
void PhyModeFillRateLists(QXMPAdapter* pAd);

// The SetHtVht request the mode application makes for `mode`: the fields of the configured HT
// transmit word (Rate.Cfg.HtTransmitSetting) and the EEPROM's transmit paths. Reads only.
HtPhyModeParams PhyModeHtParams(const QXMPAdapter* pAd, UCHAR mode);

// Fills `htCapability` (26 bytes) and `htOperation` (22 bytes) from `record`; the primary
// channel byte of the operation body stays 0 for the caller to complete.
void QXMPUpdateHTIE(const HtCapRecord* record, HtCapabilityIe* htCapability, UCHAR htOperation[HT_OPERATION_IE_LEN]);
