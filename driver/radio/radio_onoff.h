// Radio off and on under software control (radio-state request, hardware switch,
// initialisation). Passive level, command thread or initialise; no lock taken.
//
// MlmeRadioOff leaves the network (disassociation with reason 8, or deauthentication of every
// ad hoc peer with reason 3), sets ADAPTER_FLAG_RADIO_OFF, takes Wi-Fi Direct and the link
// down, trims the BSS table and powers the chip down (AsicRadioOff, which sets
// ADAPTER_FLAG_IDLE_RADIO_OFF). MlmeRadioOn powers the chip up, clears both flags, posts the
// bulk-in transfers again and, when radio off had dropped a connection, asks for the
// reconnection to the kept BSS's SSID.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG RADIO_OFF_DISASSOC_WAIT_US = 500000;
constexpr ULONG RADIO_SWITCH_SETTLE_US = 10000;
// Baseband register 152, bit 7: the antenna-diversity switch of D4B8, D4BC and D6BC.
constexpr UCHAR BBP_ANTENNA_SWITCH = 152;
constexpr UCHAR BBP_ANTENNA_SWITCH_BIT = 0x80;
// Legacy MCU power-on: the wake-up command's arguments.
constexpr UCHAR MCU_WAKEUP_ARG0 = 0x00;
constexpr UCHAR MCU_WAKEUP_ARG1 = 0x02;
// E1F6 class: the control-register set loaded after radio on.
constexpr UCHAR LOAD_CR_RADIO_ON = 2;
// Value of the vendor LED request that radio off posts in LED mode 10.
constexpr ULONG LED_OID_RADIO_OFF = 2;

void MlmeRadioOff(QXMPAdapter* pAd);
void MlmeRadioOn(QXMPAdapter* pAd);
