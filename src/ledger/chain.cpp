#include "chain.h"

#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace zol {

namespace {

constexpr const char* kBadMagic = "not a ZOL chain file (magic ZOL\\x01)";
constexpr const char* kChecksumMismatch = "Block checksum mismatch — file corrupt.";
// A read that met the end of the file where the format demands more bytes.
constexpr const char* kShortRead = "unexpected end of file";

// Sequential reads through a large buffer, so that loading a long chain
// costs a few system calls per megabyte rather than several per record.
class FileReader {
public:
    // The buffer is no larger than the file (and at most 1 MiB), and is
    // not zeroed first: a node answers many page requests of a short chain,
    // and each would otherwise clear a megabyte it never reads.
    explicit FileReader(int fd) : fd_(fd) {
        struct stat st {};
        std::size_t size = kMaxBuffer;
        if (::fstat(fd, &st) == 0 && st.st_size >= 0)
            size = std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, kMinBuffer, kMaxBuffer);
        buf_ = std::make_unique_for_overwrite<uint8_t[]>(size);
        buf_size_ = size;
    }

    // Offset in the file of the next byte read() returns.
    uint64_t offset() const { return file_pos_ - (tail_ - head_); }

    // Appends up to n bytes to out; fewer only when the file ends first.
    Result<std::size_t> read(std::size_t n, Bytes& out) {
        std::size_t got = 0;
        while (got < n) {
            if (head_ == tail_) {
                if (eof_) break;
                auto filled = fill();
                if (!filled) return filled.error();
                continue;
            }
            std::size_t take = std::min(n - got, tail_ - head_);
            out.insert(out.end(), buf_.get() + head_, buf_.get() + head_ + take);
            head_ += take;
            got += take;
        }
        return got;
    }

private:
    Result<void> fill() {
        head_ = tail_ = 0;
        for (;;) {
            ssize_t n = ::pread(fd_, buf_.get(), buf_size_, static_cast<off_t>(file_pos_));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_error(errno));
            }
            if (n == 0) eof_ = true;
            tail_ = static_cast<std::size_t>(n);
            file_pos_ += static_cast<uint64_t>(n);
            return ok();
        }
    }

    static constexpr std::size_t kMinBuffer = 4096, kMaxBuffer = std::size_t{1} << 20;
    int fd_;
    std::unique_ptr<uint8_t[]> buf_;
    std::size_t buf_size_ = 0;
    std::size_t head_ = 0, tail_ = 0;
    uint64_t file_pos_ = 0;
    bool eof_ = false;
};

uint32_t get_u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

Result<void> check_magic(FileReader& reader) {
    Bytes magic;
    auto got = reader.read(4, magic);
    if (!got) return got.error();
    if (*got < 4) return fail(kShortRead);
    if (std::string_view(reinterpret_cast<const char*>(magic.data()), 4) != kChainMagic) return fail(kBadMagic);
    return ok();
}

// What the reader found at the start of a record.
struct NextRecord {
    enum Kind {
        end,        // the file ends exactly here
        complete,   // a whole record (its checksum not yet compared)
        torn,       // the start of a record whose writing was cut short
        cut_short,  // the file ends inside a record that is complete by
                    // its own content: the length field is damaged
    } kind = end;
    uint64_t offset = 0;
    Bytes block;
    Hash32 sum{};
};

// An append writes one record front to back, so an interrupted one leaves a
// prefix of a valid record at the end of the file. Such a prefix never holds
// a whole block (a block's encoding is exactly its announced length) and its
// checksum bytes, if any, start like the block's real checksum. A record
// whose length field was damaged looks different: the bytes that follow it
// decode as a block, or its checksum does not match.
bool is_torn_prefix(const Bytes& block, uint32_t announced, ByteView sum_part) {
    if (block.size() < announced) return !decode_block(block);
    Hash32 real = blake2b_256(block);
    return std::equal(sum_part.begin(), sum_part.end(), real.begin());
}

Result<NextRecord> next_record(FileReader& reader) {
    NextRecord rec;
    rec.offset = reader.offset();
    Bytes len;
    auto got = reader.read(4, len);
    if (!got) return got.error();
    if (*got == 0) return rec;
    if (*got < 4) {
        rec.kind = NextRecord::torn;
        return rec;
    }
    uint32_t announced = get_u32le(len.data());
    got = reader.read(announced, rec.block);
    if (!got) return got.error();
    Bytes sum;
    if (*got == announced) {
        got = reader.read(32, sum);
        if (!got) return got.error();
    }
    if (rec.block.size() < announced || sum.size() < 32) {
        rec.kind = is_torn_prefix(rec.block, announced, sum) ? NextRecord::torn : NextRecord::cut_short;
        return rec;
    }
    std::copy(sum.begin(), sum.end(), rec.sum.begin());
    rec.kind = NextRecord::complete;
    return rec;
}

Result<void> write_all_at(int fd, ByteView bytes, uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return ok();
}

Result<void> sync_data(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) return fail(os_error(errno));
    }
    return ok();
}

Transaction genesis_record(std::string_view text, std::string_view label) {
    Transaction tx;
    tx.type = TX_TEXT;
    tx.timestamp = 0;
    tx.data.assign(text.begin(), text.end());
    tx.label.assign(label.begin(), label.end());
    return tx;
}

// Reads every record after the magic into the chain's ledger state.
Result<void> load_blocks(Chain& chain) {
    FileReader reader(chain.file.get());
    if (auto magic = check_magic(reader); !magic) return magic;
    for (;;) {
        auto next = next_record(reader);
        if (!next) return next.error();
        NextRecord& rec = *next;
        if (rec.kind == NextRecord::end) return ok();
        if (rec.kind == NextRecord::cut_short) return fail(kShortRead);
        if (rec.kind == NextRecord::torn) {
            // The block in it was never flushed, so it was never reported as
            // sealed; dropping it lets the node start, and the next append
            // lands where the file now ends instead of behind the debris.
            uint64_t size = reader.offset();
            if (::ftruncate(chain.file.get(), static_cast<off_t>(rec.offset)) != 0) return fail(os_error(errno));
            if (auto synced = sync_data(chain.file.get()); !synced) return synced;
            std::fprintf(stderr, "chain: cut off an incomplete last record of %llu bytes at offset %llu\n",
                         static_cast<unsigned long long>(size - rec.offset),
                         static_cast<unsigned long long>(rec.offset));
            return ok();
        }
        if (blake2b_256(rec.block) != rec.sum) return fail(kChecksumMismatch);
        auto block = decode_block(rec.block);
        if (!block) return block.error();
        apply_block(chain, block->txs);
        chain.offsets.push_back(rec.offset);
        chain.tip = block->hash;
    }
}

}  // namespace

const std::vector<std::string_view>& genesis_texts() {
    static const std::vector<std::string_view> texts = {
        "ZOL — meaning\n"
        "\n"
        "ZOL is a free unit of time and mutual aid among neighbours. No one issues it and no one owns it: "
        "a coin is the memory of help given, waiting to be passed on as help received.\n"
        "\n"
        "This preamble is written into the first transactions of this chain and cannot be rewritten.",

        "ZOL — how it works\n"
        "\n"
        "The ledger is private: a transfer shows its amount, recipient and memo only to the two people it "
        "concerns. Each wallet grows from a seed phrase of words taken from a Latin word list.\n"
        "\n"
        "New coins are paid to the nodes for the time they keep running and for the transfers they seal, "
        "and anyone may run a node.",

        "ZOL — aim\n"
        "\n"
        "ZOL is released for everyone and owned by no one, so that neighbours can keep account of the "
        "help they give each other without asking anyone's leave.",
    };
    return texts;
}

Block genesis_block() {
    static constexpr std::string_view labels[] = {"meaning", "function", "aim"};
    Block block;
    std::vector<Hash32> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        block.txs.push_back(genesis_record(genesis_texts()[i], labels[i]));
        ids.push_back(txid(block.txs.back()));
    }
    block.header.height = 0;
    block.header.timestamp = 0;
    block.header.prev = Hash32{};
    block.header.tx_root = tx_root(ids);
    block.header.nonce = 0;
    block.header.difficulty = 0;
    block.hash = block_hash(block.header);
    return block;
}

Result<Chain> open_chain(const std::string& path) {
    create_parent_dirs(path);
    // A link planted at the chain's path would have the node write its
    // blocks wherever the link points.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(errno == ELOOP ? symlink_refused(path) : os_error(errno));
    Chain chain;
    chain.path = path;
    chain.file = UniqueFd(fd);

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(os_error(errno));
    if (st.st_size == 0) {
        auto magic = std::string(kChainMagic);
        if (auto w = write_all_at(fd, as_bytes(magic), 0); !w) return w.error();
        if (auto s = sync_data(fd); !s) return s.error();
        if (auto d = sync_parent_dir(path); !d) return d.error();
    }

    // Reserve the ledger tables from the file size (a transfer output takes
    // about 350 bytes of a record), so loading does not rehash as it grows.
    auto bytes = static_cast<std::size_t>(st.st_size);
    chain.unspent.reserve(bytes / 350);
    chain.spent.reserve(bytes / 700);

    chain.state_path = node_state_path(path);
    auto state = load_node_state(chain.state_path);
    if (!state) return state.error();
    chain.state = std::move(*state);

    if (auto loaded = load_blocks(chain); !loaded) return loaded.error();
    if (chain.offsets.empty()) {
        if (auto appended = append_block(chain, genesis_block()); !appended) return appended.error();
    }
    refresh_state_mirrors(chain);
    return chain;
}

Result<void> append_block(Chain& chain, const Block& block) {
    Bytes body = encode_block(block);
    if (body.size() > 0xFFFFFFFFu) return fail("Block too large.");
    Bytes record;
    record.reserve(4 + body.size() + 32);
    uint32_t len = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(len >> (8 * i)));
    record.insert(record.end(), body.begin(), body.end());
    Hash32 sum = blake2b_256(body);
    record.insert(record.end(), sum.begin(), sum.end());

    int fd = chain.file.get();
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return fail(os_error(errno));
    auto offset = static_cast<uint64_t>(end);
    auto written = write_all_at(fd, record, offset);
    if (written) written = sync_data(fd);
    if (!written) {
        // Take back whatever part of the record reached the file, so that
        // the file keeps matching the ledger state held in memory.
        if (::ftruncate(fd, end) == 0) (void)sync_data(fd);
        return written;
    }

    apply_block(chain, block.txs);
    chain.offsets.push_back(offset);
    chain.tip = block_hash(block.header);
    refresh_state_mirrors(chain);
    return ok();
}

void apply_block(Chain& chain, const std::vector<Transaction>& txs) {
    for (const Transaction& tx : txs) {
        if (tx.type == TX_WORK) chain.supply += tx.amount;
        for (const TxInput& in : tx.inputs) {
            chain.spent.insert(in.nullifier);
            chain.unspent.erase(in.note_id);
        }
        for (const TxOutput& out : tx.outputs) chain.unspent[compute_note_id(out)] = out.auth_pk;
    }
}

void refresh_state_mirrors(Chain& chain) {
    chain.state.height = static_cast<int64_t>(chain.offsets.size()) - 1;
    chain.state.tip = hex_encode(chain.tip);
    chain.state.supply = chain.supply;
}

Result<void> save_state(Chain& chain) {
    if (chain.batch_saves) {
        chain.unsaved = true;
        return ok();
    }
    return save_node_state(chain.state, chain.state_path);
}

Result<void> flush_state(Chain& chain) {
    if (!chain.unsaved) return ok();
    if (auto saved = save_node_state(chain.state, chain.state_path); !saved) return saved;
    chain.unsaved = false;
    return ok();
}

bool add_to_page(BlockPage& page, nlohmann::json block, std::size_t budget) {
    const std::size_t size = block.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() + 1;
    if (!page.blocks.empty() && (page.bytes + size > budget || page.bytes + size < page.bytes)) return false;
    page.bytes += size;
    page.blocks.push_back(std::move(block));
    return true;
}

uint64_t file_size(const Chain& chain) {
    struct stat st {};
    if (::fstat(chain.file.get(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

Result<BlockPage> read_blocks_json(const std::string& path, uint64_t first, uint64_t limit, std::size_t budget) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(errno == ELOOP ? symlink_refused(path) : os_error(errno));
    UniqueFd file(fd);
    FileReader reader(fd);
    if (auto magic = check_magic(reader); !magic) return magic.error();

    BlockPage page;
    for (;;) {
        auto next = next_record(reader);
        if (!next) return next.error();
        NextRecord& rec = *next;
        // A torn record is one the node is still writing (or one a crash
        // left, which the node cuts off when it starts): not yet sealed.
        if (rec.kind == NextRecord::end || rec.kind == NextRecord::torn) break;
        if (rec.kind == NextRecord::cut_short) return fail(kShortRead);
        if (blake2b_256(rec.block) != rec.sum) break;
        auto block = decode_block(rec.block);
        if (!block) return block.error();
        if (block->header.height >= first && page.blocks.size() < limit && !page.cut) {
            try {
                if (!add_to_page(page, block_json(*block), budget)) page.cut = true;
            } catch (const std::exception& e) {
                return json_error(e.what());
            }
        }
        page.last_height = static_cast<int64_t>(block->header.height);
        page.last_hash = hex_encode(block->hash);
    }
    return page;
}

}  // namespace zol
