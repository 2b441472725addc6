// The terminal wallet's terminal: raw mode, the alternate screen, key
// reading and painting of the views, and the restoring of the terminal
// however the run ends (quit, error, signal or crash).
#define NCURSES_WIDECHAR 1
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "crypto.h"
#include "text.h"
#include "tui.h"
#include "walletdb.h"

namespace zol {

namespace {

/*---- Restoring the terminal from a signal handler ----*/

// What a signal handler needs to give the terminal back without calling
// into ncurses (which is not safe there): the terminal modes from before
// the start and the control sequences that leave the alternate screen,
// switch the keypad mode off, reset the attributes and show the cursor.
struct Emergency {
    termios modes{};
    bool have_modes = false;
    std::array<char, 512> seq{};
    std::size_t seq_len = 0;
};
Emergency g_emergency;
volatile sig_atomic_t g_terminal_active = 0;
volatile sig_atomic_t g_stop_signal = 0;

void emergency_restore() {
    if (!g_terminal_active) return;
    g_terminal_active = 0;
    if (g_emergency.seq_len > 0) {
        ssize_t ignored = ::write(STDOUT_FILENO, g_emergency.seq.data(), g_emergency.seq_len);
        (void)ignored;
    }
    if (g_emergency.have_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_emergency.modes);
}

// SIGINT, SIGTERM, SIGHUP: the first one asks the loop to end normally
// (which wipes the open wallet); a second one, while an operation still
// blocks, ends the process at once.
void on_stop_signal(int sig) {
    if (g_stop_signal != 0) {
        emergency_restore();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_stop_signal = sig;
}

// A crash: give the terminal back, then let the signal do what it does.
void on_fatal_signal(int sig) {
    emergency_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Bracketed paste: while it is on, the terminal hands a paste over between
// ESC [200~ and ESC [201~, so that a pasted payment request arrives whole
// and a pasted line end is not taken for Enter.
constexpr char kPasteOn[] = "\033[?2004h";
constexpr char kPasteOff[] = "\033[?2004l";

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Appends a terminfo string without its padding marks ("$<5>").
void append_capability(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
    for (; *s != '\0'; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const char* end = std::strchr(s, '>');
            if (end) {
                s = end;
                continue;
            }
        }
        if (g_emergency.seq_len + 1 >= g_emergency.seq.size()) return;
        g_emergency.seq[g_emergency.seq_len++] = *s;
    }
}

/*---- The terminal session ----*/

class Terminal {
public:
    Terminal() = default;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() { stop(); }

    Result<void> start() {
        if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
            return fail("The terminal wallet needs a terminal on standard input and output.");
        }
        // The screens are UTF-8 ("●", "—", "→"); a terminal set up for
        // something else still gets them rather than question marks.
        std::setlocale(LC_ALL, "");
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

        g_emergency = Emergency{};
        g_emergency.have_modes = ::tcgetattr(STDIN_FILENO, &g_emergency.modes) == 0;
        g_stop_signal = 0;
        // Installed before ncurses starts, which then leaves them alone.
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_stop_signal;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &sa, &old_stop_[i]);
        sa.sa_handler = on_fatal_signal;
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            ::sigaction(kFatalSignals[i], &sa, &old_fatal_[i]);
        }
        handlers_ = true;

        screen_ = newterm(nullptr, stdout, stdin);
        if (!screen_) {
            restore_handlers();
            const char* term = std::getenv("TERM");
            return fail(std::string("Cannot use this terminal (TERM=") + (term ? term : "") + ").");
        }
        set_term(screen_);
        raw();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        set_escdelay(25);
        curs_set(0);
        timeout(200);
        if (has_colors()) {
            start_color();
            use_default_colors();
            init_pair(1, COLOR_GREEN, -1);
            init_pair(2, COLOR_RED, -1);
            init_pair(3, COLOR_CYAN, -1);
            colors_ = true;
        }
        for (const char* c = kPasteOff; *c != '\0' && g_emergency.seq_len + 1 < g_emergency.seq.size(); ++c) {
            g_emergency.seq[g_emergency.seq_len++] = *c;
        }
        append_capability("sgr0");
        append_capability("rmkx");
        append_capability("cnorm");
        append_capability("rmcup");
        g_terminal_active = 1;
        std::fputs(kPasteOn, stdout);
        std::fflush(stdout);
        return ok();
    }

    // Leaves raw mode and the alternate screen and shows the cursor.
    void stop() {
        if (screen_) {
            g_terminal_active = 0;
            std::fputs(kPasteOff, stdout);
            std::fflush(stdout);
            curs_set(1);
            endwin();
            std::fflush(stdout);
            delscreen(screen_);
            screen_ = nullptr;
        }
        restore_handlers();
    }

    bool colors() const { return colors_; }

private:
    void restore_handlers() {
        if (!handlers_) return;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &old_stop_[i], nullptr);
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            ::sigaction(kFatalSignals[i], &old_fatal_[i], nullptr);
        }
        handlers_ = false;
    }

    SCREEN* screen_ = nullptr;
    bool colors_ = false;
    bool handlers_ = false;
    struct sigaction old_stop_[std::size(kStopSignals)] {};
    struct sigaction old_fatal_[std::size(kFatalSignals)] {};
};

/*---- Painting ----*/

struct Cell {
    wchar_t ch;
    int width;
};

std::vector<Cell> cells_of(std::string_view text) {
    std::vector<Cell> out;
    while (!text.empty()) {
        auto c = utf8_next(text);
        wchar_t ch = c ? static_cast<wchar_t>(c->cp) : L'?';
        text.remove_prefix(c ? c->len : 1);
        int w = ::wcwidth(ch);
        if (w < 0) {
            ch = L'?';
            w = 1;
        }
        out.push_back({ch, w});
    }
    return out;
}

int width_of(std::string_view text) {
    int w = 0;
    for (const Cell& c : cells_of(text)) w += c.width;
    return w;
}

// Paints text from (row, col) in at most `room` columns; a text that does
// not fit ends in "…", or, with keep_tail, begins with it so that the end
// being typed stays visible. Returns the columns used.
int put(int row, int col, std::string_view text, int room, attr_t attr, bool keep_tail = false) {
    if (room <= 0) return 0;
    std::vector<Cell> cells = cells_of(text);
    int total = 0;
    for (const Cell& c : cells) total += c.width;
    std::wstring out;
    int used = 0;
    if (total <= room) {
        for (const Cell& c : cells) out.push_back(c.ch);
        used = total;
    } else if (keep_tail) {
        std::size_t first = cells.size();
        int w = 1;  // the "…"
        while (first > 0 && w + cells[first - 1].width <= room) w += cells[--first].width;
        out.push_back(L'\u2026');
        for (std::size_t i = first; i < cells.size(); ++i) out.push_back(cells[i].ch);
        used = w;
    } else {
        int w = 0;
        for (const Cell& c : cells) {
            if (w + c.width > room - 1) break;
            out.push_back(c.ch);
            w += c.width;
        }
        out.push_back(L'\u2026');
        used = w + 1;
    }
    attron(attr);
    mvaddnwstr(row, col, out.c_str(), static_cast<int>(out.size()));
    attroff(attr);
    return used;
}

// Splits a key hint that is wider than the room at a double space.
std::vector<std::string> hint_rows(const std::string& hint, int room) {
    if (width_of(hint) <= room) return {hint};
    std::size_t cut = std::string::npos;
    for (std::size_t at = hint.find("  ", 2); at != std::string::npos; at = hint.find("  ", at + 2)) {
        if (width_of(std::string_view(hint).substr(0, at)) > room) break;
        cut = at;
    }
    if (cut == std::string::npos) return {hint};
    return {hint.substr(0, cut), hint.substr(cut)};
}

// The frame in Unicode box-drawing characters. The alternate character set
// would also draw it, but some terminals and multiplexers pass its letters
// through as "lqqk".
void draw_border() {
    auto cell = [](wchar_t ch) {
        cchar_t c{};
        const wchar_t text[2] = {ch, L'\0'};
        setcchar(&c, text, A_NORMAL, 0, nullptr);
        return c;
    };
    const cchar_t v = cell(L'\u2502'), h = cell(L'\u2500');
    const cchar_t tl = cell(L'\u250C'), tr = cell(L'\u2510'), bl = cell(L'\u2514'), br = cell(L'\u2518');
    wborder_set(stdscr, &v, &v, &h, &h, &tl, &tr, &bl, &br);
}

void paint(const TuiView& v, bool colors) {
    erase();
    const int rows = LINES;
    const int cols = COLS;
    if (rows < 8 || cols < 24) {
        put(0, 0, "Terminal too small.", cols, A_BOLD);
        refresh();
        return;
    }
    const attr_t good = colors ? (COLOR_PAIR(1) | A_BOLD) : A_BOLD;
    const attr_t bad = colors ? (COLOR_PAIR(2) | A_BOLD) : (A_STANDOUT | A_BOLD);
    const attr_t brand = colors ? (COLOR_PAIR(3) | A_BOLD) : A_BOLD;
    const int room = cols - 4;

    draw_border();
    int col = 2 + put(0, 2, kTuiBrand, room, brand);
    col += put(0, col, v.title, cols - 2 - col, A_BOLD);
    const int motto_width = width_of(kTuiMotto);
    if (cols - 2 - motto_width > col + 1) put(0, cols - 2 - motto_width, kTuiMotto, motto_width, A_DIM);

    const std::vector<std::string> hints = hint_rows(v.hint, room);
    const int hint_row = rows - 1 - static_cast<int>(hints.size());
    for (std::size_t i = 0; i < hints.size(); ++i) put(hint_row + static_cast<int>(i), 2, hints[i], room, A_DIM);
    const int flash_row = hint_row - 1;
    // Indented like the content lines and hints it answers.
    if (!v.flash.empty()) put(flash_row, 4, v.flash, room - 2, v.flash_good ? good : bad);

    // Content between the top border and the flash line, scrolled so that
    // the focused line stays in view.
    const int first_row = 2;
    const int content_rows = std::max(1, flash_row - 1 - first_row);
    std::size_t first = 0;
    if (v.focus >= static_cast<std::size_t>(content_rows)) first = v.focus - static_cast<std::size_t>(content_rows) + 1;
    for (int r = 0; r < content_rows && first + static_cast<std::size_t>(r) < v.lines.size(); ++r) {
        const TuiLine& line = v.lines[first + static_cast<std::size_t>(r)];
        attr_t attr = A_NORMAL;
        switch (line.style) {
            case TuiStyle::normal: break;
            case TuiStyle::heading: attr = A_BOLD; break;
            case TuiStyle::selected: attr = A_REVERSE; break;
            case TuiStyle::good: attr = good; break;
            case TuiStyle::bad: attr = bad; break;
            case TuiStyle::input: attr = A_BOLD; break;
        }
        const bool input = line.style == TuiStyle::input;
        // An input line keeps one column for the caret.
        const int used = put(first_row + r, 2, line.text, input ? room - 1 : room, attr, input);
        if (input) put(first_row + r, 2 + used, " ", 1, A_REVERSE);
    }
    refresh();
}

void append_wide(std::string& out, wint_t c) {
    const auto cp = static_cast<char32_t>(c);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp <= 0x10ffff) {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// After an Escape: whether the characters "[200~" (or "[201~") follow at
// once. Characters read that do not fit are given back to the input.
bool escape_sequence_follows(const wchar_t* rest) {
    std::vector<std::pair<int, wint_t>> got;
    bool matched = true;
    for (const wchar_t* w = rest; *w != L'\0'; ++w) {
        wint_t c = 0;
        const int r = get_wch(&c);
        if (r == ERR) {
            matched = false;
            break;
        }
        got.emplace_back(r, c);
        if (r == KEY_CODE_YES || c != static_cast<wint_t>(*w)) {
            matched = false;
            break;
        }
    }
    if (!matched) {
        // Given back last first: the input is a stack.
        for (auto it = got.rbegin(); it != got.rend(); ++it) {
            if (it->first == KEY_CODE_YES) {
                ungetch(static_cast<int>(it->second));
            } else {
                unget_wch(static_cast<wchar_t>(it->second));
            }
        }
    }
    return matched;
}

// The text of a bracketed paste, up to its end marker (or until the
// terminal goes quiet), at most kTuiMaxPaste bytes of it kept.
std::string read_paste() {
    // A long paste over a slow link comes in bursts.
    timeout(200);
    std::string text;
    for (;;) {
        wint_t c = 0;
        const int r = get_wch(&c);
        if (r == ERR) break;
        if (r == KEY_CODE_YES) continue;  // a key the terminal spelled out; not text
        if (c == 27) {
            if (escape_sequence_follows(L"[201~")) break;
            continue;
        }
        if (text.size() < kTuiMaxPaste) append_wide(text, c);
    }
    return text;
}

// The next key press, or nothing (time-out, resize, an event that is not
// a key).
std::optional<TuiKey> read_key() {
    wint_t ch = 0;
    const int r = get_wch(&ch);
    if (r == ERR) return std::nullopt;
    if (r == KEY_CODE_YES) {
        switch (ch) {
            case KEY_ENTER: return TuiKey::named(TuiKeyCode::enter);
            case KEY_BACKSPACE: return TuiKey::named(TuiKeyCode::backspace);
            case KEY_UP: return TuiKey::named(TuiKeyCode::up);
            case KEY_DOWN: return TuiKey::named(TuiKeyCode::down);
            case KEY_BTAB: return TuiKey::named(TuiKeyCode::back_tab);
            default: return std::nullopt;  // KEY_RESIZE and keys without a use
        }
    }
    switch (ch) {
        case L'\r':
        case L'\n': return TuiKey::named(TuiKeyCode::enter);
        case 27: {
            // A paste's start marker arrives right behind its Escape.
            timeout(30);
            const bool paste = escape_sequence_follows(L"[200~");
            std::optional<TuiKey> key = paste ? TuiKey::paste(read_paste()) : TuiKey::named(TuiKeyCode::escape);
            timeout(200);
            return key;
        }
        case L'\t': return TuiKey::named(TuiKeyCode::tab);
        case 8:
        case 127: return TuiKey::named(TuiKeyCode::backspace);
        default: return TuiKey::text(static_cast<char32_t>(ch));
    }
}

}  // namespace

Result<void> run_tui() {
    crypto_init();
    TuiState state;
    state.wallet_path = wallet_path();
    const NodeCalls calls = network_calls();

    Terminal terminal;
    if (auto started = terminal.start(); !started) return started;
    try {
        while (!state.quit && g_stop_signal == 0) {
            paint(tui_view(state, COLS - 4), terminal.colors());
            const std::optional<TuiKey> key = read_key();
            if (!key) continue;
            const bool slow = tui_key_may_block(state, *key);
            TuiView busy;
            if (slow) {
                // Network and key derivation can take seconds; say so
                // rather than look frozen, and repaint the line with the
                // sync's progress between its pages (on this thread).
                busy = tui_view(state, COLS - 4);
                busy.flash = tui_busy_line(SyncProgress{});
                busy.flash_good = true;
                paint(busy, terminal.colors());
                set_sync_progress_listener([&busy, &terminal](const SyncProgress& p) {
                    std::string line = tui_busy_line(p);
                    if (line == busy.flash) return;
                    busy.flash = std::move(line);
                    paint(busy, terminal.colors());
                });
            }
            struct StopListening {
                ~StopListening() { set_sync_progress_listener({}); }
            } stop_listening;
            tui_handle_key(state, *key, calls);
            // Keys typed while an operation blocked were meant for the
            // screen before it; they must not act on the one after.
            if (slow) flushinp();
        }
    } catch (const std::exception& e) {
        terminal.stop();
        return fail(std::string("Internal error: ") + e.what());
    } catch (...) {
        terminal.stop();
        return fail("Internal error.");
    }
    terminal.stop();
    return ok();
}

}  // namespace zol
