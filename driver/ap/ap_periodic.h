// The soft access point's share of the once-a-second work (command thread, passive level).
#pragma once

struct QXMPAdapter;

// Keeps the station table (ageing, held queues, station mix), the ERP and capability state and
// the HT operation mode, and rewrites the beacon's dynamic part when the TIM announces held
// traffic or the beacon was marked dirty.
//
// Interim: the receive-path evaluation scheduling, the HT protection reprogramming and the
// MAC hang check of the complete routine are not done here yet.
void APMlmePeriodicExec(QXMPAdapter* pAd);
