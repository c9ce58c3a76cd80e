// The receive-path evaluation of access-point-like operation: a measuring window armed on
// the once-a-second schedule (20 ms under traffic, 300 ms otherwise), then a decision whether
// the third receive path is worth keeping, from the chains' RSSI of frames the access point
// received. Command thread (passive level).
#pragma once

struct QXMPAdapter;

// Called by AsicEvaluateRxAnt in access-point-like operation: programs the baseband's
// receive paths and arms Mlme.Core.RxAntEvalTimer for the window.
void ApRxAntennaDiversityStart(QXMPAdapter* pAd);
// INTCMD_RX_ANT_EVAL's end of the window: the last RSSIs after a long window, the averages
// after a short one, decide the count; the baseband's receive paths are programmed again.
void ApRxAntennaDiversityEnd(QXMPAdapter* pAd);
