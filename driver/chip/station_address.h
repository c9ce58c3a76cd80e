// The station address the EEPROM gives, made safe to transmit from.
#pragma once

struct QXMPAdapter;

// A blank (all 0xFF), all-zero or group (multicast) address read from the EEPROM names no
// station: PermanentAddress then becomes a locally administered individual address from the
// platform's generator, traced once. A configured address ("NetworkAddress") still wins, as
// NICSetCurrentAddress keeps it over PermanentAddress.
void NICMakeStationAddressUsable(QXMPAdapter* pAd);
