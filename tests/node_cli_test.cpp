// The `zol` command as a user runs it: help, version, usage errors, and
// `zol node` on this machine's port 19191 with a chain in a scratch
// directory (these tests hold the port19191 resource lock).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ledger_fixtures.h"
#include "net.h"
#include "node_api.h"

namespace zol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, which the
// tests below see as no output yet.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A `zol` process with its output in files.
struct Zol {
    // A pid of -1 means no child is left to reap, so wait and stop do nothing once the process has
    // been collected.
    pid_t pid = -1;
    std::string out_path, err_path;
    // Holds the exit code, or 128 plus the signal number when the process was killed by a signal,
    // as a shell reports it.
    int status = -1;

    // execve gets this list as the whole environment, so the child sees only HOME set to the
    // scratch directory, a fixed PATH and the variables a test passes in.
    Zol(const test::TempDir& dir, const std::string& name, std::vector<std::string> args,
        std::vector<std::string> env = {}) {
        out_path = dir.file(name + ".out");
        err_path = dir.file(name + ".err");
        env.push_back("HOME=" + dir.path);
        env.push_back("PATH=/usr/bin:/bin");
        // args and env are the constructor's own copies, so the data() pointers stay valid until
        // execve in the child.
        std::vector<char*> argv{const_cast<char*>("zol")}, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The child sends stdout and stderr to the truncated files; if execve fails it leaves with
        // _exit(127), skipping the parent's exit handlers, and wait then reports 127.
        pid = ::fork();
        if (pid == 0) {
            int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execve(ZOL_EXE, argv.data(), envp.data());
            ::_exit(127);
        }
    }
    // Stopping here means a failed ASSERT that leaves the scope still ends the node and frees port
    // 19191.
    ~Zol() { stop(); }

    // The exit status, waiting up to `limit`; -1 when still running.
    int wait(std::chrono::milliseconds limit = 10s) {
        // Polls every 20ms with WNOHANG, so the default 10s limit is about 500 checks.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid > 0) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                // For example, a process ended by SIGKILL (signal 9) gives 137.
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid = -1;
                break;
            }
            // On timeout pid is left set, so a later wait or stop can still reap the child.
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(20ms);
        }
        return status;
    }
    // SIGINT lets the node shut down as it would on Ctrl+C; only a process still running after 5s
    // gets SIGKILL.
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGINT);  // Ctrl+C
        if (wait(5s) < 0) {
            ::kill(pid, SIGKILL);
            wait(5s);
        }
    }
    std::string out() const { return read_text(out_path); }
    std::string err() const { return read_text(err_path); }
};

// done is checked once more after the deadline, so a condition that became true during the last
// sleep still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

json local_status() {
    auto r = http_request("127.0.0.1:19191", "GET", "/status", "application/json", ByteView{}, 3);
    // Parsing with exceptions off turns a bad body into a discarded value and no response into
    // null; neither is an object or holds "height".
    return r ? json::parse(r->begin(), r->end(), nullptr, false) : json();
}

// A starting node answers "Node starting." until its state is loaded; only
// a status with a height comes from a node that is up.
bool local_node_up() { return local_status().contains("height"); }

TEST(ZolCommand, HelpVersionAndUsageErrors) {
    test::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // a text the output must hold ("" for none)
        const char* err;
    };
    const Case cases[] = {
        {{"--version"}, 0, "zol 0.1.0\n", ""},
        {{"--help"}, 0, "  node ", ""},
        {{}, 2, "", "zol: no command given."},
        {{"nodes"}, 2, "", "zol: unknown command \"nodes\"."},
        {{"node", "extra"}, 2, "", "takes no arguments"},
        {{"--help"}, 0, "  zol wallet send <to|request> [amount] [--memo TEXT]\n", ""},
        {{"wallet"}, 2, "", "zol wallet: `zol wallet` needs a command."},
        {{"wallet", "frob"}, 2, "", "zol wallet: unknown wallet command \"frob\"."},
        {{"wallet", "address", "--memo", "x"}, 2, "", "`zol wallet address` takes no `--memo`."},
        {{"wallet", "balance", "--passphrase"}, 2, "", "unknown option `--passphrase`."},
    };
    // Each case gets its own numbered output files, so one run never reads another's output.
    int i = 0;
    for (const Case& c : cases) {
        Zol z(dir, "run" + std::to_string(i++), c.args);
        EXPECT_EQ(z.wait(), c.status);
        // An empty expected text always matches, since find("") returns 0.
        EXPECT_NE(z.out().find(c.out), std::string::npos) << z.out();
        EXPECT_NE(z.err().find(c.err), std::string::npos) << z.err();
        // A run that succeeds must print nothing at all on stderr.
        if (c.status == 0) {
            EXPECT_EQ(z.err(), "");
        }
    }
}

TEST(ZolCommand, NodeRefusesAFileThatIsNotAChainAndLeavesItAlone) {
    test::TempDir dir;
    const std::string path = dir.file("zol.chain");
    test::write_bytes(path, as_bytes("not a chain"));
    Zol z(dir, "bad", {"node"}, {"ZOL_CHAIN_PATH=" + path});
    EXPECT_EQ(z.wait(), 1);
    EXPECT_EQ(z.err(), "zol node: " + path + ": not a ZOL chain file (magic ZOL\\x01)\n");
    // The refused file must still hold its original bytes.
    EXPECT_EQ(read_text(path), "not a chain");
}

TEST(ZolCommand, NodeStartsServesAndRestartsWithItsIdentity) {
    // Any JSON object on the port means another node is there, and these checks need the port to
    // themselves.
    if (local_status().is_object()) GTEST_SKIP() << "another node already listens on port 19191";
    test::TempDir dir;
    // The data directory does not exist yet, and the node is expected to start anyway and report
    // this exact path.
    const std::string path = dir.file("data/zol.chain");
    std::string id;
    {
        Zol node(dir, "first", {"node"}, {"ZOL_CHAIN_PATH=" + path});
        ASSERT_TRUE(wait_for(local_node_up, 10s)) << node.err();
        // The status endpoint can answer before the banner reaches the output file, so the test
        // waits for the banner's last line as well.
        ASSERT_TRUE(wait_for([&] { return node.out().find("Ctrl+C to stop.\n") != std::string::npos; }, 10s));
        const std::string out = node.out();
        const std::string banner = "listen 0.0.0.0:19191  (P2P / wallet RPC)\nZOL node  file=" + path + "\nheight=0  ";
        EXPECT_TRUE(out.starts_with(banner)) << out;
        EXPECT_NE(out.find(" bytes  reward=(no address)\n0,00001 ZOL/s \xC2\xB7 cap 0,86400/day \xC2\xB7 +0,00001 per "
                           "tx \xC2\xB7 drop 24h \xC2\xB7 P2P :19191\nCtrl+C to stop.\n"),
                  std::string::npos)
            << out;
        json st = local_status();
        id = st["node_id"];
        EXPECT_TRUE(std::regex_match(id, std::regex("seed-[0-9a-f]{12}"))) << id;
        EXPECT_EQ(st["peers"], json::array({std::string(kBuiltinPeer)}));
        EXPECT_EQ(st["file"], path);
        EXPECT_EQ(st["height"], 0);

        // A second node on the same port cannot start, and says why.
        Zol second(dir, "second", {"node"}, {"ZOL_CHAIN_PATH=" + dir.file("other.chain")});
        // The first node still holds port 19191 here, so this start must fail with exit status 1.
        EXPECT_EQ(second.wait(), 1);
        EXPECT_TRUE(second.err().starts_with("zol node: ")) << second.err();
    }
    // Stopped with Ctrl+C and started again at once: the port is free and
    // the node is the same node.
    Zol again(dir, "again", {"node"}, {"ZOL_CHAIN_PATH=" + path});
    ASSERT_TRUE(wait_for(local_node_up, 10s)) << again.err();
    EXPECT_EQ(local_status()["node_id"], id);
}

}  // namespace
}  // namespace zol
