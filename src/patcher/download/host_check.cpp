/*
 * Asks a host for one byte and breaks off as soon as body data comes, so the response code is all
 * that a check yields. One easy handle serves all checks: start() adds it to the download's multi
 * handle, and finished() takes it out again, which must happen before the next start() has any
 * effect.
 */
#include "patcher/download/host_check.hpp"

#include "patcher/download/link_watch.hpp"

namespace kivo {

HostCheck::HostCheck(CURLM* multi, const HttpClient& client, const std::string& url)
    : multi_(multi), client_(client), easy_(curl_easy_init()) {
  if (!easy_) return;
  client.apply_settings(easy_, url);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kCheckConnectTimeout.count()));
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(2 * kCheckConnectTimeout.count()));
  curl_easy_setopt(easy_, CURLOPT_RANGE, "0-0");
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HostCheck::on_data);
}

HostCheck::~HostCheck() {
  if (!easy_) return;
  // libcurl wants an easy handle out of its multi handle before cleanup, so multi_ has to outlive
  // this object.
  if (running_) curl_multi_remove_handle(multi_, easy_);
  curl_easy_cleanup(easy_);
}

void HostCheck::start(const std::string& url, curl_slist* headers) {
  if (!easy_ || running_) return;
  client_.aim(easy_, url);
  // libcurl does not copy the list: the caller keeps it alive until the check has ended.
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
  // A check never shares a connection that may be the dead one the transfers hold.
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
  running_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
}

bool HostCheck::finished(CURL* done, bool& answered) {
  if (!running_ || done != easy_) return false;
  curl_multi_remove_handle(multi_, easy_);
  running_ = false;
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  // The write callback refuses the body, so even a good answer can end as a curl error. The status
  // decides instead; it stays 0 when no response came.
  answered = status != 0;
  return true;
}

}  // namespace kivo
