// Counted strings and the kernel file calls over the host file system, confined to the
// sandbox root: names are mapped component by component, ".." and foreign prefixes are
// refused, and every component is opened relative to its parent without following
// symbolic links, so no name reaches a file outside the root.
#include "platform/kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/pool.h"

namespace {

// Tag for the pool buffers that the two converting functions allocate and the two RtlFree
// functions release; allocation and release must use the same tag.
constexpr ULONG kStringTag = QX_TAG("RtlS");
constexpr size_t kMaxNameChars = 32767;
// Counted in UTF-8 bytes after conversion, not in characters: 100 characters that take three bytes
// each make 300 bytes and are refused.
constexpr size_t kMaxComponentBytes = 255;

// ---------------------------------------------------------------- counted strings

size_t WideLength(PCWSTR s) {
    // Counts UTF-16 units up to the first zero, so the text must be terminated; a surrogate pair
    // counts as two.
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// ---------------------------------------------------------------- sandbox names

struct SandboxState {
    // Guards root. Callers copy the string out under the lock and do their file system work after
    // releasing it.
    qx::platform::Mutex mutex;
    std::string root;
};

SandboxState& Sandbox() {
    // Allocated once on first use and never deleted, so code that runs during static destruction
    // can still use it. Files() works the same way.
    static SandboxState* state = new SandboxState;
    return *state;
}

// Folds A to Z only, so the result does not depend on a locale. The prefix must be plain ASCII
// because its bytes are compared directly with UTF-16 units.
bool StartsWithNoCase(const std::u16string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t a = s[i];
        char16_t b = static_cast<unsigned char>(prefix[i]);
        if (a >= u'A' && a <= u'Z') a = a - u'A' + u'a';
        if (b >= u'A' && b <= u'Z') b = b - u'A' + u'a';
        if (a != b) return false;
    }
    return true;
}

// Splits a driver-side name into the components below the root.
NTSTATUS SplitSandboxName(const std::u16string& name, std::vector<std::string>* components) {
    if (name.empty()) return STATUS_OBJECT_NAME_INVALID;
    if (name.size() > kMaxNameChars) return STATUS_NAME_TOO_LONG;
    std::u16string rest;
    if (StartsWithNoCase(name, "\\SystemRoot\\")) {
        rest = name.substr(12);
    } else if (StartsWithNoCase(name, "\\??\\")) {
        rest = name.substr(4);
    } else if (name[0] == u'\\' || name[0] == u'/') {
        return STATUS_OBJECT_NAME_INVALID;  // another namespace or an absolute host path
    } else {
        rest = name;
    }
    // The range below 0x20 includes zero. The components later go to host calls as C strings,
    // where an embedded zero would cut the name short.
    for (char16_t c : rest) {
        // Control characters, the characters Windows refuses in names, and ':' (drive
        // letters and alternate streams) have no place in a sandbox name.
        if (c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
            c == u'|')
            return STATUS_OBJECT_NAME_INVALID;
    }
    components->clear();
    std::u16string part;
    // Ends the component collected in part. Empty parts and "." are dropped, so doubled or
    // trailing separators do no harm. A ".." is refused outright, even in "a\..\b", which would
    // have stayed below the root.
    auto flush = [&]() -> NTSTATUS {
        if (part.empty() || part == u".") {
            part.clear();
            return STATUS_SUCCESS;
        }
        if (part == u"..") return STATUS_OBJECT_NAME_INVALID;
        std::string utf8 = qx::platform::Utf16ToUtf8(part);
        if (utf8.size() > kMaxComponentBytes) return STATUS_NAME_TOO_LONG;
        components->push_back(std::move(utf8));
        part.clear();
        return STATUS_SUCCESS;
    };
    for (char16_t c : rest) {
        if (c == u'\\' || c == u'/') {
            NTSTATUS s = flush();
            if (s != STATUS_SUCCESS) return s;
        } else {
            part += c;
        }
    }
    // The last component has no separator after it, so it is flushed here.
    NTSTATUS s = flush();
    if (s != STATUS_SUCCESS) return s;
    if (components->empty()) return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

// Translates the errno of a failed host call. Callers save errno before they close descriptors,
// since close may overwrite it.
NTSTATUS StatusFromErrno(int error) {
    switch (error) {
        case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
        case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
        case ELOOP: return STATUS_ACCESS_DENIED;  // a symbolic link on the path
        case EACCES:
        case EPERM:
        case EROFS: return STATUS_ACCESS_DENIED;
        case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
        case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
        case ENAMETOOLONG: return STATUS_NAME_TOO_LONG;
        case ENOMEM:
        case EMFILE:
        case ENFILE: return STATUS_INSUFFICIENT_RESOURCES;
        default: return STATUS_UNSUCCESSFUL;
    }
}

// The entry of `dir` that matches `name`: the name itself when it exists, otherwise (when
// caseInsensitive) the first entry equal to it without regard to ASCII case.
std::string ResolveCase(int dir, const std::string& name, bool caseInsensitive) {
    struct stat st;
    // The exact spelling wins over a case variant. AT_SYMLINK_NOFOLLOW makes the test look at the
    // entry itself, so a link whose target is absent still counts as present.
    if (!caseInsensitive || fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    // fdopendir takes over the descriptor it is given and closedir closes it. Working on a
    // duplicate keeps the caller's dir open. On failure the name is returned unchanged, and the
    // caller's own open then reports the outcome.
    int copy = dup(dir);
    if (copy < 0) return name;
    DIR* d = fdopendir(copy);
    if (!d) {
        close(copy);
        return name;
    }
    // A duplicate shares its read offset with the original, so an earlier scan through dir would
    // otherwise leave this one starting at the end.
    rewinddir(d);
    std::string found = name;
    while (dirent* e = readdir(d)) {
        // With several entries that differ only in case, the one readdir returns first is taken,
        // and that order is up to the file system.
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// Opens the directory that holds the last component. Returns its descriptor or -1.
int OpenParentDirectory(const std::vector<std::string>& components, bool caseInsensitive, NTSTATUS* status) {
    // Walks down from the root one descriptor at a time. For the components a, b, c it opens a,
    // then b inside a, and returns the descriptor of b; a single component returns the root
    // itself. The caller owns the descriptor and must close it.
    std::string root;
    {
        qx::platform::MutexLock guard(Sandbox().mutex);
        root = Sandbox().root;
    }
    if (root.empty()) {
        *status = STATUS_OBJECT_PATH_NOT_FOUND;
        return -1;
    }
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *status = STATUS_OBJECT_PATH_NOT_FOUND;
        return -1;
    }
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        std::string entry = ResolveCase(dir, components[i], caseInsensitive);
        int next = openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close(dir), which may change errno. The parent is closed whether or not the
        // next open worked, so one descriptor at most is held between steps.
        int error = errno;
        close(dir);
        if (next < 0) {
            *status = error == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(error);
            return -1;
        }
        dir = next;
    }
    *status = STATUS_SUCCESS;
    return dir;
}

// Makes sure an opened descriptor is a regular file and switches it back to blocking I/O.
NTSTATUS CheckRegularFile(int fd, struct stat* st) {
    // Leaves fd open on failure; the caller closes it. The type is checked on the opened
    // descriptor rather than on the name, so the entry cannot be swapped between check and use.
    if (fstat(fd, st) != 0) return StatusFromErrno(errno);
    if (S_ISDIR(st->st_mode)) return STATUS_FILE_IS_A_DIRECTORY;
    // Refuses pipes, sockets and devices. The callers open with O_NONBLOCK so that a pipe without
    // a peer cannot hang them before this check is reached.
    if (!S_ISREG(st->st_mode)) return STATUS_ACCESS_DENIED;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- file handles

struct FileObject {
    qx::platform::HandleHeader header{qx::platform::HandleKind::File};
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    // The FILE_SHARE_ bits this opener grants to others, kept for comparison with later opens.
    ULONG share = 0;
    // Byte offset used when a call names none. Successful reads and writes move it to the end of
    // what was transferred, also when the call gave an explicit offset.
    uint64_t position = 0;
    // Device and inode together identify the file, so two spellings of a name or two hard links
    // count as the same file in the sharing check.
    dev_t device = 0;
    ino_t inode = 0;
};

struct FileTable {
    // Guards live and the mutable fields of the objects in it. Reads and writes hold it for the
    // whole transfer, so a handle cannot be closed under them; it also means that file I/O runs
    // one call at a time.
    qx::platform::Mutex mutex;
    std::set<FileObject*> live;
};

FileTable& Files() {
    static FileTable* table = new FileTable;
    return *table;
}

// The record behind a live handle, or null.
FileObject* LookupLocked(HANDLE handle) {
    // The pointer serves as a search key and is not dereferenced here, so a stale or foreign
    // handle gives null instead of a bad access. Files().mutex must be held, and the result is
    // valid only while it stays held.
    auto* object = static_cast<FileObject*>(handle);
    return Files().live.count(object) ? object : nullptr;
}

// Sharing is tested in both directions: the new access against what earlier openers allow, and
// their access against what the new one allows. If a file is open with FILE_SHARE_READ alone, a
// second open for writing conflicts. The caller must keep Files().mutex from this check until its
// object is inserted, or two conflicting opens could both pass.
bool SharingConflictLocked(const struct stat& st, bool read, bool write, ULONG share) {
    for (FileObject* other : Files().live) {
        if (other->device != st.st_dev || other->inode != st.st_ino) continue;
        if (read && !(other->share & FILE_SHARE_READ)) return true;
        if (write && !(other->share & FILE_SHARE_WRITE)) return true;
        if (other->canRead && !(share & FILE_SHARE_READ)) return true;
        if (other->canWrite && !(share & FILE_SHARE_WRITE)) return true;
    }
    return false;
}

// The offset a read or write starts at: explicit, or the handle's position.
bool ResolveOffset(const FileObject* file, PLARGE_INTEGER byteOffset, uint64_t* offset) {
    // High part -1 with low part 0xFFFFFFFE is -2 as a 64-bit value, so this test must come before
    // the refusal of negative offsets. The end-of-file marker, -1, is refused here; ZwWriteFile
    // handles it before calling.
    if (!byteOffset || (byteOffset->u.HighPart == -1 && byteOffset->u.LowPart == FILE_USE_FILE_POINTER_POSITION)) {
        *offset = file->position;
        return true;
    }
    if (byteOffset->QuadPart < 0) return false;
    *offset = static_cast<uint64_t>(byteOffset->QuadPart);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- counted strings

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    // Nothing is copied: the string points at the source, which must outlive it.
    destination->Buffer = const_cast<PWSTR>(source);
    if (!source) {
        destination->Length = destination->MaximumLength = 0;
        return;
    }
    size_t bytes = WideLength(source) * sizeof(WCHAR);
    // The limit keeps the length even and leaves room for the terminator: 0xFFFC + 2 is 0xFFFE,
    // which still fits a USHORT. "abc" gives Length 6 and MaximumLength 8.
    if (bytes > 0xFFFC) bytes = 0xFFFC;
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

void RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
    destination->Buffer = const_cast<PSTR>(source);
    if (!source) {
        destination->Length = destination->MaximumLength = 0;
        return;
    }
    size_t bytes = std::strlen(source);
    // With the terminator added, the largest MaximumLength is 0xFFFF, the top of a USHORT.
    if (bytes > 0xFFFE) bytes = 0xFFFE;
    destination->Length = static_cast<USHORT>(bytes);
    destination->MaximumLength = static_cast<USHORT>(bytes + 1);
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, PCANSI_STRING source,
                                      BOOLEAN allocateDestinationString) {
    size_t chars = source->Length;
    size_t bytes = chars * sizeof(WCHAR);
    // Each byte becomes two, so a source longer than 32766 bytes cannot be described by the 16-bit
    // lengths.
    if (bytes > 0xFFFC) return STATUS_INVALID_PARAMETER;
    if (allocateDestinationString) {
        auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
        if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
        destination->Buffer = buffer;
        destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    // The unsigned cast prevents sign extension: byte 0xE9 must become 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < chars; ++i)
        destination->Buffer[i] = static_cast<WCHAR>(static_cast<unsigned char>(source->Buffer[i]));
    destination->Length = static_cast<USHORT>(bytes);
    // A missing terminator is not an error. Two characters fill a 4-byte buffer without one, while
    // a 6-byte buffer gets a zero at index 2. Readers must go by Length.
    if (bytes + sizeof(WCHAR) <= destination->MaximumLength) destination->Buffer[chars] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source,
                                      BOOLEAN allocateDestinationString) {
    // Length is in bytes; an odd last byte is dropped by the division.
    size_t chars = source->Length / sizeof(WCHAR);
    if (allocateDestinationString) {
        auto* buffer = static_cast<PSTR>(ExAllocatePoolWithTag(PagedPool, chars + 1, kStringTag));
        if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
        destination->Buffer = buffer;
        destination->MaximumLength = static_cast<USHORT>(chars + 1);
    } else if (chars > destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < chars; ++i) {
        WCHAR c = source->Buffer[i];
        // Units above 0xFF have no Latin-1 form and become a question mark, so a surrogate pair
        // yields two.
        destination->Buffer[i] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
    }
    destination->Length = static_cast<USHORT>(chars);
    if (chars + 1 <= destination->MaximumLength) destination->Buffer[chars] = 0;
    return STATUS_SUCCESS;
}

void RtlFreeUnicodeString(PUNICODE_STRING unicodeString) {
    // For buffers that RtlAnsiStringToUnicodeString allocated. A string set by
    // RtlInitUnicodeString points at memory of the caller that must not go to the pool.
    if (unicodeString->Buffer) ExFreePoolWithTag(unicodeString->Buffer, kStringTag);
    unicodeString->Buffer = nullptr;
    unicodeString->Length = unicodeString->MaximumLength = 0;
}

void RtlFreeAnsiString(PANSI_STRING ansiString) {
    if (ansiString->Buffer) ExFreePoolWithTag(ansiString->Buffer, kStringTag);
    // Clearing the fields makes a second call on the same string do nothing.
    ansiString->Buffer = nullptr;
    ansiString->Length = ansiString->MaximumLength = 0;
}

// ---------------------------------------------------------------- sandbox

namespace qx::platform {

std::string Utf16ToUtf8(const std::u16string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t c = in[i];
        // Takes a high surrogate together with the low one after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, which is written below as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void SetFileSandboxRoot(const std::string& hostDirectory) {
    qx::platform::MutexLock guard(Sandbox().mutex);
    Sandbox().root = hostDirectory;
}

std::string FileSandboxRoot() {
    qx::platform::MutexLock guard(Sandbox().mutex);
    return Sandbox().root;
}

NTSTATUS MapSandboxName(const std::u16string& name, std::string* hostPath) {
    std::vector<std::string> components;
    NTSTATUS status = SplitSandboxName(name, &components);
    if (status != STATUS_SUCCESS) return status;
    std::string root = FileSandboxRoot();
    if (root.empty()) return STATUS_OBJECT_PATH_NOT_FOUND;
    std::string path = root;
    for (const std::string& c : components) {
        // Avoids a doubled slash when the root was set with one at its end.
        if (path.empty() || path.back() != '/') path += '/';
        path += c;
    }
    *hostPath = path;
    return STATUS_SUCCESS;
}

// The descriptor belongs to the caller. It has no FileObject, so it takes no part in the sharing
// check and is not in OpenFileHandleCount.
int OpenSandboxFileForRead(const std::u16string& name, bool caseInsensitive, NTSTATUS* status) {
    std::vector<std::string> components;
    *status = SplitSandboxName(name, &components);
    if (*status != STATUS_SUCCESS) return -1;
    int dir = OpenParentDirectory(components, caseInsensitive, status);
    if (dir < 0) return -1;
    std::string entry = ResolveCase(dir, components.back(), caseInsensitive);
    int fd = openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int error = errno;
    close(dir);
    if (fd < 0) {
        *status = StatusFromErrno(error);
        return -1;
    }
    struct stat st;
    *status = CheckRegularFile(fd, &st);
    if (*status != STATUS_SUCCESS) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenFileHandleCount() {
    qx::platform::MutexLock guard(Files().mutex);
    return static_cast<int>(Files().live.size());
}

NTSTATUS CloseFileHandle(HANDLE handle) {
    FileObject* file;
    {
        // Lookup and removal happen under one lock, so of two concurrent closes of a handle one
        // succeeds and the other gets STATUS_INVALID_HANDLE. After the removal no other call can
        // find the object, so it is closed and deleted outside the lock.
        qx::platform::MutexLock guard(Files().mutex);
        file = LookupLocked(handle);
        if (!file) return STATUS_INVALID_HANDLE;
        Files().live.erase(file);
    }
    close(file->fd);
    delete file;
    return STATUS_SUCCESS;
}

}  // namespace qx::platform

// ---------------------------------------------------------------- file calls

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, PVOID, ULONG) {
    QX_ASSERT_MAY_BLOCK("ZwCreateFile");
    // RootDirectory must be null, since names are resolved from the sandbox root alone. The
    // dispositions run from 0 to FILE_OVERWRITE_IF. This return leaves the status block unwritten,
    // as the pointer may itself be null.
    if (!fileHandle || !ioStatusBlock || !objectAttributes || !objectAttributes->ObjectName ||
        !objectAttributes->ObjectName->Buffer || objectAttributes->RootDirectory ||
        createDisposition > FILE_OVERWRITE_IF || (createOptions & FILE_DIRECTORY_FILE))
        return STATUS_INVALID_PARAMETER;
    *fileHandle = nullptr;
    ioStatusBlock->Information = 0;

    const UNICODE_STRING* nameString = objectAttributes->ObjectName;
    // Built from the counted length, because the buffer need not be terminated.
    std::u16string name(nameString->Buffer, nameString->Length / sizeof(WCHAR));
    const bool caseInsensitive = (objectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;
    const bool read = (desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    const bool write = (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    const bool truncates = createDisposition == FILE_SUPERSEDE || createDisposition == FILE_OVERWRITE ||
                           createDisposition == FILE_OVERWRITE_IF;

    // Failures from here on go through this helper, so the status block agrees with the return
    // value; the handle is already null and Information 0.
    auto fail = [&](NTSTATUS s) {
        ioStatusBlock->Status = s;
        return s;
    };

    std::vector<std::string> components;
    NTSTATUS status = SplitSandboxName(name, &components);
    if (status != STATUS_SUCCESS) return fail(status);
    int dir = OpenParentDirectory(components, caseInsensitive, &status);
    if (dir < 0) return fail(status);

    std::string entry = ResolveCase(dir, components.back(), caseInsensitive);
    // ftruncate needs a writable descriptor, so a truncating disposition opens for writing even
    // when the caller asked to read. What the handle may do is still decided by canRead and
    // canWrite.
    const int hostAccess = (write || truncates) ? O_RDWR : O_RDONLY;
    int fd = openat(dir, entry.c_str(), hostAccess | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The open itself tells whether the file exists. Only ENOENT leads on to creation; other
    // errors end the call.
    bool existed = fd >= 0;
    if (!existed && errno != ENOENT) {
        int error = errno;
        close(dir);
        return fail(StatusFromErrno(error));
    }
    ULONG_PTR information;
    if (existed) {
        if (createDisposition == FILE_CREATE) {
            close(fd);
            close(dir);
            return fail(STATUS_OBJECT_NAME_COLLISION);
        }
        // A superseded file is emptied in place, just like an overwritten one; only the reported
        // value differs.
        information = createDisposition == FILE_SUPERSEDE ? FILE_SUPERSEDED
                      : truncates                         ? FILE_OVERWRITTEN
                                                          : FILE_OPENED;
    } else {
        if (createDisposition == FILE_OPEN || createDisposition == FILE_OVERWRITE) {
            close(dir);
            return fail(STATUS_OBJECT_NAME_NOT_FOUND);
        }
        // O_EXCL with O_NOFOLLOW never follows a link planted at the last component.
        fd = openat(dir, components.back().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0644);
        // If another process creates the name after the first open, O_EXCL fails with EEXIST and
        // the caller gets STATUS_OBJECT_NAME_COLLISION.
        if (fd < 0) {
            int error = errno;
            close(dir);
            return fail(StatusFromErrno(error));
        }
        information = FILE_CREATED;
    }
    close(dir);

    struct stat st;
    status = CheckRegularFile(fd, &st);
    if (status != STATUS_SUCCESS) {
        close(fd);
        return fail(status);
    }

    auto* file = new FileObject;
    file->fd = fd;
    file->canRead = read;
    file->canWrite = write;
    file->share = shareAccess;
    file->device = st.st_dev;
    file->inode = st.st_ino;
    {
        qx::platform::MutexLock guard(Files().mutex);
        // Check and insertion share one lock scope, so a competing open sees this object or is
        // seen by it.
        if (SharingConflictLocked(st, read, write, shareAccess)) {
            close(fd);
            delete file;
            return fail(STATUS_SHARING_VIOLATION);
        }
        Files().live.insert(file);
    }
    // Truncation waits until the sharing check has passed; done earlier, a refused open would
    // already have destroyed the contents. The lock was released above, and CloseFileHandle takes
    // it again to undo the registration.
    if (existed && truncates && ftruncate(fd, 0) != 0) {
        qx::platform::CloseFileHandle(file);
        return fail(STATUS_ACCESS_DENIED);
    }
    *fileHandle = file;
    ioStatusBlock->Status = STATUS_SUCCESS;
    ioStatusBlock->Information = information;
    return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                    PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
    QX_ASSERT_MAY_BLOCK("ZwReadFile");
    if (!ioStatusBlock || (!buffer && length != 0)) return STATUS_INVALID_PARAMETER;
    ioStatusBlock->Information = 0;
    qx::platform::MutexLock guard(Files().mutex);
    FileObject* file = LookupLocked(fileHandle);
    if (!file) return ioStatusBlock->Status = STATUS_INVALID_HANDLE;
    if (!file->canRead) return ioStatusBlock->Status = STATUS_ACCESS_DENIED;
    uint64_t offset;
    if (!ResolveOffset(file, byteOffset, &offset)) return ioStatusBlock->Status = STATUS_INVALID_PARAMETER;
    size_t done = 0;
    // pread may return less than asked, so it is repeated until the buffer is full or the file
    // ends. For a 10-byte file, 4 bytes at offset 8 give 2 bytes, then 0: Information is 2 and the
    // position 10. The next read from there returns STATUS_END_OF_FILE and leaves the position as
    // it was.
    while (done < length) {
        ssize_t n = pread(file->fd, static_cast<char*>(buffer) + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Information stays 0 and the position does not move, even if earlier rounds had
            // filled part of the buffer.
            return ioStatusBlock->Status = STATUS_UNSUCCESSFUL;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done == 0 && length != 0) return ioStatusBlock->Status = STATUS_END_OF_FILE;
    file->position = offset + done;
    ioStatusBlock->Information = done;
    return ioStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock,
                     PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
    QX_ASSERT_MAY_BLOCK("ZwWriteFile");
    if (!ioStatusBlock || (!buffer && length != 0)) return STATUS_INVALID_PARAMETER;
    ioStatusBlock->Information = 0;
    qx::platform::MutexLock guard(Files().mutex);
    FileObject* file = LookupLocked(fileHandle);
    if (!file) return ioStatusBlock->Status = STATUS_INVALID_HANDLE;
    if (!file->canWrite) return ioStatusBlock->Status = STATUS_ACCESS_DENIED;
    uint64_t offset;
    // The size is read under the same lock that covers the write, so two appends through this call
    // cannot land on the same offset.
    if (byteOffset && byteOffset->u.HighPart == -1 && byteOffset->u.LowPart == FILE_WRITE_TO_END_OF_FILE) {
        struct stat st;
        if (fstat(file->fd, &st) != 0) return ioStatusBlock->Status = STATUS_UNSUCCESSFUL;
        offset = static_cast<uint64_t>(st.st_size);
    } else if (!ResolveOffset(file, byteOffset, &offset)) {
        return ioStatusBlock->Status = STATUS_INVALID_PARAMETER;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = pwrite(file->fd, static_cast<const char*>(buffer) + done, length - done,
                           static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Unlike a failed read, a failed write records how far it got, because those bytes are
            // already in the file.
            file->position = offset + done;
            ioStatusBlock->Information = done;
            return ioStatusBlock->Status = STATUS_UNSUCCESSFUL;
        }
        done += static_cast<size_t>(n);
    }
    file->position = offset + done;
    ioStatusBlock->Information = done;
    return ioStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass) {
    QX_ASSERT_MAY_BLOCK("ZwQueryInformationFile");
    if (!ioStatusBlock || !fileInformation) return STATUS_INVALID_PARAMETER;
    ioStatusBlock->Information = 0;
    qx::platform::MutexLock guard(Files().mutex);
    FileObject* file = LookupLocked(fileHandle);
    if (!file) return ioStatusBlock->Status = STATUS_INVALID_HANDLE;
    switch (fileInformationClass) {
        case FileStandardInformation: {
            if (length < sizeof(FILE_STANDARD_INFORMATION)) return ioStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
            struct stat st;
            if (fstat(file->fd, &st) != 0) return ioStatusBlock->Status = STATUS_UNSUCCESSFUL;
            auto* info = static_cast<FILE_STANDARD_INFORMATION*>(fileInformation);
            // Leaves DeletePending and Directory FALSE; ZwCreateFile lets no directory get a
            // handle.
            std::memset(info, 0, sizeof(*info));
            info->EndOfFile.QuadPart = st.st_size;
            // st_blocks counts units of 512 bytes whatever the file system's block size: 8 units
            // are 4096 bytes. A sparse file can therefore show less here than in EndOfFile.
            info->AllocationSize.QuadPart = static_cast<LONGLONG>(st.st_blocks) * 512;
            info->NumberOfLinks = static_cast<ULONG>(st.st_nlink);
            ioStatusBlock->Information = sizeof(*info);
            return ioStatusBlock->Status = STATUS_SUCCESS;
        }
        case FilePositionInformation: {
            if (length < sizeof(FILE_POSITION_INFORMATION)) return ioStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
            auto* info = static_cast<FILE_POSITION_INFORMATION*>(fileInformation);
            info->CurrentByteOffset.QuadPart = static_cast<LONGLONG>(file->position);
            ioStatusBlock->Information = sizeof(*info);
            return ioStatusBlock->Status = STATUS_SUCCESS;
        }
        // FileEndOfFileInformation is declared in the enum but ends up here too.
        default:
            return ioStatusBlock->Status = STATUS_INVALID_INFO_CLASS;
    }
}
