// Block of QoS, direct links and vendor extensions: the U-APSD delivery queues
// (guarded by UapsdLock and the per-class UapsdAcLock).
#pragma once

#include "driver/ext/ccx_neighbor_list.h"
#include "driver/ext/ccx_oid_state.h"
#include "driver/ext/ext_settings.h"
#include "driver/include/bss_entry.h"
#include "driver/include/direct_link.h"
#include "driver/include/packet_queue.h"
#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "driver/include/vendor_ie.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG UAPSD_DELIVERY_SETS = 2;

constexpr ULONG DIRECT_LINK_MODE_DLS = 0;
constexpr ULONG DIRECT_LINK_MODE_TDLS = 1;

// AdmissionState values.
constexpr ULONG ADMISSION_NONE = 0;
constexpr ULONG ADMISSION_ADDTS_SENT = 1;
constexpr ULONG ADMISSION_ADMITTED = 2;

// CcxMeasurePending: the beacon measurement (its beacons also go to the report).
constexpr UCHAR CCX_MEASURE_BEACON = 3;

// CkipFlags bits, from the association response.
constexpr UCHAR CKIP_FLAG_MIC = 0x08;
constexpr UCHAR CKIP_FLAG_KEY_PERMUTATION = 0x10;

constexpr ULONG FAST_ROAM_KEY_LEN = 16;
constexpr ULONG CCX_IAPP_FRAME_MAX = 512;

// What the joined access point told about itself in its association response: the 4 bytes of
// its address element and the 16-byte name of its client-extension element.
struct CcxApInfoRecord {
    UCHAR Address[4];
    UCHAR Name[16];
};

struct ExtBlock {
    PacketQueue UapsdDeliveryQueue[UAPSD_DELIVERY_SETS][NUM_ACCESS_CLASSES];
    UCHAR WmmCapable;            // configuration: WMM switch
    UCHAR ApsdCapable;           // configuration: U-APSD switch
    UCHAR UapsdSlotOccupancy;    // bits 0-1: the two U-APSD service slots in use (UapsdLock)
    UCHAR DirectLinkEnable;      // direct links (DLS or TDLS) enabled
    UCHAR CcxRadioOffLinked;     // the radio was switched off by request while CCX had a link
    ULONG DirectLinkMode;        // DIRECT_LINK_MODE_*
    DlsEntry DlsEntries[MAX_NUM_OF_DLS_ENTRY];
    TdlsLinkEntry TdlsLinks[MAX_NUM_OF_TDLS_ENTRY];
    Shared<UCHAR> TdlsTearDownSending;   // teardown frames go out even without a link
    UCHAR CkipKeyMode[2];        // kept by the association code; bit 4 of both selects CKIP ciphers
    UCHAR CcxMfpEnabled;         // the client extensions protect management frames
    UCHAR CcxCaptureEnabled;     // outgoing and incoming frames go to the packet-capture ring
    UCHAR CcxPortControl;        // the client extensions control the 802.1X port
    UCHAR ApUapsdCapable;        // the access point supports U-APSD
    UCHAR UapsdForcePowerSave;   // U-APSD power save forced (vendor request)
    ULONG ClientExtFlags;        // bit 1: block MAC writes, keep WCID attributes
    UCHAR CkipFlags;             // CKIP_FLAG_*
    UCHAR CkipActive;            // 1 after an association that negotiated CKIP
    CcxApInfoRecord CcxApInfo;   // zero when the last association response carried no address element
    UCHAR EdcaAcm[NUM_ACCESS_CLASSES];  // admission control mandatory, per class (active EDCA)
    ULONG AdmissionState;        // ADMISSION_*
    ULONG AdmittedFrameCount;    // frames of the admitted stream since the counter's reset
    UCHAR WorkTspec[WMM_TSPEC_BODY_LEN];   // TSPEC body of the last stream request; (re)association requests carry it while admitted
    USHORT WorkTspecStatus;      // status the TSPEC machine stored with WorkTspec
    UCHAR CcxIappFrame[CCX_IAPP_FRAME_MAX];  // body of the last diagnostic IAPP frame
    ULONG CcxIappFrameLen;       // 0: none
    ExtSettings Cfg;             // client-extension configuration and work areas
    CcxNeighborTable CcxNeighborList;  // neighbours of the current access point
    CcxChannelLoadStats ChannelLoad;   // written by the receive path
    UCHAR CcxFrameReportMode;          // CCX_FRAME_REPORT_ON: received frames go to the frame report
    Shared<UCHAR> CcxKeyReady;                 // the fast-roaming key is in place: scans send no power-save Null
    UCHAR CcxKeyHold;                  // 1: the keys are held for the link's access point (reload defaults refused)
    UCHAR CcxMeasureChannel;           // channel of a pending client-extension measurement
    USHORT CcxMeasureDuration;         // its duration (ms)
    UCHAR CcxAssocFlags;               // value of the joined BSS's client-extension type-0x14 element
    UCHAR FastRoamKey[FAST_ROAM_KEY_LEN];   // key of the fast-roaming reassociation MIC
    UCHAR CcxMeasurePending;           // CCX_MEASURE_*: a radio measurement runs (0 none)
    BssTable CcxMeasureBssTab;         // BSSs heard on the measured channel while it runs
    UCHAR PowerCtrlEnable;             // 1: the country and power-constraint elements limit transmit power
    UCHAR LocalPowerLimitActive;       // a local maximum transmit power is in force
    UCHAR LocalMaxTxPower;             // that maximum (dBm)
    CcxOidState CcxOid;                // what a configuration utility set
    UCHAR MdsmApplyEnable;             // 1: (re)association requests carry the power-capability element
};
