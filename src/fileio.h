// Small file-system helpers shared by the modules that keep files: whole-file
// reads, existence checks, and the one way a file that must survive a crash
// is replaced.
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

// The whole content of a regular file; nothing when it is missing, not
// readable, or not a regular file (a directory, a device, a pipe).
std::optional<std::string> read_file(const std::string& path);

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

// Replaces the file at path by data as described above; the file ends with
// exactly the given permission bits (the umask does not narrow them). A
// symbolic link at path is followed and its target replaced. On failure the
// old file is untouched and the error is the operating system's description
// ("Permission denied", "No space left on device"). Only a failure to flush
// the directory after the rename leaves the new file in place while
// reporting the error, as the rename may then not survive a power cut.
Result<void> write_file_atomic(const std::string& path, std::string_view data, mode_t mode);

}  // namespace zol
