#pragma once
#include <nlohmann/json.hpp>

namespace kivo {
// Key order is part of every reply, event and file the launcher writes, so the ordered form is the default.
using Json = nlohmann::ordered_json;
}  // namespace kivo
