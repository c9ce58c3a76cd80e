// The soft access point's beacon: a template (TxWI and frame) that the chip sends by itself at
// every TBTT from its beacon memory. The fixed part (header, fixed fields and the elements that
// change only with the configuration) is built by APMakeBssBeacon; APUpdateBeaconFrame rewrites
// the capability field and everything from the TIM on; APUpdateTimIE patches the TIM when the
// buffered traffic changes.
//
// Every DTIM count is 0 and the period 1: held group frames leave right after every TBTT, so
// every beacon is a DTIM. A template that does not fit the beacon buffer or the chip's slot is
// not written (traced): the chip keeps the previous one. Beacon generation is held off while
// the chip's template is written and restored as it was.
//
// Passive level (register writes); each routine takes Radio.Mac.BeaconLock itself.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr UCHAR AP_DTIM_COUNT = 0;
constexpr UCHAR AP_DTIM_PERIOD = 1;

// Builds the header, the fixed fields, SSID (empty when hidden), rates, DS parameters,
// extended rates, the security elements and the WMM parameter element; writes them with
// their TxWI into the beacon memory and records where the TIM starts.
void APMakeBssBeacon(QXMPAdapter* pAd);
// Rewrites the capability field, the TIM and the elements after it (channel switch, ERP, the
// peer-capability element, HT and VHT), then the whole template. Follows APMakeBssBeacon.
void APUpdateBeaconFrame(QXMPAdapter* pAd);
// Rewrites the TIM from TimBitmap: in place (its first 12 bytes) when its length stays, else
// with the whole dynamic part (the elements after it move).
void APUpdateTimIE(QXMPAdapter* pAd);
