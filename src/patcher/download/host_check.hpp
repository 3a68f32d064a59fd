#pragma once
#include <curl/curl.h>

#include <string>

#include "net/http_client.hpp"

namespace kivo {

// While a download waits for the network: one short request in the download's multi handle that asks a
// host for the file's first byte, to learn whether it answers at all. It connects within the check time-out
// of the link watch or gives up, and never reads past the head.
class HostCheck {
 public:
  HostCheck(CURLM* multi, const HttpClient& client, const std::string& url);
  ~HostCheck();
  HostCheck(const HostCheck&) = delete;
  HostCheck& operator=(const HostCheck&) = delete;

  bool running() const { return running_; }
  void start(const std::string& url, curl_slist* headers);
  // For a handle the multi handle says is done: true when it is this check's (then ended); `answered`
  // is whether the host sent an HTTP answer.
  bool finished(CURL* done, bool& answered);
  CURL* handle() const { return easy_; }

 private:
  static size_t on_data(char*, size_t, size_t, void*) { return 0; }  // the head is all a check needs

  CURLM* multi_;
  const HttpClient& client_;
  CURL* easy_ = nullptr;
  bool running_ = false;
};

}  // namespace kivo
