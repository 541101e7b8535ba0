#include "src/client/http.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/base/line_text.h"
#include "lib/base/utf8.h"
#include "src/client/root_certificates.h"
#include "src/client/url.h"
#include "src/sys/env.h"

namespace orvel::http {

namespace {

// libcurl is loaded when the first client is made, not linked: it brings in
// dozens of shared objects (TLS, Kerberos, LDAP, SSH, ...) whose loading
// would slow down every start of the program, also the many commands that
// never open a connection.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLU* (*url_dup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
};

template <class F>
bool bind(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  return slot != nullptr;
}

Result<const CurlApi*> load_curl() {
  static std::once_flag once;
  static CurlApi api;
  static std::optional<Error> failure;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      failure = Error(why ? why : "libcurl.so.4 not found").context("load libcurl");
      return;
    }
    bool ok = bind(lib, "curl_global_init", api.global_init) &&
              bind(lib, "curl_easy_init", api.easy_init) &&
              bind(lib, "curl_easy_cleanup", api.easy_cleanup) &&
              bind(lib, "curl_easy_reset", api.easy_reset) &&
              bind(lib, "curl_easy_setopt", api.easy_setopt) &&
              bind(lib, "curl_easy_perform", api.easy_perform) &&
              bind(lib, "curl_easy_getinfo", api.easy_getinfo) &&
              bind(lib, "curl_easy_strerror", api.easy_strerror) &&
              bind(lib, "curl_slist_append", api.slist_append) &&
              bind(lib, "curl_slist_free_all", api.slist_free_all) &&
              bind(lib, "curl_url", api.url) && bind(lib, "curl_url_cleanup", api.url_cleanup) &&
              bind(lib, "curl_url_dup", api.url_dup) && bind(lib, "curl_url_set", api.url_set) &&
              bind(lib, "curl_url_get", api.url_get) && bind(lib, "curl_free", api.free);
    if (!ok) {
      failure = Error("libcurl.so.4 lacks a function this program needs").context("load libcurl");
      return;
    }
    if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      failure = Error(api.easy_strerror(rc)).context("initialise libcurl");
  });
  if (failure) return *failure;
  return &api;
}

bool is_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() &&
           std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  });
}

// A URL's origin as a message shows it when libcurl cannot read the URL, in
// lower case; the text itself when it is not an absolute URL. User
// information is left out: it is no part of where a request goes, and may be
// a secret.
std::string origin_of(std::string_view url) {
  Result<BaseUrl> parsed = BaseUrl::parse(url);
  std::string origin = parsed ? parsed->origin : std::string(url);
  if (const std::size_t authority = origin.find("//"); authority != std::string::npos) {
    const std::size_t at = origin.rfind('@');
    if (at != std::string::npos && at > authority) origin.erase(authority + 2, at - authority - 1);
  }
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

// This machine's loopback is never reached through a proxy: there the proxy's
// own machine would answer for "127.0.0.1", in clear text over plain http,
// and every hop of a redirect is held to the same. Setting the list replaces
// the one libcurl reads from the environment, so the user's names stay in it.
std::string no_proxy_list() {
  std::optional<std::string> user = os_env().var_non_empty("no_proxy");
  if (!user) user = os_env().var_non_empty("NO_PROXY");
  constexpr std::string_view kLoopback = "localhost,127.0.0.0/8,::1";
  if (!user) return std::string(kLoopback);
  // libcurl takes a lone "*" (every host) only as the whole list.
  if (*user == "*") return *user;
  return *user + "," + std::string(kLoopback);
}

// Where an exchange is, as libcurl itself reads URLs: the address a
// redirect leads to is the one libcurl resolved from the reply it read, so
// the check below judges the very address the next request would go to.
class UrlPlace {
 public:
  UrlPlace(const CurlApi& api, CURLU* url) : api_(&api), url_(url) {}
  UrlPlace(UrlPlace&& other) noexcept : api_(other.api_), url_(std::exchange(other.url_, nullptr)) {}
  UrlPlace& operator=(UrlPlace&& other) noexcept {
    std::swap(url_, other.url_);
    return *this;
  }
  ~UrlPlace() {
    if (url_ != nullptr) api_->url_cleanup(url_);
  }

  static std::optional<UrlPlace> of(const CurlApi& api, const std::string& url) {
    UrlPlace place(api, api.url());
    if (place.url_ == nullptr || api.url_set(place.url_, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
      return std::nullopt;
    return place;
  }

  std::string part(CURLUPart which, unsigned int flags = 0) const {
    char* text = nullptr;
    if (api_->url_get(url_, which, &text, flags) != CURLUE_OK || text == nullptr) return "";
    std::string copy(text);
    api_->free(text);
    for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return copy;
  }

  /// The whole URL without user information, query or fragment.
  std::string without_secrets() const {
    UrlPlace copy(*api_, api_->url_dup(url_));
    if (copy.url_ == nullptr) return origin();
    for (CURLUPart which : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                            CURLUPART_FRAGMENT})
      api_->url_set(copy.url_, which, nullptr, 0);
    char* text = nullptr;
    if (api_->url_get(copy.url_, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return origin();
    std::string shown(text);
    api_->free(text);
    return shown;
  }

  /// `reference` resolved against this address as libcurl resolves a
  /// redirect it does not follow; as given when libcurl cannot read it.
  std::string resolve(std::string_view reference) const {
    UrlPlace copy(*api_, api_->url_dup(url_));
    const std::string ref(reference);
    char* text = nullptr;
    if (copy.url_ == nullptr || api_->url_set(copy.url_, CURLUPART_URL, ref.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK ||
        api_->url_get(copy.url_, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr)
      return ref;
    std::string resolved(text);
    api_->free(text);
    return resolved;
  }

  /// "scheme://host[:port]", without any user information.
  std::string origin() const {
    std::string port = part(CURLUPART_PORT);
    return part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
  }

  /// Whether both name one origin: scheme, host and port, a port left out
  /// counting as the scheme's own.
  bool same_origin(const UrlPlace& other) const {
    auto key = [](const UrlPlace& p) {
      return p.part(CURLUPART_SCHEME) + "://" + p.part(CURLUPART_HOST) + ":" +
             p.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    };
    return key(*this) == key(other);
  }

 private:
  const CurlApi* api_;
  CURLU* url_;
};

// Plain http may carry on to HTTPS, within its own origin, or to this
// machine's loopback; anywhere else the next request, and what it fetches
// (for the self-update, code that will run), would cross a network in the
// clear. HTTPS never carries on in plain text.
std::optional<std::string_view> plain_http_refusal(const UrlPlace& from, const UrlPlace& to) {
  const std::string scheme = to.part(CURLUPART_SCHEME);
  if (scheme == "https") return std::nullopt;
  if (from.part(CURLUPART_SCHEME) == "http" && scheme == "http" &&
      (is_loopback_host(to.part(CURLUPART_HOST)) || from.same_origin(to)))
    return std::nullopt;
  return "plain http is followed only within its origin, to a loopback address or to https";
}

// The most redirects one request follows.
constexpr int kMaxRedirects = 10;

// What one exchange collects while curl runs it; `begin_leg` readies it for
// each request of a series of redirects.
struct Exchange {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  const Request* request = nullptr;
  std::string_view service;
  const std::function<bool(const ReplyHead&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  const std::function<bool()>* abandoned = nullptr;
  // A request that changes anything, that carries a body, or headers of its
  // own (a credential, the handle it acts as) is meant for its origin alone:
  // its redirects are followed only within it.
  bool pinned = false;
  bool write = false;
  // The address of the request in flight.
  std::optional<UrlPlace> place;
  const BodySource* body_source = nullptr;
  std::optional<Error> body_failed;
  std::optional<Error> refused;
  bool stopped = false;     // a handler asked to end the exchange

  // Of the leg in flight.
  ReplyHead head;
  // Where the program goes next: the leg ended at a redirect it follows.
  std::optional<std::string> next;
  bool answered = false;       // a final head arrived (not an interim one)
  bool head_done = false;      // the final reply's head has been handed over
  bool head_complete = false;
  // A 3xx is held, body and all, until the transfer has said whether it is
  // a redirect and where to; only a reply that is none reaches the caller.
  bool held = false;
  std::string held_body;
  // The held page ran past its bound and the rest was left unread.
  bool held_page_ended = false;

  void begin_leg(std::optional<UrlPlace> at) {
    place = std::move(at);
    head = ReplyHead{};
    next.reset();
    answered = head_done = head_complete = held = held_page_ended = false;
    held_body.clear();
  }

  // Hands a piece of the final reply's body to the caller.
  bool deliver_body(std::string_view bytes) {
    if (!deliver_head()) return false;
    if (!(*on_data)(bytes)) {
      stopped = true;
      return false;
    }
    return true;
  }

  bool deliver_head() {
    if (head_done) return true;
    head_done = true;
    if (!(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// A redirect not followed: names the answer and where it pointed, and says
// that nothing went there.
Error redirect_refusal(const Exchange& ex, std::string what, const UrlPlace& to, std::string_view why) {
  return Error(std::move(what) + ": " + std::string(ex.service) + " answered " + std::to_string(ex.head.status) +
               " with Location " + cut_line(to.without_secrets()) + ", and the " + cut_line(ex.request->method) +
               " was not sent there (" + std::string(why) + ")");
}

// The program's judgement of a redirect, before anything is sent to it: why
// it is not followed, or nothing. A write is followed only by a 307 or 308,
// which keep its method and body; any other redirect of a write would send
// it again as something else, or somewhere its sender did not mean.
std::optional<Error> refuse_redirect(const Exchange& ex, const UrlPlace& to) {
  const UrlPlace& from = *ex.place;
  if (ex.write && ex.head.status != 307 && ex.head.status != 308)
    return redirect_refusal(ex, "refusing to follow a redirect of a " + cut_line(ex.request->method), to,
                            "a write follows only a 307 or 308 within its origin");
  const std::string between = "refusing to follow a redirect from " + from.origin() + " to " + cut_line(to.origin());
  if (ex.pinned && !from.same_origin(to))
    return redirect_refusal(ex, between, to, "this request is followed only within its origin");
  if (std::optional<std::string_view> why = plain_http_refusal(from, to))
    return redirect_refusal(ex, between, to, *why);
  return std::nullopt;
}

// The status is the one libcurl read itself, however the status line was
// spaced: never a second reading of the same bytes that might differ.
size_t end_of_head(Exchange* ex) {
  long status = 0;
  if (ex->api->easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200) return 1;
  ex->head.status = static_cast<std::uint16_t>(status);
  ex->answered = true;
  if (status >= 300 && status <= 399) {
    ex->held = true;
    return 1;
  }
  ex->head_complete = true;
  return ex->deliver_head() ? 1 : 0;
}

// The most of a 3xx reply's body that is read. Following or refusing a
// redirect needs none of it, and a 303 to a write is the write taken
// whatever it holds: a longer page is left unread, not a failure. Only a
// 3xx that leads nowhere hands its page over, where its start says as much
// as the whole.
constexpr std::size_t kMaxHeldBytes = std::size_t{1} << 20;

// Where a 3xx whose page was left unread leads. libcurl says where a reply
// leads only once its transfer has ended whole, so this does as it does
// then: the first Location that is not empty, trimmed of white space,
// resolved against the request's address by libcurl's own parser.
std::string unread_page_location(const Exchange& ex) {
  for (const auto& [name, value] : ex.head.headers) {
    if (ascii_lower(name) != "location") continue;
    std::string_view location = value;
    while (!location.empty() && std::isspace(static_cast<unsigned char>(location.back())))
      location.remove_suffix(1);
    if (!location.empty()) return ex.place->resolve(location);
  }
  return "";
}

// Once a leg whose reply is a 3xx has ended: where libcurl would go next (it
// resolves the first Location, as it would follow it) is judged, and the
// next leg readied or refused. A 303 says where the result of a write is:
// the write was taken, and its caller tells it so; sending anything on
// would not be that write. A reply that leads nowhere is handed over.
void settle_held_reply(Exchange& ex) {
  char* redirect = nullptr;
  if (ex.held_page_ended) {
    if (ex.place) ex.head.location = unread_page_location(ex);
  } else if (ex.api->easy_getinfo(ex.handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    ex.head.location = redirect;
  }
  std::optional<UrlPlace> to =
      ex.head.location.empty() ? std::nullopt : UrlPlace::of(*ex.api, ex.head.location);
  if (to && ex.place && !(ex.write && ex.head.status == 303)) {
    if (std::optional<Error> refused = refuse_redirect(ex, *to))
      ex.refused = std::move(refused);
    else
      ex.next = ex.head.location;
    return;
  }
  ex.head_complete = true;
  if (ex.held_body.empty())
    ex.deliver_head();
  else
    ex.deliver_body(ex.held_body);
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim reply came before.
    ex->head = ReplyHead{};
    ex->head_complete = false;
  } else if (line.empty()) {
    if (end_of_head(ex) == 0) return 0;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    ex->head.headers.emplace_back(std::move(name), std::string(value));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->held) {
    const std::size_t room = kMaxHeldBytes - ex->held_body.size();
    if (size * count > room) {
      ex->held_body.append(data, room);
      // Ends the transfer here; the leg is then settled as if the page
      // ended, and its connection is not used again.
      ex->held_page_ended = true;
      return 0;
    }
    ex->held_body.append(data, size * count);
    return size * count;
  }
  return ex->deliver_body(std::string_view(data, size * count)) ? size * count : 0;
}

size_t on_upload(char* into, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  Result<std::size_t> n = ex->body_source->read(into, size * count);
  if (!n) {
    ex->body_failed = std::move(n).error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (offset != 0 || origin != SEEK_SET || !ex->body_source->restart) return CURL_SEEKFUNC_CANTSEEK;
  if (Status restarted = ex->body_source->restart(); !restarted) {
    ex->body_failed = std::move(restarted).error();
    return CURL_SEEKFUNC_FAIL;
  }
  return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (*ex->abandoned && (*ex->abandoned)()) {
    ex->stopped = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

Error builder_error(const char* what) { return Error(what).context("builder error"); }

}  // namespace

struct HttpClient::Pool {
  const CurlApi* api;
  std::mutex mutex;
  std::vector<CURL*> idle;

  explicit Pool(const CurlApi* a) : api(a) {}
  ~Pool() {
    for (CURL* h : idle) api->easy_cleanup(h);
  }

  // An idle handle keeps its open connections, so taking one reuses them.
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        api->easy_reset(h);
        return h;
      }
    }
    return api->easy_init();
  }
  void give_back(CURL* h) {
    std::lock_guard lock(mutex);
    idle.push_back(h);
  }
};

bool is_write_method(std::string_view method) { return method != "GET" && method != "HEAD"; }

std::string shown_url(const std::string& url) {
  auto api = load_curl();
  std::optional<UrlPlace> place;
  if (api) place = UrlPlace::of(**api, url);
  if (!place) return cut_line(origin_of(url));
  return cut_line(place->without_secrets());
}

std::string shown_address(std::string_view url) {
  if (url.find('@') == std::string_view::npos) return std::string(url);
  return shown_url(std::string(url));
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

Result<std::optional<UrlAsSent>> url_as_sent(const std::string& url) {
  auto api = load_curl();
  if (!api) return std::move(api).error().context("read URL " + shown_url(url));
  std::optional<UrlPlace> place = UrlPlace::of(**api, url);
  if (!place) return std::optional<UrlAsSent>();
  return std::optional<UrlAsSent>(UrlAsSent{place->part(CURLUPART_SCHEME), place->part(CURLUPART_HOST),
                                            !place->part(CURLUPART_USER).empty() ||
                                                !place->part(CURLUPART_PASSWORD).empty()});
}

Result<HttpClient> HttpClient::create() {
  auto api = load_curl();
  if (!api) return std::move(api).error().context("create HTTP client");
  return HttpClient(std::make_shared<Pool>(*api));
}

Status HttpClient::stream(const Request& request, FailureWords words,
                          const std::function<bool(const ReplyHead&)>& on_head,
                          const std::function<bool(std::string_view)>& on_data,
                          const std::function<bool()>& abandoned) const {
  const CurlApi& api = *pool_->api;
  for (const auto& [name, value] : request.headers) {
    if (!is_header_name(name)) return builder_error("failed to parse header name").context(std::string(words.send));
    if (!is_valid_header_value(value))
      return builder_error("failed to parse header value").context(std::string(words.send));
  }

  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = api.slist_append(list, line.c_str()); };
  for (const auto& [name, value] : request.headers)
    add(value.empty() ? name + ";" : name + ": " + value);  // "name;" sends an empty value
  if (!has_header(request.headers, "user-agent")) add("user-agent: orvel-cli");
  if (!has_header(request.headers, "accept")) add("accept: */*");
  // curl would announce a large body with "Expect: 100-continue" and label
  // any body as a form; neither is what the services expect.
  add("Expect:");
  if ((request.body || request.body_source) && !has_header(request.headers, "content-type"))
    add("Content-Type:");

  CURL* h = pool_->take();
  if (h == nullptr) {
    api.slist_free_all(list);
    return Error("curl_easy_init failed").context(std::string(words.send));
  }
  const bool write = is_write_method(request.method);
  Exchange ex;
  ex.api = &api;
  ex.handle = h;
  ex.request = &request;
  ex.service = words.service;
  ex.on_head = &on_head;
  ex.on_data = &on_data;
  ex.abandoned = &abandoned;
  ex.write = write;
  ex.pinned = write || request.body || request.body_source || !request.headers.empty() ||
              request.same_origin_redirects;
  ex.body_source = request.body_source.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string no_proxy = no_proxy_list();
  curl_blob roots{const_cast<char*>(kRootCertificates.data()), kRootCertificates.size(),
                  CURL_BLOB_NOCOPY};

  // A libcurl that does not know one of these options would quietly run
  // with a weaker setting (the system's roots, any protocol, redirects
  // followed by its own rules); that is a failure instead.
  const std::pair<const char*, CURLcode> required[] = {
      {"CURLOPT_NOSIGNAL", api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L)},
      {"CURLOPT_HTTP_VERSION",
       api.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))},
      {"CURLOPT_PROTOCOLS_STR", api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https")},
      {"CURLOPT_FOLLOWLOCATION", api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L)},
      {"CURLOPT_NOPROXY", api.easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str())},
      {"CURLOPT_CAINFO", api.easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr))},
      {"CURLOPT_CAPATH", api.easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr))},
      {"CURLOPT_CAINFO_BLOB", api.easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots)},
  };
  for (const auto& [name, rc] : required) {
    if (rc != CURLE_OK) {
      api.slist_free_all(list);
      pool_->give_back(h);
      return Error(std::string(name) + ": " + api.easy_strerror(rc))
          .context("libcurl refused a setting this program relies on")
          .context(std::string(words.send));
    }
  }
  api.easy_setopt(h, CURLOPT_HTTPHEADER, list);
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (abandoned) {
    api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api.easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  }
  // Set on every exchange: a handle taken from the pool is reset, but the
  // choice must never rest on what the previous exchange left. A write's
  // every leg, a redirected one too, opens a connection of its own.
  api.easy_setopt(h, CURLOPT_FRESH_CONNECT, write ? 1L : 0L);
  api.easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
  if (request.stall_limit) {
    // Less than a byte a second over the whole limit: nothing arrives, or
    // too little for the transfer ever to end.
    api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
  }
  if (request.body) {
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body_source) {
    // The length is announced up front, so curl neither chunks the body nor
    // asks the source for more than it holds.
    api.easy_setopt(h, CURLOPT_POST, 1L);
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_source->length));
    api.easy_setopt(h, CURLOPT_READFUNCTION, &on_upload);
    api.easy_setopt(h, CURLOPT_READDATA, &ex);
    api.easy_setopt(h, CURLOPT_SEEKFUNCTION, &on_upload_seek);
    api.easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    if (request.method != "POST") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    api.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // libcurl follows no redirect: each leg is one transfer, and the program
  // sends the next only once it has judged where it goes.
  const auto deadline =
      request.timeout ? std::optional(std::chrono::steady_clock::now() + *request.timeout) : std::nullopt;
  std::string url = request.url;
  CURLcode rc = CURLE_OK;
  long request_bytes = 0;
  for (int followed = 0;; ++followed) {
    ex.begin_leg(UrlPlace::of(api, url));
    request_bytes = 0;
    if (followed > 0 && ex.body_source) {
      Status restarted = ex.body_source->restart ? ex.body_source->restart()
                                                 : Status(Error("the request's body cannot be sent again"));
      if (!restarted) {
        ex.body_failed = std::move(restarted).error();
        break;
      }
    }
    api.easy_setopt(h, CURLOPT_URL, url.c_str());
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // 0 would mean no limit at all.
      api.easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    }
    errbuf[0] = '\0';
    rc = api.easy_perform(h);
    if (rc != CURLE_OK && api.easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes) != CURLE_OK) request_bytes = 0;
    if (ex.held && ex.held_page_ended) rc = CURLE_OK;
    if (rc == CURLE_OK && ex.held) settle_held_reply(ex);
    if (!ex.next || ex.refused || ex.body_failed) break;
    if (followed == kMaxRedirects) {
      ex.refused = Error("gave up after " + std::to_string(kMaxRedirects) + " redirects: " +
                         std::string(words.service) + " answered " + std::to_string(ex.head.status) +
                         " with Location " + shown_url(*ex.next) + " once more, and the " + cut_line(request.method) +
                         " was not sent there");
      break;
    }
    url = *ex.next;
  }
  api.slist_free_all(list);
  pool_->give_back(h);

  if (ex.refused) return std::move(*ex.refused).context(std::string(words.send));
  if (ex.body_failed) return std::move(*ex.body_failed);
  // A 303 to a write says the write was taken, even when its own body then
  // breaks off: it is handed over as the reply whose body could not be read.
  if (ex.held && write && ex.head.status == 303 && rc != CURLE_OK && !ex.stopped) {
    ex.head_complete = true;
    ex.deliver_head();
  }
  if (rc == CURLE_OK || ex.stopped) {
    if (rc == CURLE_OK) ex.deliver_head();  // a reply without a body
    return {};
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && request.stall_limit && !request.timeout) {
    Error stalled(words.stalled.empty()
                      ? "slower than one byte a second for " + std::to_string(request.stall_limit->count()) + " s"
                      : std::string(words.stalled));
    return std::move(stalled).context(std::string(ex.head_complete ? words.read : words.send));
  }
  std::string detail = errbuf[0] != '\0' ? errbuf : api.easy_strerror(rc);
  if (ex.head_complete)
    return Error(detail).context("error decoding response body").context(std::string(words.read));
  Error failed = Error(detail).context("error sending request for url (" + shown_url(url) + ")");
  // Once a write has gone out, a connection that ends without a reply does
  // not say whether the service acted on it; only the service can tell. A
  // leg that got an answer, or never sent its request, says what it was.
  if (write && request_bytes > 0 && !ex.answered)
    return std::move(failed).context(
        "the connection ended after the request was sent and before any reply, so " + std::string(words.service) +
        " may have applied it: look at what it holds now before sending it again");
  return std::move(failed).context(std::string(words.send));
}

namespace {

// A reply read whole, into memory or elsewhere, is refused past the bound.
// A piece that cannot be kept ends the exchange with its own failure: the
// rest of the body would only be read to be thrown away.
Status read_bounded(const HttpClient& client, const Request& request, FailureWords words,
                    const std::function<bool(const ReplyHead&)>& on_head,
                    const std::function<Status(std::string_view, std::size_t)>& on_body) {
  std::size_t received = 0;
  bool too_large = false;
  std::optional<Error> not_kept;
  ORVEL_TRY(client.stream(request, words, on_head, [&](std::string_view bytes) {
    received += bytes.size();
    if (received > request.body_limit) {
      too_large = true;
      return false;
    }
    if (Status kept = on_body(bytes, received); !kept) {
      not_kept = std::move(kept).error();
      return false;
    }
    return true;
  }));
  if (not_kept) return std::move(*not_kept);
  if (too_large)
    return Error("reply from " + origin_of(request.url) + " is larger than " +
                 std::to_string(request.body_limit >> 20) + " MiB; refusing to read more")
        .context(std::string(words.read));
  return {};
}

}  // namespace

Result<Reply> HttpClient::send(const Request& request, FailureWords words) const {
  Reply reply;
  bool head_arrived = false;
  Status read = read_bounded(
      *this, request, words,
      [&](const ReplyHead& head) {
        head_arrived = true;
        reply.status = head.status;
        reply.headers = head.headers;
        reply.location = head.location;
        return true;
      },
      [&](std::string_view bytes, std::size_t size) {
        // Capacities in powers of two end exactly at the bound, so the
        // last copy never holds much more than the bound in memory.
        if (size > reply.body.capacity()) reply.body.reserve(std::bit_ceil(size));
        reply.body.append(bytes);
        return Status{};
      });
  if (!read && head_arrived && request.keep_cut_reply) {
    reply.cut = std::move(read).error();
    return reply;
  }
  ORVEL_TRY(std::move(read));
  return reply;
}

Result<ReplyHead> HttpClient::send_to(const Request& request, FailureWords words,
                                      const std::function<Status(std::string_view)>& on_body) const {
  ReplyHead reply;
  ORVEL_TRY(read_bounded(
      *this, request, words,
      [&](const ReplyHead& head) {
        reply = head;
        return head.status >= 200 && head.status <= 299;
      },
      [&](std::string_view bytes, std::size_t) { return on_body(bytes); }));
  return reply;
}

}  // namespace orvel::http
