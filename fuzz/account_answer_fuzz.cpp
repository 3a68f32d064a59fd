// The account service's answers: the user profile of a sign-in or session check. A profile that reads
// writes out and reads again to the same profile, through its JSON text as well.
#include <string_view>

#include "auth/user_profile.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_json(text);
  if (doc.is_discarded()) return 0;
  // The service wraps the profile as {"user": ...}; a bare profile is read as well, to reach it quicker.
  const Json& user = doc.is_object() && doc.contains("user") ? doc["user"] : doc;
  auto profile = user_profile_from_json(user);
  if (!profile) {
    require(profile.error().is(ErrorKind::Json), "a profile that does not read is a Json error");
    return 0;
  }
  const Json written = user_profile_to_json(*profile);
  auto again = user_profile_from_json(parse_json(json_text(written)));
  require(again.has_value(), "a written profile reads again");
  require(user_profile_to_json(*again) == written, "a written profile reads back the same");
  return 0;
}
