// Vendor-specific elements read the same way wherever they come in (beacons, probe and
// association responses): the WMM parameter element into an EdcaParm record and the vendor
// VHT element into the adapter's VendorVhtRecord. Both read only the given body and length.
// MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/vht_elements.h"

struct QXMPAdapter;
struct EdcaParm;

// The join target's VHT elements carried inside a vendor element (E1F6 class only); link
// down clears the record.
struct VendorVhtRecord {
    UCHAR Present;
    VhtCapabilityIe Capability;
    VhtOperationIe Operation;
    UCHAR TxPowerEnvelope[5];
};

// Fills `out` from the body of a WMM parameter element of WMM_PARAM_BODY_LEN bytes (prefix
// included): Valid 1, flags 0, U-APSD and count from the QoS info, then each access-category
// record at the index its ACI names. FALSE (nothing written) for another prefix or length.
BOOLEAN ParseWmmParameterElement(const UCHAR* body, UCHAR length, EdcaParm* out);

// On E1F6-class chips, a vendor VHT element (pre-standard OUI, types 4 and 8, at least
// VENDOR_VHT_MIN_BODY_LEN bytes) whose embedded elements are a VHT Capabilities element of
// 12 bytes and then a VHT Operation element of 5 bytes: their bodies go to pAd->Sta.VendorVht
// and Present becomes 1. A mismatch stops the reading; what was copied before stays.
void ParseVendorVhtElement(QXMPAdapter* pAd, const UCHAR* body, UCHAR length);
