// The claims segment of the service's tokens. The input is the decoded claims: the token carries them
// base64url-encoded between two other segments. The decoder gives the claims back exactly, and the
// expiry is read exactly when the claims are an object with a numeric `exp`. The raw input is also
// tried as a whole token.
#include <string>
#include <string_view>

#include "auth/token_expiry.hpp"
#include "base64url.hpp"
#include "common/json.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view claims(reinterpret_cast<const char*>(data), size);
  (void)token_expiry(claims);

  const std::string segment = devservice::base64url_encode(claims);
  auto decoded = decode_base64url(segment);
  require(decoded && *decoded == claims, "base64url decoding gives back the encoded bytes");

  auto doc = parse_json(claims);
  const bool has_exp = !doc.is_discarded() && doc.is_object() && doc.contains("exp") && doc["exp"].is_number();
  auto expiry = token_expiry("eyJhbGciOiJIUzI1NiJ9." + segment + ".c2lnbmF0dXJl");
  require(expiry.has_value() == has_exp, "the expiry is read exactly when the claims hold a numeric exp");
  if (has_exp && doc["exp"].is_number_unsigned())
    require(*expiry == doc["exp"].get<uint64_t>(), "an unsigned exp is read as it stands");
  return 0;
}
