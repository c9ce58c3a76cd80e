// MAC, Ext1, BBP and RF register access. Every routine turns its access into vendor control
// requests (driver/usb/vendor_request.h) and hides what differs between chip groups:
//
//   access               legacy            Jx4x (E1B3, E1D9)   E1A4             E1F6 class
//   32-bit MAC write     2 x 16-bit        one 4-byte block    2 x 16-bit       2 x 16-bit
//                        (block: roaming)                      (block: roaming)
//   Ext1 registers       refused           0x47 / 0x46         0x47 / 0x46      0x47 / 0x46
//   BBP registers        via MAC 0x7028    nothing, success    via MAC 0x101C   nothing, success
//   8-bit RF registers   0x500 legacy      0x500 Jx4x banked   0x500 E1A4 banked  indirect 0x524-0x52C
//
// All routines block and run at PASSIVE_LEVEL only. Values travel little-endian. Unless
// stated otherwise a routine returns the status of its vendor requests; a failed read
// leaves the caller's variable as it was.
#pragma once

#include "driver/include/mac_regs.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Registers ----

// BBP control register fields.
constexpr ULONG BBP_CSR_VALUE_MASK = 0x000000FF;
constexpr ULONG BBP_CSR_ID_SHIFT = 8;
constexpr ULONG BBP_CSR_ID_MASK = 0x0000FF00;
constexpr ULONG BBP_CSR_READ = 0x00010000;            // 1 read, 0 write
constexpr ULONG BBP_CSR_BUSY = 0x00020000;            // set by the driver, cleared by the chip
constexpr ULONG BBP_CSR_KICK = 0x00080000;            // set in every command
constexpr UCHAR BBP_ID_INVALID = 255;                 // refused by the BBP write

// BBP registers of the receive-gain write.
constexpr UCHAR BBP_R27 = 27;                          // bits 5-6: receive path of the next R66 write
constexpr UCHAR BBP_R66 = 66;                          // receive gain
constexpr UCHAR BBP_R27_PATH_MASK = 0x60;
constexpr UCHAR BBP_R27_PATH_SHIFT = 5;

// The four layouts of RfControlRegister (data always in bits 0-7).
struct RfControlLayout {
    UCHAR RegisterShift;
    UCHAR RegisterMask;       // of the field, after shifting down
    UCHAR BankShift;
    UCHAR BankMask;           // 0: no bank field
    ULONG WriteBit;
    ULONG BusyBit;
    UCHAR WritePolls;         // reads of the busy bit before a write is given up
};
extern const RfControlLayout RF_LAYOUT_LEGACY_5BIT;   // older chips but D4B8, D4BC, C8F1, D6BC
extern const RfControlLayout RF_LAYOUT_LEGACY_6BIT;   // D4B8, D4BC, C8F1, D6BC
extern const RfControlLayout RF_LAYOUT_E1A4;          // E1A4 banked
extern const RfControlLayout RF_LAYOUT_JX4X;          // E1B3, E1D9 banked
// The legacy layout of the chip: the 6-bit register field on D4B8, D4BC, C8F1 and D6BC.
const RfControlLayout& RfLegacyLayout(const QXMPAdapter* pAd);
constexpr ULONG RF_CSR_DATA_MASK = 0x000000FF;
constexpr ULONG RF_READ_PASSES = 20;                   // read: passes, and busy polls per pass

// Indirect RF command register fields.
constexpr ULONG RF_INDIRECT_REG_MASK = 0x00000FFF;
constexpr ULONG RF_INDIRECT_WRITE = 0x00001000;
constexpr ULONG RF_INDIRECT_BUSY = 0x00002000;         // cleared by the chip
constexpr ULONG RF_INDIRECT_PATH_SHIFT = 16;

constexpr ULONG RF_SERIAL_BUSY = 0x80000000;           // previous serial word still going out

// ---- MAC registers ----
// Request 0x07 (device to host, flags 1), index = offset, 4 bytes into *value.
NTSTATUS QXUSBReadMACRegister(QXMPAdapter* pAd, USHORT offset, PULONG value);
// One 4-byte block request on the E1xx chips but E1A4 (16-bit requests with
// MacBlockWrite16Flag on Jx4x, always on the E1F6 class); on E1A4 and the older chips two
// 16-bit writes, or one block request while RoamingInProgress is 1.
NTSTATUS QXUSBWriteMACRegister(QXMPAdapter* pAd, USHORT offset, ULONG value);
// Read-modify-write: new = (old AND keep) OR set. Nothing is written when the read fails,
// whose status is returned.
NTSTATUS QXUSBUpdateMACRegister(QXMPAdapter* pAd, USHORT offset, ULONG keep, ULONG set);
// Request 0x02: value = data, index = offset, no data stage.
NTSTATUS QXUSBSingleWrite(QXMPAdapter* pAd, USHORT offset, USHORT value);
// 16-bit write; on the E1xx chips an odd offset becomes a read-modify-write of the two
// aligned 16-bit halves around it, so that only the bytes at offset and offset + 1 change.
NTSTATUS QXUSBEvenSingleWrite(QXMPAdapter* pAd, USHORT offset, USHORT value);
// Request 0x07 with flags 3 (short transfer accepted), length bytes into buffer.
NTSTATUS QXUSBMultiRead(QXMPAdapter* pAd, USHORT offset, PVOID buffer, USHORT length);
// Request 0x06: length bytes in one transfer.
NTSTATUS QXUSBMultiWriteBlock(QXMPAdapter* pAd, USHORT offset, const void* buffer, USHORT length);
// Block write in 4-byte requests (E1B3, E1D9 without MacBlockWrite16Flag) or 16-bit writes
// (all others). The length is rounded up to the unit; the bytes past the caller's length
// are sent as 0, never read from the buffer. Returns the status of the last request.
NTSTATUS QXUSBMultiWrite(QXMPAdapter* pAd, USHORT offset, const void* buffer, USHORT length);

// ---- Ext1 registers (E1xx chips; others: STATUS_UNSUCCESSFUL) ----
NTSTATUS QXUSBReadMACRegisterExt1(QXMPAdapter* pAd, USHORT offset, PULONG value);
NTSTATUS QXUSBWriteMACRegisterExt1(QXMPAdapter* pAd, USHORT offset, ULONG value);

// ---- BBP registers (older chips and E1A4; other E1xx chips: success, no transfer) ----
// One BBP sequence at a time per adapter (BbpBusy under BbpLock; waiters sleep 10 us). A
// read whose control register stays busy answers BbpShadow[id] with STATUS_UNSUCCESSFUL.
NTSTATUS QXUSBReadBBPRegister(QXMPAdapter* pAd, UCHAR id, PUCHAR value);
// Always sent once the control register was polled; id 255 is refused.
NTSTATUS QXUSBWriteBBPRegister(QXMPAdapter* pAd, UCHAR id, UCHAR value);
// Writes R66 on each receive path (C8D3, D4BC, D6BC: two; C8F1: three); other chips refused.
NTSTATUS AsicWriteBBPR66(QXMPAdapter* pAd, UCHAR value);

// ---- RF registers through RfControlRegister ----
// Older chips (legacy 5-bit or 6-bit layout). E1xx: the write fails, the read succeeds
// without a transfer and leaves *value as it was.
NTSTATUS QXUSBWriteRFReg(QXMPAdapter* pAd, UCHAR rfRegister, UCHAR value);
NTSTATUS QXUSBReadRFReg(QXMPAdapter* pAd, UCHAR rfRegister, PUCHAR value);
// E1A4 banked layout (bank & 0xF, register & 0x3F); accepted on E1B3, E1D9 and E1A4 only.
NTSTATUS WriteQYE1A4RfReg(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, UCHAR value);
NTSTATUS ReadQYE1A4RfReg(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, PUCHAR value);
// Banked access by chip: E1A4 through the E1A4 layout, E1B3 and E1D9 through the Jx4x
// layout (bank above 7 or register above 127 refused); every other chip refused.
NTSTATUS WriteRfRegExt(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, UCHAR value);
NTSTATUS ReadRfRegExt(QXMPAdapter* pAd, UCHAR bank, UCHAR rfRegister, PUCHAR value);

// ---- Indirect and serial RF ----
// Through 0x524 / 0x528; STATUS_UNSUCCESSFUL when the command stays busy for 20 polls.
NTSTATUS QXUSBWriteJx4xRfReg(QXMPAdapter* pAd, ULONG path, ULONG rfRegister, ULONG value);
// Through 0x528 / 0x52C; *value is read from 0x52C even when the command never completed.
// Always returns 0.
NTSTATUS QXUSBReadJx4xRfReg(QXMPAdapter* pAd, ULONG path, ULONG rfRegister, PULONG value);
// Waits (10 reads at most) for the previous serial word, then writes the word to 0x1020.
// Does nothing while HwBypassFlag is set.
NTSTATUS QXUSBWriteRFSerialWord(QXMPAdapter* pAd, ULONG word);

// ---- RF initialisation table ----
struct RfInitRow {
    UCHAR Bank;
    UCHAR Register;
    UCHAR Value;
};
constexpr ULONG RF_INIT_ROWS_JX4X = 252;
constexpr ULONG RF_INIT_ROWS_E1A4 = 163;
extern const RfInitRow RF_INIT_TABLE_JX4X[RF_INIT_ROWS_JX4X];
extern const RfInitRow RF_INIT_TABLE_E1A4[RF_INIT_ROWS_E1A4];
// Power-amplifier configuration of Jx4x boards that takes the Jx4x table.
constexpr USHORT E1XX_PA_CONFIG_RF_TABLE = 1;
// Writes the RF initialisation table of the chip group with WriteRfRegExt, row by row
// (Jx4x: only with power-amplifier configuration 1). Nothing while HwBypassFlag is set.
void InitJx4xRfReg(QXMPAdapter* pAd);
