/*
 * Tests how node state is stored. The .node path is derived from the chain file's name. The state
 * is written as compact JSON in a fixed member order. Parsing discards the whole state when any
 * member has the wrong shape. On disk, a save writes a temp file that is renamed into place,
 * creates missing directories, keeps an existing file's mode and refuses symbolic links. A load
 * treats a missing file as defaults and moves an unreadable file aside. Each test builds its files
 * inside its own TempDir.
 */
#include "state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "ledger_fixtures.h"

namespace zol {
namespace {

using test::TempDir;

// Copies the text into Bytes so it can be compared with what test::read_bytes returns.
Bytes as_bytes_copy(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Sets every member, several at the edge of their type: validated at 2^32-1, height at the int64
// maximum, supply at the uint64 maximum and a negative window_start. It also includes an empty
// mempool entry, an ack with an empty list and a bracketed IPv6 peer, so a round trip has to carry
// all of them.
NodeState sample_state() {
    NodeState s;
    s.reward_address = "zol1example";
    s.window_start = -5;
    s.work_seconds = 86400;
    s.validated = 4294967295u;
    s.last_drop = 1700000000;
    s.last_beat = 1700000123;
    s.mempool = {{0, 1, 255}, {}, {7}};
    s.acks = {{"aa", {"n1", "n2"}}, {"BB", {}}};
    s.node_id = "seed-0123456789ab";
    s.peers = {"127.0.0.1:19191", "[fe80::1]:8080"};
    s.peer_link = {{"127.0.0.1:19191", "self"}, {"[fe80::1]:8080", "down"}};
    s.height = 9223372036854775807;
    s.tip = "00ff";
    s.supply = 18446744073709551615u;
    return s;
}

// Only the file name's last extension is replaced, so dots in directory names are ignored
// ("/a.b/chain" gives "/a.b/chain.node"). A name without an extension gets ".node" appended, and a
// trailing dot counts as an empty extension ("zol." gives "zol.node").
TEST(NodeStatePath, ReplacesTheLastExtensionOfTheFileName) {
    struct Case {
        const char* chain;
        const char* want;
    } cases[] = {
        {"/var/lib/zol/zol.chain", "/var/lib/zol/zol.node"},
        {"/data/chain", "/data/chain.node"},
        {"/a.b/chain", "/a.b/chain.node"},
        {"chain.x.y", "chain.x.node"},
        {"plain", "plain.node"},
        // A chain file that already carries the state file's extension must
        // not share its name with the state file.
        {"/d/zol.node", "/d/zol.node.node"},
        {"/d/.node", "/d/.node.node"},
        {"zol.", "zol.node"},
    };
    // Streaming the input names the failing case.
    for (const auto& c : cases) EXPECT_EQ(node_state_path(c.chain), c.want) << c.chain;
}

// Default members are written too, each in its place, with no white space between tokens.
TEST(NodeStateText, WritesTheFixedMemberOrderCompactly) {
    NodeState s;
    s.mempool = {{1, 2}};
    s.acks = {{"t", {"a"}}};
    s.peers = {"p"};
    s.peer_link = {{"p", "up"}};
    s.tip = "ab";
    EXPECT_EQ(node_state_text(s),
              R"({"reward_address":"","window_start":0,"work_seconds":0,"validated":0,"last_drop":0,)"
              R"("last_beat":0,"mempool":[[1,2]],"acks":{"t":["a"]},"node_id":"","peers":["p"],)"
              R"("peer_link":{"p":"up"},"height":0,"tip":"ab","supply":0})");
}

// Comparing the whole struct shows that no member is lost or narrowed on its way through the file.
TEST(NodeStateFile, SaveAndLoadRoundTripsEveryMemberAtItsLimits) {
    TempDir dir;
    std::string path = dir.file("zol.node");
    NodeState s = sample_state();
    ASSERT_TRUE(save_node_state(s, path));
    auto loaded = load_node_state(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);
}

// A load ignores both member order and unknown members. A save then writes exactly node_state_text
// of what was loaded, so the file starts again with reward_address.
TEST(NodeStateFile, SaveRewritesALoadedFileInTheFixedOrder) {
    TempDir dir;
    std::string path = dir.file("zol.node");
    // Members in reverse order, plus one this version does not know.
    test::write_bytes(path, as_bytes(R"({"supply":5,"tip":"ab","extra":[1],"height":3,"reward_address":"x"})"));
    auto loaded = load_node_state(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->supply, 5u);
    EXPECT_EQ(loaded->height, 3);
    EXPECT_EQ(loaded->reward_address, "x");
    ASSERT_TRUE(save_node_state(*loaded, path));
    auto text = test::read_bytes(path);
    EXPECT_EQ(std::string(text.begin(), text.end()), node_state_text(*loaded));
    EXPECT_EQ(std::string(text.begin(), text.end()).rfind(R"({"reward_address":"x","window_start":0,)", 0), 0u);
}

// A missing file is not an error: the load succeeds with a default state.
TEST(NodeStateFile, MissingFileGivesDefaults) {
    TempDir dir;
    auto loaded = load_node_state(dir.file("none.node"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, NodeState{});
}

// Each case is rejected for a different reason. They cover a wrong type, a fraction, 2^63 for a
// signed member, -1 or 2^32 for unsigned ones, null, a duplicate key (also inside acks), a
// trailing comma, a top level that is not an object, empty text and a byte that is never valid
// UTF-8.
TEST(NodeStateParse, AnyShapeErrorGivesAllDefaults) {
    // Each text is otherwise valid and sets other members, which must not
    // survive: one bad member discards the whole state.
    const char* cases[] = {
        R"({"node_id":"n","height":"3"})",
        R"({"node_id":"n","height":1.5})",
        R"({"node_id":"n","height":9223372036854775808})",
        R"({"node_id":"n","supply":-1})",
        R"({"node_id":"n","work_seconds":-1})",
        R"({"node_id":"n","validated":4294967296})",
        R"({"node_id":"n","window_start":null})",
        R"({"node_id":"n","reward_address":5})",
        R"({"node_id":"n","mempool":{}})",
        R"({"node_id":"n","mempool":["00"]})",
        R"({"node_id":"n","acks":{"t":"a"}})",
        R"({"node_id":"n","acks":{"t":[1]}})",
        R"({"node_id":"n","acks":[]})",
        R"({"node_id":"n","peers":[1]})",
        R"({"node_id":"n","peer_link":{"p":1}})",
        R"({"node_id":"n","node_id":"m"})",
        R"({"node_id":"n","acks":{"t":["a"],"t":["b"]}})",
        R"({"node_id":"n",})",
        R"(["node_id"])",
        R"("text")",
        "",
        "{\"node_id\":\"\xff\"}",
    };
    // Comparing against NodeState{} also proves that node_id "n", set before the bad member, was
    // dropped.
    for (const char* text : cases) EXPECT_EQ(parse_node_state(text), NodeState{}) << text;
}

// An empty object is valid JSON, so this is the same result as a missing file, not an error.
TEST(NodeStateParse, EmptyObjectGivesDefaults) { EXPECT_EQ(parse_node_state("{}"), NodeState{}); }

// Unlike a bad height, a bad mempool element is dropped on its own. From
// [1,256,-1,2.0,"7",[3],null,255] only 1 and 255 survive, so even 2.0 is skipped. The empty second
// entry is kept as an empty Bytes.
TEST(NodeStateParse, NonByteMempoolElementsAreSkipped) {
    NodeState s = parse_node_state(R"({"mempool":[[1,256,-1,2.0,"7",[3],null,255],[]],"node_id":"n"})");
    ASSERT_EQ(s.mempool.size(), 2u);
    EXPECT_EQ(s.mempool[0], (Bytes{1, 255}));
    EXPECT_TRUE(s.mempool[1].empty());
    EXPECT_EQ(s.node_id, "n");
}

TEST(NodeStateFile, ReadErrorIsReported) {
    TempDir dir;
    // A directory makes the read fail, and the error text is the system's message for that
    // failure.
    auto loaded = load_node_state(dir.path);  // a directory
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error_text(), "Is a directory");
}

// Three missing directory levels are created before the file is written.
TEST(NodeStateFile, SaveCreatesMissingDirectories) {
    TempDir dir;
    std::string path = dir.file("a/b/c/zol.node");
    ASSERT_TRUE(save_node_state(sample_state(), path));
    EXPECT_EQ(*load_node_state(path), sample_state());
}

// The target is a directory that is not empty, so the temp file can be written beside it but the
// rename onto it fails.
TEST(NodeStateFile, FailedSaveLeavesTheOldFileAndNoTempFiles) {
    TempDir dir;
    std::string path = dir.file("zol.node");
    ASSERT_TRUE(save_node_state(sample_state(), path));
    // A directory where the temp file would be renamed to makes the rename
    // fail after the temp file was written.
    std::string blocked = dir.file("blocked.node");
    std::filesystem::create_directories(blocked + "/x");
    auto saved = save_node_state(NodeState{}, blocked);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error_text().empty());
    EXPECT_EQ(*load_node_state(path), sample_state());
    // Exactly two entries remain, which shows the failed save removed its temp file and left the
    // earlier zol.node untouched.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);  // zol.node and the blocking directory
}

// A new file gets 0666 minus the umask (022 gives 0644, 077 gives 0600). An existing file keeps
// its own mode whatever the umask is.
TEST(NodeStateFile, SaveKeepsTheFilesModeOrHonoursTheMask) {
    struct Case {
        const char* name;
        mode_t mask;
        std::optional<mode_t> existing;  // mode of the file before the save
        mode_t want;
    } cases[] = {
        {"new file, usual mask", 022, std::nullopt, 0644},
        {"new file, private mask", 077, std::nullopt, 0600},
        {"new file, group mask", 002, std::nullopt, 0664},
        {"operator made it private", 022, 0600, 0600},
        {"operator opened it to the group", 077, 0660, 0660},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("zol.node");
        if (c.existing) {
            test::write_bytes(path, as_bytes("{}"));
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        // The umask is restored straight after the save so the next case and later tests start
        // from the process's usual mask.
        mode_t old_mask = ::umask(c.mask);
        auto saved = save_node_state(sample_state(), path);
        ::umask(old_mask);
        ASSERT_TRUE(saved) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want) << c.name;
    }
}

// A path component that is a regular file makes the save fail with the system's "Not a directory"
// text.
TEST(NodeStateFile, SaveIntoAPathBelowAFileFails) {
    TempDir dir;
    test::write_bytes(dir.file("plain"), as_bytes("x"));
    auto saved = save_node_state(NodeState{}, dir.file("plain/zol.node"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error_text(), "Not a directory");
}

// Load and save refuse a link with the same message. The link stays a link and its target's bytes
// are unchanged.
TEST(NodeStateFile, ASymbolicLinkAtThePathIsRefusedAndItsTargetUntouched) {
    TempDir dir;
    const std::string target = dir.file("precious.txt");
    test::write_bytes(target, as_bytes("operator's notes"));
    const std::string path = dir.file("zol.node");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    auto loaded = load_node_state(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error_text(), path + " is a symbolic link; refused.");
    auto saved = save_node_state(sample_state(), path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error_text(), path + " is a symbolic link; refused.");

    EXPECT_EQ(test::read_bytes(target), as_bytes_copy("operator's notes"));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A dangling link is refused as well, rather than created through.
    const std::string dangling = dir.file("other.node");
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(save_node_state(sample_state(), dangling));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
}

// Truncated JSON, a member of the wrong type and NUL bytes all load as defaults rather than
// failing. The file is renamed to path + ".bad-" plus a suffix with its bytes kept, so the next
// save cannot overwrite it.
TEST(NodeStateFile, AnUnreadableFileIsMovedAsideNotOverwritten) {
    const std::string contents[] = {"{\"reward_address\":", "{\"height\":\"x\"}", std::string(3, '\0')};
    for (const std::string& content : contents) {
        TempDir dir;
        const std::string path = dir.file("zol.node");
        test::write_bytes(path, as_bytes(content));
        ::testing::internal::CaptureStderr();
        auto loaded = load_node_state(path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << loaded.error_text();
        EXPECT_EQ(*loaded, NodeState{});
        EXPECT_FALSE(std::filesystem::exists(path));
        std::vector<std::string> aside;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) aside.push_back(e.path().string());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0].starts_with(path + ".bad-")) << aside[0];
        EXPECT_EQ(test::read_bytes(aside[0]), as_bytes_copy(content));
        EXPECT_NE(err.find("moved aside to " + aside[0]), std::string::npos) << err;
        // Exactly one newline means the move is reported in one line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

}  // namespace
}  // namespace zol
