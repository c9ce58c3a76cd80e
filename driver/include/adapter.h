// QXMPAdapter: the per-device context, passed first to almost every routine. It holds
// every table, queue, transfer context and setting of the device as fixed members, one
// block per subsystem. It is large (several hundred kilobytes): it lives on the heap,
// allocated by QXMPAllocAdapterBlock and released by NICFreeAdapterResources, never on a
// stack.
#pragma once

#include "driver/include/shared_field.h"

#include "driver/ap/ap_block.h"
#include "driver/chip/chip_block.h"
#include "driver/cmd/cmd_block.h"
#include "driver/data/data_block.h"
#include "driver/ext/ext_block.h"
#include "driver/include/adapter_flags.h"
#include "driver/include/adapter_locks.h"
#include "driver/include/chip_id.h"
#include "driver/include/driver_instance.h"
#include "driver/lifecycle/lifecycle_block.h"
#include "driver/mlme/mlme_block.h"
#include "driver/newgen/newgen_block.h"
#include "driver/oid/oid_block.h"
#include "driver/p2p/p2p_block.h"
#include "driver/radio/radio_block.h"
#include "driver/rate/rate_block.h"
#include "driver/security/security_block.h"
#include "driver/sta/sta_block.h"
#include "driver/txpower/txpower_block.h"
#include "driver/usb/usb_block.h"
#include "driver/wps/wps_block.h"
#include "platform/ndis/ndis.h"

struct RoleOps;

struct QXMPAdapter {
    MlmeBlock Mlme;              // first: the block-ack reordering stores
    ChipBlock Chip;
    NewGenBlock NewGen;
    TxPowerBlock TxPower;
    RadioBlock Radio;
    RateBlock Rate;
    ExtBlock Ext;
    P2pBlock P2p;
    WpsBlock Wps;
    SecurityBlock Security;
    StaBlock Sta;
    OidBlock Oid;
    ApBlock Ap;
    Shared<ULONG> AdapterFlags;          // change only through the helpers below
    Shared<const RoleOps*> Role;         // shared; chosen by QXMPSelectRole (driver/core/role_ops.h)
    LifecycleBlock Lifecycle;
    UsbBlock Usb;
    CmdBlock Cmd;
    AdapterLocks Locks;
    DataPathBlock Data;
};

// Memory tags of the adapter's allocations.
constexpr ULONG QX_TAG_ADAPTER = QX_TAG("C3Ek");
constexpr ULONG QX_TAG_E1XX_TSSI = QX_TAG("E1xl");
constexpr ULONG QX_TAG_CMD_ELEM = QX_TAG("C3El");
constexpr ULONG QX_TAG_BSS_IE_STORE = QX_TAG("C3Em");
constexpr ULONG QX_TAG_DRIVER = QX_TAG("C3E4");
// Scratch copies of the join-candidate orderings, freed before they return.
constexpr ULONG QX_TAG_BSS_SCRATCH_TABLE = QX_TAG("C3Eu");
constexpr ULONG QX_TAG_BSS_SCRATCH_ENTRY = QX_TAG("C3Ec");

// ---- AdapterFlags: single-bit changes that never lose a concurrent change of another bit ----
inline void QXMPSetFlag(QXMPAdapter* pAd, ULONG bit) { AdapterFlagsSet(pAd->AdapterFlags, bit); }
inline void QXMPClearFlag(QXMPAdapter* pAd, ULONG bit) { AdapterFlagsClear(pAd->AdapterFlags, bit); }
// TRUE when any bit of the mask (a single flag or a refusal set) is set.
inline BOOLEAN QXMPTestFlag(const QXMPAdapter* pAd, ULONG mask) { return AdapterFlagsAny(pAd->AdapterFlags, mask); }
inline ULONG QXMPReadFlags(const QXMPAdapter* pAd) { return AdapterFlagsRead(pAd->AdapterFlags); }

// Access-point-like operation: soft access point, or Wi-Fi Direct group owner.
inline bool QXMPAccessPointLike(const QXMPAdapter* pAd) {
    return pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP || pAd->P2p.P2pRole == P2P_ROLE_GO;
}
