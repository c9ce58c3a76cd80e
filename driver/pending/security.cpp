#include "driver/pending/security.h"
