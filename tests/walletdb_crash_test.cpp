// Crash safety of the wallet file: a child process saves the wallet over and
// over and is killed at random moments; after every kill the file must
// still be there, private (mode 0600), and open to either the document of
// the last save that finished or the one that was under way.
//
// A save is one Argon2id run followed by a short write. Half of the kills
// fall anywhere in a save; the other half are aimed at the write: the
// parent watches the directory (inotify) for the temporary file to appear
// and kills within the time a write takes. A kill during the write leaves
// the temporary file behind, which is how the test counts them.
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
#include <random>
#include <thread>

#include "fileio.h"
#include "test_util.h"
#include "walletdb.h"

using namespace zol;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPass = "crash test passphrase";

// A document the size of a long-used wallet (a few MB of sync cache), so
// the write at the end of a save takes long enough to be hit.
json big_document() {
    json history = json::array();
    for (int i = 0; i < 20000; ++i) {
        history.push_back({{"amount", i},
                           {"dir", i % 2 ? "in" : "out"},
                           {"from", "zol1sender" + std::to_string(i)},
                           {"height", i},
                           {"memo", "memo number " + std::to_string(i)},
                           {"time", 1700000000 + i},
                           {"to", ""},
                           {"txid", std::string(64, "0123456789abcdef"[i % 16])}});
    }
    return {{"mnemonic", "crash test"},
            {"counter", 0},
            {"sync", {{"height", 20000}, {"history", std::move(history)}, {"notes", json::array()}, {"tip", ""}}}};
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The child: save documents with counters base+1, base+2, ... until killed,
// writing 'S' to the pipe before each save and 'D' after it.
[[noreturn]] void save_forever(int fd, const std::string& path, json document, int64_t base) {
    for (int64_t i = 1;; ++i) {
        document["counter"] = base + i;
        if (::write(fd, "S", 1) != 1) ::_exit(3);
        if (!save_wallet_file(path, document, kPass)) ::_exit(4);
        if (::write(fd, "D", 1) != 1) ::_exit(3);
    }
}

TEST(WalletCrash, KilledSavesLeaveTheOldOrTheNewDocument) {
    const int kills = std::getenv("ZOL_CRASH_KILLS") ? std::atoi(std::getenv("ZOL_CRASH_KILLS")) : 200;
    std::string tmpl = (fs::temp_directory_path() / "zol-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl;
    const std::string path = dir + "/zol.wallet";

    json document = big_document();
    ASSERT_TRUE(save_wallet_file(path, document, kPass));

    // How long a whole save and its write alone take (the slower of two).
    double save_time = 0;
    double write_time = 0;
    const std::string sealed = *seal_wallet_text(document.dump(), kPass);
    for (int i = 0; i < 2; ++i) {
        auto t0 = Clock::now();
        ASSERT_TRUE(save_wallet_file(path, document, kPass));
        save_time = std::max(save_time, seconds_since(t0));
        t0 = Clock::now();
        ASSERT_TRUE(write_file_atomic(dir + "/calibration", sealed, 0600));
        write_time = std::max(write_time, seconds_since(t0));
    }
    fs::remove(dir + "/calibration");
    ASSERT_TRUE(save_wallet_file(path, document, kPass));

    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    // Waits (up to 30 s) for the save's temporary file to be created.
    auto wait_for_temp = [&]() {
        alignas(inotify_event) char events[4096];
        for (;;) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return false;
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + off);
                if (e->len && std::string(e->name).rfind(".zol.wallet.tmp-", 0) == 0) return true;
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    };
    auto drain_events = [&]() {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
    };

    std::mt19937_64 rng(std::random_device{}());
    std::string last_text = *read_file(path);
    int64_t last_counter = 0;
    int write_phase_kills = 0;
    int completed_saves = 0;
    const auto started = Clock::now();

    for (int kill_no = 0; kill_no < kills; ++kill_no) {
        drain_events();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            save_forever(fds[1], path, document, last_counter);
        }
        ::close(fds[1]);
        char c = 0;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);  // the first save has begun

        double delay;
        if (rng() % 2 == 0) {
            ASSERT_TRUE(wait_for_temp()) << "the child never started writing";
            delay = std::uniform_real_distribution<double>(0, write_time)(rng);
        } else {
            delay = std::uniform_real_distribution<double>(0, save_time * 1.2)(rng);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself, status " << status;

        int done = 0;
        char buf[64];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) done += buf[i] == 'D';
        }
        ::close(fds[0]);
        completed_saves += done;

        // Stale temporary files are the trace of a kill during the write;
        // they must be as private as the wallet.
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name == "zol.wallet") continue;
            ASSERT_EQ(name.rfind(".zol.wallet.tmp-", 0), 0u) << name;
            EXPECT_EQ(mode_of(e.path().string()), 0600u) << name;
            ++write_phase_kills;
            fs::remove(e.path());
        }

        ASSERT_EQ(mode_of(path), 0600u) << "kill " << kill_no;
        auto text = read_file(path);
        ASSERT_TRUE(text) << "wallet file missing after kill " << kill_no;
        int64_t counter = last_counter;
        if (*text != last_text) {
            auto loaded = load_wallet_file(path, kPass);
            ASSERT_TRUE(loaded) << "kill " << kill_no << ": " << loaded.error_text();
            counter = (*loaded)["counter"].get<int64_t>();
            last_text = std::move(*text);
        }
        // Old: the last save that reported back; new: the one under way.
        ASSERT_TRUE(counter == last_counter + done || counter == last_counter + done + 1)
            << "kill " << kill_no << ": counter " << counter << ", before " << last_counter << ", saves done "
            << done;
        last_counter = counter;
    }

    std::cout << kills << " kills in " << seconds_since(started) << " s; " << write_phase_kills
              << " during a write; " << completed_saves << " saves completed; save " << save_time * 1000
              << " ms, of which the write " << write_time * 1000 << " ms\n";
    if (kills >= 200) {
        EXPECT_GE(write_phase_kills, 5) << "too few kills reached the write to prove anything";
    }
    auto final_doc = load_wallet_file(path, kPass);
    ASSERT_TRUE(final_doc);
    EXPECT_EQ((*final_doc)["counter"], last_counter);
    ::close(watch);
    fs::remove_all(dir);
}

}  // namespace
