#pragma once
// The operating-system layer. Nothing outside src/platform includes an OS header; everything else
// goes through these functions. Paths and texts are GBK inside the system; the file layer converts
// them to UTF-8 for the file system. Failures are answered (false, nullopt, -1, nullptr), never
// raised, unless a function says otherwise.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gtquery::os {

// ---- clock and threads
uint32_t TickCount();  // milliseconds of the monotonic clock, wrapping at 2^32 like the Windows tick count
void SleepMs(uint32_t ms);
uint64_t CurrentThreadId();  // the kernel's thread id
uint32_t CurrentProcessId();
// Whether a process of that id runs on this machine (one the caller may not signal counts as running).
bool ProcessRunning(uint32_t pid);
// Local wall clock: days since 1899-12-30 with the time of day as fraction.
double NowLocal();

// ---- errors
int LastErrorCode();                       // the calling thread's last system error (errno)
std::string SystemErrorMessage(int code);  // the system's text for an error code

// ---- environment
// Each call holds the process's environment lock, as getenv and setenv are not safe against each other.
// GetEnv: nullopt when the variable is not set.
std::optional<std::string> GetEnv(const std::string& name);
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// ---- files (GBK paths)
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);  // creates every missing folder; true when it exists afterwards
int64_t FileSize(const std::string& path);       // -1 when the file cannot be read
[[nodiscard]] bool RenameFile(const std::string& from, const std::string& to);
bool DeleteFile(const std::string& path);
std::optional<std::string> ReadFile(const std::string& path);
// At most maxBytes + 1 bytes of the file, so that a caller sees that it is longer than it will take
// (a settings file pointing at a device would otherwise be read without end).
std::optional<std::string> ReadFile(const std::string& path, size_t maxBytes);
// The permission bits of the file (e.g. 0600); none where the system has no such bits (Windows) or
// the file cannot be looked at.
std::optional<unsigned> FilePermissions(const std::string& path);
// Creates or replaces the file with `mode` permissions (e.g. 0600); false on failure.
bool WriteFile(const std::string& path, const std::string& data, unsigned mode = 0644);
// Replaces the file whole: the data goes to a temporary file in the same folder, is flushed and then
// renamed over `path`, so that a reader sees the old file or the new one, never a part. False on failure
// (the old file then stays as it was).
bool ReplaceFileAtomically(const std::string& path, const std::string& data, unsigned mode = 0644);
// The names (GBK, no folder) of the plain files in a folder; empty when it cannot be read.
std::vector<std::string> FileNamesInFolder(const std::string& folder);

// A file opened for appending, shared with other writers (O_APPEND: each write lands at the end).
// One object is used by one thread at a time.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    AppendFile(AppendFile&& o) noexcept;
    AppendFile& operator=(AppendFile&& o) noexcept;

    bool Open(const std::string& path, unsigned mode = 0644);
    bool IsOpen() const { return fd_ >= 0; }
    bool Write(const std::string& data);  // all bytes or false
    int64_t Size() const;                 // -1 when not open or it cannot be measured
    void Close();

private:
    int fd_ = -1;
};

// ---- paths (GBK, native separator)
extern const char kPathDelim;
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExtractFilePath(const std::string& path);  // up to and including the last separator
std::string ExtractFileName(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string CurrentDirectory();
std::string ExecutablePath();  // full path of the running executable
// Replaces the running program with argv[0] (a path) and its arguments; returns only on failure.
bool ReplaceProcess(const std::vector<std::string>& argv);
// Identifier of the file system that holds the root folder (its file-system id), 0 when unknown;
// the stand-in of the Windows volume serial number.
uint32_t RootVolumeId();

// ---- character sets
std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);
// Convert GBK to the character set of the current locale (UTF-8 when the locale names none).
std::string GbkToLocale(const std::string& gbk);

// ---- dynamic libraries
class DynamicLibrary {
public:
    // Loads by name or path; nullptr with `error` filled when it cannot be loaded. With `keepLoaded`
    // the library stays in the process until it ends, whatever is closed later.
    static std::unique_ptr<DynamicLibrary> Open(const std::string& name, std::string* error = nullptr,
                                                bool keepLoaded = false);
    // The running executable's own symbols; nullptr when they cannot be reached.
    static std::unique_ptr<DynamicLibrary> Self();
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    // The entry point, nullptr when the library has none of that name; valid while the library is
    // loaded (for as long as this object lives, unless it was opened with `keepLoaded`).
    void* Symbol(const std::string& name) const;

private:
    explicit DynamicLibrary(void* h) : handle_(h) {}
    void* handle_;
};

// Full path of the loaded module (executable or shared library) that holds `address`; "" when unknown.
std::string ModulePathOfAddress(const void* address);

// A counted reference on the loaded module (executable or shared library) that holds an address.
// A thread that runs a library's code holds one, taken by the thread's creator, so that the library
// cannot be unmapped under it: the library goes only after the thread has ended. Windows; elsewhere
// the reference is empty (a library's threads are joined before it goes, and a loaded task library
// stays mapped until the process ends).
class ModuleReference {
public:
    ModuleReference() = default;
    static ModuleReference OfAddress(const void* address);  // empty when none can be taken
    ~ModuleReference();                                     // releases it
    ModuleReference(ModuleReference&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;
    ModuleReference& operator=(ModuleReference&&) = delete;
    bool Held() const { return handle_ != nullptr; }
    // Ends the calling thread and releases the reference in one step (FreeLibraryAndExitThread), so
    // that no code of the module runs after the release; whatever is still alive on the thread's stack
    // is not destroyed. An empty reference returns at once: the thread ends as its function returns.
    void EndThreadAndRelease();

private:
    void* handle_ = nullptr;
};

// ---- named shared memory (the Windows file mapping)
class SharedMemory {
public:
    // Creates the block (mode 0600) of `size` bytes; nullptr on failure.
    static std::unique_ptr<SharedMemory> Create(const std::string& name, size_t size);
    // Opens an existing block with full access and maps `size` bytes; nullptr when it does not exist.
    // `opened` tells apart "cannot open" (false, nullptr) from "opened but cannot map" (true, nullptr).
    static std::unique_ptr<SharedMemory> Open(const std::string& name, size_t size, bool* opened = nullptr);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    char* data() const { return static_cast<char*>(addr_); }
    size_t size() const { return size_; }

private:
    SharedMemory(std::string name, void* addr, size_t size, bool owner)
        : name_(std::move(name)), addr_(addr), size_(size), owner_(owner) {}
    std::string name_;
    void* addr_;
    size_t size_;
    bool owner_;
    void* mapping_ = nullptr;  // Windows: the mapping's handle; its name lives only while a handle is open
};

// ---- per-user settings (the registry's current-user hive)
// Value of `key` in `section` of the per-user file $XDG_CONFIG_HOME/trade/login.ini
// (default ~/.config/trade/login.ini); nullopt when the file or key is missing. Windows: the value
// under HKCU\Software\Trade\<section>; one that is not text fails (Failure "Invalid data type for 'key'").
std::optional<std::string> ReadUserSetting(const std::string& section, const std::string& key);
std::string UserSettingsFile();
// Sets `key` in `section` of the per-user settings, or removes it when `value` is nullopt (a missing
// key is no failure); false when the settings cannot be written. The task only reads them.
bool WriteUserSetting(const std::string& section, const std::string& key, const std::optional<std::string>& value);

// ---- network identity
std::string HostName();
std::string HostIPv4();         // first IPv4 address of the host name, "" when none
std::string FirstMacAddress();  // "XX-XX-XX-XX-XX-XX" of the first non-loopback interface, "" when none

}  // namespace gtquery::os
