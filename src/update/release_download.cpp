/*
 * Streams an update archive to disk while computing its BLAKE2b-512 digest, so the caller can
 * check a signature without reading the file back. The head handler judges the status and
 * announced size before any body is written; the body handler applies cancellation, the limit and
 * disk errors piece by piece. On failure the partial file stays, and removing it is up to the
 * caller.
 */
#include "update/release_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/kill_point.hpp"
#include "update/update_url.hpp"

namespace kivo {

Result<Blake2bDigest> download_release_archive(const HttpClient& client, const std::string& url,
                                               const std::filesystem::path& file, uint64_t max_bytes,
                                               const UpdateProgressFn& progress, const std::atomic<bool>& cancel) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(LauncherError::io(fmt::format("cannot create {}", file.string()), errno));
  Blake2b512 hash;
  UpdateProgress seen;
  // A handler stores its reason here before returning false. It is looked at before the stream's
  // own result, so the more exact reason is reported.
  std::optional<LauncherError> stopped_by;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    if (head.status != 200) {
      auto phrase = reason_phrase(head.status);
      stopped_by = LauncherError::http(fmt::format("the update archive {} answered {} {}", url, head.status, phrase.value_or("")));
      return false;
    }
    if (head.content_length && *head.content_length > max_bytes) {
      stopped_by = LauncherError::integrity(fmt::format("update archive refused: {} bytes is more than the limit of {}",
                                                        *head.content_length, max_bytes));
      return false;
    }
    seen.total = head.content_length;
    return true;
  };
  handlers.on_body = [&](std::string_view piece) {
    if (cancel.load()) {
      stopped_by = LauncherError::cancelled();
      return false;
    }
    // `downloaded` never exceeds `max_bytes`, so this subtraction cannot wrap. With a limit of 100
    // and 90 received, a piece of 11 is refused and one of 10 fits. It also covers a server that
    // announces no length.
    if (piece.size() > max_bytes - seen.downloaded) {
      stopped_by = LauncherError::integrity(fmt::format("update archive refused: longer than the limit of {} bytes", max_bytes));
      return false;
    }
    if (auto s = write_all(fd, piece); !s) {
      stopped_by = s.error();
      return false;
    }
    // Hashed after the write, so digest and count cover just the bytes that reached the file.
    hash.update(piece);
    seen.downloaded += piece.size();
    if (progress) progress(seen);
    kill_point("update.download");
    return true;
  };
  auto outcome = client.stream(update_request(url), handlers);
  Status status;
  if (stopped_by) status = fail(*stopped_by);
  else if (!outcome) status = fail(outcome.error());
  else if (seen.total && seen.downloaded != *seen.total) status = fail(LauncherError::http("the update archive arrived incomplete"));
  if (status && ::fsync(fd) != 0) status = fail(LauncherError::io_errno(errno));
  ::close(fd);
  if (!status) return fail(status.error());
  return hash.finish();
}

}  // namespace kivo
