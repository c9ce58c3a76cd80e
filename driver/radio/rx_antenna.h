// Receive antenna diversity. The EEPROM's diversity mode (bits 11-12 of NIC configuration
// word 1) says how a board with two antenna connectors receives: 0 no selection, 1 software
// diversity (the driver tries the auxiliary antenna for a short window whenever the main
// antenna's signal has moved and keeps the better one; a D4B8 of revision 0x503 or later with
// PpadEnable set uses its per-packet diversity instead), 2 the main antenna fixed, 3 the
// auxiliary one fixed. Without software diversity the receive-path evaluation re-applies the
// baseband's receive paths now and then instead, faster while traffic is high.
//
// The once-a-second routines decide when an evaluation starts; the receive path keeps the
// per-antenna averages (Radio.Cfg.RxAnt). Everything here but the timer routine runs at
// passive level (command thread or initialisation).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr UCHAR ANT_DIVERSITY_NONE = 0;
constexpr UCHAR ANT_DIVERSITY_SOFTWARE = 1;
constexpr UCHAR ANT_DIVERSITY_FIXED_MAIN = 2;
constexpr UCHAR ANT_DIVERSITY_FIXED_AUX = 3;

// Evaluation windows: the auxiliary antenna's while linked and while not, and the
// receive-path evaluation's with more than RX_PATH_EVAL_BUSY_TX transmit events in the last
// second and with fewer.
constexpr ULONG RX_ANT_EVAL_LINKED_MS = 100;
constexpr ULONG RX_ANT_EVAL_UNLINKED_MS = 300;
constexpr ULONG RX_PATH_EVAL_SHORT_MS = 20;
constexpr ULONG RX_PATH_EVAL_LONG_MS = 300;
constexpr ULONG RX_PATH_EVAL_BUSY_TX = 50;

// D4B8 revisions from this one on have per-packet antenna diversity.
constexpr USHORT PPAD_FIRST_REVISION = 0x0503;

// ---- Registers that select the antenna ----
constexpr UCHAR BBP_R152_RX_ANT = 152;           // D4B8, D4BC, D6BC
constexpr UCHAR BBP_R152_ANT0 = 0x80;            // set: antenna 0
constexpr ULONG GPIO_RX_ANT0 = 1u << 3;          // MAC 0x228, the other chips: set: antenna 0
constexpr ULONG GPIO_RX_ANT_BITS = GPIO_RX_ANT0 | 1u << 11;
constexpr ULONG NEWBB_RX_ANT1 = 1u << 5;         // MAC 0x2300, E1B3, E1D9, E1F6 class: set: antenna 1
// D4B8 per-packet diversity: its thresholds in BBP R150/R151, the second antenna's switch in
// bits 6-7 of RF R29.
constexpr UCHAR BBP_R150_PPAD = 150;
constexpr UCHAR BBP_R151_PPAD = 151;
constexpr UCHAR RF_R29_PPAD = 29;
constexpr UCHAR RF_R29_PPAD_SWITCH = 0xC0;

// The board's diversity mode (0-3).
UCHAR AntennaDiversityMode(const QXMPAdapter* pAd);
// Software diversity runs: mode 1 without per-packet diversity.
bool SoftwareAntennaDiversity(const QXMPAdapter* pAd);

// Selects receive antenna `ant` (0 or 1); only in mode 1 without per-packet diversity.
void AsicSetRxAnt(QXMPAdapter* pAd, UCHAR ant);
// The chip's selection of antenna `ant`, whatever the mode: E1B3/E1D9 through their antenna
// routine, the E1F6 class MAC 0x2300 bit 5, D4B8/D4BC/D6BC BBP R152 bit 7, the other chips
// the mailbox command 0x73 and MAC 0x228 bit 3.
void SelectRxAntenna(QXMPAdapter* pAd, UCHAR ant);
// Starts an antenna evaluation (software diversity) or a receive-path evaluation.
void AsicEvaluateRxAnt(QXMPAdapter* pAd);
// With two transmit and three receive paths, the receive paths wanted from the chains' RSSI
// (dBm): two when the third hears more than 20 dB below the better of the other two. Kept in
// Radio.Cfg.RxPathCount and traced; the baseband keeps the board's count (BbSetRxAntByRxPath
// reads the antenna word).
void RecordRxPathCount(QXMPAdapter* pAd, LONG r0, LONG r1, LONG r2);
// Timer routine of Mlme.Core.RxAntEvalTimer (dispatch level): posts INTCMD_RX_ANT_EVAL.
void AsicRxAntEvalTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// Ends a station's evaluation: keeps the better antenna, or re-applies the receive paths.
void AsicRxAntEvalAction(QXMPAdapter* pAd);
// Per-packet diversity on a D4B8 that has it, else PpadEnable cleared and the fixed antenna
// of modes 2 and 3 programmed (D4BC and D6BC: by their baseband set-up instead).
void InitPPAD(QXMPAdapter* pAd);
