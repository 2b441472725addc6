// Building transfers: a payment request and the wallet's spendable notes
// become one signed transfer (type 2). Notes are chosen greedily in the
// order given until they cover the amount; the recipient's output comes
// first, then, when the notes exceed the amount, the change back to the
// sender's own view key. Both outputs carry the memo and the sender's
// address. Every input names its note and nullifier and is signed with the
// note's spend key over the transaction body followed by the note id.
// There is no fee. Nothing is sent or written here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "codec.h"
#include "keys.h"
#include "notes.h"
#include "result.h"

namespace zol {

// Longest memo, in Unicode characters.
inline constexpr std::size_t kMaxMemoChars = 280;
// A node refuses any request body over this many bytes unread.
inline constexpr std::size_t kMaxTransferBytes = 1024 * 1024;

// The signed transfer, timestamped now. Fails, checked in this order, with
// the address error ("Invalid ZOL address."), "Amount must be positive.",
// "Memo too long." (more than 280 characters), "Memo is not valid UTF-8.",
// "Insufficient balance." (the notes do not cover the amount), "Transfer
// too large: ..." (the encoding would exceed the node's 1 MiB request cap),
// make_output's errors, "hex" or "hex len" (a note's id or auth_pk).
Result<Transaction> build_transfer(const WalletKeys& sender, const std::vector<Note>& notes,
                                   std::string_view recipient, int64_t amount, std::string_view memo);

// Bytes of encode_tx for a transfer with these inputs and output
// ciphertext lengths (no data or label).
std::size_t transfer_encoding_size(std::size_t inputs, const std::vector<std::size_t>& ciphertext_sizes);

}  // namespace zol
