// Placeholders of the MLME core, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

// Routine of the one-shot USB-switch timer (context: the adapter) that ends a USB speed
// switch. Placeholder: clears ADAPTER_FLAG_NIC_NOT_EXIST; the radio-on step (when the
// configured radio switch is on) arrives with the MLME core.
void CancelUSBSwitchExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                         PVOID systemSpecific3);

struct QXMPAdapter;

// Drains the MLME queue into the state machines (body of the MLME thread). Placeholder:
// there is no MLME queue yet, so there is nothing to drain.
void MlmeHandler(QXMPAdapter* pAd);
// Returns every in-use MLME buffer to the free list; the caller holds MlmePoolLock.
// Placeholder: there is no MLME buffer pool yet.
void MlmeReclaimAllMemory(QXMPAdapter* pAd);

struct BaTable;

// Empties the block-ack session table: both session counts 0, every originator and
// recipient entry unused.
void BATableInit(BaTable* table);

// Builders of the own VHT elements, called by InitVhtCtrl in this order on chips with VHT.
// Placeholders: the MIMO control field changes no state (as the real one); the element
// contents (capabilities, operation, extended BSS load) are not filled yet.
void InitVhtMimoCtrlField(QXMPAdapter* pAd);
void InitVhtCapIE(QXMPAdapter* pAd);
void InitVhtOpIE(QXMPAdapter* pAd);
void InitVhtExtBssLoadIE(QXMPAdapter* pAd);

// Turns the radio on (MCU power command, ASIC re-initialisation, receive and transmit,
// bulk-in transfers, LED, channel) and clears ADAPTER_FLAG_RADIO_OFF and
// ADAPTER_FLAG_IDLE_RADIO_OFF. Passive level. Placeholder: only the two flags change.
void MlmeRadioOn(QXMPAdapter* pAd);
// Turns the radio off (link down, timers, BSS table, MCU power command, LED) and sets
// ADAPTER_FLAG_RADIO_OFF. Passive level. Placeholder: only the flag changes.
void MlmeRadioOff(QXMPAdapter* pAd);

// Records the station's power-save mode (0 = continuous access) and sets or clears the
// power-save bit of MAC 0x1404 (above passive level through INTCMD_SET_PSM_BIT).
// Placeholder: records the mode in Mlme.Psm; no register is written.
void MlmeSetPsm(QXMPAdapter* pAd, USHORT psm);

// Sets (1, short) or clears (0, long) bit 4 of MAC 0x1404 and the short-preamble status.
// Placeholder: nothing is written.
void MlmeSetTxPreamble(QXMPAdapter* pAd, USHORT shortPreamble);

// Sends an HT SM Power Save action frame to the peer of the WCID. Placeholder: sends nothing.
void SendSMPSAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR mimoPsMode);

struct BaRecEntry;
// Indicates a recipient session's buffered frames and frees the entry; the command thread
// calls it holding BaTableLock. Placeholder: nothing is buffered yet; the entry is marked unused.
void BATableFreeRecEntry(QXMPAdapter* pAd, BaRecEntry* entry);
