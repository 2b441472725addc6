// Small file-system helpers shared by the modules that keep files: whole-file
// reads, existence checks, descriptors that close themselves, flushing, and
// the one way a file that must survive a crash is replaced.
//
// write_file_atomic never exposes a torn or missing file: the bytes go to a
// fresh temporary file in the target's directory (named
// ".<name>.tmp-<random>", created with O_EXCL and the final mode from the
// start, so it is never readable by anyone the mode excludes), which is
// written completely, flushed to disk, renamed over the target, and the
// directory is flushed so the rename itself survives a power cut. A process
// killed in the middle leaves the old file in place, plus at most one stale
// temporary file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace zol {

// An open file descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// The operating system's description of an errno value ("No such file or
// directory"), the text every file error reaches the user with.
std::string os_error(int err);

// The whole content of a regular file; nothing when it is missing, not
// readable, or not a regular file (a directory, a device, a pipe).
std::optional<std::string> read_file(const std::string& path);

// The whole content of the file at path, read through to its end; nothing
// when there is no file there; the system's description of any other
// failure (no permission, a read error, a directory or other non-regular
// file).
Result<std::optional<std::string>> read_existing_file(const std::string& path);

// Whether the path names an existing regular file (after following
// symbolic links), or an existing directory.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// The directory part of a path: "." for a bare file name, "/" for a file in
// the root directory.
std::string parent_dir(const std::string& path);

// The path with the text after the last "." of its final component
// replaced by ext ("." and ext appended when that component has none).
// When the path already ends in "." and ext, ext is appended instead, so a
// side file named this way never overwrites the file it belongs to.
std::string path_with_extension(std::string_view path, std::string_view ext);

// Creates the parent directory of a path and its missing ancestors with the
// default permissions. Errors are ignored; the write that follows reports
// them.
void create_parent_dirs(const std::string& path);

// Flushes the directory that holds path, so that an entry created or
// renamed in it survives a power cut. Fails with the system's description;
// a file system that cannot flush directories at all counts as success.
Result<void> sync_parent_dir(const std::string& path);

// Creates a new file at path (never an existing one, never through a
// symbolic link) with the given permission bits, writes data to it and
// flushes it to disk. On failure nothing is left at path.
Result<void> write_new_file(const std::string& path, std::string_view data, mode_t mode);

// Renames from over to (both in one directory; flush it with
// sync_parent_dir for the rename to survive a power cut). On failure from
// is removed and to is untouched.
Result<void> replace_file(const std::string& from, const std::string& to);

// The permission bits a replacement of the file at path gets: those of the
// file there now, so that an operator's chmod survives every save, or for a
// new file the usual 0666 narrowed by the process's file-mode mask.
mode_t kept_file_mode(const std::string& path);

// Replaces the file at path by data as described above; the file ends with
// exactly the given permission bits (the umask does not narrow them). A
// symbolic link at path is followed and its target replaced. On failure the
// old file is untouched and the error is the operating system's description
// ("Permission denied", "No space left on device"). Only a failure to flush
// the directory after the rename leaves the new file in place while
// reporting the error, as the rename may then not survive a power cut.
Result<void> write_file_atomic(const std::string& path, std::string_view data, mode_t mode);

// As write_file_atomic, for files at fixed paths that an outsider might
// plant a link at: a symbolic link at path is never followed. The save
// fails with symlink_refused(path) when one is there, and the rename
// replaces the directory entry itself, so not even a link slipped in at
// the last moment leads the data anywhere else.
Result<void> write_file_atomic_nofollow(const std::string& path, std::string_view data, mode_t mode);

// The text a file operation fails with when it meets a symbolic link where
// it expects a file: "<path> is a symbolic link; refused."
std::string symlink_refused(const std::string& path);

}  // namespace zol
