// The channel data of the configuration memory as the configuration utility reads it: the three
// channel-mask words the EEPROM load took for the scan channel list, answered as the
// (little-endian) host stores them.
#include "driver/include/adapter.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

static_assert(sizeof(ChipEepromSettings::ChannelMasks) == CHANNEL_EEPROM_WORDS_LEN);

// Exactly 6 bytes; a refusal leaves BytesNeeded 0.
NDIS_STATUS OidQueryChannelEepromWords(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    if (request->Length != CHANNEL_EEPROM_WORDS_LEN) {
        answer->Direct = TRUE;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    OidAnswerBytes(answer, pAd->Chip.EepromSettings.ChannelMasks, CHANNEL_EEPROM_WORDS_LEN);
    return NDIS_STATUS_SUCCESS;
}
