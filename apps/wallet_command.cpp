// `zol wallet <command>`: argument handling, the passphrase, and the
// output of each command; the work is the shared wallet operations'.
#include "wallet_command.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "crypto.h"
#include "fileio.h"
#include "history_csv.h"
#include "paths.h"
#include "peer_file.h"
#include "qr.h"
#include "request.h"
#include "seed.h"
#include "text.h"
#include "wallet_ops.h"
#include "walletdb.h"

namespace zol {

// Printed by `zol --help` under "Wallet commands:", after the list of top-level commands, so each
// line keeps its two-space indent and the text ends in a newline.
const char* const kWalletCommandHelp =
    "  zol wallet create                  a new wallet file; prints its 13 words\n"
    "  zol wallet import [--from HEIGHT|YYYY-MM-DD]\n"
    "                                     a wallet file from 13 words read on standard input;\n"
    "                                     --from: scan from there (payments before it not shown)\n"
    "  zol wallet address [--new]         the receive address (--new: a new one)\n"
    "  zol wallet balance                 sync, then balance and reserved amount\n"
    "  zol wallet history [--csv]         sync, then the history (--csv: as CSV)\n"
    "  zol wallet sync [--full]           sync with the nodes (--full: from scratch)\n"
    "  zol wallet send <to|request> [amount] [--memo TEXT]\n"
    "                                     pay an address, or what a payment request asks\n"
    "  zol wallet request [--amount A] [--memo M]\n"
    "                                     a payment request for the receive address, with its QR\n"
    "  zol wallet peers [list | set HOST:PORT…]\n"
    "                                     the nodes the wallet talks to\n"
    "  Options of every wallet command: --wallet PATH (else ZOL_WALLET_PATH, else\n"
    "  ~/.zol/zol.wallet), --json (output as JSON), --passphrase-fd N (read the\n"
    "  passphrase as one line from descriptor N; otherwise it is asked for on the\n"
    "  terminal without echo). A passphrase is never taken from the command line\n"
    "  or the environment. Exit status 0 on success; otherwise the error is on\n"
    "  standard error.\n";

namespace {

using nlohmann::json;

// A passphrase or phrase line longer than this is no line anyone typed.
constexpr std::size_t kMaxSecretLine = 4096;

/*---- Arguments ----*/

struct Options {
    // The first word that is not an option, wherever it stands; later such words go to args in the
    // order given.
    std::string command;
    std::vector<std::string> args;  // the command's own words
    std::optional<std::string> wallet;
    // Checked to be 0 to 65535 when parsed.
    std::optional<int> passphrase_fd;
    std::optional<std::string> memo;
    std::optional<std::string> amount;
    std::optional<std::string> from;  // import: a start height or date
    bool json = false;
    bool new_address = false;
    bool csv = false;
    bool full = false;
    // Only --memo, --amount, --from, --new, --csv and --full are recorded here; --wallet, --json
    // and --passphrase-fd never are, so every command accepts those three.
    std::set<std::string> given;  // the options named, for the per-command check
};

// A usage mistake, kept apart from a failed operation: run_wallet_command prints it with a pointer
// to `zol --help` and exits 2, not 1.
struct UsageError {
    std::string text;
};

// The options each command takes besides --wallet, --json and
// --passphrase-fd.
const std::vector<std::pair<std::string, std::set<std::string>>>& command_options() {
    // A command missing from this table is reported as unknown even if run_wallet_command
    // dispatches it, so a new command needs a row here as well as a dispatch line.
    static const std::vector<std::pair<std::string, std::set<std::string>>> table = {
        {"create", {}},
        {"import", {"--from"}},
        {"address", {"--new"}},
        {"balance", {}},
        {"history", {"--csv"}},
        {"sync", {"--full"}},
        {"send", {"--memo"}},
        {"request", {"--amount", "--memo"}},
        {"peers", {}},
    };
    return table;
}

// Options may come before or after the command word, and a repeated value option keeps its last
// value. The per-command check runs only after every word is read, so an unknown option or a
// missing value is reported first. For example, `balance --csv` gets "`zol wallet balance` takes
// no `--csv`."
std::optional<UsageError> parse_arguments(int argc, char** argv, Options& o) {
    for (int i = 0; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next word as the value even if it starts with "--", so `--memo --json` gives
        // the memo "--json". It advances i so that the loop skips the value.
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            if (std::string_view(name) == "--memo" || std::string_view(name) == "--amount" ||
                std::string_view(name) == "--from")
                o.given.insert(name);
            return std::string(argv[++i]);
        };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--new" || a == "--csv" || a == "--full") {
            o.given.insert(std::string(a));
            (a == "--new" ? o.new_address : a == "--csv" ? o.csv : o.full) = true;
        } else if (a == "--wallet" || a == "--memo" || a == "--amount" || a == "--from" || a == "--passphrase-fd") {
            const std::string name(a);
            std::optional<std::string> v = value(name.c_str());
            if (!v) return UsageError{"`" + name + "` needs a value."};
            if (a == "--wallet") {
                o.wallet = *v;
            } else if (a == "--memo") {
                o.memo = *v;
            } else if (a == "--amount") {
                o.amount = *v;
            } else if (a == "--from") {
                o.from = *v;
            } else {
                // strtol skips leading white space and takes a sign, so " 3" and "+3" give 3. "3x"
                // stops at 'x' and is refused, as is any value that overflows a long.
                char* end = nullptr;
                errno = 0;
                const long fd = std::strtol(v->c_str(), &end, 10);
                if (v->empty() || *end != '\0' || errno != 0 || fd < 0 || fd > 65535) {
                    return UsageError{"`--passphrase-fd` needs a descriptor number."};
                }
                o.passphrase_fd = static_cast<int>(fd);
            }
        } else if (a.size() > 2 && a.starts_with("--")) {
            return UsageError{"unknown option `" + std::string(a) + "`."};
        } else if (o.command.empty()) {
            o.command = a;
        } else {
            o.args.emplace_back(a);
        }
    }
    // The option check is made against the named command only, so the same option can be valid for
    // one command and refused for another.
    if (o.command.empty()) return UsageError{"`zol wallet` needs a command."};
    for (const auto& [name, allowed] : command_options()) {
        if (name != o.command) continue;
        for (const std::string& g : o.given) {
            if (!allowed.count(g)) return UsageError{"`zol wallet " + name + "` takes no `" + g + "`."};
        }
        return std::nullopt;
    }
    return UsageError{"unknown wallet command \"" + o.command + "\"."};
}

/*---- Output ----*/


int failed(const std::string& text) {
    // Status 1 is a failed operation, as opposed to status 2 for usage. The text goes through
    // one_line before it is printed.
    std::fprintf(stderr, "zol wallet: %s\n", one_line(text).c_str());
    return 1;
}

void print_json(const json& j) {
    // The output is compact, with non-ASCII text kept as UTF-8. Invalid UTF-8 in a memo or address
    // is replaced rather than making dump throw.
    std::cout << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

// A warning leaves the exit status unchanged; the command still ends with 0.
void warn(const std::string& text) { std::fprintf(stderr, "zol wallet: warning: %s\n", one_line(text).c_str()); }

/*---- Secrets ----*/

// One line from the descriptor, read a byte at a time so that a second
// read on the same descriptor starts at the next line; the line end (LF or
// CR LF) is not part of it.
Result<SecretString> read_line(int fd, const char* what) {
    // Fails on end-of-file before any byte, but a bare "\n" gives an empty line, not a failure. A
    // last line without a newline is accepted. At most 4096 bytes fit; reading a 4097th byte
    // fails. For example "abc\r\n" gives "abc", and only one trailing CR is removed.
    SecretString line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // An interrupted read counts as cancellation and is not retried.
        if (n < 0 && errno == EINTR) return fail("Cancelled.");
        if (n < 0) return fail(std::string("Cannot read the ") + what + ": " + os_error(errno));
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() >= kMaxSecretLine) return fail(std::string("The ") + what + " is too long.");
        line.str().push_back(c);
    }
    if (!any) return fail(std::string("No ") + what + " to read.");
    if (!line.empty() && line.view().back() == '\r') line.str().pop_back();
    return line;
}

// What a signal at the prompt needs to give the terminal its echo back:
// the descriptor and the modes from before the prompt.
int g_prompt_fd = -1;
// The modes to restore. They are written before g_prompting is set, so the handler never sees a
// half-filled copy.
termios g_prompt_modes{};
// Nonzero only between installing the handlers and restoring them. Outside that span the handler
// just re-raises.
volatile sig_atomic_t g_prompting = 0;

// Ctrl+C (or a stop signal) at the prompt: echo back on, then the signal
// does what it does. Only async-signal-safe calls.
void on_prompt_signal(int sig) {
    // It puts the handler back to the default and raises the signal again, so the process still
    // ends as that signal would end it, with the terminal's modes already restored.
    if (g_prompting) {
        ::tcsetattr(g_prompt_fd, TCSANOW, &g_prompt_modes);
        // With echo off the typed line leaves the cursor after the prompt; this newline makes the
        // shell's next output start on a fresh line.
        ssize_t ignored = ::write(g_prompt_fd, "\n", 1);
        (void)ignored;
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Asks on the controlling terminal with echo off. Ctrl+C ends the process
// as usual, with the terminal's echo restored first.
Result<SecretString> prompt_secret(const char* prompt, const char* what) {
    // The controlling terminal is opened directly, so the prompt works even when standard input or
    // output is redirected. UniqueFd closes it on every return.
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) {
        return fail(std::string("No terminal to ask for the ") + what + " on; pass --passphrase-fd N.");
    }
    termios old {};
    if (::tcgetattr(tty.get(), &old) != 0) return fail(std::string("Cannot ask for the ") + what + ".");
    termios quiet = old;
    // Echo is turned off, but ECHONL still shows the Enter, so the cursor moves on after the
    // secret.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;

    // The descriptor and modes are saved before the handlers go in, so a signal during the prompt
    // always finds them set.
    g_prompt_fd = tty.get();
    g_prompt_modes = old;
    struct sigaction sa {}, old_int {}, old_term {}, old_hup {};
    sa.sa_handler = on_prompt_signal;
    sigemptyset(&sa.sa_mask);
    // TCSAFLUSH below discards type-ahead, so keys pressed before the prompt cannot become part of
    // the secret.
    g_prompting = 1;
    ::sigaction(SIGINT, &sa, &old_int);
    ::sigaction(SIGTERM, &sa, &old_term);
    ::sigaction(SIGHUP, &sa, &old_hup);
    ::tcsetattr(tty.get(), TCSAFLUSH, &quiet);
    ssize_t ignored = ::write(tty.get(), prompt, std::strlen(prompt));
    (void)ignored;
    // A read error is returned only after the terminal modes and the previous handlers are put
    // back, so a failed read also leaves echo on.
    Result<SecretString> line = read_line(tty.get(), what);
    ::tcsetattr(tty.get(), TCSAFLUSH, &old);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    // Cleared last, after the old handlers are back, so this handler never restores modes once the
    // prompt is over.
    g_prompting = 0;
    return line;
}

// The passphrase: from --passphrase-fd, else asked on the terminal (twice
// when a new file is made with it).
Result<SecretString> get_passphrase(const Options& o, bool twice) {
    // From a descriptor the passphrase is read once even when twice is set; there is no second
    // entry to compare.
    if (o.passphrase_fd) return read_line(*o.passphrase_fd, "passphrase");
    Result<SecretString> pass = prompt_secret("Passphrase: ", "passphrase");
    if (!pass || !twice) return pass;
    Result<SecretString> again = prompt_secret("Passphrase again: ", "passphrase");
    if (!again) return again;
    // A mismatch fails the command; the passphrase is not asked for again.
    if (!(*pass == *again)) return fail("Passphrases do not match.");
    return pass;
}

/*---- The wallet ----*/

std::string wallet_file(const Options& o) { return o.wallet ? *o.wallet : wallet_path(); }

// The file's existence is checked first, so a wrong path fails without asking for a passphrase.
Result<OpenWallet> open_existing(const Options& o) {
    const std::string path = wallet_file(o);
    if (!is_regular_file(path)) return fail("No wallet file at " + path + ". Make one with `zol wallet create`.");
    Result<SecretString> pass = get_passphrase(o, false);
    if (!pass) return pass.error();
    return open_wallet(path, *pass);
}

// The wallet's own document is passed, so a peer list saved in the wallet takes part in the
// choice.
std::vector<std::string> peers_of(const OpenWallet& w) { return wallet_peer_list(w.path, &w.document); }

// Syncs and stores; a file that could not be written is a warning, not a
// failure, as the next sync writes it.
Result<SyncOutcome> sync_wallet(OpenWallet& w, bool from_scratch) {
    Result<WalletSync> synced = sync_and_store(w, peers_of(w), from_scratch, network_calls());
    if (!synced) return synced.error();
    // The sync result is still returned. The data shown comes from the nodes even though the file
    // on disk is behind.
    if (!synced->stored) warn("the wallet file was not written: " + synced->stored.error_text());
    return std::move(synced->outcome);
}

// Each amount is given twice, as formatted text and as integer units. A pending entry carries acks
// and need instead of a height.
json entry_json(const HistoryEntry& e) {
    json j{{"amount", format_amount(e.amount)}, {"amount_units", e.amount}, {"dir", e.dir},
           {"from", e.from},  {"memo", e.memo},  {"time", iso_time_text(e.time)},
           {"to", e.to},      {"txid", e.txid}};
    if (e.dir == "pending") {
        j["acks"] = e.acks;
        j["need"] = e.need;
    } else {
        j["height"] = e.height;
    }
    return j;
}

// The words joined by single spaces, as printed for writing down after create.
std::string words_text(const Words& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i].view();
    }
    return out;
}

/*---- Commands ----*/

int cmd_create_or_import(const Options& o, bool import) {
    // An existing file is refused before any network call or prompt, so it can never be
    // overwritten.
    if (!o.args.empty()) return failed("`zol wallet " + o.command + "` takes no arguments.");
    const std::string path = wallet_file(o);
    if (is_regular_file(path)) {
        return failed("A wallet file exists at " + path + "; move it away first or choose another with --wallet.");
    }
    // Where the wallet's scan begins: an import where --from says (the
    // beginning without it), new words at the chosen node's tip (the
    // beginning when no node answers now).
    const std::vector<std::string> peers = wallet_peer_list(path, nullptr);
    // Found before the words are read, so a bad --from or a network failure ends an import without
    // asking for the words.
    std::optional<WalletBirth> birth;
    if (import) {
        Result<std::optional<WalletBirth>> start = import_start(o.from.value_or(""), peers, network_calls());
        if (!start) return failed(start.error_text());
        birth = *start;
    } else {
        birth = birth_now(peers, network_calls());
    }
    Words words;
    if (import) {
        // A terminal gets an echo-free prompt. Piped input is read as one line, so all 13 words
        // must be on that line.
        Result<SecretString> text = ::isatty(STDIN_FILENO) ? prompt_secret("Seed words: ", "seed words")
                                                           : read_line(STDIN_FILENO, "seed words");
        if (!text) return failed(text.error_text());
        std::optional<Words> parsed = parse_phrase(text->view());
        if (!parsed) return failed("Invalid seed \xE2\x80\x94 13 Latin words.");
        words = std::move(*parsed);
    } else {
        words = generate_phrase();
    }
    Result<SecretString> pass = get_passphrase(o, true);
    if (!pass) return failed(pass.error_text());
    // The length is checked only after both entries match; a short passphrase fails the command
    // rather than being asked for again.
    if (pass->size() < 8) return failed("At least 8 characters.");
    Result<OpenWallet> made = create_wallet(path, words, *pass, birth);
    if (!made) return failed(made.error_text());
    const std::string address = current_address(made->document);
    if (o.json) {
        json j{{"address", address}, {"wallet", path}};
        // Only a new wallet's words are printed; imported words are never echoed back.
        if (!import) {
            j["words"] = json::array();
            for (const SecretString& w : words) j["words"].push_back(std::string(w.view()));
        }
        print_json(j);
        // The JSON holds copies of the words, so it is handed to wipe_json once printed.
        wipe_json(j);
        return 0;
    }
    std::printf("Wallet file: %s\nReceive address: %s\n", path.c_str(), address.c_str());
    if (!import) {
        std::printf("Write these down. Whoever has the words has the coins.\n%s\n", words_text(words).c_str());
    }
    return 0;
}

int cmd_address(const Options& o) {
    if (!o.args.empty()) return failed("`zol wallet address` takes no arguments.");
    Result<OpenWallet> w = open_existing(o);
    if (!w) return failed(w.error_text());
    if (o.new_address) {
        // The address is added before current_address is read below, so the newly made address is
        // the one printed.
        Result<NewAddress> added = new_receive_address(*w, FailedStore::roll_back);
        if (!added) return failed(added.error_text());
    }
    const std::string address = current_address(w->document);
    if (o.json) {
        print_json(json{{"address", address}});
    } else {
        std::printf("%s\n", address.c_str());
    }
    return 0;
}

// Balance always syncs first. Text output shows the reserved amount only when it is above zero;
// JSON always includes it.
int cmd_balance(const Options& o) {
    if (!o.args.empty()) return failed("`zol wallet balance` takes no arguments.");
    Result<OpenWallet> w = open_existing(o);
    if (!w) return failed(w.error_text());
    Result<SyncOutcome> s = sync_wallet(*w, false);
    if (!s) return failed(s.error_text());
    // The balance and reserved amount come from this sync's view, and the height from the document
    // it updated.
    const SyncView& v = s->view;
    if (o.json) {
        print_json(json{{"balance", format_amount(v.balance)},
                        {"balance_units", v.balance},
                        {"height", synced_height(w->document)},
                        {"node", s->node.peer},
                        {"reserved", format_amount(v.reserved)},
                        {"reserved_units", v.reserved}});
        return 0;
    }
    std::printf("%s\n", format_amount(v.balance).c_str());
    if (v.reserved > 0) std::printf("Reserved %s\n", format_amount(v.reserved).c_str());
    return 0;
}

int cmd_history(const Options& o) {
    if (!o.args.empty()) return failed("`zol wallet history` takes no arguments.");
    // Refused before the wallet is opened, so conflicting flags never cost a passphrase prompt or
    // a sync.
    if (o.csv && o.json) return failed("Choose one of --csv and --json.");
    Result<OpenWallet> w = open_existing(o);
    if (!w) return failed(w.error_text());
    Result<SyncOutcome> s = sync_wallet(*w, false);
    if (!s) return failed(s.error_text());
    const std::vector<HistoryEntry>& history = s->view.history;
    if (o.csv) {
        // history_csv supplies the header and rows. They are written as-is, with no newline added.
        const std::string text = history_csv(history);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (o.json) {
        json list = json::array();
        for (const HistoryEntry& e : history) list.push_back(entry_json(e));
        print_json(list);
        return 0;
    }
    if (history.empty()) std::printf("No movements yet.\n");
    for (const HistoryEntry& e : history) {
        const bool pending = e.dir == "pending";
        // A pending entry shows acknowledgements against the number needed, e.g. "1/2"; any other
        // entry shows its block height, e.g. "h1200".
        const std::string where = pending ? std::to_string(e.acks) + "/" + std::to_string(e.need)
                                          : "h" + std::to_string(e.height);
        // Only "in" names the sender; every other direction, pending included, names the
        // recipient.
        const std::string other = e.dir == "in" ? "from " + e.from : "to " + e.to;
        const std::string memo = e.memo.empty() ? "\xE2\x80\x94" : e.memo;
        // The direction is padded to 7 columns so that the amounts line up.
        std::printf("%s  %-7s  %s  %s  %s  %s  %s\n", time_text(e.time).c_str(), one_line(e.dir).c_str(),
                    format_amount(e.amount).c_str(), where.c_str(), one_line(memo).c_str(), one_line(other).c_str(),
                    one_line(e.txid).c_str());
    }
    return 0;
}

int cmd_sync(const Options& o) {
    if (!o.args.empty()) return failed("`zol wallet sync` takes no arguments.");
    Result<OpenWallet> w = open_existing(o);
    if (!w) return failed(w.error_text());
    // --full passes from_scratch, so the scan starts again from the beginning.
    Result<SyncOutcome> s = sync_wallet(*w, o.full);
    if (!s) return failed(s.error_text());
    const int64_t height = synced_height(w->document);
    if (o.json) {
        print_json(json{{"height", height}, {"node", s->node.peer}});
    } else {
        std::printf("Synced to height %lld.\n", static_cast<long long>(height));
    }
    return 0;
}

// What to pay: the recipient or request, and the amount and memo given
// beside it. A request's amount and memo are used unless the command line
// gives others; one that contradicts the request is refused, so a script
// never pays other than what was asked.
struct Payment {
    std::string to;
    std::string amount_text;
    std::string memo;
};

// Examples: `addr 1.5` pays 1.5 to addr. A request for 2 with no amount word pays 2; with `1.5`
// beside it, it is refused. A request without an amount needs the amount word.
Result<Payment> payment_of(const Options& o) {
    if (o.args.empty()) return fail("`zol wallet send` needs a recipient address or a payment request.");
    // More than two words usually means an unquoted memo, hence the hint.
    if (o.args.size() > 2) return fail("`zol wallet send` takes a recipient and an amount; quote a memo.");
    Payment p;
    std::optional<std::string> amount = o.args.size() == 2 ? std::optional(o.args[1]) : std::nullopt;
    p.memo = o.memo.value_or("");
    if (!has_request_scheme(o.args[0])) {
        p.to = o.args[0];
        if (!amount) return fail("No amount given.");
        p.amount_text = *amount;
        return p;
    }
    Result<PaymentRequest> r = parse_payment_request(o.args[0]);
    if (!r) return r.error();
    p.to = r->address;
    if (r->amount) {
        if (amount) {
            // The amounts are compared in units, so "2" and "2.0" agree with a request for 2
            // whenever parse_amount gives both the same units.
            const std::optional<int64_t> units = parse_amount(*amount);
            if (!units) return fail("Amount not understood.");
            if (*units != *r->amount) {
                return fail("The request asks for " + format_amount(*r->amount) + ", not " + format_amount(*units) + ".");
            }
        }
        // The request's own amount is what gets paid, re-formatted from its units, whatever
        // spelling was typed.
        p.amount_text = format_amount(*r->amount);
    } else {
        if (!amount) return fail("The request names no amount; give one.");
        p.amount_text = *amount;
    }
    if (!r->memo.empty()) {
        // Memos are compared after trimming white space, so " rent " matches "rent". A request
        // without a memo leaves --memo in force.
        if (o.memo && trim_ws(*o.memo) != trim_ws(r->memo)) return fail("The request's memo is \"" + r->memo + "\"; --memo differs.");
        p.memo = r->memo;
    }
    return p;
}

int cmd_send(const Options& o) {
    // The payment is worked out before the wallet is opened, so malformed arguments fail without a
    // prompt or a network call.
    Result<Payment> p = payment_of(o);
    if (!p) return failed(p.error_text());
    Result<OpenWallet> w = open_existing(o);
    if (!w) return failed(w.error_text());
    // Syncing first lets submit_payment choose from the current notes. A failed sync stops the
    // send.
    Result<SyncOutcome> s = sync_wallet(*w, false);
    if (!s) return failed(s.error_text());
    const std::optional<SyncView> view = s->view;
    Result<SentPayment> sent =
        submit_payment(&*w, view, peers_of(*w), p->to, p->amount_text, p->memo, network_calls());
    if (!sent) return failed(sent.error_text());
    // The transaction was already submitted, so this is only a warning and the exit status stays
    // 0; a failure here must not look like an unsent payment.
    if (!sent->stored) warn("the payment went out but the wallet file was not written: " + sent->stored.error_text());
    if (o.json) {
        print_json(json{{"amount", format_amount(sent->amount)},
                        {"amount_units", sent->amount},
                        {"memo", std::string(trim_ws(p->memo))},
                        {"to", std::string(trim_ws(p->to))},
                        {"txid", sent->txid}});
    } else {
        std::printf("Submitted %s. Waiting for confirmations.\n", sent->txid.c_str());
    }
    return 0;
}

int cmd_request(const Options& o) {
    if (!o.args.empty()) return failed("`zol wallet request` takes its amount and memo as --amount and --memo.");
    Result<OpenWallet> w = open_existing(o);
    if (!w) return failed(w.error_text());
    // With no --amount or --memo, empty strings are passed, and make_payment_request decides what
    // that means.
    Result<PaymentRequest> r =
        make_payment_request(current_address(w->document), o.amount.value_or(""), o.memo.value_or(""));
    if (!r) return failed(r.error_text());
    const std::string uri = payment_request_uri(*r);
    if (o.json) {
        // Without an amount, "amount" is an empty string and "units" is 0.
        print_json(json{{"addr", r->address},
                        {"amount", r->amount ? format_amount(*r->amount) : std::string()},
                        {"memo", r->memo},
                        {"units", r->amount.value_or(0)},
                        {"uri", uri}});
        return 0;
    }
    std::printf("%s\n", uri.c_str());
    Result<QrMatrix> m = qr_matrix(uri);
    // The URI has already been printed, so a QR failure is only a warning and the status stays 0.
    if (!m) {
        warn("no QR code: " + m.error_text());
        return 0;
    }
    const std::string blocks = qr_half_blocks(*m);
    std::fwrite(blocks.data(), 1, blocks.size(), stdout);
    return 0;
}

int cmd_peers(const Options& o) {
    // Accepted forms are no words, `list` alone, or `set` followed by addresses. `list x` is
    // refused.
    const bool set = !o.args.empty() && o.args[0] == "set";
    if (!o.args.empty() && !set && !(o.args[0] == "list" && o.args.size() == 1)) {
        return failed("`zol wallet peers` takes `list` or `set HOST:PORT…`.");
    }
    const std::string path = wallet_file(o);
    // The list saved in the wallet file wins over the peer list file, so it
    // is read (and, when setting, written) whenever there is a wallet file.
    std::optional<OpenWallet> w;
    // A wallet file means a passphrase prompt even for listing. Without one, only the peer list
    // file is used.
    if (is_regular_file(path)) {
        Result<OpenWallet> opened = open_existing(o);
        if (!opened) return failed(opened.error_text());
        w = std::move(*opened);
    }
    std::vector<std::string> list;
    if (set) {
        const std::vector<std::string> texts(o.args.begin() + 1, o.args.end());
        if (texts.empty()) return failed("`zol wallet peers set` needs at least one HOST:PORT.");
        // Between 1 and 5 nodes, checked before anything is written.
        if (texts.size() > 5) return failed("At most 5 nodes.");
        Result<SavedPeers> saved = save_peers(path, w ? &*w : nullptr, texts, EmptyPeers::keep_empty);
        if (!saved) return failed(saved.error_text());
        // Unlike a sync, a wallet file that was not written fails here, since the new list is what
        // was asked for.
        if (!saved->stored) return failed("The wallet file was not written: " + saved->stored.error_text());
        list = saved->list;
    } else {
        list = wallet_peer_list(path, w ? &w->document : nullptr);
    }
    if (o.json) {
        print_json(json(list));
    } else {
        for (const std::string& p : list) std::printf("%s\n", p.c_str());
    }
    return 0;
}

}  // namespace

// Runs crypto_init before any command. Usage errors exit with 2 before any prompt or file access.
int run_wallet_command(int argc, char** argv) {
    crypto_init();
    Options o;
    if (std::optional<UsageError> bad = parse_arguments(argc, argv, o)) {
        std::fprintf(stderr, "zol wallet: %s\nTry `zol --help`.\n", bad->text.c_str());
        return 2;
    }
    // An exception from any command is reported on standard error and ends with status 1.
    try {
        if (o.command == "create") return cmd_create_or_import(o, false);
        if (o.command == "import") return cmd_create_or_import(o, true);
        if (o.command == "address") return cmd_address(o);
        if (o.command == "balance") return cmd_balance(o);
        if (o.command == "history") return cmd_history(o);
        if (o.command == "sync") return cmd_sync(o);
        if (o.command == "send") return cmd_send(o);
        if (o.command == "request") return cmd_request(o);
        if (o.command == "peers") return cmd_peers(o);
    } catch (const std::exception& e) {
        return failed(std::string("Internal error: ") + e.what());
    }
    // Reached only when a command passes parse_arguments but has no dispatch line above.
    return failed("Internal error.");
}

}  // namespace zol
