// Crash safety at scale: a child process replaces one file over and over
// and is killed at 1,000 random points for each kind of file the system
// keeps by replacement, the wallet file and the node-state file. After
// every kill the file must be exactly the last version that was reported
// written or the one under way, never torn, never missing, its mode kept.
//
// Every save of the wallet file is a memory-hard key derivation followed
// by the replacement; the derivation touches no file, so the child here
// replaces the file with versions sealed once beforehand (three of them,
// in turn, so a file one version behind is caught), and the kills fall
// where the file is at stake. Half of the kills come at a random moment
// within a write; the other half come the instant the temporary file has
// been written and closed, between the write and the rename (inotify tells
// when), where a stale temporary file shows that the kill landed there.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "fileio.h"
#include "state.h"
#include "walletdb.h"

namespace zol {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int kills_wanted() {
    const char* v = std::getenv("ZOL_CRASH_KILLS");
    return v ? std::atoi(v) : 1000;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// One file kept by replacement: how the child writes version n, and the
// exact text version n leaves in the file.
struct Kept {
    std::string name;  // the file's name in the test directory
    std::function<bool(const std::string& path, int64_t n)> write;
    std::function<std::string(int64_t n)> text;
    mode_t mode;
};

struct Tally {
    int kills = 0;
    int between_write_and_rename = 0;  // complete temporary file left behind
    int torn_temporaries = 0;          // incomplete temporary file left behind
    int64_t versions = 0;
    double seconds = 0;
};

// Kills a child that writes versions base+1, base+2, … (reporting 'S'
// before and 'D' after each) `kills` times, checking the file after each.
Tally kill_loop(const Kept& kept, int kills) {
    Tally t;
    std::string tmpl = (fs::temp_directory_path() / "zol-kill-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    const std::string path = dir + "/" + kept.name;
    const std::string temp_prefix = "." + kept.name + ".tmp-";
    EXPECT_TRUE(kept.write(path, 0));

    // How long one write takes (the slowest of three).
    double write_time = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        EXPECT_TRUE(kept.write(path, 0));
        write_time = std::max(write_time, std::chrono::duration<double>(Clock::now() - t0).count());
    }

    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CLOSE_WRITE), 0);
    auto drain = [&] {
        char buf[4096];
        while (::read(watch, buf, sizeof buf) > 0) {
        }
    };
    // Waits (up to 30 s) for a temporary file to be closed after writing.
    auto wait_closed = [&] {
        alignas(inotify_event) char events[4096];
        for (;;) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return false;
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + off);
                if (e->len && std::string(e->name).rfind(temp_prefix, 0) == 0) return true;
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    };

    std::mt19937_64 rng(std::random_device{}());
    int64_t last = 0;
    const auto started = Clock::now();
    for (int k = 0; k < kills; ++k) {
        drain();
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            for (int64_t n = last + 1;; ++n) {
                if (::write(fds[1], "S", 1) != 1) ::_exit(3);
                if (!kept.write(path, n)) ::_exit(4);
                if (::write(fds[1], "D", 1) != 1) ::_exit(3);
            }
        }
        ::close(fds[1]);
        char c = 0;
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
        if (rng() % 2 == 0) {
            EXPECT_TRUE(wait_closed()) << "the child never wrote";
        } else {
            const double delay = std::uniform_real_distribution<double>(0, write_time * 1.5)(rng);
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        }
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;

        int done = 0;
        char buf[256];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            for (ssize_t i = 0; i < n; ++i) done += buf[i] == 'D';
        ::close(fds[0]);
        t.versions += done;

        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name == kept.name) continue;
            EXPECT_EQ(name.rfind(temp_prefix, 0), 0u) << name;
            const std::string text = read_file(e.path().string()).value_or("");
            // A temporary file holding a whole version was written and
            // closed: the kill came before its rename.
            if (text == kept.text(last + done + 1))
                ++t.between_write_and_rename;
            else
                ++t.torn_temporaries;
            fs::remove(e.path());
        }

        const auto text = read_file(path);
        if (!text) {
            ADD_FAILURE() << kept.name << " missing after kill " << k;
            break;
        }
        EXPECT_EQ(mode_of(path), kept.mode) << "kill " << k;
        const int64_t old_v = last + done, new_v = last + done + 1;
        if (*text == kept.text(new_v)) {
            last = new_v;
        } else if (*text == kept.text(old_v)) {
            last = old_v;
        } else {
            ADD_FAILURE() << kept.name << " after kill " << k << " is neither version " << old_v << " nor " << new_v
                          << " (" << text->size() << " bytes)";
            break;
        }
        ++t.kills;
    }
    t.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ::close(watch);
    fs::remove_all(dir);
    return t;
}

void report(const char* what, const Tally& t) {
    std::printf("%s: %d kills in %.1f s, %d between write and rename, %d during the write, %lld versions written\n",
                what, t.kills, t.seconds, t.between_write_and_rename, t.torn_temporaries,
                static_cast<long long>(t.versions));
}

TEST(SaveKill, WalletFileIsAlwaysTheOldOrTheNewVersion) {
    // A wallet after long use: a few MB of history, so a write takes a while.
    json history = json::array();
    for (int i = 0; i < 20000; ++i)
        history.push_back({{"amount", i}, {"dir", "in"}, {"from", "zol1sender"}, {"height", i}, {"memo", "memo"},
                           {"time", 1700000000 + i}, {"to", ""}, {"txid", std::string(64, 'a')}});
    json doc{{"mnemonic", "kill test"}, {"version", 0}, {"sync", {{"height", 20000}, {"history", history}}}};
    std::vector<std::string> sealed;
    for (int v = 0; v < 3; ++v) {
        doc["version"] = v;
        sealed.push_back(*seal_wallet_text(doc.dump(), "kill test passphrase"));
    }
    const Kept wallet{
        "zol.wallet",
        [&](const std::string& path, int64_t n) {
            return write_file_atomic(path, sealed[static_cast<std::size_t>(n % 3)], 0600).ok();
        },
        [&](int64_t n) { return sealed[static_cast<std::size_t>(n % 3)]; }, 0600};
    const Tally t = kill_loop(wallet, kills_wanted());
    report("wallet file", t);
    EXPECT_EQ(t.kills, kills_wanted());
    if (t.kills >= 1000) EXPECT_GE(t.between_write_and_rename, 50);

    // The versions are real wallet files.
    for (int v = 0; v < 3; ++v) EXPECT_TRUE(open_wallet_text(sealed[static_cast<std::size_t>(v)], "kill test passphrase"));
}

TEST(SaveKill, NodeStateFileIsAlwaysTheOldOrTheNewVersion) {
    // A node with a full mempool: about a megabyte of state.
    NodeState base;
    base.node_id = "kill-test-node";
    for (int i = 0; i < 400; ++i) base.mempool.push_back(Bytes(600, static_cast<uint8_t>(i)));
    auto state_of = [&](int64_t n) {
        NodeState s = base;
        s.work_seconds = static_cast<uint64_t>(n);
        return s;
    };
    const Kept node{"zol.node",
                    [&](const std::string& path, int64_t n) { return save_node_state(state_of(n), path).ok(); },
                    [&](int64_t n) { return node_state_text(state_of(n)); }, 0644};
    const mode_t mask = ::umask(022);
    const Tally t = kill_loop(node, kills_wanted());
    ::umask(mask);
    report("node-state file", t);
    EXPECT_EQ(t.kills, kills_wanted());
    if (t.kills >= 1000) EXPECT_GE(t.between_write_and_rename, 50);
}

}  // namespace
}  // namespace zol
