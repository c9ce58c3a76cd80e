// Stand-in until the scan engine is built.
#include "driver/sta/scan_engine.h"

// 0 is the end-of-list answer: on it the connect scan in ScanTimeoutAction sorts its candidates,
// provided connect control is waiting for that scan.
UCHAR NextChannel(QXMPAdapter*, UCHAR) { return 0; }
void ScanNextChannel(QXMPAdapter*) {}
ULONG ScanDwellTime(QXMPAdapter*, UCHAR, UCHAR) { return 0; }
void ChooseExtChannel(QXMPAdapter*, UCHAR) {}
void InvalidStateWhenScan(QXMPAdapter*, MlmeQueueElem*) {}
void InvalidStateWhenJoin(QXMPAdapter*, MlmeQueueElem*) {}
void InvalidStateWhenStart(QXMPAdapter*, MlmeQueueElem*) {}
void MarkBgChannelsFlag(QXMPAdapter*) {}
void ClearChannelsFlag(QXMPAdapter*) {}
