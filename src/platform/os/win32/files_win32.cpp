/*
 * Reads, writes and inspects files through the wide Win32 API, converting the callers' paths with
 * Wide. Whole-file reads and writes use a handle opened and closed within the call, while
 * AppendFile keeps a C run-time descriptor between calls. WriteFile truncates the target in place;
 * ReplaceFileAtomically fills a temporary file and renames it over the target, so a failed write
 * leaves the old content.
 */
#include "platform/os/win32/windows_api.h"
#include <fcntl.h>
#include <algorithm>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "platform/os/os.h"
#include "platform/os/win32/win32_text.h"

namespace gtquery::os {

using win32::Wide;

namespace {
DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()); }
}  // namespace

bool FileExists(const std::string& path) {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    DWORD a = Attributes(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a missing path must be
    // ruled out first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates missing parents first by calling itself. For "C:\a\b\" the trailing separator goes and
// the parent is "C:\a\"; that call does not try its own parent "C:\", a drive root, so "C:\a" and
// then "C:\a\b" are created.
bool ForceDirectories(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    if (p.empty()) return false;
    if (DirectoryExists(p)) return true;
    std::string parent = ExtractFilePath(p);
    // A drive root ("C:\") or a share's root always exists or never will.
    if (!parent.empty() && parent != p + "\\" && parent.size() < p.size() && !DirectoryExists(parent) &&
        !(parent.size() <= 3 && parent.find(':') != std::string::npos)) {
        if (!ForceDirectories(parent)) return false;
    }
    // Another process may create the folder after the check above, so ERROR_ALREADY_EXISTS is
    // accepted; the last check then refuses a plain file of that name.
    if (!::CreateDirectoryW(Wide(p).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    return DirectoryExists(p);
}

int64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) return -1;
    // The high half counts units of 4 GiB: high 1 and low 5 give 4294967301 bytes.
    return (int64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return ::MoveFileW(Wide(from).c_str(), Wide(to).c_str()) != 0;
}

bool DeleteFile(const std::string& path) { return ::DeleteFileW(Wide(path).c_str()) != 0; }

std::optional<unsigned> FilePermissions(const std::string&) { return std::nullopt; }

std::optional<std::string> ReadFile(const std::string& path, size_t maxBytes) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string data;
    char buf[65536];
    while (data.size() <= maxBytes) {
        DWORD n = 0;
        // Reading may go one byte past maxBytes, so that a file that is too long differs from one
        // that just fits: with maxBytes 10, a file of 20 bytes returns 11.
        const DWORD want = DWORD(std::min<size_t>(sizeof buf, maxBytes + 1 - data.size()));
        if (!::ReadFile(h, buf, want, &n, nullptr)) {
            ::CloseHandle(h);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    ::CloseHandle(h);
    return data;
}

// The permission bits have no Windows form: a new file takes the folder's access list (the user's own
// profile folders are private to the user).
bool WriteFile(const std::string& path, const std::string& data, unsigned /*mode*/) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    size_t off = 0;
    while (off < data.size()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so longer data goes out in pieces of at most 1 GiB.
        DWORD chunk = DWORD(std::min<size_t>(data.size() - off, 1u << 30));
        if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) {
            ::CloseHandle(h);
            return false;
        }
        off += n;
    }
    return ::CloseHandle(h) != 0;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& data, unsigned /*mode*/) {
    // The temporary file lies beside the target, so the rename stays within the folder; the
    // process id keeps two processes from sharing it.
    const std::string temp = path + ".tmp" + std::to_string(::GetCurrentProcessId());
    HANDLE h =
        ::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (size_t off = 0; ok && off < data.size();) {
        DWORD n = 0;
        DWORD chunk = DWORD(std::min<size_t>(data.size() - off, 1u << 30));
        ok = ::WriteFile(h, data.data() + off, chunk, &n, nullptr) != 0 && n > 0;
        off += n;
    }
    // Flushed before the rename, so that the target's name does not come to stand for data that
    // has not reached the disk.
    ok = ok && ::FlushFileBuffers(h) != 0;
    // CloseHandle comes first in the expression so that it runs after a failure too. The handle
    // shares nothing, so it must be closed before the move.
    ok = ::CloseHandle(h) != 0 && ok;
    ok = ok &&
         ::MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) ::DeleteFileW(Wide(temp).c_str());
    return ok;
}

// The C run time's descriptors: _O_APPEND moves to the end before every write; no sharing is denied,
// so other writers (and readers) may hold the file at the same time.
bool AppendFile::Open(const std::string& path, unsigned /*mode*/) {
    // A second Open on the same object would otherwise lose the earlier descriptor.
    Close();
    int fd = -1;
    if (::_wsopen_s(&fd, Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE) != 0)
        fd = -1;
    fd_ = fd;
    return fd_ >= 0;
}

bool AppendFile::Write(const std::string& data) {
    if (fd_ < 0) return false;
    size_t off = 0;
    while (off < data.size()) {
        unsigned chunk = unsigned(std::min<size_t>(data.size() - off, 1u << 30));
        int n = ::_write(fd_, data.data() + off, chunk);
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

int64_t AppendFile::Size() const {
    if (fd_ < 0) return -1;
    return ::_filelengthi64(fd_);
}

void AppendFile::Close() {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
}

uint32_t RootVolumeId() {
    wchar_t windows[MAX_PATH] = {};
    std::wstring root = L"C:\\";
    // Takes the drive from the Windows folder, "C:\" from "C:\Windows", with the trailing
    // backslash GetVolumeInformationW needs. If the folder cannot be read, the C: drive is used.
    if (::GetWindowsDirectoryW(windows, MAX_PATH) >= 3) root.assign(windows, 3);
    DWORD serial = 0;
    if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
    return serial;
}

}  // namespace gtquery::os
