// NDIS file calls (firmware and tables): the whole file is read from the sandbox at open.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"
#include "platform/ndis/ndis_internal.h"

using namespace qx::platform::ndis;

namespace {

// 64 MiB, or 67108864 bytes. A file of exactly this size still opens.
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;

// An open file with its whole content in memory. Mapping hands out the address of bytes, so the
// vector must not be resized after the open.
struct NdisFile {
    uint32_t magic = detail::MAGIC_FILE;
    std::vector<uint8_t> bytes;
    bool mapped = false;
};

std::atomic<int> gOpenFiles{0};
std::atomic<int> gMappedFiles{0};
// A one-shot switch: the next NdisMapFile call with a valid handle fails and turns it off.
std::atomic<bool> gFailNextMap{false};

// The names of the files opened, for the host's report of what a driver read; the latest
// OPENED_NAMES_KEPT.
constexpr size_t OPENED_NAMES_KEPT = 64;
struct OpenedNames {
    qx::platform::Mutex mutex;
    std::vector<std::string> names;
};
// Created on first use and never deleted, so it remains usable by code that runs while the process
// shuts down.
OpenedNames& Opened() {
    static OpenedNames* opened = new OpenedNames;
    return *opened;
}

NdisFile* ValidFile(NDIS_HANDLE handle, const char* caller) {
    auto* file = static_cast<NdisFile*>(handle);
    if (!file || file->magic != detail::MAGIC_FILE) {
        std::string message = std::string(caller) + " with an invalid file handle";
        qx::platform::AssertFailed(message.c_str(), __FILE__, __LINE__);
        return nullptr;
    }
    return file;
}

}  // namespace

// Reads the whole file and closes the descriptor before returning, so the handle depends only on
// memory. The outputs are preset to null, zero and not found, which is what an empty name or a
// failed open reports.
void NdisOpenFile(PNDIS_STATUS status, PNDIS_HANDLE fileHandle, PUINT fileLength, PNDIS_STRING fileName,
                  NDIS_PHYSICAL_ADDRESS) {
    QX_ASSERT_MAY_BLOCK("NdisOpenFile");
    *fileHandle = nullptr;
    *fileLength = 0;
    *status = NDIS_STATUS_FILE_NOT_FOUND;
    std::u16string name = detail::FromNdisString(fileName);
    if (name.empty()) return;
    NTSTATUS openStatus;
    int fd = qx::platform::OpenSandboxFileForRead(name, true, &openStatus);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        *status = NDIS_STATUS_ERROR_READING_FILE;
        return;
    }
    if (st.st_size > kMaxFileBytes) {
        close(fd);
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    auto* file = new NdisFile;
    file->bytes.resize(static_cast<size_t>(st.st_size));
    file->bytes.reserve(1);  // a mapped empty file still has an address
    size_t done = 0;
    while (done < file->bytes.size()) {
        // A read may return less than asked, so it continues where the last one ended: after 4096
        // of 10000 bytes, the next call asks for 5904 at offset 4096.
        ssize_t n = read(fd, file->bytes.data() + done, file->bytes.size() - done);
        // A signal interrupted the call before any data came; this is no error, so it tries again.
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended earlier than fstat reported. The size check below turns that,
        // like a read error, into a failed open.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != file->bytes.size()) {
        delete file;
        *status = NDIS_STATUS_ERROR_READING_FILE;
        return;
    }
    ++gOpenFiles;
    {
        std::string narrow;
        // The report is kept in ASCII: each UTF-16 unit from 0x80 up becomes a question mark.
        for (char16_t c : name) narrow += c < 0x80 ? static_cast<char>(c) : '?';
        qx::platform::MutexLock guard(Opened().mutex);
        std::vector<std::string>& names = Opened().names;
        // At 64 names the oldest, at the front, makes room, so the list stays in order of opening.
        if (names.size() == OPENED_NAMES_KEPT) names.erase(names.begin());
        names.push_back(narrow);
    }
    *fileHandle = file;
    *fileLength = static_cast<UINT>(file->bytes.size());
    *status = NDIS_STATUS_SUCCESS;
}

// Hands out the address of the bytes read at open; nothing is copied. A file has one mapping at a
// time, and a second call fails until NdisUnmapFile.
void NdisMapFile(PNDIS_STATUS status, PVOID* mappedBuffer, NDIS_HANDLE fileHandle) {
    *mappedBuffer = nullptr;
    NdisFile* file = ValidFile(fileHandle, "NdisMapFile");
    if (!file) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    // The exchange reads and clears the switch in one step, so a single call takes the failure. It
    // follows the handle check, so a bad handle does not use it up.
    if (gFailNextMap.exchange(false)) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    if (file->mapped) {
        *status = NDIS_STATUS_ALREADY_MAPPED;
        return;
    }
    file->mapped = true;
    ++gMappedFiles;
    *mappedBuffer = file->bytes.data();
    *status = NDIS_STATUS_SUCCESS;
}

void NdisUnmapFile(NDIS_HANDLE fileHandle) {
    NdisFile* file = ValidFile(fileHandle, "NdisUnmapFile");
    // Unmapping a file that is not mapped does nothing, which keeps the mapped count from dropping
    // twice.
    if (!file || !file->mapped) return;
    file->mapped = false;
    --gMappedFiles;
}

void NdisCloseFile(NDIS_HANDLE fileHandle) {
    NdisFile* file = ValidFile(fileHandle, "NdisCloseFile");
    if (!file) return;
    // Closing also ends a mapping still in place, so the count stays right. The mapped address
    // dies with the file.
    if (file->mapped) --gMappedFiles;
    --gOpenFiles;
    file->magic = detail::MAGIC_DEAD;
    delete file;
}

namespace qx::platform::ndis {

int OpenNdisFileCount() { return gOpenFiles.load(); }
int MappedNdisFileCount() { return gMappedFiles.load(); }
void FailNextFileMap() { gFailNextMap.store(true); }

std::vector<std::string> OpenedNdisFileNames() {
    qx::platform::MutexLock guard(Opened().mutex);
    return Opened().names;
}

void ClearOpenedNdisFileNames() {
    qx::platform::MutexLock guard(Opened().mutex);
    Opened().names.clear();
}

}  // namespace qx::platform::ndis
