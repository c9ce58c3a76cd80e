// The access point's once-a-second upkeep of its stations in the peer table: idle and aged-out
// stations removed, dozing stations' queues emptied when held too long, the station mix (power
// save, legacy, non-greenfield, 20 MHz only, forced protection, block-ack originators), the
// transmit block-ack window and MAX_LEN_CFG that follow from it, and the power smoothing on
// the strongest station of the newer chips.
#pragma once

struct QXMPAdapter;

// Command thread, passive level.
void MacTableMaintenance(QXMPAdapter* pAd);
