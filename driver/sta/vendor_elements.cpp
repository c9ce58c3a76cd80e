/*
 * Decodes two vendor-specific element bodies into driver records. Each parser checks length and
 * identifying bytes before reading further, then copies fields out, so nothing points into the
 * received frame afterwards. The WMM parser reports its result to the caller, while the VHT parser
 * signals success only through the record's Present field.
 */
#include "driver/sta/vendor_elements.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/edca_parm.h"
#include "driver/include/ieee80211.h"
#include "driver/include/vendor_ie.h"

BOOLEAN ParseWmmParameterElement(const UCHAR* body, UCHAR length, EdcaParm* out) {
    // The exact length is tested first; it covers the prefix comparison and every fixed offset
    // read below.
    if (length != WMM_PARAM_BODY_LEN || !NdisEqualMemory(body, WMM_PARAM_PREFIX, sizeof(WMM_PARAM_PREFIX)))
        return FALSE;
    out->Valid = 1;
    NdisZeroMemory(out->Flags, sizeof(out->Flags));
    const UCHAR qosInfo = body[WMM_QOS_INFO];
    out->UapsdFlag = (qosInfo & WMM_QOS_INFO_UAPSD) ? 1 : 0;
    out->ParameterSetCount = qosInfo & WMM_QOS_INFO_COUNT_MASK;
    for (ULONG i = 0; i < EDCA_AC_COUNT; ++i) {
        const UCHAR* record = body + WMM_AC_RECORDS + i * WMM_AC_RECORD_LEN;
        // Records are stored by the ACI they carry, not by position. With the WMM layout, bytes 62
        // 32 2F 00 (hex) give ACI 3, no ACM, AIFSN 2, Cwmin 2, Cwmax 3 and Txop 47; the window
        // values stay exponents.
        const ULONG aci = (record[0] & WMM_ACI_MASK) >> WMM_ACI_SHIFT;
        out->Acm[aci] = (record[0] & WMM_ACM) ? 1 : 0;
        out->Aifsn[aci] = record[0] & WMM_AIFSN_MASK;
        out->Cwmin[aci] = record[1] & WMM_ECW_MIN_MASK;
        out->Cwmax[aci] = record[1] >> WMM_ECW_MAX_SHIFT;
        out->Txop[aci] = GetLe16(record + 2);
    }
    return TRUE;
}

void ParseVendorVhtElement(QXMPAdapter* pAd, const UCHAR* body, UCHAR length) {
    if (!IS_E1F6_CLASS_CHIP(pAd) || length < VENDOR_VHT_MIN_BODY_LEN ||
        !NdisEqualMemory(body, PRE_N_HT_OUI, sizeof(PRE_N_HT_OUI)) || body[3] != VENDOR_VHT_TYPE ||
        body[4] != VENDOR_VHT_SUBTYPE)
        return;
    // VENDOR_VHT_MIN_BODY_LEN covers both embedded elements.
    const UCHAR* cap = body + VENDOR_VHT_EMBEDDED;
    // The length must match exactly, because the operation element is located by stepping over
    // this structure.
    if (cap[0] != EID_VHT_CAPABILITIES || cap[1] != sizeof(VhtCapabilityIe)) return;
    VendorVhtRecord& vht = pAd->Sta.VendorVht;
    NdisMoveMemory(&vht.Capability, cap + ELEMENT_HEADER_BYTES, sizeof(VhtCapabilityIe));
    const UCHAR* op = cap + ELEMENT_HEADER_BYTES + sizeof(VhtCapabilityIe);
    if (op[0] != EID_VHT_OPERATION || op[1] != sizeof(VhtOperationIe)) return;
    NdisMoveMemory(&vht.Operation, op + ELEMENT_HEADER_BYTES, sizeof(VhtOperationIe));
    // Set last, once both bodies are copied; a mismatch leaves the earlier value.
    vht.Present = 1;
}
