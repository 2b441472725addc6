// Checking one transaction against the ledger. Amounts are sealed inside
// outputs, so a node checks ownership and single spending of notes, never
// balances.
#pragma once

#include "chain.h"

namespace zol {

// Accepts text records, work rewards only from the node itself (internal),
// and transfers whose every input spends a distinct unspent note with the
// note's key and its true nullifier; only transfers may have inputs. The
// first failing rule gives "Only transfers may spend notes.",
// "Work cannot be submitted from outside.", "Unknown tx type.",
// "Transfer needs inputs and outputs.", "Duplicate input.",
// "Unknown or spent note.", "Nullifier already seen.",
// "Bad spend signature." or "Bad nullifier.".
Result<void> validate_tx(const Chain& chain, const Transaction& tx, bool internal);

}  // namespace zol
