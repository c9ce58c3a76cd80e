// The active per-rate power set of the E1B3/E1D9 with TSSI control: chosen for the operating
// channel and bandwidth at link up, the default set of the radio's band at link down and
// power-on, mirrored into the TSSI compensation table and written to the chip. Every choice
// runs under TxPower.PowerSetLock, at passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Link up (TRUE): the set built for the centre channel and bandwidth, else the default set of
// the centre channel's band (a channel in no band keeps the active set). Link down and
// power-on (FALSE): the default set of the channel the radio is on. Nothing unless the chip is
// an E1B3/E1D9 with InternalTxAlcEnable 1.
void SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(QXMPAdapter* pAd, BOOLEAN linkUp);
// Refreshes the Power of the RatePower slots of the band of `channel` from ActivePowerSet
// (PaMode stays). The caller holds TxPower.PowerSetLock.
void UpdateTssiCompensationTableE1XXTssi(QXMPAdapter* pAd, UCHAR channel);

// Holds TxPower.PowerSetLock for its scope.
class PowerSetLockGuard {
public:
    explicit PowerSetLockGuard(QXMPAdapter* pAd);
    ~PowerSetLockGuard();
    PowerSetLockGuard(const PowerSetLockGuard&) = delete;
    PowerSetLockGuard& operator=(const PowerSetLockGuard&) = delete;

private:
    QXMPAdapter* pAd_;
};

// ---- The active set by name (TxPower.ActivePowerSetTag) ----
constexpr USHORT ACTIVE_SET_NONE = 0;
constexpr USHORT ACTIVE_SET_RECORD = 0x8000;    // | bandwidth code << 8 | channel
constexpr USHORT ACTIVE_SET_DEFAULT = 0x4000;   // | default set index
struct ActivePowerSetName {
    bool Known;       // a set was chosen
    bool Default;     // DefaultPowerSet[Index], else the record of (Channel, Bandwidth)
    UCHAR Index;
    UCHAR Channel;
    UCHAR Bandwidth;  // 0 20, 1 40, 2 80 MHz
};
ActivePowerSetName ActivePowerSetNameOf(USHORT tag);
