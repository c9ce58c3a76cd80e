// The soft access point's (and the Wi-Fi Direct group owner's) share of the once-a-second
// work (command thread, passive level).
#pragma once

struct QXMPAdapter;

// In order: the MAC's statistics; the receive-path evaluation's schedule (every 10th second
// with more than 50 frames sent in the last second, else every 3rd; not with per-packet
// diversity or with the evaluation switched off); the station table (ageing, held queues,
// station mix); the end of a neighbour's HT protection, the HT operation mode, the ERP and
// capability state; the beacon (the group
// owner's every second, else the dynamic part when the TIM holds traffic or the beacon is
// dirty); the HT protection registers when the protection mode changed or a station has a
// transmit block-ack session; the MAC hang check (0x10F4 bit 29 with bit 7 or 5: the MAC is
// reset through 0x1004 = 1 and restarted with the transmit and receive enables).
void APMlmePeriodicExec(QXMPAdapter* pAd);
