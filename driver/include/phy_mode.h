// Wireless modes (PhyMode): which bands the scan channel list covers, which legacy rate sets
// are configured, and whether HT and VHT are used. HT modes are 5 to 12, VHT modes 11 and 12.
// Value 13 passes the mode corrections unchanged and enables a 2.4 GHz channel list only.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr UCHAR PHYMODE_B_G = 0;
constexpr UCHAR PHYMODE_B = 1;
constexpr UCHAR PHYMODE_A = 2;
constexpr UCHAR PHYMODE_A_B_G = 3;
constexpr UCHAR PHYMODE_G = 4;
constexpr UCHAR PHYMODE_A_B_G_N = 5;
constexpr UCHAR PHYMODE_N_24G = 6;
constexpr UCHAR PHYMODE_G_N = 7;
constexpr UCHAR PHYMODE_A_N = 8;
constexpr UCHAR PHYMODE_B_G_N = 9;
constexpr UCHAR PHYMODE_A_G_N = 10;
constexpr UCHAR PHYMODE_A_B_G_N_AC = 11;
constexpr UCHAR PHYMODE_A_N_AC = 12;
constexpr UCHAR PHYMODE_UNNAMED_13 = 13;   // accepted, enables only a 2.4 GHz channel list

constexpr UCHAR PHYMODE_HT_FIRST = PHYMODE_A_B_G_N;
constexpr UCHAR PHYMODE_HT_LAST = PHYMODE_A_N_AC;

constexpr bool PhyModeIsHt(ULONG mode) { return mode >= PHYMODE_HT_FIRST && mode <= PHYMODE_HT_LAST; }
constexpr bool PhyModeIsVht(ULONG mode) { return mode == PHYMODE_A_B_G_N_AC || mode == PHYMODE_A_N_AC; }

// The mode's name as the driver reports it (qxsim, traces); "unknown" outside 0-12.
constexpr const char* PhyModeName(ULONG mode) {
    constexpr const char* names[] = {"PHYMODE_B_G",   "PHYMODE_B",      "PHYMODE_A",          "PHYMODE_A_B_G",
                                     "PHYMODE_G",     "PHYMODE_A_B_G_N", "PHYMODE_N_24G",     "PHYMODE_G_N",
                                     "PHYMODE_A_N",   "PHYMODE_B_G_N",  "PHYMODE_A_G_N",      "PHYMODE_A_B_G_N_AC",
                                     "PHYMODE_A_N_AC"};
    return mode <= PHYMODE_A_N_AC ? names[mode] : "unknown";
}
