#include "patcher/download/transfer_slot.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "patcher/download/download_failures.hpp"
#include "patcher/download/range_probe.hpp"

namespace kivo {

void Slot::prepare(const HttpClient& client, const std::string& url, curl_slist* headers, uint64_t first,
                   uint64_t last) {
  from = first;
  to = last;
  position = first;
  received = 0;
  head_checked = false;
  throttled = false;
  interruption = Interruption::None;
  status = 0;
  content_range.reset();
  content_encoding.reset();
  error_buffer[0] = '\0';
  started = last_byte = Clock::now();
  client.aim(easy, url);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  const auto range = fmt::format("{}-{}", first, last);
  curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // copied by curl
}

bool Slot::head_acceptable(uint64_t total) {
  head_checked = true;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 206) {
    interruption = Interruption::WrongStatus;
    return false;
  }
  // A body announced longer than the range is refused before a byte of it is kept.
  curl_off_t announced = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 && static_cast<uint64_t>(announced) > to + 1 - from) {
    received = static_cast<uint64_t>(announced);  // what the overflow is told in
    interruption = Interruption::Overflow;
    return false;
  }
  if (content_encoding && !iequals_ascii(*content_encoding, "identity")) {
    interruption = Interruption::Encoded;
    return false;
  }
  // A host that answers with other bytes than asked for (or of another file) must not have them
  // written where the asked-for bytes go.
  if (content_range) {
    const auto start = content_range_start(*content_range);
    const auto file_size = content_range_total(*content_range);
    if ((start && *start != from) || (file_size && *file_size != total)) {
      interruption = Interruption::WrongRange;
      return false;
    }
  }
  return true;
}

size_t Slot::on_header(char* data, size_t size, size_t count, void* self) {
  auto& slot = *static_cast<Slot*>(self);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response (after a redirect or 100 Continue)
    slot.content_range.reset();
    slot.content_encoding.reset();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    const auto name = trim(line.substr(0, colon));
    const auto value = std::string(trim(line.substr(colon + 1)));
    if (iequals_ascii(name, "Content-Range")) slot.content_range = value;
    else if (iequals_ascii(name, "Content-Encoding")) slot.content_encoding = value;
  }
  return size * count;
}

size_t Slot::on_data(char* data, size_t size, size_t count, void* self) {
  auto& slot = *static_cast<Slot*>(self);
  return slot.owner->receive(slot, {data, size * count});
}

LauncherError chunk_status_error(long status, uint64_t first, uint64_t last, std::string_view url) {
  auto code = static_cast<uint16_t>(status);
  if (code == 401 || code == 403) return LauncherError::unauthorized();
  if (is_transient_status(code) || (code >= 200 && code <= 299)) return unexpected_range_status(code, first, last);
  return download_failed(code, url);
}

}  // namespace kivo
