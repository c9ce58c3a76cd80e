// Stand-in until the conversion is built: a raw byte other than 0 reads as a signed dBm value.
#include "driver/sta/rssi.h"

CHAR ConvertToRssi(QXMPAdapter*, UCHAR raw, UCHAR, UCHAR, UCHAR) {
    constexpr CHAR RSSI_NONE = -99;
    return raw == 0 ? RSSI_NONE : static_cast<CHAR>(raw);
}

void CellPowerLimitToTxPower(QXMPAdapter*, UCHAR) {}
