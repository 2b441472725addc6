/*
 * Implements the wallet operations over an OpenWallet record and a NodeCalls table, so every
 * network request goes through the table's functions. make_open_wallet derives the master seed
 * once and builds the key ring. refresh_keyring runs again after operations that change the
 * document, as sync and a new address do. Document changes are written through store_wallet, which
 * writes only when a passphrase is held and keeps `unsaved` in step with the result. Sync, payment
 * and peer saving return that write's result beside their own instead of failing on it.
 */
#include "wallet_ops.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "codec.h"
#include "peer_address.h"
#include "peer_file.h"
#include "text.h"
#include "transfer.h"

namespace zol {

using nlohmann::json;

/*---- Nodes ----*/

NodeCalls network_calls() {
    NodeCalls c;
    c.query_status = [](std::string_view peer) { return query_status(peer); };
    c.sync = [](const std::vector<std::string>& peers, json& document, const MasterSeed* master) {
        return sync_document(peers, document, master);
    };
    c.submit = [](const std::vector<std::string>& peers, const Transaction& tx) { return submit_to_node(peers, tx); };
    c.choose = [](const std::vector<std::string>& peers) { return choose_node(peers); };
    return c;
}

std::vector<Probe> probe_nodes(const std::vector<std::string>& texts, const NodeCalls& calls) {
    // Everything that can run out of memory happens before the first
    // thread starts: an exception leaving this function while a thread is
    // still joinable would end the process.
    std::vector<Probe> probes(texts.size());
    // Both vectors are sized before any thread starts and never grow afterwards, so the references
    // each thread takes into them stay valid.
    std::vector<std::string> peers(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) peers[i] = std::string(trim_ws(texts[i]));
    std::vector<std::thread> threads;
    // The reserve means emplace_back cannot reallocate; only starting the thread itself can throw.
    threads.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A blank text keeps Outcome::blank with no status.
        if (peers[i].empty()) continue;
        // Each thread writes only its own probe slot, so no lock is needed; the joins below make
        // those writes visible before the return.
        auto ask = [&calls, &p = probes[i], &peer = peers[i]] {
            try {
                p.status = calls.query_status(peer);
                p.outcome = p.status ? Probe::Outcome::up : Probe::Outcome::down;
            } catch (...) {
                p.status.reset();
                p.outcome = Probe::Outcome::failed;
            }
        };
        try {
            // The std::thread constructor throws std::system_error when no thread can be started;
            // the query then runs on this thread.
            threads.emplace_back(ask);
        } catch (const std::exception&) {
            ask();  // no thread to be had: ask in turn
        }
    }
    for (std::thread& t : threads) t.join();
    return probes;
}

/*---- The open wallet ----*/

OpenWallet::OpenWallet(OpenWallet&& o) noexcept
    : path(std::move(o.path)),
      document(std::move(o.document)),
      passphrase(std::move(o.passphrase)),
      seed_words(std::move(o.seed_words)),
      master(std::move(o.master)),
      keyring(std::move(o.keyring)),
      unsaved(o.unsaved) {
    // The source loses its document and master, so it holds no secret and its destructor wipes an
    // empty document.
    o.document = nullptr;
    o.master.reset();
    o.unsaved = false;
}

OpenWallet& OpenWallet::operator=(OpenWallet&& o) noexcept {
    if (this != &o) {
        // The old document is wiped before being replaced, so its secrets are erased rather than
        // just freed.
        wipe_json(document);
        path = std::move(o.path);
        document = std::move(o.document);
        passphrase = std::move(o.passphrase);
        seed_words = std::move(o.seed_words);
        master = std::move(o.master);
        keyring = std::move(o.keyring);
        unsaved = o.unsaved;
        o.document = nullptr;
        o.master.reset();
        o.unsaved = false;
    }
    return *this;
}

OpenWallet::~OpenWallet() { wipe_json(document); }

OpenWallet make_open_wallet(std::string path, json document, Words words, SecretString passphrase) {
    OpenWallet w;
    w.path = std::move(path);
    w.document = std::move(document);
    w.passphrase = std::move(passphrase);
    w.seed_words = std::move(words);
    if (w.document.is_object()) {
        // The master is derived only when "mnemonic" is a string; otherwise the key ring comes
        // from the document alone.
        if (auto m = w.document.find("mnemonic"); m != w.document.end() && m->is_string())
            w.master.emplace(master_seed(m->get_ref<const std::string&>()));
    }
    refresh_keyring(w);
    return w;
}

void refresh_keyring(OpenWallet& w) {
    w.keyring = w.master ? wallet_keyring(w.document, *w.master) : wallet_keyring(w.document);
}

Result<OpenWallet> create_wallet(const std::string& path, const Words& words, const SecretString& passphrase,
                                 const std::optional<WalletBirth>& birth) {
    const SecretString phrase = join_phrase(words);
    json document = new_wallet_document(phrase.view());
    reset_sync(document);
    if (birth) set_birth(document, *birth);
    // The unsaved document holds the phrase, so it is wiped before the error goes back.
    if (auto saved = save_wallet_file(path, document, passphrase.view()); !saved) {
        wipe_json(document);
        return saved.error();
    }
    return make_open_wallet(path, std::move(document), words, passphrase);
}

std::optional<WalletBirth> birth_now(const std::vector<std::string>& peers, const NodeCalls& calls) {
    if (!calls.choose) return std::nullopt;
    auto node = calls.choose(peers);
    // A negative height means the node knows no tip. For example, a node at height 1000 gives a
    // birth at 1001.
    if (!node || node->height < 0) return std::nullopt;
    return WalletBirth{node->height + 1, true};
}

Result<std::optional<WalletBirth>> import_start(std::string_view text, const std::vector<std::string>& peers,
                                                const NodeCalls& calls) {
    auto start = parse_start_text(text);
    if (!start) return start.error();
    // The empty text gives no birth, which means scanning from the beginning.
    if (!*start) return std::optional<WalletBirth>();
    if ((*start)->height) return std::optional<WalletBirth>(WalletBirth{*(*start)->height, false});
    // A date needs a node; without the choose call there is none.
    if (!calls.choose) return fail(std::string(kNoNodeReachable));
    auto node = calls.choose(peers);
    if (!node) return node.error();
    auto height = first_height_at_or_after(*node, *(*start)->date);
    if (!height) return height.error();
    return std::optional<WalletBirth>(WalletBirth{*height, false});
}

Result<OpenWallet> open_wallet(const std::string& path, const SecretString& passphrase) {
    auto document = load_wallet_file(path, passphrase.view());
    if (!document) return document.error();
    auto seed = seed_from_document(*document);
    if (!seed) {
        // The loaded document is wiped on failure, as it may hold the phrase.
        wipe_json(*document);
        return seed.error();
    }
    return make_open_wallet(path, std::move(*document), std::move(seed->words), passphrase);
}

Result<void> store_wallet(OpenWallet& w) {
    // With no passphrase, this succeeds without writing and leaves `unsaved` as it was.
    if (w.passphrase.empty()) return ok();
    auto saved = save_wallet_file(w.path, w.document, w.passphrase.view());
    w.unsaved = !saved;
    return saved;
}

/*---- Sync ----*/

Result<WalletSync> sync_and_store(OpenWallet& w, const std::vector<std::string>& peers, bool from_scratch,
                                  const NodeCalls& calls) {
    if (from_scratch) {
        // Setting `unsaved` means the emptied sync state gets written by a later store even if
        // this sync fails.
        reset_sync(w.document);
        w.unsaved = true;
    }
    auto synced = calls.sync(peers, w.document, w.master ? &*w.master : nullptr);
    if (!synced) return synced.error();
    WalletSync out{std::move(*synced), ok()};
    // A sync that changed nothing leaves the file as it is: rewriting it
    // would cost a memory-hard derivation for the same content.
    if (w.unsaved || out.outcome.changed) out.stored = store_wallet(w);
    // The key ring is rebuilt from the synced document whether or not it was stored.
    refresh_keyring(w);
    return out;
}

/*---- Receive addresses ----*/

Result<NewAddress> new_receive_address(OpenWallet& w, FailedStore rule) {
    std::optional<json> before;
    const bool was_unsaved = w.unsaved;
    // roll_back keeps a full copy of the document for restoring.
    if (rule == FailedStore::roll_back) before = w.document;
    auto added = add_receive_address(w.document);
    if (added) {
        // With keep, a failed store is not an error here: store_wallet has set `unsaved`, and the
        // next sync writes the address.
        if (auto stored = store_wallet(w); !stored && rule == FailedStore::roll_back) added = stored.error();
    }
    if (!added) {
        if (before) {
            wipe_json(w.document);
            // The changed document is wiped before the copy takes its place.
            w.document = std::move(*before);
            // The document is as it was, and so is the file.
            w.unsaved = was_unsaved;
        }
        return added;
    }
    // The copy holds the same secrets, so it is wiped once it is no longer needed.
    if (before) wipe_json(*before);
    refresh_keyring(w);
    return added;
}

Result<std::string> use_receive_address(OpenWallet& w, uint64_t index) {
    auto selected = select_address(w.document, index);
    if (!selected) return selected;
    (void)store_wallet(w);
    return selected;
}

/*---- Payments ----*/

Result<SentPayment> submit_payment(OpenWallet* w, const std::optional<SyncView>& view,
                                 const std::vector<std::string>& peers, std::string_view recipient_text,
                                 std::string_view amount_text, std::string_view memo_text, const NodeCalls& calls) {
    if (!w || !w->sender()) return fail("no wallet");
    const WalletKeys sender = *w->sender();
    const auto amount = parse_amount(amount_text);
    if (!amount) return fail("Amount not understood.");
    if (!view) return fail("Sync with a node first.");
    // This check uses the sync's balance before any note is chosen; build_transfer checks the
    // notes themselves again.
    if (view->balance < *amount) return fail("Insufficient balance.");
    const std::string recipient(trim_ws(recipient_text));
    const std::string memo(trim_ws(memo_text));
    auto tx = build_transfer(sender, view->spendable, recipient, *amount, memo);
    if (!tx) return tx.error();
    auto txid = calls.submit(peers, *tx);
    // A refused submission records nothing in the document.
    if (!txid) return txid.error();
    // The payment is recorded only after the node took it. If the store then fails, the record
    // stays in the document with `unsaved` set.
    record_send(w->document, *txid, *amount, memo, recipient);
    SentPayment out{std::move(*txid), *amount, ok()};
    out.stored = store_wallet(*w);
    return out;
}

/*---- Peers ----*/

Result<std::vector<std::string>> peer_list_to_save(const std::vector<std::string>& texts, EmptyPeers rule) {
    std::vector<std::string> list;
    for (const std::string& text : texts) {
        // The cap counts distinct normalised entries. Once five are kept, later texts are not
        // read, so an invalid sixth text gives no error.
        if (list.size() == 5) break;
        const std::string_view t = trim_ws(text);
        if (t.empty()) continue;
        auto peer = normalize_peer(t);
        if (!peer) return peer.error();
        // Repeats are compared after normalisation, so two spellings of one endpoint keep only the
        // first.
        if (std::find(list.begin(), list.end(), *peer) == list.end()) list.push_back(std::move(*peer));
    }
    if (list.empty() && rule == EmptyPeers::public_node) list.push_back(public_node_endpoint());
    return list;
}

Result<SavedPeers> save_peers(const std::string& wallet_path, OpenWallet* w, const std::vector<std::string>& texts,
                              EmptyPeers rule) {
    auto list = peer_list_to_save(texts, rule);
    if (!list) return list.error();
    // The peer file is written before the document is touched, so a write error leaves both as
    // they were.
    if (auto written = write_peer_file(wallet_path, *list); !written) return written.error();
    SavedPeers out{std::move(*list), ok()};
    // "nodes" is set only on an object document. A failed store lands in out.stored, and the save
    // still succeeds.
    if (w && w->document.is_object()) {
        w->document["nodes"] = out.list;
        out.stored = store_wallet(*w);
    }
    return out;
}

}  // namespace zol
