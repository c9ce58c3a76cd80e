// The command thread's Wi-Fi Direct commands (abandoning a connection attempt, stopping the
// group owner, the end of an absence period, the transmit status of a marked action frame)
// and the access point's multicast flush timing.
#include "driver/p2p/p2p_commands.h"

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_timer.h"
#include "driver/core/random_byte.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/p2p.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG RELISTEN_DELAY_BASE = 10;
constexpr ULONG RELISTEN_DELAY_SPREAD = 25;
constexpr ULONG NOA_QUEUE_RESUME = 0x1F1F;          // bits 8-15 and 0-7
constexpr ULONG NOA_HOLD_RESUME_LOW = 7;
constexpr ULONG TX_STATUS_READS = 16;
constexpr ULONG TX_STATUS_VALID = 0x1;
constexpr ULONG TX_STATUS_PID_SHIFT = 1;            // bits 1-4
constexpr ULONG TX_STATUS_PID_MASK = 0xF;
constexpr ULONG TX_STATUS_SUCCESS = 0x20;           // bit 5
constexpr ULONG P2P_MARKED_FRAME_PID = 7;
constexpr ULONG TSF_US_PER_TU_SHIFT = 10;           // time units of 1,024 us
constexpr ULONG US_PER_MS = 1000;

// Shared tail of the abort and stop commands, which call it only while the discovery state is not
// P2P_DISABLE.
void BackToIdle(QXMPAdapter* pAd) {
    P2pControl& p2p = pAd->P2p.Ctl;
    p2p.ConnectState = P2P_CONNECT_IDLE;
    P2pSetIdle(pAd);
    p2p.DevicePasswordId = P2P_DEV_PASS_ID_NONE;
}

}  // namespace

void QXUSBCmdP2pAbortConnect(QXMPAdapter* pAd, CmdWork*) {
    P2pControl& p2p = pAd->P2p.Ctl;
    P2pDisable(pAd);
    p2p.ConnectState = P2P_CONNECT_IDLE;
    p2p.AbortClearWord1 = 0;
    // Gives 10 to 34: a random byte of 60 leaves 10 after the modulo, so the delay is 20.
    p2p.ReListenDelay = RELISTEN_DELAY_BASE + RandomByte(pAd) % RELISTEN_DELAY_SPREAD;
    for (ULONG i = 0; i < P2P_PEER_TABLE_SIZE; ++i) {
        P2pPeerEntry& peer = p2p.PeerTable[i];
        if (peer.State >= P2PSTATE_INVITE_COMMAND) {
            // Copied out so that the address passed to the delete does not point into the entry
            // being deleted.
            UCHAR addr[6];
            NdisMoveMemory(addr, peer.DeviceAddr, sizeof(addr));
            P2pPeerTableDelete(pAd, static_cast<UCHAR>(i), addr);
        }
        // Runs for each entry, including those below the invite state that stay in the table.
        peer.Flags &= static_cast<UCHAR>(~(P2P_PEER_FLAG_BIT3 | P2P_PEER_FLAG_BIT4));
    }
    // ConnectState was set to idle before the loop, so this matters only if a call since then
    // moved it; the two operating states are left alone.
    if (p2p.ConnectState >= P2P_INVITE && p2p.ConnectState != P2P_I_AM_CLIENT_OP && p2p.ConnectState != P2P_I_AM_GO_OP)
        p2p.ConnectState = P2P_CONNECT_IDLE;
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE) {
        p2p.ListenWord = 0;
        BackToIdle(pAd);
    }
    P2pCheckPeerListed(pAd);
    // Both PIN copies and the length are wiped even when Wi-Fi Direct is off, so the abandoned
    // attempt's PIN is not left for the next one.
    NdisZeroMemory(p2p.Pin, sizeof(p2p.Pin));
    NdisZeroMemory(pAd->Wps.Ctl.PinCopy, sizeof(pAd->Wps.Ctl.PinCopy));
    pAd->Wps.Ctl.PinCopyLen = 0;
}

void QXUSBCmdP2pStopGo(QXMPAdapter* pAd, CmdWork*) {
    P2pControl& p2p = pAd->P2p.Ctl;
    P2pDisable(pAd);
    P2pStopGo(pAd);
    p2p.ConnectState = P2P_CONNECT_IDLE;
    P2pResetListenState(pAd);
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE) {
        // An infrastructure link keeps its ListenWord, whereas the abort command clears it
        // regardless of the link.
        if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) == 0) p2p.ListenWord = 0;
        BackToIdle(pAd);
    }
    // Stands outside the discovery check, so a standing group owner is formed again after each
    // stop, once the old state has been reset.
    if (p2p.GoConfigByte == P2P_STANDING_GO_CONFIG) P2pStartGroupFormationAsGo(pAd);
}

// Handles both edges of an absence: either flag set holds the queues, and only with both clear are
// the retry and RTS settings restored.
void QXUSBCmdP2pNoaResume(QXMPAdapter* pAd, CmdWork*) {
    const P2pControl& p2p = pAd->P2p.Ctl;
    if (p2p.GoAbsent.Read() || p2p.ClientAbsent.Read()) {
        // Absent: hold the transmit queues.
        AsicMacUpdate(pAd, MAC_REG_TX_RETRY_CFG, ~0xFFFFu, 0);
        // Fills the threshold field with ones and zeroes the low byte; the other branch puts back
        // the configured threshold and a low byte of 7.
        AsicMacUpdate(pAd, MAC_REG_TX_RTS_CFG, ~(RTS_THRESHOLD_MASK | 0xFFu), RTS_THRESHOLD_MASK);
    } else {
        AsicMacUpdate(pAd, MAC_REG_TX_RETRY_CFG, ~0xFFFFu, NOA_QUEUE_RESUME);
        AsicMacUpdate(pAd, MAC_REG_TX_RTS_CFG, ~(RTS_THRESHOLD_MASK | 0xFFu),
                      static_cast<ULONG>(pAd->Ap.Thread.TxSetting1344) << RTS_THRESHOLD_SHIFT | NOA_HOLD_RESUME_LOW);
    }
}

void QXUSBCmdP2pTxAck(QXMPAdapter* pAd, CmdWork*) {
    // The cap ends the loop even if valid entries keep arriving; an invalid entry ends it sooner.
    for (ULONG n = 0; n < TX_STATUS_READS; ++n) {
        ULONG status = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_TX_STAT_FIFO, &status);
        if ((status & TX_STATUS_VALID) == 0) break;
        // A status of 0x2F matches: bit 0 is valid, bits 1-4 give 7 and bit 5 is success. A marked
        // frame that failed leaves WaitForTxStatus set.
        if (((status >> TX_STATUS_PID_SHIFT) & TX_STATUS_PID_MASK) == P2P_MARKED_FRAME_PID &&
            (status & TX_STATUS_SUCCESS)) {
            P2pMlmeTxAckDone(pAd);
            pAd->P2p.Ctl.WaitForTxStatus.Write(0);
        }
    }
}

void QXUSBCmdApMcastPsTimer(QXMPAdapter* pAd, CmdWork*) {
    ULONG tsf = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TSF_LOW, &tsf);
    const ULONG t = tsf >> TSF_US_PER_TU_SHIFT;
    const ULONG b = pAd->Sta.Cfg.BeaconPeriod;
    // A zero period would divide by zero below, so the timer is left unarmed.
    if (b < 1) return;
    // The timer counts milliseconds, the TSF time units of 1,024 us: rounded up, the flush
    // never runs before the beacon that announces the held frames.
    const ULONG untilTbttUs = (b - t % b) << TSF_US_PER_TU_SHIFT;
    // With b = 100 and t = 250, 50 units remain: 51,200 us, armed as 52 ms. Exactly on a beacon
    // time the wait is a whole period, 103 ms.
    QXMPSetTimer(pAd, &pAd->Ap.Thread.McastPsFlushTimer, (untilTbttUs + US_PER_MS - 1) / US_PER_MS);
}
