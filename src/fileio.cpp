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

std::string errno_text(int err) { return std::system_category().message(err); }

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

}  // namespace

std::optional<std::string> read_file(const std::string& path) {
    // Non-blocking, so that opening a named pipe does not wait for a writer
    // that may never come; reads of a regular file ignore the flag.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Only regular files: a device or pipe at the path could feed us
    // without end.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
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

Result<void> write_file_atomic(const std::string& path, std::string_view data, mode_t mode) {
    const std::string target = resolve_target(path);
    const std::string dir = parent_dir(target);
    const auto slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) return fail(errno_text(EISDIR));

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = (dir == "/" ? "/" : dir + "/") + "." + name + ".tmp-" + random_suffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
        if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
    }
    if (fd < 0) return fail(errno_text(EEXIST));

    auto abandon = [&](int err) -> Result<void> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return fail(errno_text(err));
    };
    // The umask may have narrowed the mode at creation; set it exactly. It
    // can only have removed bits, so the file was never more open than asked.
    if (::fchmod(fd, mode & 07777) != 0) return abandon(errno);
    if (!write_all(fd, data)) return abandon(errno);
    if (!fsync_retry(fd)) return abandon(errno);
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0 && errno != EINTR) return abandon(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);

    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(errno_text(errno));
    bool synced = fsync_retry(dfd);
    int err = errno;
    ::close(dfd);
    // Some file systems cannot flush a directory at all; the rename is then
    // as durable as that file system makes it.
    if (!synced && err != EINVAL && err != ENOTSUP) return fail(errno_text(err));
    return ok();
}

}  // namespace zol
