// A new operating width for the station (from the beacons at join and while connected, the
// scan engine and a debug request): HT and VHT wireless modes only.
#include "driver/include/adapter.h"
#include "driver/include/phy_mode.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/radio/rx_gain.h"
#include "driver/sta/connect/cntl_machine.h"

void CntlChannelWidth(QXMPAdapter* pAd, UCHAR, UCHAR centralChannel, UCHAR bandwidth, UCHAR extension) {
    if (!PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) return;
    pAd->Chip.Asic.Link.Bandwidth = bandwidth;
    SwitchBandwidth(pAd, TRUE, centralChannel, bandwidth, extension);
    QXMPSetAgcInitValue(pAd, bandwidth);
    BbSaveRxAgcVga(pAd);
}
