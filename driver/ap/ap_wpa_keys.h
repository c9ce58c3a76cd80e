// Key derivations of the access point's authenticator (IEEE 802.11i).
#pragma once

#include "platform/kernel/nt_types.h"

// GTK = PRF(GMK, "Group key expansion", AA || GNonce); the first `length` bytes go to `output`.
// `gmk` and `gnonce` are 32 bytes, `address` (AA, the access point's own) 6.
void ApWpaDeriveGtk(const UCHAR* gmk, const UCHAR* gnonce, const UCHAR* address, UCHAR* output, ULONG length);
