// A private home for tests that touch wallet files: a fresh temporary
// directory as HOME, the wallet path inside it, and every variable that
// steers the path rules saved and restored around the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"

namespace zol::test {

class WalletEnv : public ::testing::Test {
protected:
    static constexpr const char* kVars[] = {"HOME", "ZOL_WALLET_PATH", "ZOL_CHAIN_PATH", "ZOL_DB_PATH",
                                            "ZOL_DEFAULT_PEERS"};

    void SetUp() override {
        for (const char* v : kVars) {
            const char* old = std::getenv(v);
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(v);
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / "zol-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("HOME", dir_.c_str(), 1);
        wallet_ = dir_ + "/wallets/zol.wallet";
        ::setenv("ZOL_WALLET_PATH", wallet_.c_str(), 1);
    }

    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        for (auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

    // Writes a plain file (for fixtures), creating its directory.
    void put(const std::string& path, const std::string& text) {
        create_parent_dirs(path);
        ASSERT_TRUE(write_file_atomic(path, text, 0644)) << path;
    }

    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    std::string dir_;
    std::string wallet_;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace zol::test
