// Software CCMP on the receive paths with the replay rule: the frame's packet number must
// exceed the last one accepted on its counter (the TID of a data frame, RX_REPLAY_MGMT for a
// management frame) of the key its key id names; it is recorded only once the MIC verified.
// Replays are dropped and counted in pAd->Security.Replay.ReplaysDropped.
#pragma once

#include "driver/security/rx_replay.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct CipherKey;

// The key index the frame's key-id octet names (payload at the CCMP header, 16 bytes or more).
UCHAR CcmpRxKeyIndex(const UCHAR* payload);
// `keys`: four key slots; `window`: the replay window of the key CcmpRxKeyIndex names (null
// only for keys that keep no window: then no replay check). `mgmt` selects the management
// engine. TRUE: plaintext at `payload`, length - 16 bytes. FALSE: drop.
BOOLEAN CcmpRxDecrypt(QXMPAdapter* pAd, PUCHAR header, PUCHAR payload, ULONG length, CipherKey* keys,
                      RxReplayWindow* window, UCHAR counter, BOOLEAN mgmt);
