#include "favicon/candidates.hpp"

#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "common/curl.hpp"

namespace kelvo::favicon {
namespace {

// HTML's ASCII white space.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_html_space(std::string_view s) {
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Calls f for each word of s split at HTML white space; stops when f answers true.
template <class F>
bool any_word(std::string_view s, F f) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_html_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_html_space(s[j])) ++j;
    if (j > i && f(s.substr(i, j - i))) return true;
    i = j;
  }
  return false;
}

// The scheme of a reference as a browser reads it: tabs and line breaks inside
// are dropped, so "java\nscript:" is still javascript:.
bool has_script_or_data_scheme(std::string_view href) {
  std::string scheme;
  for (char c : href) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') break;
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok || scheme.size() > 16) return false;
    scheme.push_back(ascii_lower(c));
  }
  return scheme == "data" || scheme == "javascript";
}

struct Ranked {
  IconCandidate c;
  std::size_t position;
};

// Whether a comes before b in the order of trying.
bool before(std::uint32_t kind_a, std::uint32_t size_a, std::size_t pos_a, const Ranked& b) {
  if (kind_a != b.c.kind) return kind_a > b.c.kind;
  if (size_a != b.c.size) return size_a > b.c.size;
  return pos_a < b.position;
}

// Closing a tag makes libxml2 search every open element, so a page of
// thousands of unclosed tags followed by end tags costs depth times end tags.
// Icon links sit in the head, a few levels down: past this depth we stop.
constexpr int kMaxOpenElements = 256;

struct Collector {
  CURLU* base = nullptr;
  htmlParserCtxtPtr ctxt = nullptr;
  int depth = 0;
  std::vector<Ranked> best;  // sorted, at most kMaxPageCandidates
  std::size_t links = 0;

  bool would_enter(std::uint32_t kind, std::uint32_t size, std::size_t pos) const {
    return best.size() < kMaxPageCandidates || before(kind, size, pos, best.back());
  }

  std::string resolve(std::string_view href) const {
    kelvo::CurlUrl u(curl_url_dup(base));
    if (!u) return {};
    const std::string ref(href);
    if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), CURLU_URLENCODE) != CURLUE_OK) return {};
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return {};
    std::string text(out);
    curl_free(out);
    return text;
  }

  void link(const xmlChar** atts) {
    const std::size_t pos = links++;
    const char* rel = nullptr;
    const char* href = nullptr;
    const char* sizes = nullptr;
    // The parser drops repeated attributes (the first one counts) and lower-cases names.
    for (const xmlChar** a = atts; a && a[0]; a += 2) {
      const std::string_view name(reinterpret_cast<const char*>(a[0]));
      const char* value = a[1] ? reinterpret_cast<const char*>(a[1]) : "";
      if (name == "rel" && !rel)
        rel = value;
      else if (name == "href" && !href)
        href = value;
      else if (name == "sizes" && !sizes)
        sizes = value;
    }
    if (!rel || !href) return;
    const std::uint32_t kind = icon_kind(rel);
    if (kind == 0) return;
    const std::string_view ref = trim_html_space(href);
    if (ref.empty() || has_script_or_data_scheme(ref)) return;
    const std::uint32_t size = sizes ? parse_max_size(sizes) : 0;
    if (!would_enter(kind, size, pos)) return;
    std::string url = resolve(ref);
    if (url.empty()) return;

    auto same = std::find_if(best.begin(), best.end(), [&](const Ranked& r) { return r.c.url == url; });
    if (same != best.end()) {
      if (!before(kind, size, pos, *same)) return;
      best.erase(same);
    }
    auto at = std::find_if(best.begin(), best.end(), [&](const Ranked& r) { return before(kind, size, pos, r); });
    best.insert(at, Ranked{IconCandidate{std::move(url), kind, size}, pos});
    if (best.size() > kMaxPageCandidates) best.pop_back();
  }
};

void on_start_element(void* ctx, const xmlChar* name, const xmlChar** atts) {
  auto* c = static_cast<Collector*>(ctx);
  if (++c->depth > kMaxOpenElements) {
    xmlStopParser(c->ctxt);
    return;
  }
  if (name && std::string_view(reinterpret_cast<const char*>(name)) == "link") c->link(atts);
}

// The parser reports every element it closes, implied and void ones included.
void on_end_element(void* ctx, const xmlChar*) { --static_cast<Collector*>(ctx)->depth; }

void ignore_error(void*, xmlErrorPtr) {}

struct HtmlCtxtFree {
  void operator()(htmlParserCtxtPtr c) const { htmlFreeParserCtxt(c); }
};

}  // namespace

std::uint32_t icon_kind(std::string_view rel) {
  std::uint32_t kind = 0;
  any_word(rel, [&](std::string_view w) {
    if (iequals(w, "apple-touch-icon") || iequals(w, "apple-touch-icon-precomposed")) {
      kind = 3;
      return true;
    }
    if (iequals(w, "icon")) kind = 1;
    return false;
  });
  return kind;
}

std::uint32_t parse_max_size(std::string_view sizes) {
  std::uint32_t best = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  std::size_t i = 0;
  while (i < sizes.size()) {
    while (i < sizes.size() && is_space(sizes[i])) ++i;
    std::size_t j = i;
    while (j < sizes.size() && !is_space(sizes[j])) ++j;
    std::string_view word = sizes.substr(i, j - i);
    i = j;
    word = word.substr(0, word.find_first_of("xX"));
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty() || word.front() < '0' || word.front() > '9') continue;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec == std::errc() && end == word.data() + word.size()) best = std::max(best, n);
  }
  return best;
}

std::vector<IconCandidate> extract_icon_candidates(std::string_view page, std::string_view base) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });

  kelvo::CurlUrl base_url(curl_url());
  if (!base_url) return {};
  const std::string base_text(base);
  if (curl_url_set(base_url.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return {};
  if (page.size() > kMaxPageBytes) page = page.substr(0, kMaxPageBytes);

  Collector collector;
  collector.base = base_url.get();

  htmlSAXHandler sax{};
  sax.startElement = on_start_element;
  sax.endElement = on_end_element;
  sax.serror = ignore_error;
  sax.initialized = XML_SAX2_MAGIC;  // lets the parser use serror, so nothing reaches stderr
  std::unique_ptr<htmlParserCtxt, HtmlCtxtFree> ctxt(
      htmlCreatePushParserCtxt(&sax, &collector, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
  if (!ctxt) return {};
  collector.ctxt = ctxt.get();
  // The bytes were read as UTF-8; a <meta charset> must not re-decode them, and
  // nothing may be fetched (NONET) or reported.
  htmlCtxtUseOptions(ctxt.get(), HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                     HTML_PARSE_RECOVER | HTML_PARSE_COMPACT);
  // libxml2 ends the document at an end tag met while no element is open (a
  // stray "</p>" first thing would hide every link); a browser ignores such a
  // tag. Opening the root first keeps one element open.
  static constexpr char kRoot[] = "<html>";
  htmlParseChunk(ctxt.get(), kRoot, sizeof kRoot - 1, 0);
  htmlParseChunk(ctxt.get(), page.data(), static_cast<int>(page.size()), 1);

  std::vector<IconCandidate> out;
  out.reserve(collector.best.size());
  for (auto& r : collector.best) out.push_back(std::move(r.c));
  return out;
}

}  // namespace kelvo::favicon
