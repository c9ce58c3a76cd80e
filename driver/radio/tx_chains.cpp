#include "driver/radio/tx_chains.h"

#include <algorithm>
#include <iterator>

#include "driver/chip/asic_access.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/driver_instance.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/oid_codes.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/edcca_monitor.h"

namespace {

constexpr ULONG BROADCAST_LOW = 0xFFFFFFFF;
constexpr ULONG STREAM_MODE_OFF = TX_LIMIT_THROTTLE;   // 0x1608 bit 3: set while stream mode is off
constexpr ULONG THIRD_CHAIN_BITS = TX_PIN_THIRD_CHAIN_5G | TX_PIN_THIRD_CHAIN_24G;
constexpr UCHAR FIRST_TOGGLED_PAIR = 2;
// Robust MCS set and three-stream range of AsicCfgPAPEByStreams.
constexpr UCHAR ROBUST_MCS_SET[] = {0, 1, 3, 8, 9, 11};
constexpr UCHAR THREE_STREAM_MCS_FIRST = 16;
constexpr UCHAR THREE_STREAM_MCS_LAST = 24;

USHORT PairLowWord(UCHAR pair) { return static_cast<USHORT>(MAC_REG_TX_CHAIN_ADDR_DW0 + pair * TX_CHAIN_ADDR_PAIR_STEP); }
USHORT PairHighWord(UCHAR pair) { return static_cast<USHORT>(PairLowWord(pair) + 4); }

bool StationMode(const QXMPAdapter* pAd) { return pAd->Ap.OpMode.Read() == OP_MODE_STA; }

// Stream mode off in station mode sets 0x1608 bit 3 again.
void MarkStreamModeOff(QXMPAdapter* pAd) {
    if (StationMode(pAd)) AsicMacUpdate(pAd, MAC_REG_TX_LIMIT_CFG, ~0u, STREAM_MODE_OFF);
}

// Pair 0 gets the broadcast address; every pair's mask is set (on) or cleared (off).
void SwitchAllPairs(QXMPAdapter* pAd, bool on) {
    const ULONG mask = on ? TX_CHAIN_STREAM_MASK : 0;
    QXUSBWriteMACRegister(pAd, PairLowWord(0), BROADCAST_LOW);
    AsicMacUpdate(pAd, PairHighWord(0), ~(TX_CHAIN_ADDR_HIGH_MASK | TX_CHAIN_STREAM_MASK), TX_CHAIN_ADDR_HIGH_MASK | mask);
    for (UCHAR pair = 1; pair <= 3; ++pair) AsicMacUpdate(pAd, PairHighWord(pair), ~TX_CHAIN_STREAM_MASK, mask);
}

bool InRobustSet(UCHAR mcs) { return std::find(std::begin(ROBUST_MCS_SET), std::end(ROBUST_MCS_SET), mcs) != std::end(ROBUST_MCS_SET); }
bool InThreeStreamRange(UCHAR mcs) { return mcs >= THREE_STREAM_MCS_FIRST && mcs <= THREE_STREAM_MCS_LAST; }

// EDCCA holds the amplifiers off: its monitor restores the saved 0x1328 value when it lets go.
bool EdccaHoldsAmplifiers(const QXMPAdapter* pAd) {
    return pAd->TxPower.Cfg.EdccaEnable != 0 && EdccaChip(pAd) && pAd->TxPower.Cfg.EdccaPaStopped != 0;
}

// The third chain's amplifier enable of the current band goes on.
void SetThirdChainPa(QXMPAdapter* pAd) {
    ULONG pins = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_PIN_CFG, &pins))) return;
    pins |= pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL ? TX_PIN_THIRD_CHAIN_24G : TX_PIN_THIRD_CHAIN_5G;
    if (EdccaHoldsAmplifiers(pAd)) {
        // The register has the amplifiers off while held; the value to restore keeps the
        // enables it had when the hold began, or the release would leave them off for good.
        ULONG& saved = pAd->Mlme.StaPeriodic.Edcca.SavedPaConfig;
        saved = pins | (saved & TX_PIN_PA_BITS);
        pins &= ~TX_PIN_PA_BITS;
        if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1) pins &= ~THIRD_CHAIN_BITS;
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG, pins);
}

// Station mode: the third chain's amplifier enables go off (also in the value EDCCA restores).
void ClearThirdChainPa(QXMPAdapter* pAd) {
    if (!StationMode(pAd)) return;
    AsicMacUpdate(pAd, MAC_REG_TX_PIN_CFG, ~THIRD_CHAIN_BITS, 0);
    if (EdccaHoldsAmplifiers(pAd)) pAd->Mlme.StaPeriodic.Edcca.SavedPaConfig &= ~THIRD_CHAIN_BITS;
}

// The posted form of AsicCfgPAPEByStreams: the hardware-register set the command thread runs.
void PostPapeChange(QXMPAdapter* pAd, UCHAR oldMcs, UCHAR newMcs) {
    const HwRegisterAccess request{HW_REG_MAC, PAPE_REQUEST_REGISTER,
                                   ULONG(oldMcs) << 24 | ULONG(newMcs) << 16 | PAPE_REQUEST_BITS};
    if (QXUSBEnqueueInternalCmd(pAd, OID_QX_HARDWARE_REGISTER_SET, &request, sizeof(request)) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "transmit chains for MCS %u -> %u not queued", oldMcs, newMcs);
}

}  // namespace

void AsicEnableStreamMode(QXMPAdapter* pAd) {
    SwitchAllPairs(pAd, true);
    AsicMacUpdate(pAd, MAC_REG_TX_LIMIT_CFG, ~STREAM_MODE_OFF, 0);
    pAd->Radio.TxComp.StreamModeEnabled = 1;
}

void AsicDisableStreamMode(QXMPAdapter* pAd) {
    SwitchAllPairs(pAd, false);
    MarkStreamModeOff(pAd);
    pAd->Radio.TxComp.StreamModeEnabled = 0;
}

void AsicEnableStreamModeByChain(QXMPAdapter* pAd, UCHAR pair) {
    if (pair >= 1 && pair <= 3) AsicMacUpdate(pAd, PairHighWord(pair), ~0u, TX_CHAIN_STREAM_MASK);
    if (pair == 1) pAd->Radio.TxComp.StreamModeEnabled = 1;
    AsicMacUpdate(pAd, MAC_REG_TX_LIMIT_CFG, ~STREAM_MODE_OFF, 0);
}

void AsicDisableStreamModeByChain(QXMPAdapter* pAd, UCHAR pair) {
    if (pair >= 1 && pair <= 3) AsicMacUpdate(pAd, PairHighWord(pair), ~TX_CHAIN_STREAM_MASK, 0);
    if (pair == 1) pAd->Radio.TxComp.StreamModeEnabled = 0;
    MarkStreamModeOff(pAd);
}

void AiscUpdateTxChainAddress(QXMPAdapter* pAd, const UCHAR* address) {
    UCHAR apAddress[MAC_ADDR_LEN];
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    NdisMoveMemory(apAddress, pAd->Ap.MacTab.Content[STATION_AP_WCID].Addr, MAC_ADDR_LEN);
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);

    const ULONG low = GetLe32(address);
    const ULONG high = GetLe16(address + 4);
    if (NdisEqualMemory(address, apAddress, MAC_ADDR_LEN)) {
        const bool on = pAd->Radio.Cfg.StreamModeConfig == 1;
        QXUSBWriteMACRegister(pAd, PairLowWord(1), low);
        QXUSBWriteMACRegister(pAd, PairHighWord(1), high | (on ? TX_CHAIN_STREAM_MASK : 0));
        if (on) pAd->Radio.TxComp.StreamModeEnabled = 1;
        return;
    }
    // Successive other peers alternate between pairs 2 and 3, each replacing the older one.
    QXDriverInstance* driver = pAd->Lifecycle.Driver;
    const UCHAR toggle = driver != nullptr ? driver->TxChainAddressToggle.Read() : 0;
    const UCHAR pair = static_cast<UCHAR>(FIRST_TOGGLED_PAIR + toggle);
    QXUSBWriteMACRegister(pAd, PairLowWord(pair), low);
    QXUSBWriteMACRegister(pAd, PairHighWord(pair), high | TX_CHAIN_STREAM_MASK);
    if (driver != nullptr) driver->TxChainAddressToggle.Write(static_cast<UCHAR>((toggle + 1) % 2));
}

void AsicCfgPAPEByStreams(QXMPAdapter* pAd, UCHAR oldMcs, UCHAR newMcs) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "transmit chains for MCS %u -> %u", oldMcs, newMcs);
    if (pAd->Radio.Cfg.StreamModeConfig < 2) return;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        PostPapeChange(pAd, oldMcs, newMcs);
        return;
    }
    const bool wasRobust = InRobustSet(oldMcs), isRobust = InRobustSet(newMcs);
    if (!wasRobust && isRobust) {
        AsicEnableStreamModeByChain(pAd, 1);
        SetThirdChainPa(pAd);
        return;
    }
    if (wasRobust && !isRobust) {
        AsicDisableStreamModeByChain(pAd, 1);
        ClearThirdChainPa(pAd);
    }
    if (InThreeStreamRange(newMcs) && oldMcs < THREE_STREAM_MCS_FIRST)
        SetThirdChainPa(pAd);
    else if (InThreeStreamRange(oldMcs) && newMcs < THREE_STREAM_MCS_FIRST)
        ClearThirdChainPa(pAd);
}
