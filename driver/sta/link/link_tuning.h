// The chip tuning blocks that link up runs for the new link, per chip generation and kind of
// access point (LDPC, AC0 TXOP and fallback, A-MPDU density and HT protection, the C3D1 TKIP
// register, retry limits and RTS, transmit-ALC reference, C8F1 three-path, D6BC RF, E1F6 power
// and power reference, link calibrations). Each runs at passive level in the MLME thread.
#pragma once

struct QXMPAdapter;

void LinkTuneLdpcMode(QXMPAdapter* pAd);
void LinkTuneAc0Txop(QXMPAdapter* pAd);
void LinkTuneHtDensity(QXMPAdapter* pAd);
void LinkTuneC3d1Tkip(QXMPAdapter* pAd);
void LinkTuneRetryLimits(QXMPAdapter* pAd);       // infrastructure links only
void LinkTuneRtsRegisters(QXMPAdapter* pAd);
void LinkTuneTxAlcReference(QXMPAdapter* pAd);
void LinkTuneC8f1ThreePath(QXMPAdapter* pAd);
void LinkTuneD6bcRf(QXMPAdapter* pAd);
void LinkTuneE1f6Power(QXMPAdapter* pAd);
void LinkTuneCalibrations(QXMPAdapter* pAd);
