// The node-state file's text: whatever it holds, reading gives a state
// that writes out and reads back the same.
#include <cstdlib>
#include <string_view>

#include "state.h"

using namespace zol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const NodeState s = parse_node_state(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = node_state_text(s);
    if (node_state_text(parse_node_state(text)) != text) std::abort();
    return 0;
}
