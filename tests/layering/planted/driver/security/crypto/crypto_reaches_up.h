#pragma once
#include "platform/kernel/nt_types.h"
#include "driver/include/byte_order.h"
#include "driver/security/crypto/crypto_block_cipher.h"
#include "driver/security/supplicant.h"
#include "driver/core/core_queue.h"
#include <openssl/aes.h>
