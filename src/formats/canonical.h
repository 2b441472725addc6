// Canonical JSON: one fixed text per logical value. Object keys are sorted
// by their UTF-8 bytes at every depth, arrays keep their order, no white
// space anywhere. Strings escape only '"', '\\' and bytes below 0x20
// (\b \t \n \f \r, otherwise \u00xx in lower-case hex); every other byte,
// 0x7F and non-ASCII included, is copied unchanged. Integers in plain
// decimal, floats in their shortest round-trip form, non-finite floats as
// null.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "secret.h"

namespace zol {

// A deep copy with every object's keys in byte order.
nlohmann::json canonical_value(const nlohmann::json& value);

// The canonical text of a value.
std::string canonical_json(const nlohmann::json& value);

// The same bytes as canonical_json, written straight into storage that is
// wiped when released, for plaintexts that carry secret keys. The value
// itself is not copied.
SecretString canonical_json_secret(const nlohmann::json& value);

}  // namespace zol
