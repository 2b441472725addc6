// The node's HTTP interface: dispatch by prefix, the write endpoints and the
// messages they queue, the admin endpoints' loopback rule, the status
// document from a prepared state file, block pages (and their index, which
// must read exactly like the plain file reading), and the handling of each
// message in the node loop with its console line.
#include "node_api.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "ledger_fixtures.h"
#include "mempool.h"
#include "net_util.h"
#include "sealing.h"

namespace zol {
namespace {

using test::str;
using test::bytes_of;

using nlohmann::json;
using test::TempDir;


// Builds a Request the way the listener would: the raw bytes, the request line parsed from those
// same bytes, and a peer text that matches the loopback flag, so that screening and dispatch see
// consistent input.
Request request(std::string_view raw, bool loopback = true) {
    Request r;
    r.bytes = bytes_of(raw);
    r.line = request_line(r.bytes);
    r.loopback = loopback;
    r.peer = loopback ? "127.0.0.1:5000" : "192.0.2.7:5000";
    return r;
}

// The headers an operator's curl sends to an admin endpoint, inserted
// after the request line of raw admin requests.
std::string as_operator(std::string raw) {
    // Only requests that begin exactly with "POST /reward" or "POST /peers" get the headers. Every
    // other row passes through unchanged, so its outcome does not depend on Host or Content-Type.
    // The prefix test also catches "POST /rewardx", which the loopback table expects to be refused
    // anyway.
    if (!(raw.starts_with("POST /reward") || raw.starts_with("POST /peers"))) return raw;
    const std::size_t eol = raw.find("\r\n");
    // With no CRLF there is nowhere to insert headers. For example, "POST /peers" stays as it is,
    // which keeps the unframed rows unframed.
    if (eol == std::string::npos) return raw;
    // Inserting at eol + 2 puts the headers right after the request line and before the blank
    // line. For example, "POST /reward HTTP/1.1\r\n\r\n{}" becomes the request line, then Host,
    // then Content-Type, then "\r\n{}".
    return raw.insert(eol + 2, "Host: 127.0.0.1:19191\r\nContent-Type: application/json\r\n");
}

// A NodeApi over a chain file, with the receiving end of its channel.
struct Api {
    // Members initialise in declaration order. dir must come before chain_path, which is built
    // from it, and channel must come before api, which takes its sender.
    TempDir dir;
    std::string chain_path = dir.file("zol.chain");
    std::pair<MsgSender, MsgReceiver> channel = make_channel();
    NodeApi api{chain_path, channel.first, kNodePort};

    // Goes through handle_request, the dispatcher under test. loopback defaults to true, so admin
    // endpoints are only refused where a test asks for it.
    Reply call(std::string_view raw, bool loopback = true) { return handle_request(api, request(raw, loopback)); }
    // Drains with the non-blocking try_recv. A second call returns only what was queued after the
    // first one, and it never waits.
    std::vector<NodeMsg> sent() {
        std::vector<NodeMsg> out;
        while (auto m = channel.second.try_recv()) out.push_back(std::move(*m));
        return out;
    }
};

// Which message a reply's request queued: "tx", "ack", "reward", "peers" or "".
std::string kind_of(const std::vector<NodeMsg>& msgs) {
    // No message maps to "", which is what the tables write for "nothing queued".
    if (msgs.empty()) return "";
    static const char* names[] = {"tx", "ack", "reward", "peers"};
    // The kind is the variant's alternative index, so this array must list Tx, Ack, Reward and
    // Peers in the order NodeMsg::body declares them. Only the first message is classified; the
    // dispatch test checks separately that no more than one is queued.
    return names[msgs.at(0).body.index()];
}

/*---- Dispatch ----*/

TEST(NodeApiDispatch, FirstMatchingPrefixChoosesTheEndpoint) {
    // One row per raw request: the reply expected from dispatch and the message it should leave in
    // the channel.
    struct Case {
        const char* raw;
        uint16_t status;
        const char* content_type;
        const char* queued;  // message kind, "" for none
        const char* body_starts;
    };
    // Unknown methods or paths fall to the help text. That includes lowercase "get", a leading
    // space, DELETE, an empty request and POST to /status. Paths match by prefix, so "/statusXYZ"
    // serves the status and "/txfoo" queues a transaction. Rows with no blank line after the
    // headers get 400 and queue nothing.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 200, "text/plain; charset=utf-8", "", "ZOL node 19191\n"},
        {"DELETE /tx HTTP/1.1\r\n\r\n", 200, "text/plain; charset=utf-8", "", "ZOL node 19191\n"},
        {"get /status HTTP/1.1\r\n\r\n", 200, "text/plain; charset=utf-8", "", "ZOL node 19191\n"},
        {"\r\n\r\n", 200, "text/plain; charset=utf-8", "", "ZOL node 19191\n"},
        {" GET /status\r\n\r\n", 200, "text/plain; charset=utf-8", "", "ZOL node 19191\n"},
        {"GET /statusXYZ\r\n\r\n", 200, "application/json", "", "{\"bytes\":"},
        {"GET /status?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200, "application/json", "", "{\"bytes\":"},
        // The reply to a transaction comes later, from the node loop.
        {"POST /txfoo HTTP/1.1\r\n\r\nabc", 200, "", "tx", ""},
        {"POST /tx HTTP/1.1\r\n\r\n", 200, "", "tx", ""},
        // A peer's relay is queued without waiting for the verdict.
        {"POST /tx?wait=0 HTTP/1.1\r\n\r\nabc", 200, "application/json", "tx", "{\"ok\":true}"},
        {"POST /ack HTTP/1.1\r\n\r\n{}", 200, "application/json", "ack", "{\"ok\":true}"},
        {"POST /reward HTTP/1.1\r\n\r\n{}", 200, "application/json", "reward", "{\"ok\":true}"},
        {"POST /peers HTTP/1.1\r\n\r\n{}", 200, "application/json", "peers", "{\"ok\":true}"},
        {"POST /tx HTTP/1.1\r\nContent-Length: 3\r\n", 400, "application/json", "", "{\"ok\":false}"},
        {"POST /ack HTTP/1.1", 400, "application/json", "", "{\"ok\":false}"},
        {"GET /blocks?from=0 HTTP/1.1\r\n\r\n", 500, "application/json", "", "{\"error\":"},
        {"GET /chain HTTP/1.1\r\n\r\n", 200, "application/octet-stream", "", ""},
        {"POST /status HTTP/1.1\r\n\r\n", 200, "text/plain; charset=utf-8", "", "ZOL node 19191\n"},
    };
    for (const Case& c : cases) {
        // A fresh Api for each row, so queued messages and files cannot carry from one row into
        // the next.
        Api a;  // no chain file: /blocks fails, /chain is empty
        // as_operator lets the admin rows pass the header screening, so that only dispatch decides
        // their outcome.
        Reply r = a.call(as_operator(c.raw));
        auto msgs = a.sent();
        // A deferred reply exists exactly when a transaction was queued to wait for its verdict.
        // Those are the tx rows whose content type is empty. "?wait=0" answers at once, and a
        // refused 400 queues nothing.
        EXPECT_EQ(r.later != nullptr, kind_of(msgs) == "tx" && std::string(c.content_type).empty()) << c.raw;
        EXPECT_EQ(r.status, c.status) << c.raw;
        EXPECT_EQ(r.content_type, c.content_type) << c.raw;
        EXPECT_EQ(kind_of(msgs), c.queued) << c.raw;
        EXPECT_LE(msgs.size(), 1u) << c.raw;
        // Only a prefix is compared, because the status document and the error body carry values
        // that vary.
        EXPECT_TRUE(str(r.body).starts_with(c.body_starts)) << c.raw << " -> " << str(r.body);
    }
}

TEST(NodeApiDispatch, HelpTextIsExactlyEightLines) {
    Api a;
    // One header line naming the port, then one line for each of the seven endpoints, each ending
    // in a newline.
    EXPECT_EQ(str(a.call("GET / HTTP/1.1\r\n\r\n").body),
              "ZOL node 19191\nGET /status\nGET /blocks?from=\nGET /chain\nPOST /tx\nPOST /ack\nPOST /reward\n"
              "POST /peers\n");
}

TEST(NodeApiDispatch, WholeChainIsTheFileAsItIs) {
    Api a;
    // The file starts with the chain magic and continues with bytes that are no chain at all.
    // /chain serves it unchanged, which shows the endpoint does not parse the file.
    Bytes content = bytes_of(std::string("ZOL\x01", 4) + "anything at all");
    test::write_bytes(a.chain_path, content);
    Reply r = a.call("GET /chain HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    // Sent from the file itself, never copied into memory.
    ASSERT_TRUE(r.file);
    EXPECT_TRUE(r.body.empty());
    ASSERT_EQ(r.file->length, content.size());
    Bytes sent(content.size());
    // pread at offset 0 reads through the very descriptor the reply holds, without depending on
    // any file position, and must return every byte the file was written with.
    ASSERT_EQ(::pread(r.file->fd.get(), sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    EXPECT_EQ(sent, content);
    // A symbolic link at the path is not followed: an empty body.
    std::filesystem::rename(a.chain_path, a.chain_path + ".real");
    std::filesystem::create_symlink(a.chain_path + ".real", a.chain_path);
    Reply linked = a.call("GET /chain HTTP/1.1\r\n\r\n");
    // Refusing the link shows up as no file and no body.
    EXPECT_FALSE(linked.file);
    EXPECT_TRUE(linked.body.empty());
}

/*---- Write endpoints ----*/

TEST(NodeApiWrites, BodiesBecomeMessagesWhateverTheyHold) {
    struct Case {
        const char* raw;
        // The message's text fields in declaration order: txid then node_id for Ack, address for
        // Reward, the list itself for Peers.
        std::vector<std::string> want;  // the message's texts in order
    };
    // Every body queues exactly one message. A field that does not read as text comes out empty:
    // bodies that are not JSON, that are not an object, that have wrong types or that have text
    // after the document. Peers keeps only string elements, so "a b" survives here and is judged
    // later in the node loop. The reward address keeps its spaces at this stage.
    const Case cases[] = {
        {"POST /ack HTTP/1.1\r\n\r\nnot json", {"", ""}},
        {"POST /ack HTTP/1.1\r\n\r\n[1,2]", {"", ""}},
        {"POST /ack HTTP/1.1\r\n\r\n{\"txid\":5,\"node_id\":null}", {"", ""}},
        {"POST /ack HTTP/1.1\r\n\r\n \n{\"node_id\":\"n1\",\"txid\":\"ab\"}\t\r\n", {"ab", "n1"}},
        // Unicode white space around the document is trimmed too.
        {"POST /ack HTTP/1.1\r\n\r\n\xE3\x80\x80{\"txid\":\"t\"}\xC2\xA0", {"t", ""}},
        // Invalid UTF-8 inside a text is replaced, not a reason to drop it.
        {"POST /ack HTTP/1.1\r\n\r\n{\"txid\":\"a\xFF\"}", {"a\xEF\xBF\xBD", ""}},
        {"POST /ack HTTP/1.1\r\n\r\n{\"txid\":\"a\"} trailing", {"", ""}},
        {"POST /reward HTTP/1.1\r\n\r\n{\"address\":7}", {""}},
        {"POST /reward HTTP/1.1\r\n\r\n{\"address\":\" Zol1abc \"}", {" Zol1abc "}},
        {"POST /peers HTTP/1.1\r\n\r\n{\"peers\":[\"a b\",7,null,\"10.0.0.1\",[\"x\"]]}", {"a b", "10.0.0.1"}},
        {"POST /peers HTTP/1.1\r\n\r\n{\"peers\":\"10.0.0.1\"}", {}},
        {"POST /peers HTTP/1.1\r\n\r\n{\"peers\":[]}", {}},
        {"POST /peers HTTP/1.1\r\n\r\n", {}},
    };
    for (const Case& c : cases) {
        Api a;
        // as_operator lets the admin rows through the header rules, so every body reaches the
        // message stage.
        Reply r = a.call(as_operator(c.raw));
        EXPECT_EQ(r.status, 200) << c.raw;
        // The reply is always the same acceptance, because validity is judged later by the node
        // loop and not by the endpoint.
        EXPECT_EQ(str(r.body), R"({"ok":true})") << c.raw;
        auto msgs = a.sent();
        ASSERT_EQ(msgs.size(), 1u) << c.raw;
        std::vector<std::string> got;
        // At most one of these three get_if calls matches. A Tx message would leave got empty, but
        // none of the rows produces one.
        if (auto* m = std::get_if<NodeMsg::Ack>(&msgs[0].body)) got = {m->txid, m->node_id};
        if (auto* m = std::get_if<NodeMsg::Reward>(&msgs[0].body)) got = {m->address};
        if (auto* m = std::get_if<NodeMsg::Peers>(&msgs[0].body)) got = m->peers;
        EXPECT_EQ(got, c.want) << c.raw;
    }
}

TEST(NodeApiWrites, TransactionBodyIsPassedOnByteForByte) {
    Api a;
    // The explicit length 12 keeps the embedded NUL byte. The body also contains a second CRLF
    // CRLF, which must stay inside the transaction instead of ending anything.
    std::string body("\x02\x00\xFF\xFE\r\n\r\nmore", 12);
    // The queued bytes must equal everything after the first blank line, including the later CR
    // and LF bytes.
    a.call("POST /tx HTTP/1.1\r\nContent-Length: 12\r\n\r\n" + body);
    auto msgs = a.sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(std::get<NodeMsg::Tx>(msgs[0].body).bytes, bytes_of(body));
}

TEST(NodeApiWrites, AdminEndpointsOnlyFromLoopback) {
    struct Case {
        const char* raw;
        bool loopback;
        // screen_request looks at the request alone, before any Api exists. std::nullopt means it
        // let the request through.
        std::optional<uint16_t> screened;  // the early answer, if any
        uint16_t status;
        std::size_t queued;
    };
    // Non-loopback admin requests are refused by screening with 403, whatever their framing. This
    // includes "/rewardx", which starts with "/reward". Loopback admin requests and every
    // non-admin request pass screening, and only the admin ones need loopback.
    const Case cases[] = {
        {"POST /reward HTTP/1.1\r\n\r\n{}", false, 403, 403, 0},
        {"POST /peers HTTP/1.1\r\n\r\n{\"peers\":[]}", false, 403, 403, 0},
        {"POST /peers", false, 403, 403, 0},  // whatever the framing
        {"POST /reward HTTP/1.1\r\n\r\n{}", true, std::nullopt, 200, 1},
        {"POST /peers HTTP/1.1\r\n\r\n{}", true, std::nullopt, 200, 1},
        // The other endpoints serve everyone.
        {"POST /ack HTTP/1.1\r\n\r\n{}", false, std::nullopt, 200, 1},
        {"POST /tx HTTP/1.1\r\n\r\nx", false, std::nullopt, 200, 1},
        {"GET /status HTTP/1.1\r\n\r\n", false, std::nullopt, 200, 0},
        {"POST /rewardx HTTP/1.1\r\n\r\n{}", false, 403, 403, 0},
    };
    for (const Case& c : cases) {
        Api a;
        auto early = screen_request(request(c.raw, c.loopback));
        EXPECT_EQ(early ? std::optional<uint16_t>(early->status) : std::nullopt, c.screened) << c.raw;
        if (early) {
            // An early refusal carries the same body as the dispatcher's other refusals.
            EXPECT_EQ(str(early->body), R"({"ok":false})");
        }
        // The full call must agree with screening: the same status, and nothing queued when
        // refused.
        Reply r = a.call(as_operator(c.raw), c.loopback);
        EXPECT_EQ(r.status, c.status) << c.raw;
        EXPECT_EQ(a.sent().size(), c.queued) << c.raw;
    }
}

TEST(NodeApiWrites, AdminRequestsAWebPageCouldMakeAreRefused) {
    struct Case {
        // Raw header lines, each ending in CRLF, placed between the request line and the blank
        // line.
        const char* headers;  // between the request line and the blank line
        uint16_t status;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1:19191\r\nContent-Type: application/json\r\n", 200},
        {"host: LOCALHOST\r\ncontent-type: Application/JSON; charset=utf-8\r\n", 200},
        {"Host: [::1]:19191\r\nContent-Type: application/json\r\n", 200},
        {"Host: 127.8.9.10\r\nContent-Type: application/json\r\n", 200},
        // A cross-origin page: Origin, whatever else it sends.
        {"Host: 127.0.0.1:19191\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n", 403},
        {"Host: 127.0.0.1:19191\r\nOrigin: null\r\nContent-Type: application/json\r\n", 403},
        // The "simple" requests a page sends without asking first.
        {"Host: 127.0.0.1:19191\r\nContent-Type: text/plain\r\n", 403},
        {"Host: 127.0.0.1:19191\r\nContent-Type: application/x-www-form-urlencoded\r\n", 403},
        {"Host: 127.0.0.1:19191\r\nContent-Type: multipart/form-data; boundary=x\r\n", 403},
        {"Host: 127.0.0.1:19191\r\n", 403},
        {"Host: 127.0.0.1:19191\r\nContent-Type: application/json\r\nContent-Type: text/plain\r\n", 403},
        // DNS rebinding: the page's own name, which resolves to us.
        {"Host: evil.example:19191\r\nContent-Type: application/json\r\n", 403},
        {"Host: 127.0.0.1.evil.example\r\nContent-Type: application/json\r\n", 403},
        {"Host: 127.0.0.1.evil.example:19191\r\nContent-Type: application/json\r\n", 403},
        {"Host: localhost.evil.example\r\nContent-Type: application/json\r\n", 403},
        {"Host: 10.0.0.1:19191\r\nContent-Type: application/json\r\n", 403},
        {"Content-Type: application/json\r\n", 403},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n", 403},
        {"Host: 127.0.0.1:\r\nContent-Type: application/json\r\n", 403},
        {"Host: [::1\r\nContent-Type: application/json\r\n", 403},
        {"Host: [::2]:19191\r\nContent-Type: application/json\r\n", 403},
        {"Host: 127.1\r\nContent-Type: application/json\r\n", 403},
    };
    for (const char* endpoint : {"POST /reward", "POST /peers"}) {
        for (const Case& c : cases) {
            Api a;
            // Loopback stays true here, so only the header rules can refuse.
            const std::string raw = std::string(endpoint) + " HTTP/1.1\r\n" + c.headers + "\r\n{}";
            Reply r = a.call(raw);
            EXPECT_EQ(r.status, c.status) << raw;
            // Accepted requests answer {"ok":true} and refused ones {"ok":false}; the queue count
            // below must agree.
            EXPECT_EQ(str(r.body), c.status == 200 ? R"({"ok":true})" : R"({"ok":false})") << raw;
            EXPECT_EQ(a.sent().size(), c.status == 200 ? 1u : 0u) << raw;
            // The any_origin flag is never set on admin replies, whether they are accepted or
            // refused.
            EXPECT_FALSE(r.any_origin) << raw;
        }
    }
    // Other endpoints keep answering any page.
    Api a;
    // Non-admin endpoints set the flag, even for a request that carries an Origin header.
    EXPECT_TRUE(a.call("POST /ack HTTP/1.1\r\nOrigin: http://x\r\n\r\n{}").any_origin);
    EXPECT_TRUE(a.call("GET /status HTTP/1.1\r\n\r\n").any_origin);
}

TEST(NodeApiDispatch, EveryRequestWaitsUntilTheStateIsReady) {
    Api a;
    // While ready is false, every endpoint must answer before doing any work.
    a.api.ready = false;
    for (const char* raw : {"GET /status HTTP/1.1\r\n\r\n", "GET /blocks?from=0 HTTP/1.1\r\n\r\n",
                            "POST /ack HTTP/1.1\r\n\r\n{}"}) {
        const Reply r = a.call(raw);
        EXPECT_EQ(r.status, 503) << raw;
        // The key order, "error" before "ok", follows the sorted keys of the JSON text.
        EXPECT_EQ(std::string(r.body.begin(), r.body.end()), R"({"error":"Node starting.","ok":false})") << raw;
    }
    // Refused while starting means nothing was queued for the node loop.
    EXPECT_TRUE(a.sent().empty());
    a.api.ready = true;
    EXPECT_EQ(a.call("GET /status HTTP/1.1\r\n\r\n").status, 200);
}

TEST(NodeApiWrites, AFullChannelAnswersBusyAtOnce) {
    TempDir dir;
    // A channel that holds three messages. As this test shows, it also has a byte budget of 1000
    // shared by the queued bodies.
    auto channel = make_channel(3, 1000);
    NodeApi api{dir.file("zol.chain"), channel.first, kNodePort};
    auto call = [&](const std::string& raw) { return handle_request(api, request(raw)); };
    // Three acks fill the count limit, and each is accepted.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("POST /ack HTTP/1.1\r\n\r\n{}").status, 200);
    for (std::string raw : {"POST /ack HTTP/1.1\r\n\r\n{}", "POST /tx HTTP/1.1\r\n\r\nx"}) {
        Reply r = call(raw);
        EXPECT_EQ(r.status, 503) << raw;
        // A full channel answers 503 at once. Even a transaction gets no deferred reply, so no
        // request waits on a queue that cannot take it.
        EXPECT_FALSE(r.later);
        EXPECT_EQ(json::parse(str(r.body))["ok"], false);
    }
    // Bytes count too: a transaction bigger than what is left.
    while (channel.second.try_recv()) {
    }
    // 1001 body bytes exceed the 1000-byte budget even with an empty channel.
    EXPECT_EQ(call("POST /tx HTTP/1.1\r\n\r\n" + std::string(1001, 'x')).status, 503);
    // 900 bytes fit, so the transaction is queued and waits for its verdict through a deferred
    // reply.
    EXPECT_TRUE(call("POST /tx HTTP/1.1\r\n\r\n" + std::string(900, 'x')).later);
}

TEST(NodeApiWrites, SendAfterTheReceiverIsGoneIsDropped) {
    auto [sender, receiver] = make_channel();
    { MsgReceiver gone = std::move(receiver); }
    sender.send(NodeMsg{NodeMsg::Tx{}});  // must neither block nor crash
    // Reaching this line is the whole check: the send returned.
    SUCCEED();
}

/*---- Status document ----*/

// A stored mempool element: the bytes as a JSON array of numbers.
json stored(const Bytes& b) {
    // The form the state file uses for a mempool entry: one JSON number for each byte, in order.
    json a = json::array();
    for (uint8_t x : b) a.push_back(x);
    return a;
}

TEST(NodeApiStatus, ValuesComeFromTheStateFileAndTheEnvironment) {
    // The override sets both confirm_peers and each mempool entry's "need" to 3 for this test
    // only.
    test::ScopedEnv env("ZOL_CONFIRM_PEERS", "3");
    Api a;
    // Only the size of the chain file matters here. "bytes" reports 1234 without the file being
    // parsed.
    test::write_bytes(a.chain_path, bytes_of(std::string(1234, 'x')));
    Transaction text = test::text_record("hello");
    Transaction transfer = test::text_record("second");
    transfer.outputs.push_back(test::random_output());
    const std::string id1 = hex_encode(txid(text)), id2 = hex_encode(txid(transfer));
    json with_junk = stored(encode_tx(transfer));
    // Elements that are not bytes are skipped; what is left must decode.
    with_junk.insert(with_junk.begin() + 3, 300);
    with_junk.insert(with_junk.begin(), -1);
    with_junk.push_back("x");
    // Of the four mempool elements, the object is skipped and "junk" does not decode, which leaves
    // two entries. id2's acks value is not a list, so it counts zero acks. The peers list is
    // reported as stored, including the number 5.
    json state = {
        {"work_seconds", 90000},
        {"validated", 4},
        {"reward_address", "zol1xyz"},
        {"node_id", "seed-0123456789ab"},
        {"height", 7},
        {"tip", "ab"},
        {"supply", 5},
        {"peers", {"10.0.0.1:19191", 5}},
        {"peer_link", {{"10.0.0.1:19191", "up"}}},
        {"acks", {{id1, {"a", "b"}}, {id2, "not a list"}}},
        {"mempool", {stored(encode_tx(text)), json{{"n", 1}}, stored(bytes_of("junk")), with_junk}},
    };
    test::write_bytes(node_state_path(a.chain_path), bytes_of(state.dump()));

    json doc = status_document(a.chain_path, 19191);
    // The listener's cached reading, which keeps the mempool out of the
    // JSON tree, gives the very same text.
    EXPECT_EQ(status_text(a.api), dump_json(doc));
    EXPECT_EQ(doc["bytes"], 1234);
    EXPECT_EQ(doc["work_seconds"], 90000);
    // The expected numbers show 90000 work seconds reported as 86400 pending work. pending_total
    // is pending work plus pending_valid: 86400 + 4 = 86404.
    EXPECT_EQ(doc["pending_work"], 86400);
    EXPECT_EQ(doc["validated"], 4);
    EXPECT_EQ(doc["pending_valid"], 4);
    EXPECT_EQ(doc["pending_total"], 86404);
    EXPECT_EQ(doc["confirm_peers"], 3);
    EXPECT_EQ(doc["height"], 7);
    EXPECT_EQ(doc["supply"], 5);
    EXPECT_EQ(doc["tip"], "ab");
    EXPECT_EQ(doc["file"], a.chain_path);
    EXPECT_EQ(doc["port"], 19191);
    EXPECT_EQ(doc["version"], "0.1.0");
    EXPECT_EQ(doc["peers"], json({"10.0.0.1:19191", 5}));  // as stored
    EXPECT_EQ(doc["peer_link"], state["peer_link"]);
    ASSERT_EQ(doc["mempool"].size(), 2u);
    const json& e1 = doc["mempool"][0];
    EXPECT_EQ(e1["id"], id1);
    EXPECT_EQ(e1["acks"], 2);
    // "need" follows the ZOL_CONFIRM_PEERS override set above.
    EXPECT_EQ(e1["need"], 3);
    EXPECT_EQ(e1["type"], 0);
    EXPECT_EQ(e1["raw"], hex_encode(encode_tx(text)));
    EXPECT_EQ(e1["inputs"], json::array());
    const json& e2 = doc["mempool"][1];
    EXPECT_EQ(e2["id"], id2);
    EXPECT_EQ(e2["acks"], 0);
    EXPECT_EQ(e2["need"], 3);
    // Outputs are rendered through output_json, the same function the test calls, so the two forms
    // cannot drift apart.
    EXPECT_EQ(e2["outputs"], json::array({output_json(transfer.outputs[0])}));

    std::string text_doc = dump_json(doc);
    // Keys come out sorted (bytes, confirm_peers, file, ...), which is why the serialised prefix
    // can be compared as text.
    EXPECT_TRUE(text_doc.starts_with(R"({"bytes":1234,"confirm_peers":3,"file":)")) << text_doc;
    // Mempool entries are sorted objects too, with "acks" before "id".
    EXPECT_NE(text_doc.find(R"({"acks":2,"id":")"), std::string::npos);
}

TEST(NodeApiStatus, UnusableStateFilesGiveDefaults) {
    struct Case {
        // The state file's content for the row; nullptr means no file is written.
        const char* state;  // nullptr: no file
        int64_t height;
        uint64_t supply;
    };
    // A missing, empty, non-object or broken file gives the defaults: height -1 and supply 0. So
    // do values of the wrong type or sign, 2^63 as a height (one more than INT64_MAX), and a
    // fractional supply. The exact limits INT64_MAX and UINT64_MAX are kept, and a negative height
    // such as -4 is accepted as it is.
    const Case cases[] = {
        {nullptr, -1, 0},
        {"", -1, 0},
        {"[1,2]", -1, 0},
        {"{not json", -1, 0},
        {R"({"height":"5","supply":-3})", -1, 0},
        {R"({"height":9223372036854775808,"supply":1.5})", -1, 0},
        {R"({"height":9223372036854775807,"supply":18446744073709551615})", INT64_MAX, UINT64_MAX},
        {R"({"height":-4})", -4, 0},
    };
    for (const Case& c : cases) {
        Api a;
        if (c.state) test::write_bytes(node_state_path(a.chain_path), bytes_of(c.state));
        json doc = status_document(a.chain_path, 19191);
        EXPECT_EQ(doc["height"].get<int64_t>(), c.height) << (c.state ? c.state : "(none)");
        EXPECT_EQ(doc["supply"].get<uint64_t>(), c.supply) << (c.state ? c.state : "(none)");
        // No chain file exists in these rows, so the size is 0 whatever the state file says.
        EXPECT_EQ(doc["bytes"], 0);
        EXPECT_EQ(doc["mempool"], json::array());
        EXPECT_EQ(doc["peers"], json::array());
        EXPECT_EQ(doc["peer_link"], json::object());
        EXPECT_EQ(doc["node_id"], "");
        // 2 is the threshold expected when ZOL_CONFIRM_PEERS is not overridden.
        EXPECT_EQ(doc["confirm_peers"], 2);
    }
}

TEST(NodeApiStatus, HugeCountsSaturateInsteadOfWrapping) {
    Api a;
    test::write_bytes(node_state_path(a.chain_path),
                      bytes_of(R"({"work_seconds":18446744073709551615,"validated":18446744073709551615})"));
    json doc = status_document(a.chain_path, 19191);
    EXPECT_EQ(doc["pending_work"], 86400);
    // 86400 added to UINT64_MAX would wrap around to a small number. The expected maximum shows
    // that the sum saturates instead.
    EXPECT_EQ(doc["pending_total"].get<uint64_t>(), UINT64_MAX);
}

TEST(NodeApiStatus, ServedOverTheDispatcherWithItsHead) {
    Api a;
    auto chain = test::open_or_die(a.chain_path);
    // save_state writes the state file that /status reads, so the node id set here must appear in
    // the served document.
    chain.state.node_id = "seed-aaaaaaaaaaaa";
    ASSERT_TRUE(save_state(chain));
    Reply r = a.call("GET /status HTTP/1.1\r\n\r\n");
    json doc = json::parse(str(r.body));
    // A freshly opened chain holds only genesis, at height 0.
    EXPECT_EQ(doc["height"], 0);
    EXPECT_EQ(doc["tip"], hex_encode(chain.tip));
    EXPECT_EQ(doc["node_id"], "seed-aaaaaaaaaaaa");
    // "bytes" is the chain file's size on disk.
    EXPECT_EQ(doc["bytes"], file_size(chain));
    EXPECT_EQ(doc["mempool"], json::array());
}

/*---- Block pages ----*/

// A chain of heights 0..last (genesis plus text blocks).
Chain chain_to(const std::string& path, uint64_t last) {
    // Appends one text block per loop until block_count exceeds last, so chain_to(path, 9) ends
    // with ten blocks, heights 0 to 9. Called again on the same path, it continues from the blocks
    // already there; the 200-block case below relies on that.
    Chain c = test::open_or_die(path);
    while (block_count(c) <= last) test::append_txs(c, {test::text_record("b" + std::to_string(block_count(c)))});
    return c;
}

json page_of(Api& a, const std::string& query) {
    Reply r = a.call("GET /blocks" + query + " HTTP/1.1\r\n\r\n");
    // Every page request here must succeed. The query and body go into the failure message so a
    // failing row can be identified.
    EXPECT_EQ(r.status, 200) << query << " " << str(r.body);
    return json::parse(str(r.body));
}

std::vector<uint64_t> heights(const json& page) {
    std::vector<uint64_t> out;
    // Reads each block's "height" field, in page order.
    for (const json& b : page["blocks"]) out.push_back(b["height"]);
    return out;
}

TEST(NodeApiBlocks, PagingAndLimits) {
    Api a;
    Chain c = chain_to(a.chain_path, 9);
    std::string tip9 = hex_encode(c.tip);

    json p = page_of(a, "?from=5");
    // From 5 on heights 0 to 9, the default limit covers all five remaining blocks.
    EXPECT_EQ(heights(p), (std::vector<uint64_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(p["from"], 5);
    // next is one past the last height returned (9 + 1 = 10). height and tip describe the whole
    // chain, not the page.
    EXPECT_EQ(p["next"], 10);
    EXPECT_EQ(p["height"], 9);
    EXPECT_EQ(p["tip"], tip9);
    EXPECT_EQ(p["ok"], true);

    p = page_of(a, "?from=50");
    EXPECT_TRUE(p["blocks"].empty());
    // A start beyond the chain gives an empty page, and next stays at the requested start, 50.
    EXPECT_EQ(p["next"], 50);
    EXPECT_EQ(p["from"], 50);
    EXPECT_EQ(p["height"], 9);

    // A limit of 0 still returns one block. limit=2 returns two.
    EXPECT_EQ(heights(page_of(a, "?from=3&limit=0")), (std::vector<uint64_t>{3}));
    EXPECT_EQ(heights(page_of(a, "?from=3&limit=2")), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(page_of(a, "")["from"], 0);
    // A non-numeric from reads as 0, so all ten blocks come back under the default limit.
    EXPECT_EQ(page_of(a, "?from=x")["blocks"].size(), 10u);

    // Up to 128 blocks a page, 32 when the limit is not a number.
    Chain big = chain_to(a.chain_path, 199);
    // 1000 is capped at 128. A non-numeric or negative limit falls back to 32.
    EXPECT_EQ(page_of(a, "?from=0&limit=1000")["blocks"].size(), 128u);
    EXPECT_EQ(page_of(a, "?from=0&limit=x")["blocks"].size(), 32u);
    EXPECT_EQ(page_of(a, "?limit=-1")["blocks"].size(), 32u);
    json last = page_of(a, "?from=190&limit=128");
    // Starting at 190 leaves only heights 190 to 199, so ten blocks, and next is 200.
    EXPECT_EQ(last["blocks"].size(), 10u);
    EXPECT_EQ(last["next"], 200);

    std::string text = str(a.call("GET /blocks?from=199 HTTP/1.1\r\n\r\n").body);
    // Sorted keys put "blocks" first and "hash" first within each block. The page fields follow in
    // alphabetical order after the array.
    EXPECT_TRUE(text.starts_with(R"({"blocks":[{"hash":")")) << text;
    EXPECT_NE(text.find(R"(],"from":199,"height":199,"next":200,"ok":true,"tip":")"), std::string::npos) << text;
}

TEST(NodeApiBlocks, EmptyAndBrokenFiles) {
    Api a;
    // A file holding only the magic is a valid chain with no blocks.
    test::write_bytes(a.chain_path, bytes_of(std::string("ZOL\x01", 4)));
    std::string text = str(a.call("GET /blocks HTTP/1.1\r\n\r\n").body);
    // With no blocks, height is -1, tip is "" and next equals from (0).
    EXPECT_EQ(text, R"({"blocks":[],"from":0,"height":-1,"next":0,"ok":true,"tip":""})");

    struct Case {
        std::string content;
        const char* error;
    };
    // An empty file and a truncated magic both end early. A wrong magic is named with its expected
    // value.
    const Case cases[] = {
        {"", "unexpected end of file"},
        {"ZOL", "unexpected end of file"},
        {"XYZ\x01", "not a ZOL chain file (magic ZOL\\x01)"},
    };
    for (const Case& c : cases) {
        test::write_bytes(a.chain_path, bytes_of(c.content));
        Reply r = a.call("GET /blocks HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.status, 500);
        // Errors answer 500 with block_page_error's document, rendered with dump_json, the same
        // rendering the endpoint uses.
        EXPECT_EQ(str(r.body), dump_json(block_page_error(c.error))) << c.content;
    }
}

/*---- The block index against the plain reading ----*/

// The page both ways, as text (or the error text).
std::string reference(const std::string& path, uint64_t first, uint64_t limit) {
    // The whole file read plainly, with no index. An error becomes its text, so errors must match
    // too, not only pages.
    auto p = read_blocks_json(path, first, limit);
    return p ? dump_json(block_page_json(first, *p)) : "error: " + p.error_text();
}
std::string indexed(BlockIndex& index, const std::string& path, uint64_t first, uint64_t limit) {
    // The same page through the BlockIndex, which keeps its own state across calls. That state is
    // what these tests exercise.
    auto p = index.page(path, first, limit);
    return p ? dump_json(block_page_json(first, *p)) : "error: " + p.error_text();
}

// Rewrites a file in place. File times tick coarsely (a few milliseconds),
// and two rewrites within one tick cannot be told apart by their time;
// between real rewrites time passes, which this stands in for.
void rewrite(const std::string& path, ByteView content) {
    // The static counter gives each call its own whole second, starting at 1e9, so no two rewrites
    // share a modification time.
    static int64_t tick = 1'000'000'000;
    test::write_bytes(path, content);
    // UTIME_OMIT in the first slot leaves the access time alone. The second slot sets the
    // modification time to tick seconds with zero nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {++tick, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void expect_same_pages(BlockIndex& index, const std::string& path, const std::string& what) {
    // The asks cover the first block alone, a span in the middle, ranges that run past the end,
    // and a start far beyond any chain used here.
    const std::pair<uint64_t, uint64_t> asks[] = {{0, 32}, {0, 1}, {3, 5}, {7, 128}, {19, 128}, {1000, 4}};
    for (auto [first, limit] : asks) {
        EXPECT_EQ(indexed(index, path, first, limit), reference(path, first, limit))
            << what << " first=" << first << " limit=" << limit;
    }
}

TEST(NodeApiBlockIndex, ReadsLikeThePlainReadingAsTheFileGrowsBreaksAndIsReplaced) {
    TempDir dir;
    const std::string path = dir.file("zol.chain");
    Chain c = chain_to(path, 5);
    BlockIndex index;
    // The first asks build the index over heights 0 to 5.
    expect_same_pages(index, path, "six blocks");
    EXPECT_EQ(index.size(), 6u);

    // Appends extend the index without starting it over.
    Chain more = chain_to(path, 12);
    expect_same_pages(index, path, "thirteen blocks");
    EXPECT_EQ(index.size(), 13u);
    // Still one rebuild, the first one, so the seven new blocks were added without reading the
    // file from the start again.
    EXPECT_EQ(index.rebuilds(), 1u);

    const Bytes whole = test::read_bytes(path);
    // offsets[i] is where record i starts, so cut holds complete records 0 to 9 and nothing more.
    const Bytes cut = Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(more.offsets[10]));

    // A record still being written at the end, at every length, then complete.
    const uint64_t start = more.offsets[12];
    // Each length leaves the last record incomplete, from one byte past its start to one byte
    // short of the end.
    for (uint64_t len : {start + 1, start + 3, start + 4, start + 50, whole.size() - 32, whole.size() - 1}) {
        rewrite(path, ByteView(whole).first(len));
        expect_same_pages(index, path, "torn at " + std::to_string(len));
    }
    // Restoring the full file must make the last record readable again through the index.
    rewrite(path, whole);
    expect_same_pages(index, path, "completed");

    // A damaged record in the middle, then a file cut short inside a record.
    Bytes flipped = whole;
    // One bit flipped 60 bytes into record 8, leaving the file length unchanged.
    flipped[more.offsets[8] + 60] ^= 0x01;
    rewrite(path, flipped);
    expect_same_pages(index, path, "flipped bit in block 8");

    Bytes damaged_length = cut;
    // The bytes appended after record 9 form a record that, per the test's own description, claims
    // more bytes than follow.
    damaged_length.insert(damaged_length.end(), {0x10, 0, 0, 0, 1, 2, 3});
    rewrite(path, damaged_length);
    expect_same_pages(index, path, "length field announcing more than there is");

    // A replacement by rename (another file under the same name), longer and
    // shorter, and a file that stops being a chain.
    for (uint64_t last : {20u, 2u}) {
        TempDir other;
        Chain o = chain_to(other.file("zol.chain"), last);
        // The copy is written under another name first, and the rename then swaps it in under the
        // chain's name.
        std::filesystem::copy_file(other.file("zol.chain"), dir.file("new"));
        std::filesystem::rename(dir.file("new"), path);
        // Twenty-one blocks, then three: a replacement both longer and shorter than what the index
        // last saw.
        expect_same_pages(index, path, "replaced with " + std::to_string(last + 1) + " blocks");
    }
    // Two bytes, shorter than the magic, so both readings must report the same error.
    rewrite(path, bytes_of("ZO"));
    expect_same_pages(index, path, "two bytes");
    rewrite(path, cut);
    expect_same_pages(index, path, "a chain again");
    std::filesystem::remove(path);
    // With the file gone, both readings must still agree, error text included.
    expect_same_pages(index, path, "no file");
}

TEST(NodeApiBlockIndex, RandomChangesReadTheSameAsThePlainReading) {
    // The changes a chain file sees: appends (whole records or parts of
    // one), replacement by rename with anything in it, and damage in place
    // that does not make the file longer (a cut, a flipped bit).
    TempDir dir;
    const std::string path = dir.file("zol.chain");
    Chain c = chain_to(path, 15);
    const Bytes whole = test::read_bytes(path);
    // A fixed seed makes any failing round reproducible.
    std::mt19937_64 rng(20240611);
    BlockIndex index;
    // cur mirrors what the file holds after each change.
    Bytes cur = whole;
    for (int round = 0; round < 400; ++round) {
        // Whether cur is still a prefix of whole, comparing only their common length. The append
        // case needs this to continue the genuine chain bytes.
        const bool prefix = std::equal(cur.begin(), cur.end(), whole.begin(), whole.begin() + std::min(cur.size(), whole.size()));
        switch (rng() % 4) {
            // A new file under the chain's name, either whole or cut to a random length from 0 to
            // size, optionally with one bit flipped. It is written with write_bytes, not rewrite,
            // and renamed over the path.
            case 0: {
                Bytes b = whole;
                if (rng() % 2) b.resize(rng() % (b.size() + 1));
                if (!b.empty() && rng() % 2) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                test::write_bytes(dir.file("new"), b);
                std::filesystem::rename(dir.file("new"), path);
                cur = b;
                break;
            }
            case 1:
                // A cut in place to any length from 0 up to the current size.
                cur.resize(rng() % (cur.size() + 1));
                rewrite(path, cur);
                break;
            case 2:
                // Nothing to flip in an empty file. continue here skips to the next round of the
                // for loop, asks included.
                if (cur.empty()) continue;
                cur[rng() % cur.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                rewrite(path, cur);
                break;
            default:
                // Appends only while cur is a proper prefix of whole, adding between one byte and
                // everything that is still missing.
                if (!prefix || cur.size() >= whole.size()) continue;
                cur.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cur.size() + 1 + rng() % (whole.size() - cur.size())));
                rewrite(path, cur);
                break;
        }
        for (int ask = 0; ask < 3; ++ask) {
            // Starts 0 to 19 against at most 16 blocks, so some asks land past the end. Limits run
            // 1 to 10.
            uint64_t first = rng() % 20, limit = 1 + rng() % 10;
            ASSERT_EQ(indexed(index, path, first, limit), reference(path, first, limit)) << "round " << round;
        }
    }
}

TEST(NodeApiBlockIndex, IrregularHeightsAreSelectedByTheirHeaders) {
    // A hand-made file whose headers do not count 0, 1, 2, ...: pages pick
    // blocks by the height their header carries, as the plain reading does.
    TempDir dir;
    const std::string path = dir.file("zol.chain");
    Chain c = test::open_or_die(path);
    for (uint64_t h : {5u, 2u, 9u, 9u, 1u}) {
        Block b = test::next_block(c, {test::text_record("x" + std::to_string(h))});
        // The height is overwritten, and the hash is recomputed from the changed header so the
        // block stays consistent with it.
        b.header.height = h;
        b.hash = block_hash(b.header);
        ASSERT_TRUE(append_block(c, b));
    }
    BlockIndex index;
    expect_same_pages(index, path, "irregular");
    // One more ask from height 2 with limit 3, in a range that includes the duplicated height 9.
    EXPECT_EQ(indexed(index, path, 2, 3), reference(path, 2, 3));
}

/*---- Message handling ----*/

struct Console {
    // The lines each sink received, kept in order.
    std::vector<std::string> out, err;
    // The lambdas capture this, so the Console must outlive any use of the NodeConsole it returns.
    NodeConsole sink() {
        return NodeConsole{[this](const std::string& l) { out.push_back(l); },
                           [this](const std::string& l) { err.push_back(l); }};
    }
    void clear() {
        out.clear();
        err.clear();
    }
};

TEST(NodeApiMessages, EachMessageHasItsConsoleLine) {
    // nullptr removes the variable for this test, so the default threshold of 2 applies, as the
    // "needs 2 acks" line shows.
    test::ScopedEnv env("ZOL_CONFIRM_PEERS", nullptr);
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    chain.state.node_id = "seed-000000000000";
    auto notes = test::fund(chain, 1);
    Console con;
    auto handle = [&](NodeMsg m) {
        // Clearing first means each expectation sees only the lines of the message just handled.
        con.clear();
        handle_message(chain, m, con.sink());
    };

    Transaction tx = test::transfer({&notes[0]});
    const std::string id = hex_encode(txid(tx));
    handle(NodeMsg{NodeMsg::Tx{bytes_of("\x02garbage")}});
    EXPECT_EQ(con.err, std::vector<std::string>{"tx: decode failed"});
    handle(NodeMsg{NodeMsg::Tx{encode_tx(tx)}});
    EXPECT_EQ(con.out, std::vector<std::string>{"tx in mempool " + id + " (needs 2 acks)"});
    // The same transaction a second time is refused as already known and produces an error line.
    handle(NodeMsg{NodeMsg::Tx{encode_tx(tx)}});
    EXPECT_EQ(con.err, std::vector<std::string>{"tx: Transaction already known."});
    Transaction work = test::text_record("w");
    // A TX_WORK transaction is refused from outside even though its content is a valid text
    // record.
    work.type = TX_WORK;
    handle(NodeMsg{NodeMsg::Tx{encode_tx(work)}});
    EXPECT_EQ(con.err, std::vector<std::string>{"tx: Work cannot be submitted from outside."});

    handle(NodeMsg{NodeMsg::Ack{"", ""}});
    // An ack with empty fields is still logged, showing empty id and node texts and 0 of 2.
    EXPECT_EQ(con.out, std::vector<std::string>{"ack  from  (0/2)"});
    handle(NodeMsg{NodeMsg::Ack{id, "seed-111111111111"}});
    EXPECT_EQ(con.out, std::vector<std::string>{"ack " + id + " from seed-111111111111 (1/2)"});
    // A repeated ack from the same node does not raise the count.
    handle(NodeMsg{NodeMsg::Ack{id, "seed-111111111111"}});
    EXPECT_EQ(con.out, std::vector<std::string>{"ack " + id + " from seed-111111111111 (1/2)"});
    handle(NodeMsg{NodeMsg::Ack{id, "seed-000000000000"}});  // our own id does not count
    EXPECT_EQ(con.out, std::vector<std::string>{"ack " + id + " from seed-000000000000 (1/2)"});
    {
        test::ScopedEnv three("ZOL_CONFIRM_PEERS", "3");
        // A node id holding a newline, an escape sequence and a C1 control is refused.
        handle(NodeMsg{NodeMsg::Ack{id, "evil\n\x1b[2J\xC2\x9B"}});
        EXPECT_EQ(con.err, std::vector<std::string>{"ack: Invalid node id."});
        handle(NodeMsg{NodeMsg::Ack{id, "seed-222222222222"}});
        // The denominator follows the variable at the moment of handling: 2 of 3 while the
        // override is in force.
        EXPECT_EQ(con.out, std::vector<std::string>{"ack " + id + " from seed-222222222222 (2/3)"});
    }

    const std::string address = encode_address(box_keypair().pk);
    handle(NodeMsg{NodeMsg::Reward{"nonsense"}});
    EXPECT_EQ(con.err, std::vector<std::string>{"reward: Invalid ZOL address."});
    // The surrounding spaces are trimmed before the address is checked, and the line shows the
    // trimmed address.
    handle(NodeMsg{NodeMsg::Reward{"  " + address + " "}});
    EXPECT_EQ(con.out, std::vector<std::string>{"reward " + address});
    // An empty address is accepted, and the line ends after "reward ".
    handle(NodeMsg{NodeMsg::Reward{""}});
    EXPECT_EQ(con.out, std::vector<std::string>{"reward "});

    // Everything above was saved as it happened.
    auto saved = load_node_state(chain.state_path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, chain.state);
    EXPECT_EQ(saved->mempool.size(), 1u);
}

TEST(NodeApiMessages, PeerListReplacement) {
    struct Case {
        std::vector<std::string> texts;
        // An empty want marks a refusal. In that case line is the expected error line, otherwise
        // the expected output line.
        std::vector<std::string> want;  // empty: refused
        const char* line;
    };
    const Case cases[] = {
        {{"a b", "10.0.0.1"}, {}, "peers: Invalid peer address."},
        {{}, {"node1.zol.invalid:19191"}, "peers node1.zol.invalid:19191"},
        {{" ", "\xE3\x80\x80"}, {"node1.zol.invalid:19191"}, "peers node1.zol.invalid:19191"},
        {{" http://10.0.0.1 ", "10.0.0.1:19191", "HOST.example:7", "[::1]"},
         {"10.0.0.1:19191", "host.example:7", "[::1]:19191"},
         "peers 10.0.0.1:19191, host.example:7, [::1]:19191"},
        // At most five; texts after the fifth are not even looked at.
        {{"h1", "h2", "h1", "h3", "h4", "h5", "h6", "not valid!"},
         {"h1:19191", "h2:19191", "h3:19191", "h4:19191", "h5:19191"},
         "peers h1:19191, h2:19191, h3:19191, h4:19191, h5:19191"},
        {{"10.0.0.1:0"}, {}, "peers: Invalid port."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Chain chain = test::open_or_die(dir.file("zol.chain"));
        // A prior list with links, saved first, so that a refusal can be shown to leave the file
        // untouched.
        chain.state.peers = {"h1:19191", "old:19191"};
        chain.state.peer_link = {{"h1:19191", "up"}, {"old:19191", "down"}};
        ASSERT_TRUE(save_state(chain));
        const NodeState before = chain.state;
        Console con;
        handle_message(chain, NodeMsg{NodeMsg::Peers{c.texts}}, con.sink());
        auto saved = load_node_state(chain.state_path);
        ASSERT_TRUE(saved);
        if (c.want.empty()) {
            EXPECT_EQ(con.err, std::vector<std::string>{c.line});
            // A refusal changes neither the in-memory state nor the saved file.
            EXPECT_EQ(chain.state, before);
            EXPECT_EQ(*saved, before);
            continue;
        }
        EXPECT_EQ(con.out, std::vector<std::string>{c.line});
        EXPECT_EQ(chain.state.peers, c.want);
        EXPECT_EQ(saved->peers, c.want);
        // Links of peers that stay are kept, the others forgotten.
        std::map<std::string, std::string> links;
        if (std::find(c.want.begin(), c.want.end(), "h1:19191") != c.want.end()) links["h1:19191"] = "up";
        EXPECT_EQ(saved->peer_link, links);
    }
}

TEST(NodeApiMessages, ATransactionsVerdictReachesItsWaitingRequest) {
    test::ScopedEnv env("ZOL_CONFIRM_PEERS", nullptr);
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    auto notes = test::fund(chain, 1);
    Console con;
    auto verdict_of = [&](Bytes bytes) {
        // The deferred reply starts with a 503 reply and a 2000 ms span. The verdict from
        // handle_message must replace it.
        auto later = std::make_shared<LaterReply>(make_reply(503, "x", "late"), std::chrono::milliseconds(2000));
        handle_message(chain, NodeMsg{NodeMsg::Tx{std::move(bytes), later}}, con.sink());
        auto r = later->take();
        // Status 0 marks a take that yielded nothing, so that case cannot pass for any expected
        // verdict.
        if (!r) return std::make_pair(uint16_t{0}, json());
        return std::make_pair(r->status, json::parse(str(r->body)));
    };
    Transaction tx = test::transfer({&notes[0]});
    const std::string id = hex_encode(txid(tx));
    Transaction forged = tx;
    // One bit flipped in signature byte 5 breaks the spend signature.
    forged.inputs[0].signature[5] ^= 1;
    // The timestamp change alters the txid, so the forgery is judged on its signature and not
    // refused as a duplicate.
    forged.timestamp += 1;  // another txid, so that it is not "known"

    struct Case {
        Bytes bytes;
        uint16_t status;
        json want;
    };
    // A second submission of the same transaction still answers 200 with its id, unlike the
    // console's "already known" line. A lone type byte does not decode and answers 400.
    const Case cases[] = {
        {encode_tx(forged), 400, json{{"error", "Bad spend signature."}, {"ok", false}}},
        {encode_tx(tx), 200, json{{"id", id}, {"ok", true}}},
        {encode_tx(tx), 200, json{{"id", id}, {"ok", true}}},  // already known
        {bytes_of("\x02"), 400, json()},
    };
    for (const Case& c : cases) {
        auto [status, doc] = verdict_of(c.bytes);
        EXPECT_EQ(status, c.status);
        if (c.want.is_null()) {
            EXPECT_EQ(doc["ok"], false);
            EXPECT_TRUE(doc["error"].get<std::string>().starts_with("Transaction does not decode")) << doc;
        } else {
            EXPECT_EQ(doc, c.want);
        }
    }
}

TEST(NodeApiStatus, TheCachedTextFollowsTheStateFile) {
    Api a;
    Chain chain = test::open_or_die(a.chain_path);
    // Before any change, the cached text must match a fresh reading.
    EXPECT_EQ(status_text(a.api), dump_json(status_document(a.chain_path, kNodePort)));
    // A new file (the node replaces it whole) is read again, and so is a
    // changed threshold or chain size.
    chain.state.mempool.push_back(encode_tx(test::text_record("new")));
    ASSERT_TRUE(save_state(chain));
    const std::string after = status_text(a.api);
    EXPECT_EQ(after, dump_json(status_document(a.chain_path, kNodePort)));
    EXPECT_EQ(json::parse(after)["mempool"].size(), 1u);
    {
        test::ScopedEnv three("ZOL_CONFIRM_PEERS", "3");
        // Changing only the variable must change "need" in the cached text.
        EXPECT_EQ(json::parse(status_text(a.api))["mempool"][0]["need"], 3);
    }
    test::append_txs(chain, {test::text_record("grow")});
    // Appending a block changes only the chain file's size, and the cache must notice that too.
    EXPECT_EQ(json::parse(status_text(a.api))["bytes"], file_size(chain));
    // No state file: defaults, and a file that comes later is seen.
    std::filesystem::remove(chain.state_path);
    // With the state file removed, the defaults apply, so the mempool reads as empty.
    EXPECT_EQ(json::parse(status_text(a.api))["mempool"].size(), 0u);
    ASSERT_TRUE(save_state(chain));
    // Saving again must bring the entry back, so a file that appears after a missing one is picked
    // up.
    EXPECT_EQ(json::parse(status_text(a.api))["mempool"].size(), 1u);
}

TEST(NodeApiMessages, TheStandardConsoleWritesOneCleanLinePerEvent) {
    const NodeConsole console = NodeConsole::standard();
    ::testing::internal::CaptureStdout();
    // Newline, escape, carriage return and the two-byte C1 control each become "?". The printable
    // three-byte character at the end passes through unchanged.
    console.out("peer said \"a\nb\x1b[2Jc\r\" \xC2\x9B\xE2\x80\xA6");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Exactly one newline is added after the cleaned text.
    EXPECT_EQ(out, "peer said \"a?b?[2Jc?\" ?\xE2\x80\xA6\n");
    ::testing::internal::CaptureStderr();
    console.err("tx: \x07" "bell");
    // The standard error sink cleans in the same way: the bell byte becomes "?".
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tx: ?bell\n");
}

}  // namespace
}  // namespace zol
