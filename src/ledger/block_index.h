// The listener's index of a chain file's block records, so that a block page
// costs the same at height 10,000 as at height 100.
//
// The index remembers, for every record it has read and verified (complete,
// checksum matching, block decoding), the record's offset, length and the
// block's height, plus the hash of the last one. A page then reads only the
// records it returns. The index follows the file: when the file has only
// grown since the last page (same inode, larger, its last indexed record
// unchanged) the new records are read and added; any other change (a file
// renamed over it, a file cut shorter, a rewrite in place that its
// modification time shows) makes it index the file again from the start.
// A page record that no longer matches its checksum drops the index and the
// page is read the long way.
//
// The results, errors included, are the same as read_blocks_json gives for
// the same file, as long as the file is only appended to or replaced whole,
// which is how the node changes it (a rewrite in place that keeps the size
// within one tick of the file system's clock cannot be seen). The index
// lives in the memory of the one thread that serves pages and takes no lock.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain.h"

namespace zol {

class BlockIndex {
public:
    // The blocks of height >= first (at most limit, in chain order, cut to
    // the byte budget), the last block's height and hash: what
    // read_blocks_json(path, first, limit, budget) returns, with its error
    // texts.
    Result<BlockPage> page(const std::string& path, uint64_t first, uint64_t limit,
                           std::size_t budget = kPageBudget);

    // Records indexed so far (for tests).
    std::size_t size() const { return entries_.size(); }
    // How many times the index was started over from the magic (for tests).
    uint64_t rebuilds() const { return rebuilds_; }

private:
    struct Entry {
        uint64_t offset = 0;  // start of the record (its length field)
        uint32_t length = 0;  // length of the block encoding
        uint64_t height = 0;  // the height the block's header carries
    };

    void reset();
    // Whether the file behind fd is the indexed one, grown or unchanged.
    bool follows(int fd, const struct stat& st) const;
    Result<void> extend(int fd);
    // Nothing when a record read back no longer matches the index.
    std::optional<Result<BlockPage>> collect(int fd, uint64_t first, uint64_t limit, std::size_t budget) const;

    bool open_ = false;      // the magic of the indexed file was checked
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    // The file's size and modification time at the last page.
    uint64_t seen_size_ = 0;
    struct timespec seen_mtime_ {};
    uint64_t end_ = 0;       // offset just after the last indexed record
    std::vector<Entry> entries_;
    Hash32 last_hash_{};
    Hash32 last_sum_{};      // checksum of the last indexed record
    bool dense_ = true;      // entries_[i].height == i for every i
    uint64_t rebuilds_ = 0;
};

}  // namespace zol
