// A node killed at random moments while it appends blocks and saves its
// state must come back every time with every block it had reported sealed
// and with a whole state file. The child process runs the real seal path;
// it reports a height on a pipe only after seal() returned, so a report
// means the block was flushed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "chain.h"
#include "ledger_fixtures.h"
#include "mempool.h"
#include "sealing.h"
#include "work.h"

namespace zol {
namespace {

constexpr int kKills = 220;
constexpr const char* kNodeId = "crash-node";

void say(int fd, const std::string& line) {
    std::string text = line + "\n";
    // Short lines reach a pipe in one piece.
    (void)!::write(fd, text.data(), text.size());
}

[[noreturn]] void run_child(const std::string& path, int report_fd, uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto chain = open_chain(path);
    if (!chain) {
        say(report_fd, "error open: " + chain.error_text());
        ::_exit(3);
    }
    if (chain->state.node_id.empty()) {
        chain->state.node_id = kNodeId;
        if (!save_state(*chain)) ::_exit(4);
    }
    say(report_fd, "state");
    for (uint64_t i = 0;; ++i) {
        // Blocks of a few bytes to a few tens of kilobytes, so that kills
        // also land while a record is being written.
        std::string text(rng() % 20000, 'a' + static_cast<char>(i % 26));
        auto submitted = submit_tx(*chain, test::text_record(text + std::to_string(seed) + "/" + std::to_string(i)));
        if (!submitted) {
            say(report_fd, "error submit: " + submitted.error_text());
            ::_exit(5);
        }
        auto sealed = seal(*chain);
        if (!sealed) {
            say(report_fd, "error seal: " + sealed.error_text());
            ::_exit(6);
        }
        say(report_fd, "sealed " + std::to_string(sealed->height));
        (void)beat(*chain);
    }
}

std::string drain(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(ChainCrash, KilledNodeNeverLosesAReportedBlock) {
    test::TempDir dir;
    const std::string path = dir.file("zol.chain");
    const uint64_t seed = std::random_device{}();
    std::mt19937_64 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    int64_t reported = -1;
    bool state_written = false;
    int torn_cuts = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            run_child(path, fds[1], rng());
        }
        ::close(fds[1]);
        ::usleep(static_cast<useconds_t>(rng() % 120000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string reports = drain(fds[0]);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself:\n" << reports;

        std::istringstream lines(reports);
        std::string line;
        while (std::getline(lines, line)) {
            ASSERT_EQ(line.find("error"), std::string::npos) << line;
            if (line == "state") state_written = true;
            if (line.rfind("sealed ", 0) == 0) reported = std::max<int64_t>(reported, std::stoll(line.substr(7)));
        }

        testing::internal::CaptureStderr();
        auto chain = open_chain(path);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(chain) << chain.error_text();
        if (err.find("incomplete last record") != std::string::npos) ++torn_cuts;
        int64_t height = static_cast<int64_t>(block_count(*chain)) - 1;
        ASSERT_GE(height, reported) << "a block reported sealed was lost";
        if (state_written) {
            ASSERT_EQ(chain->state.node_id, kNodeId) << "the state file was torn";
        }

        auto page = read_blocks_json(path, 0, 1000000);
        ASSERT_TRUE(page) << page.error_text();
        ASSERT_EQ(page->last_height, height);
        for (std::size_t h = 0; h < page->blocks.size(); ++h)
            ASSERT_EQ(page->blocks[h].at("height").get<uint64_t>(), h) << "heights run without a gap";
    }
    std::printf("%d kills, %lld blocks reported sealed, %d torn records cut off\n", kKills,
                static_cast<long long>(reported), torn_cuts);
    EXPECT_GT(reported, 20) << "the child should make progress between kills";
}

}  // namespace
}  // namespace zol
