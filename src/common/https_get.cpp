/*
 * Sets up a curl handle for one GET, gathers the body through a callback up to a cap, and turns
 * curl's result code into a status and body or an error text. After prepare, either perform runs
 * the transfer, or a caller drives handle() itself and passes the result code to finish or
 * finish_in_place. retarget clears what the last transfer left before the handle is used again.
 * Curl holds raw pointers to the object, its lists and its error buffer, so they must outlive any
 * transfer.
 */
#include "common/https_get.hpp"

#include <map>
#include <utility>

namespace kelvo {

namespace {

// CURLOPT_RESOLVE lines, "host:port:addr[,addr]", one per host and port.
CurlList resolve_list(const NetEnv& env) {
  std::map<std::pair<std::string, int>, std::string> lines;
  for (const auto& e : env.resolve) {
    std::string address = ip_to_text(e.address);
    if (address.find(':') != std::string::npos) address = "[" + address + "]";
    auto& line = lines[{e.host, e.port}];
    line += (line.empty() ? "" : ",") + address;
  }
  curl_slist* list = nullptr;
  for (const auto& [key, addresses] : lines) {
    const std::string entry = key.first + ":" + std::to_string(key.second) + ":" + addresses;
    curl_slist* next = curl_slist_append(list, entry.c_str());
    if (!next) {
      // A failed append leaves the old list allocated. prepare calls this only when there are
      // entries, so it can read an empty result as out of memory.
      curl_slist_free_all(list);
      return CurlList();
    }
    list = next;
  }
  return CurlList(list);
}

}  // namespace

size_t HttpsGet::on_body(char* data, size_t size, size_t n, void* self) {
  auto* get = static_cast<HttpsGet*>(self);
  const size_t bytes = size * n;
  // Checked before appending, so body_ never grows past max_body_; a body of exactly that size
  // still passes.
  if (get->body_.size() + bytes > get->max_body_) {
    get->over_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  get->body_.append(data, bytes);
  return bytes;
}

Result<std::unique_ptr<HttpsGet>> HttpsGet::prepare(const std::string& url, const HttpsGetOptions& options,
                                                    const NetEnv& env) {
  auto easy = curl_new_easy();
  if (!easy) return err(easy.error());
  std::unique_ptr<HttpsGet> get(new HttpsGet());
  get->easy_ = std::move(easy.value());
  get->max_body_ = options.max_body;
  CURL* h = get->easy_.get();
  if (auto base = curl_apply_base(h, env); !base) return err(base.error());

  for (const auto& line : options.headers) {
    curl_slist* next = curl_slist_append(get->headers_.get(), line.c_str());
    if (!next) return err("curl: out of memory");
    // Appending to a non-empty list returns the same head, so ownership is released first; reset
    // alone would free the list it is about to hold.
    get->headers_.release();
    get->headers_.reset(next);
  }
  if (!env.resolve.empty()) {
    get->resolve_ = resolve_list(env);
    if (!get->resolve_) return err("curl: out of memory");
  }

  auto set = [](CURLcode rc) { return rc == CURLE_OK; };
  bool ok = set(curl_easy_setopt(h, CURLOPT_URL, url.c_str())) && set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L)) &&
            set(curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str())) &&
            set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count()))) &&
            // A declared length over the cap fails before any of the body is read.
            set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body))) &&
            set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpsGet::on_body)) &&
            set(curl_easy_setopt(h, CURLOPT_WRITEDATA, get.get())) &&
            set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, get->errbuf_)) &&
            set(curl_easy_setopt(h, CURLOPT_PRIVATE, get.get()));
  if (ok && get->headers_) ok = set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, get->headers_.get()));
  if (ok && get->resolve_) ok = set(curl_easy_setopt(h, CURLOPT_RESOLVE, get->resolve_.get()));
  if (!ok) return err("curl: could not configure the client");
  return get;
}

Result<void> HttpsGet::retarget(const std::string& url) {
  // on_body appends, so a body left here would start the next answer and count towards its cap.
  body_.clear();
  over_ = false;
  errbuf_[0] = '\0';
  if (curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str()) != CURLE_OK)
    return err("curl: could not configure the client");
  return {};
}

Result<long> HttpsGet::finish_in_place(CURLcode code) {
  // Tested before the general case, because a callback that stops the transfer shows up in curl
  // only as a write error.
  if (over_ || code == CURLE_FILESIZE_EXCEEDED) return err("response too large");
  if (code != CURLE_OK) return err(curl_error_text(code, errbuf_));
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Result<HttpsAnswer> HttpsGet::finish(CURLcode code) {
  auto status = finish_in_place(code);
  if (!status) return err(status.error());
  HttpsAnswer answer;
  answer.status = *status;
  answer.body = std::move(body_);
  body_.clear();
  return answer;
}

Result<HttpsAnswer> HttpsGet::perform() { return finish(curl_easy_perform(easy_.get())); }

}  // namespace kelvo
