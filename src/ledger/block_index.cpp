#include "block_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zol {

namespace {

// The texts read_blocks_json reports, so that both readings fail alike.
constexpr const char* kBadMagic = "not a ZOL chain file (magic ZOL\\x01)";
constexpr const char* kShortRead = "unexpected end of file";

// Appends up to n bytes read at offset to out; fewer only when the file
// ends first. Reads in bounded steps, so a damaged length field announcing
// gigabytes costs only what the file really holds.
Result<std::size_t> read_at(int fd, uint64_t offset, std::size_t n, Bytes& out) {
    constexpr std::size_t step = 1 << 20;
    std::size_t got = 0;
    while (got < n) {
        std::size_t want = std::min(n - got, step);
        std::size_t at = out.size();
        out.resize(at + want);
        ssize_t r = ::pread(fd, out.data() + at, want, static_cast<off_t>(offset + got));
        if (r < 0) {
            out.resize(at);
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        out.resize(at + static_cast<std::size_t>(r));
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

uint32_t get_u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Whether a record that the file ends inside is an append still in progress
// (or cut short by a crash) rather than a damaged length field: a prefix of
// a real record never holds a whole block, and the checksum bytes it has
// start like the block's true checksum.
bool is_torn_prefix(const Bytes& block, uint32_t announced, ByteView sum_part) {
    if (block.size() < announced) return !decode_block(block);
    Hash32 real = blake2b_256(block);
    return std::equal(sum_part.begin(), sum_part.end(), real.begin());
}

}  // namespace

void BlockIndex::reset() {
    open_ = false;
    dev_ = 0;
    ino_ = 0;
    seen_size_ = 0;
    seen_mtime_ = {};
    end_ = 0;
    entries_.clear();
    last_hash_ = Hash32{};
    last_sum_ = Hash32{};
    dense_ = true;
}

bool BlockIndex::follows(int fd, const struct stat& st) const {
    if (!open_ || st.st_dev != dev_ || st.st_ino != ino_) return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    const bool same_time = st.st_mtim.tv_sec == seen_mtime_.tv_sec && st.st_mtim.tv_nsec == seen_mtime_.tv_nsec;
    if (size == seen_size_ && same_time) return true;
    // Appending is the only change that leaves the index valid; anything
    // else in place shows as a file that did not grow.
    if (size <= seen_size_ || size < end_) return false;
    if (entries_.empty()) return true;
    // A file rewritten and grown at once most likely no longer holds the
    // last indexed block where the index has it.
    const Entry& last = entries_.back();
    Bytes block;
    auto got = read_at(fd, last.offset + 4, last.length, block);
    return got && *got == last.length && blake2b_256(block) == last_sum_;
}

Result<void> BlockIndex::extend(int fd) {
    // Read to the end of the file as it is now, which may be past the size
    // seen a moment ago: the node keeps appending.
    uint64_t off = end_;
    for (;;) {
        Bytes len;
        auto got = read_at(fd, off, 4, len);
        if (!got) return got.error();
        if (*got < 4) return ok();  // the end, or a length field still being written
        uint32_t announced = get_u32le(len.data());
        Bytes block;
        got = read_at(fd, off + 4, announced, block);
        if (!got) return got.error();
        Bytes sum;
        if (*got == announced) {
            got = read_at(fd, off + 4 + announced, 32, sum);
            if (!got) return got.error();
        }
        if (block.size() < announced || sum.size() < 32) {
            if (is_torn_prefix(block, announced, sum)) return ok();
            return fail(kShortRead);
        }
        // A mismatch ends the reading quietly, as if the file ended here;
        // the next page looks at this record again.
        const Hash32 real = blake2b_256(block);
        if (!std::equal(sum.begin(), sum.end(), real.begin())) return ok();
        auto decoded = decode_block(block);
        if (!decoded) return decoded.error();
        uint64_t height = decoded->header.height;
        if (height != entries_.size()) dense_ = false;
        entries_.push_back(Entry{off, announced, height});
        last_hash_ = decoded->hash;
        last_sum_ = real;
        off += 4 + uint64_t{announced} + 32;
        end_ = off;
    }
}

std::optional<Result<BlockPage>> BlockIndex::collect(int fd, uint64_t first, uint64_t limit,
                                                     std::size_t budget) const {
    BlockPage page;
    if (entries_.empty()) return Result<BlockPage>(std::move(page));
    page.last_height = static_cast<int64_t>(entries_.back().height);
    page.last_hash = hex_encode(last_hash_);

    std::vector<std::size_t> picked;
    if (dense_) {
        for (uint64_t h = first; h < entries_.size() && picked.size() < limit; ++h) picked.push_back(h);
    } else {
        for (std::size_t i = 0; i < entries_.size() && picked.size() < limit; ++i) {
            if (entries_[i].height >= first) picked.push_back(i);
        }
    }
    for (std::size_t i : picked) {
        if (page.cut) break;
        const Entry& e = entries_[i];
        Bytes record;
        auto got = read_at(fd, e.offset + 4, std::size_t{e.length} + 32, record);
        if (!got || *got != std::size_t{e.length} + 32) return std::nullopt;
        ByteView block(record.data(), e.length);
        Hash32 sum = blake2b_256(block);
        if (!std::equal(sum.begin(), sum.end(), record.begin() + e.length)) return std::nullopt;
        auto decoded = decode_block(block);
        if (!decoded || decoded->header.height != e.height) return std::nullopt;
        try {
            if (!add_to_page(page, block_json(*decoded), budget)) page.cut = true;
        } catch (const std::exception& ex) {
            return Result<BlockPage>(json_error(ex.what()));
        }
    }
    return Result<BlockPage>(std::move(page));
}

Result<BlockPage> BlockIndex::page(const std::string& path, uint64_t first, uint64_t limit, std::size_t budget) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0) return fail(errno == ELOOP ? symlink_refused(path) : std::strerror(errno));
    UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        reset();
        return read_blocks_json(path, first, limit, budget);
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (!follows(fd.get(), st)) {
        reset();
        ++rebuilds_;
        Bytes magic;
        auto got = read_at(fd.get(), 0, 4, magic);
        if (!got) return got.error();
        if (*got < 4) return fail(kShortRead);
        if (std::string_view(reinterpret_cast<const char*>(magic.data()), 4) != kChainMagic) return fail(kBadMagic);
        open_ = true;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        end_ = 4;
    }
    seen_size_ = size;
    seen_mtime_ = st.st_mtim;
    if (size > end_) {
        if (auto grown = extend(fd.get()); !grown) return grown.error();
    }
    auto collected = collect(fd.get(), first, limit, budget);
    if (collected) return std::move(*collected);
    // The file was rewritten under the index: read it the long way, and
    // index it afresh next time.
    reset();
    return read_blocks_json(path, first, limit, budget);
}

}  // namespace zol
