/*
 * Turns the JSON text served by a release endpoint into a checked ReleaseDocument, or into an
 * error for the first thing wrong. parse_release_document reads the keys in a fixed order and puts
 * each string through its own format check before storing it. The signature passes two stages,
 * base64 to text and text to MinisignSignature, and both forms are kept. Nothing is compared with
 * the installed version or with the archive here.
 */
#include "update/release_document.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "update/semantic_version.hpp"
#include "update/update_url.hpp"

namespace kivo {
namespace {

LauncherError unusable(std::string_view what) { return LauncherError::json(fmt::format("release document: {}", what)); }

// An absent key and a key of another type give the same message. An empty string passes, so
// callers that need more than a string check the value themselves.
Result<std::string> required_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(unusable(fmt::format("`{}` must be a string", key)));
  return it->get<std::string>();
}

// The bounds test comes first, so asking about positions past the end gives false instead of
// reading out of range.
bool digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return false;
  for (size_t i = pos; i < pos + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Does no checks of its own: both characters must already have passed digits(). "07" gives 0 * 10
// + 7 = 7.
int two_digits(std::string_view text, size_t pos) { return (text[pos] - '0') * 10 + (text[pos + 1] - '0'); }

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS
  if (!digits(t, 0, 4) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2) ||
      (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' ||
      !digits(t, 17, 2))
    return false;
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (two_digits(t, 5) < 1 || two_digits(t, 5) > 12 || two_digits(t, 8) < 1 || two_digits(t, 8) > 31 ||
      two_digits(t, 11) > 23 || two_digits(t, 14) > 59 || two_digits(t, 17) > 60)
    return false;
  // The size test above guarantees 20 characters, so index 19, the first one after the seconds,
  // exists.
  size_t pos = 19;
  if (t[pos] == '.') {
    size_t start = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    // A dot needs at least one digit after it, so "21:00:00.Z" is refused.
    if (pos == start) return false;
  }
  // The zone has to be all that is left, so text after it is refused, and so is a fraction with no
  // zone behind it.
  auto zone = t.substr(pos);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
         digits(zone, 4, 2) && two_digits(zone, 1) <= 23 && two_digits(zone, 4) <= 59;
}

Result<ReleaseDocument> parse_release_document(std::string_view json_text) {
  auto doc = parse_json(json_text);
  if (doc.is_discarded() || !doc.is_object()) return fail(unusable("not a JSON object"));
  ReleaseDocument release;
  auto version = required_string(doc, "version");
  if (!version) return fail(version.error());
  if (!SemanticVersion::parse(*version)) return fail(unusable(fmt::format("`version` {} is not a semantic version", *version)));
  release.version = *version;
  auto notes = required_string(doc, "notes");
  if (!notes) return fail(notes.error());
  release.notes = *notes;
  auto date = required_string(doc, "pub_date");
  if (!date) return fail(date.error());
  if (!is_rfc3339_date_time(*date)) return fail(unusable(fmt::format("`pub_date` {} is not an RFC 3339 time", *date)));
  release.pub_date = *date;

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail(unusable("`platforms` must be an object"));
  // Entries for other platforms are not examined, so a mistake in one of them does not block this
  // platform's update.
  auto entry = platforms->find(std::string(kUpdatePlatform));
  if (entry == platforms->end() || !entry->is_object())
    return fail(unusable(fmt::format("no release for {}", kUpdatePlatform)));
  auto url = required_string(*entry, "url");
  if (!url) return fail(url.error());
  if (auto refused = update_url_refusal(*url)) return fail(unusable(*refused));
  release.archive_url = *url;
  auto signature_b64 = required_string(*entry, "signature");
  if (!signature_b64) return fail(signature_b64.error());
  auto signature_text = decode_base64_strict(*signature_b64);
  if (!signature_text) return fail(unusable("`signature` is not base64"));
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return fail(signature.error());
  // The text is kept beside the parsed form because an UpdateOffer carries the signature as text,
  // which stage_version parses again.
  release.signature_text = std::move(*signature_text);
  release.signature = std::move(*signature);
  return release;
}

}  // namespace kivo
