// The computer's name and HTTP requests through libcurl.

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace platform {

std::string ComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

namespace {

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

bool IsHttps(const std::string& url) { return curl_strnequal(url.c_str(), "https://", 8) != 0; }

HttpResult Perform(const HttpRequest& request) {
  HttpResult out;
  if (request.delayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(request.delayMs));
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    out.error = HttpError::Other;
    out.detail = "curl";
    return out;
  }
  const long limit = static_cast<long>(request.limitMs);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Followed, but never from https down to http.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(request.url) ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Dovrek");
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // No "Expect: 100-continue" pause before a body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  const CURLcode rc = curl_easy_perform(curl);
  switch (rc) {
    case CURLE_OK: {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      out.status = static_cast<int>(status);
      break;
    }
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: out.error = HttpError::CannotConnect; break;
    case CURLE_OPERATION_TIMEDOUT: out.error = HttpError::TimedOut; break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: out.error = HttpError::Certificate; break;
    // The handshake itself failed: no version or cipher both ends speak.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER: out.error = HttpError::Tls; break;
    // The address itself is http or https: a scheme refused can only be a redirect's.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS: out.error = HttpError::Redirect; break;
    default:
      out.error = HttpError::Other;
      out.detail = std::to_string(static_cast<int>(rc));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace

HttpResult SendHttp(const HttpRequest& request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The close signal is still taken while the request waits, as during a job.
  std::future<HttpResult> result = std::async(std::launch::async, Perform, request);
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    ApplicationProcessMessages();
  return result.get();
}

}  // namespace platform
