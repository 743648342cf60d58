// The settings watch on Linux: inotify, read without blocking. A look costs one read that finds
// nothing, about a third of a stat of the path.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/os.h"
#include "settings_watch.h"

namespace gtquery::pubfunc {

namespace {
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// A file moved or written into the file's place shows in its folder only: the file replaced gets no
// event while a reader still holds it open.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

struct SettingsWatch::State {
    int fd = -1;
    int folderWd = -1;
    int fileWd = -1;
    std::string name;  // the file's name in its folder (file-system bytes)
    bool watching = false;

    ~State() {
        if (fd >= 0) ::close(fd);
    }

    // Reads every pending event; true when one of them may concern the file. Events about other files
    // of the folder (a database's journal, say) do not count.
    bool DrainTouched() {
        bool touched = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN) touched = true;  // the watch itself failed: look at the file
                return touched;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                const bool aboutOtherFile = e->wd == folderWd && e->len > 0 &&
                                            !(e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) &&
                                            std::strncmp(e->name, name.c_str(), e->len) != 0;
                if (!aboutOtherFile) touched = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
};

SettingsWatch::SettingsWatch() : s_(std::make_unique<State>()) { s_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

SettingsWatch::~SettingsWatch() = default;

bool SettingsWatch::Watch(const std::string& path) {
    State& s = *s_;
    s.watching = false;
    if (s.fd < 0) return false;
    // What is pending changed the file before the read that follows: dropped. The watches are set
    // after it, on the file now at the path, so that every later change is reported.
    static_cast<void>(s.DrainTouched());
    const std::string file = os::GbkToUtf8(path);
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const int folderWd = ::inotify_add_watch(s.fd, folder.c_str(), kFolderEvents | IN_ONLYDIR);
    if (s.folderWd >= 0 && s.folderWd != folderWd) ::inotify_rm_watch(s.fd, s.folderWd);
    s.folderWd = folderWd;
    if (folderWd < 0) return false;
    s.name = slash == std::string::npos ? file : file.substr(slash + 1);
    const int fileWd = ::inotify_add_watch(s.fd, file.c_str(), kFileEvents);
    if (s.fileWd >= 0 && s.fileWd != fileWd) ::inotify_rm_watch(s.fd, s.fileWd);
    s.fileWd = fileWd;
    if (fileWd < 0) return false;
    s.watching = true;
    return true;
}

bool SettingsWatch::Quiet() {
    State& s = *s_;
    if (!s.watching) return false;
    if (s.DrainTouched()) s.watching = false;
    return s.watching;
}

}  // namespace gtquery::pubfunc
