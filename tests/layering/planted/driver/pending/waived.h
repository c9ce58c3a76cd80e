#pragma once
#include <openssl/rand.h>
