// Conditional register tables of E1B3/E1D9 and their walkers. Each row is guarded by a
// condition on band, channel range, bandwidth, wireless mode or temperature level; the channel
// switch writes every row whose condition holds for the new channel. Every walker does
// nothing on other chips and while the radio is off. Passive level; no lock.
#pragma once

#include "driver/chip/asic_access.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

struct BbRegCondEntry {
    bool (*Predicate)(QXMPAdapter* pAd);  // null, or the row is skipped when it returns false
    UCHAR Condition;
    USHORT Base;
    USHORT Offset;                        // the register is Base + Offset
    ULONG Value;
    UCHAR FirstChannel;
    UCHAR LastChannel;
    UCHAR Bandwidth;
    UCHAR PhyMode;
};

struct RfRegCondEntry {
    UCHAR Condition;
    UCHAR Bank;
    UCHAR Register;
    UCHAR Value;
    UCHAR FirstChannel;
    UCHAR LastChannel;
    UCHAR Bandwidth;
    UCHAR PhyMode;
};

struct MacRegCondEntry {
    UCHAR Condition;
    USHORT Register;
    ULONG Value;
    UCHAR FirstChannel;
    UCHAR LastChannel;
    UCHAR Bandwidth;
    UCHAR PhyMode;
};

struct PostBbInitEntry {
    USHORT Base;
    USHORT Offset;
    ULONG Value;
};

constexpr ULONG BB_REG_TABLE_ROWS = 92;
constexpr ULONG GLRT_TABLE_ROWS = 39;
constexpr ULONG RF_REG_TABLE_ROWS = 67;
constexpr ULONG MAC_REG_TABLE_ROWS = 8;
constexpr ULONG POST_BB_INIT_ROWS = 116;
constexpr ULONG BBP_INIT_E1A4_ROWS = 150;

extern const BbRegCondEntry BbRegTableB9E4[BB_REG_TABLE_ROWS];
extern const BbRegCondEntry GlrtTableB9E4[GLRT_TABLE_ROWS];
extern const RfRegCondEntry RfRegTableB9E4[RF_REG_TABLE_ROWS];
extern const MacRegCondEntry MacRegTableB9E4[MAC_REG_TABLE_ROWS];
extern const PostBbInitEntry PostBbInitTableB9E4[POST_BB_INIT_ROWS];
extern const RegValue8 BbpInitTableE1A4[BBP_INIT_E1A4_ROWS];

// Temperature rows: condition codes 11-25 of the baseband table. The AGC row writes the
// receive AGC word (0x2300 + 0x20).
constexpr UCHAR COND_TEMPERATURE_FIRST = 11;
constexpr UCHAR COND_TEMPERATURE_LAST = 25;
constexpr USHORT AGC_ROW_BASE = 0x2300;
constexpr USHORT AGC_ROW_OFFSET = 0x20;
inline bool IsAgcRow(const BbRegCondEntry& row) { return row.Base == AGC_ROW_BASE && row.Offset == AGC_ROW_OFFSET; }

// Inputs of a condition: the channel, bandwidth code (0 20, 1 40, 2 80 MHz), temperature
// level (0 normal, 1 high, 2 low) and wireless mode.
struct CondInputs {
    UCHAR Channel;
    UCHAR Bandwidth;
    ULONG TemperatureLevel;
    UCHAR PhyMode;
};
bool BbRowHolds(const BbRegCondEntry& row, const CondInputs& in);
bool RfRowHolds(const RfRegCondEntry& row, const CondInputs& in);
bool MacRowHolds(const MacRegCondEntry& row, const CondInputs& in);

// The AGC word of a row for the channel's LNA gain G: bits 8-15 less 2 x G. A result below
// 0 stops at 0 and one above the 7-bit gain field at its maximum; only bits 8-14 are filled.
UCHAR AgcRowGain(ULONG rowValue, UCHAR lnaGain);
ULONG AgcRowWord(ULONG rowValue, UCHAR gain);

// The walkers of the channel switch.
void UpdateRfRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void UpdateBbRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
void UpdateMacRegistersB9E4(QXMPAdapter* pAd, UCHAR channel);
// Walks the GLRT table when forced, or when 0x237C bit 4 matches the band (set at 2.4 GHz,
// clear at 5 GHz).
void SetGlrtB9E4(QXMPAdapter* pAd, UCHAR channel, UCHAR force);
