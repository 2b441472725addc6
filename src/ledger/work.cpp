/*
 * Runs the work clock kept in NodeState. beat credits running time and, once the window has
 * elapsed, calls drop. drop pays the pending credit through pay_work as a block holding one
 * TX_WORK transaction, then resets the counters. Each change to the state is followed by
 * save_state on the chain. check_work_reward applies the same emission arithmetic to rewards found
 * in fetched chains, and status_summary reads the counters for display.
 */
#include "work.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "keys.h"
#include "notes.h"
#include "sealing.h"
#include "text.h"

namespace zol {

namespace {

// now - since without overflow, for window starts read from a file.
int64_t elapsed(int64_t now, int64_t since) {
    // E.g. now 0 and since INT64_MIN overflow; since is negative, so the result is INT64_MAX and
    // the window counts as over. since INT64_MAX with a negative now gives 0.
    int64_t d = 0;
    if (__builtin_sub_overflow(now, since, &d)) return since < 0 ? std::numeric_limits<int64_t>::max() : 0;
    return d;
}

// Seconds beyond kWorkCap do not count, e.g. 90000 seconds and 3 sealed transfers give 86400 + 3 =
// 86403.
uint64_t pending_amount(const NodeState& s) { return std::min(s.work_seconds, kWorkCap) + s.validated; }

}  // namespace

std::optional<int64_t> parse_work_window(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view s(value);
    // E.g. "+600" gives 600, while "0", "-5", "1e3" and "100000" give nothing.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Six digits already exceed the longest window; more could overflow.
    if (s.empty() || s.size() > 6) return std::nullopt;
    int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kWorkWindow) return std::nullopt;
    return n;
}

// The variable is read on every call, and beat's default argument calls this each time, so a
// changed environment takes effect at the next beat.
int64_t work_window_seconds() { return parse_work_window(std::getenv("ZOL_DROP_WINDOW")).value_or(kWorkWindow); }

Result<void> set_reward_address(Chain& chain, std::string_view text) {
    // The text is normalized before it is parsed, so " ABC " would be checked and stored as "abc".
    // An empty result clears the reward address without parsing.
    std::string address = unicode_lower(trim_ws(text));
    if (!address.empty()) {
        auto parsed = parse_address(address);
        if (!parsed) return parsed.error();
    }
    chain.state.reward_address = address;
    return save_state(chain);
}

Result<uint64_t> beat(Chain& chain, int64_t now, int64_t window) {
    // A window outside the range falls back to one day rather than failing.
    if (window < 1 || window > kWorkWindow) window = kWorkWindow;
    NodeState& s = chain.state;
    int64_t prev = s.last_beat;
    s.last_beat = now;
    // window_start 0 means no window has opened yet. The first beat opens one and earns nothing.
    if (s.window_start == 0) {
        s.window_start = now;
        if (auto saved = save_state(chain); !saved) return saved.error();
        return uint64_t{0};
    }
    if (prev > 0) {
        int64_t gap = elapsed(now, prev);
        // A gap above 30 seconds means the node was stopped or stalled, and
        // a clock that went backwards earns nothing either.
        if (gap >= 1 && gap <= 30) {
            // A beat earns at most 2 seconds, so a 10-second gap earns 2. The min with kWorkCap -
            // credit stops work_seconds at the cap, e.g. 86399 + 2 gives min(86399, 86398) + 2 =
            // 86400.
            uint64_t credit = static_cast<uint64_t>(std::min<int64_t>(gap, 2));
            s.work_seconds = std::min(s.work_seconds, kWorkCap - credit) + credit;
        }
    }
    // The credit is saved before any drop, so it survives if the drop fails.
    if (auto saved = save_state(chain); !saved) return saved.error();
    if (elapsed(now, s.window_start) >= window) return drop(chain, now);
    return uint64_t{0};
}

Result<uint64_t> drop(Chain& chain, int64_t now) {
    NodeState& s = chain.state;
    uint64_t amount = pending_amount(s);
    // When nothing was earned, the window restarts without a block and last_drop stays as it was.
    if (amount == 0) {
        s.window_start = now;
        s.work_seconds = 0;
        if (auto saved = save_state(chain); !saved) return saved.error();
        return uint64_t{0};
    }
    // The counters and window_start are left as they are, so each later beat past the window tries
    // the drop again.
    if (s.reward_address.empty()) return fail("No reward address — drop waiting.");
    // The seconds are capped the same way pending_amount caps them, so amount equals seconds +
    // validated, as check_work_reward demands of sealed rewards.
    auto paid = pay_work(chain, amount, std::min(s.work_seconds, kWorkCap), s.validated, now);
    if (!paid) return paid.error();
    // The counters are reset only after the block is built; a failed pay_work leaves them for a
    // later try.
    s.work_seconds = 0;
    s.validated = 0;
    s.window_start = now;
    s.last_drop = now;
    if (auto saved = save_state(chain); !saved) return saved.error();
    return amount;
}

Result<SealedBlock> pay_work(Chain& chain, uint64_t amount, uint64_t seconds, uint32_t validated, int64_t now) {
    const std::string& address = chain.state.reward_address;
    if (address.empty()) return fail("No reward address.");
    if (amount == 0) return fail("Nothing to pay out.");
    auto view_pk = parse_address(address);
    if (!view_pk) return view_pk.error();
    // make_output takes a signed amount, so a value above INT64_MAX is refused before the cast.
    if (amount > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail("Amount too large.");
    auto out = make_output("work", *view_pk, static_cast<int64_t>(amount), "node-work");
    if (!out) return out.error();

    Transaction tx;
    tx.type = TX_WORK;
    tx.timestamp = now;
    tx.data = {'w', 'o', 'r', 'k'};
    tx.outputs.push_back(std::move(*out));
    tx.amount = amount;
    // The field is 32 bits, so a larger seconds value is clamped rather than wrapped.
    tx.work_seconds = static_cast<uint32_t>(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max()));
    tx.validated = validated;
    return build_block(chain, {tx}, now);
}

Result<void> check_work_reward(const Transaction& tx, uint64_t sealed_before, uint64_t claimed_before) {
    if (tx.outputs.size() != 1) return fail("Work reward must pay exactly one output.");
    if (tx.work_seconds > kWorkCap) return fail("Work reward claims more than a day of work.");
    // E.g. 3600 seconds and 5 transfers must pay exactly 3605, and a reward of 0 is refused.
    if (tx.amount == 0 || tx.amount != uint64_t{tx.work_seconds} + tx.validated) {
        return fail("Work reward pays other than its seconds and transfers.");
    }
    // The caller passes running totals over earlier blocks. A reward may not push the total of
    // claimed transfers past the total sealed, e.g. sealed 10, claimed 8, validated 3 is refused.
    if (claimed_before + tx.validated > sealed_before) return fail("Work reward claims transfers nobody sealed.");
    return ok();
}

StatusSummary status_summary(const Chain& chain) {
    const NodeState& s = chain.state;
    StatusSummary out;
    out.reward_address = s.reward_address;
    // The rate is 1 unit per second, shown through format_amount.
    out.rate = format_amount(1) + "/s";
    out.work_seconds = s.work_seconds;
    out.pending_drop = pending_amount(s);
    out.last_beat = s.last_beat;
    out.last_drop = s.last_drop;
    out.supply = chain.supply;
    out.validated = s.validated;
    return out;
}

}  // namespace zol
