// The HT capability an ad hoc station offers in its beacon and probe responses.
#pragma once

#include "driver/include/ht_elements.h"
#include "driver/mlme/mlme_settings.h"

// Greenfield is never offered in an ad hoc network, and the network says so: clears it in the
// station's own HT capability, sets non-greenfield-present in the HT operation, and returns the
// capability to send, carrying the configured MCS set.
HtCapabilityIe AdhocHtCapability(MlmeSettings& mlme);
