// `zol wallet` on a terminal: the passphrase prompt runs on a pseudo
// terminal, with echo off while the passphrase is typed and back on
// afterwards, Ctrl+C included; and passphrases from a descriptor. No node
// is needed: the commands used here do not sync.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fileio.h"

namespace {

namespace fs = std::filesystem;

// `zol` on a new pseudo terminal, as its controlling terminal.
class OnTerminal {
public:
    // forkpty runs the child in a new session whose controlling terminal, standard input, output
    // and errors are the pseudo terminal; the parent keeps only the master side in master_. If
    // forkpty fails, pid_ stays negative, so neither the destructor nor finish kill anything.
    explicit OnTerminal(const std::vector<std::string>& args) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> argv{const_cast<char*>(ZOL_CLI)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ZOL_CLI, argv.data());
            ::_exit(127);
        }
    }
    // SIGKILL and a reap, so a child still waiting at a prompt after a failed assertion does not
    // outlive the test; finish sets pid_ to -1, so a child that has already been reaped is not
    // signalled again.
    ~OnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    // Reads until the output holds the text (or 20 seconds pass).
    bool wait_for(const std::string& text) {
        // A poll that sees nothing within 100 ms only leads to another round; reaching the
        // 20-second deadline is the only way out when the text never shows up.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !read_some(100)) {
                if (std::chrono::steady_clock::now() > end) return false;
            }
        }
        return true;
    }

    // Bytes written to the master reach the child as typed keys, so the terminal's line discipline
    // applies: "\n" ends a line and "\x03" is the interrupt character.
    void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

    // Reads the terminal settings through the master, so it sees what the child set on its side. A
    // failed tcgetattr counts as echo on, so the EXPECT_FALSE checks fail rather than pass
    // silently.
    bool echo_on() const {
        termios t{};
        if (::tcgetattr(master_, &t) != 0) return true;
        return (t.c_lflag & ECHO) != 0;
    }

    // Waits for the exit and reads what is left; the exit status, or 128
    // and the signal's number for a process a signal ended.
    int finish() {
        // Reaps first and then drains, because output the child wrote just before exiting can
        // still sit in the terminal's buffer; 128 plus the signal number gives 130 for SIGINT (2).
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // Ends as soon as a 50 ms poll finds nothing or a read fails.
        while (read_some(50)) {
        }
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& out() const { return out_; }

private:
    // Returns false on a poll timeout or error, on end of file and on a failed read; only bytes
    // actually read are appended to out_.
    bool read_some(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        out_.append(buf, std::size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
};

// Each test gets a new temporary HOME and no ZOL_WALLET_PATH, and the children inherit both, so
// only the --wallet argument decides which file is used.
class WalletCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zol-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("ZOL_WALLET_PATH");
        // Never created here; several tests check that it still does not exist after a failure.
        wallet_ = dir_ + "/zol.wallet";
    }
    // The error_code overload reports failure instead of throwing, so cleanup cannot abort the
    // test run.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string dir_;
    std::string wallet_;
};

TEST_F(WalletCli, PassphraseIsAskedWithoutEchoAndEchoComesBack) {
    {
        OnTerminal create({"wallet", "create", "--wallet", wallet_});
        ASSERT_TRUE(create.wait_for("Passphrase: "));
        // Echo has to be off by the time the prompt is visible, before any key is typed.
        EXPECT_FALSE(create.echo_on());
        create.type("terminal secret\n");
        ASSERT_TRUE(create.wait_for("Passphrase again: "));
        EXPECT_FALSE(create.echo_on());
        create.type("terminal secret\n");
        EXPECT_EQ(create.finish(), 0) << create.out();
        // The master is still open after the child exits, so the settings it left on the terminal
        // can still be read.
        EXPECT_TRUE(create.echo_on());
        EXPECT_EQ(create.out().find("terminal secret"), std::string::npos) << "the passphrase was echoed";
        EXPECT_NE(create.out().find("Write these down."), std::string::npos);
    }
    {
        OnTerminal address({"wallet", "address", "--wallet", wallet_});
        ASSERT_TRUE(address.wait_for("Passphrase: "));
        address.type("terminal secret\n");
        EXPECT_EQ(address.finish(), 0) << address.out();
        EXPECT_NE(address.out().find("zol1"), std::string::npos) << address.out();
        EXPECT_EQ(address.out().find("terminal secret"), std::string::npos);
    }
}

// The interrupt must end the process through SIGINT itself (finish gives 128 + SIGINT), with echo
// turned back on and no wallet file written from the half-typed passphrase.
TEST_F(WalletCli, CtrlCAtThePromptEndsItAndRestoresEcho) {
    OnTerminal create({"wallet", "create", "--wallet", wallet_});
    ASSERT_TRUE(create.wait_for("Passphrase: "));
    EXPECT_FALSE(create.echo_on());
    create.type("half typed\x03");
    EXPECT_EQ(create.finish(), 128 + SIGINT);
    EXPECT_TRUE(create.echo_on());
    EXPECT_FALSE(fs::exists(wallet_));
}

TEST_F(WalletCli, MismatchedRepeatMakesNoFile) {
    OnTerminal create({"wallet", "create", "--wallet", wallet_});
    ASSERT_TRUE(create.wait_for("Passphrase: "));
    create.type("first secret\n");
    ASSERT_TRUE(create.wait_for("Passphrase again: "));
    create.type("other secret\n");
    EXPECT_EQ(create.finish(), 1);
    // A repeat that differs ends with status 1 and this message on the terminal, and no file is
    // written.
    EXPECT_NE(create.out().find("zol wallet: Passphrases do not match."), std::string::npos) << create.out();
    EXPECT_FALSE(fs::exists(wallet_));
}

// Each case runs with no controlling terminal, so a missing or unreadable descriptor cannot fall
// back to a prompt. Every case must exit with 1, print only the expected error and leave no wallet
// file, the create cases included.
TEST_F(WalletCli, PassphraseDescriptorErrors) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } cases[] = {
        {"closed descriptor", {"wallet", "create", "--wallet", wallet_, "--passphrase-fd", "9"}, "",
         "zol wallet: Cannot read the passphrase: Bad file descriptor\n"},
        {"nothing to read", {"wallet", "create", "--wallet", wallet_, "--passphrase-fd", "0"}, "",
         "zol wallet: No passphrase to read.\n"},
        {"short passphrase", {"wallet", "create", "--wallet", wallet_, "--passphrase-fd", "0"}, "short\n",
         "zol wallet: At least 8 characters.\n"},
        {"no wallet file", {"wallet", "balance", "--wallet", wallet_, "--passphrase-fd", "0"}, "whatever1\n",
         "zol wallet: No wallet file at " + wallet_ + ". Make one with `zol wallet create`.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir_ + "/in", out = dir_ + "/out", err = dir_ + "/err";
        // The input file is written before the fork, so the child always finds it complete; an
        // empty input gives "nothing to read".
        ASSERT_TRUE(zol::write_file_atomic(in, c.input, 0600));
        const pid_t pid = ::fork();
        // The child never opens descriptor 9, so the "closed descriptor" case expects EBADF's
        // text.
        if (pid == 0) {
            ::setsid();  // no terminal to fall back on
            const int fi = ::open(in.c_str(), O_RDONLY);
            const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fi, 0);
            ::dup2(fo, 1);
            ::dup2(fe, 2);
            std::vector<char*> argv{const_cast<char*>(ZOL_CLI)};
            for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ZOL_CLI, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(zol::read_file(err).value_or(""), c.err);
        EXPECT_EQ(zol::read_file(out).value_or(""), "");
        EXPECT_FALSE(fs::exists(wallet_));
    }
}

}  // namespace
