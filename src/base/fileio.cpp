#include "fileio.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace zol {
namespace {

// A suffix that makes the temporary name unique among concurrent writers;
// O_EXCL catches the rare collision and we draw again.
std::string random_suffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        r = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(time(nullptr));
    }
    r ^= counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r));
    return buf;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool fsync_retry(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The path to replace: the target of a symbolic link, so that a wallet
// kept elsewhere through a link stays where it is.
std::string resolve_target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real) {
            std::string out(real);
            std::free(real);
            return out;
        }
    }
    return path;
}

// The process's file-mode mask, read without changing it: umask() can only
// be queried by setting it, which would race with files other threads
// create meanwhile.
mode_t current_umask() {
    if (auto status = read_file("/proc/self/status")) {
        auto at = status->find("\nUmask:");
        if (at != std::string::npos) {
            mode_t mask = 0;
            std::size_t i = at + 7;
            while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
            bool any = false;
            for (; i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '7'; ++i) {
                mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>((*status)[i] - '0'));
                any = true;
            }
            if (any) return mask & 0777;
        }
    }
    return 022;
}

}  // namespace

mode_t kept_file_mode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    return 0666 & ~current_umask();
}


UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string os_error(int err) { return std::system_category().message(err); }

Result<std::optional<std::string>> read_existing_file(const std::string& path) {
    // Non-blocking, so that opening a named pipe does not wait for a writer
    // that may never come; reads of a regular file ignore the flag.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(os_error(errno));
    }
    // Only regular files: a device or pipe at the path could feed us
    // without end.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
}

std::optional<std::string> read_file(const std::string& path) {
    auto r = read_existing_file(path);
    if (!r) return std::nullopt;
    return std::move(*r);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_dir(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string path_with_extension(std::string_view path, std::string_view ext) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    std::string out = dot != std::string_view::npos && dot >= start ? std::string(path.substr(0, dot)) : std::string(path);
    out += '.';
    out += ext;
    if (out == path) {
        out += '.';
        out += ext;
    }
    return out;
}

void create_parent_dirs(const std::string& path) {
    std::string dir = parent_dir(path);
    if (dir == "." || dir == "/" || is_directory(dir)) return;
    // Every prefix ending before a "/" is an ancestor; mkdir fails harmlessly
    // on those that exist.
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (dir[i - 1] == '/') continue;
            ::mkdir(dir.substr(0, i).c_str(), 0777);
        }
    }
}

Result<void> sync_parent_dir(const std::string& path) {
    UniqueFd dfd(::open(parent_dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() < 0) return fail(os_error(errno));
    // Some file systems cannot flush a directory at all; a rename there is
    // as durable as that file system makes it.
    if (!fsync_retry(dfd.get()) && errno != EINVAL && errno != ENOTSUP) return fail(os_error(errno));
    return ok();
}

Result<void> write_new_file(const std::string& path, std::string_view data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (fd < 0) return fail(os_error(errno));
    auto abandon = [&](int err) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        return fail(os_error(err));
    };
    // The umask may have narrowed the mode at creation; set it exactly. It
    // can only have removed bits, so the file was never more open than asked.
    if (::fchmod(fd, mode & 07777) != 0) return abandon(errno);
    if (!write_all(fd, data)) return abandon(errno);
    if (!fsync_retry(fd)) return abandon(errno);
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0 && errno != EINTR) return abandon(errno);
    return ok();
}

Result<void> replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        ::unlink(from.c_str());
        return fail(os_error(err));
    }
    return ok();
}

namespace {

// Writes data beside target and renames it over target (see the header).
Result<void> replace_atomically(const std::string& target, std::string_view data, mode_t mode) {
    const std::string dir = parent_dir(target);
    const auto slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) return fail(os_error(EISDIR));

    // O_EXCL in write_new_file catches the rare name collision; draw again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = (dir == "/" ? "/" : dir + "/") + "." + name + ".tmp-" + random_suffix();
        auto written = write_new_file(temp, data, mode);
        if (!written) {
            if (written.error_text() == os_error(EEXIST)) continue;
            return written;
        }
        if (auto replaced = replace_file(temp, target); !replaced) return replaced;
        return sync_parent_dir(target);
    }
    return fail(os_error(EEXIST));
}

}  // namespace

Result<void> write_file_atomic(const std::string& path, std::string_view data, mode_t mode) {
    return replace_atomically(resolve_target(path), data, mode);
}

std::string symlink_refused(const std::string& path) { return path + " is a symbolic link; refused."; }

Result<void> write_file_atomic_nofollow(const std::string& path, std::string_view data, mode_t mode) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(symlink_refused(path));
    return replace_atomically(path, data, mode);
}

}  // namespace zol
