// Shared by the two parses of a BSS's security offer (its own elements, and a record of the
// multiple-SSID vendor element).
#pragma once

#include "driver/include/bss_entry.h"

// Clears what both parses derive: the authentication modes, the WPA and RSN ciphers with
// their mixed marks, the WEP group suite and the RSN capabilities.
void BssClearSecurityOffer(BssEntry* entry);
