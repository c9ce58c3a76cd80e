// SupportedOidList, the answer of OID_GEN_SUPPORTED_LIST: every value a handler table has a
// row for (the front's own rows and the station tables), ascending, each once. Built at
// compile time from the tables, so a new row is listed without a second edit.
#pragma once

#include "platform/ndis/ndis.h"

// The list and its number of values (the answer is count x 4 bytes). The station query
// handler's OID_GEN_SUPPORTED_LIST row answers from it.
void OidSupportedList(const ULONG** list, ULONG* count);
