// Kernel handles: each handle points at a platform record whose first member is its kind,
// so that ZwClose can close any of them.
#pragma once

#include "platform/kernel/nt_types.h"

namespace qx::platform {

enum class HandleKind : uint32_t { Thread = 0x54485244, File = 0x46494C45 };

struct HandleHeader {
    HandleKind kind;
};

// Closes a file handle (implemented with the file calls); ZwClose forwards file handles here.
NTSTATUS CloseFileHandle(HANDLE handle);

}  // namespace qx::platform
