/*
 * Checks how icon links in a page's HTML become a ranked list of absolute URLs. Pages go as plain
 * strings through extract_icon_candidates with one fixed base, and most tests compare the complete
 * URL list, so a wrong order, a duplicate and a link that should have been dropped all show up the
 * same way. The two values the ranking rests on, the kind read from rel and the size read from
 * sizes, have tables of their own at the end. Nothing is fetched and the tests share no state, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "favicon/candidates.hpp"

using kelvo::favicon::extract_icon_candidates;
using kelvo::favicon::IconCandidate;

namespace {

constexpr const char* kBase = "https://site.test/";

// Drops kind and size but keeps the order, which is what the ranking tests compare.
std::vector<std::string> urls(std::string_view page) {
  std::vector<std::string> out;
  for (auto& c : extract_icon_candidates(page, kBase)) out.push_back(c.url);
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  // Reserved up front because the hostile pages repeat pieces up to 52,000 times.
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(IconCandidates, KindSizeAndPageOrder) {
  using V = std::vector<std::string>;
  // Kind decides first, then the larger size, then the place in the page. In the first row the
  // touch icon wins over a 16x16 icon although it comes later and has no size; in the second,
  // '16x16 64x64' counts as 64 and beats 32.
  struct Case {
    const char* page;
    V want;
  } cases[] = {
      {"<link rel=icon sizes=16x16 href=/i.png><link rel=apple-touch-icon href=/t.png>",
       {"https://site.test/t.png", "https://site.test/i.png"}},
      {"<link rel=icon sizes=32x32 href=/a.png><link rel=icon sizes='16x16 64x64' href=/b.png>",
       {"https://site.test/b.png", "https://site.test/a.png"}},
      {"<link rel=icon href=/a.png><link rel=icon href=/b.png>",
       {"https://site.test/a.png", "https://site.test/b.png"}},
      {"<link rel='shortcut icon' href=/s.ico><link rel=apple-touch-icon-precomposed href=/p.png>",
       {"https://site.test/p.png", "https://site.test/s.ico"}},
      {"<link rel=mask-icon href=/m.svg><link rel=manifest href=/m.json><link rel=preload href=/p.png>", {}},
      {"<LINK REL=ICON HREF=/Up.png>", {"https://site.test/Up.png"}},
      {"<link rel=icon><link href=/no-rel.png><link rel=icon href=''><link rel=icon href='  '>", {}},
      // Relative, protocol-relative and absolute references; entities are decoded.
      {"<link rel=icon href=img/a.png><link rel=icon href=//cdn.test/b.ico><link rel=icon "
       "href='https://other.test/c.png'>",
       {"https://site.test/img/a.png", "https://cdn.test/b.ico", "https://other.test/c.png"}},
      {"<link rel=icon href='/i.png?a=1&amp;b=2'>", {"https://site.test/i.png?a=1&b=2"}},
      {"<link rel=icon href='/a b.png'>", {"https://site.test/a%20b.png"}},
      // The same icon declared twice is one candidate, in its better place.
      {"<link rel=icon href=/x.png><link rel=icon href=/y.png><link rel=apple-touch-icon href=/y.png>",
       {"https://site.test/y.png", "https://site.test/x.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(urls(c.page), c.want) << c.page;
}

TEST(IconCandidates, ReadsKindAndSize) {
  auto got = extract_icon_candidates(
      "<link rel=icon href=/a.png sizes='16x16 48X48'><link rel=\"apple-touch-icon\" href=/b.png>", kBase);
  // The fields are URL, kind and size. The touch icon has no sizes attribute and gets 0; '16x16
  // 48X48' gives its largest, 48, with either case of x.
  std::vector<IconCandidate> want{{"https://site.test/b.png", 3, 0}, {"https://site.test/a.png", 1, 48}};
  EXPECT_EQ(got, want);
}

TEST(IconCandidates, ScriptAndDataReferencesNeverCount) {
  // The scheme has to be recognized whatever its case, leading blanks, a tab or newline inside it,
  // or character references: "jav&#x61;script:x" reads "javascript:x" once decoded.
  const char* hrefs[] = {"data:image/png;base64,iVBORw0KGgo=",
                         "DATA:image/png,x",
                         " data:,x",
                         "javascript:alert(1)",
                         "JavaScript:alert(1)",
                         "  javascript:x",
                         "java&#10;script:x",
                         "java\tscript:x",
                         "jav&#x61;script:x"};
  for (const char* h : hrefs) {
    // The good link after it shows that a refused href drops only its own link and does not stop
    // the reading.
    const std::string page = std::string("<link rel=icon href='") + h + "'><link rel=icon href=/ok.png>";
    EXPECT_EQ(urls(page), std::vector<std::string>{"https://site.test/ok.png"}) << h;
  }
}

// The page is read as a browser reads HTML, not searched as text.
TEST(IconCandidates, FollowsHtmlTokenizing) {
  using V = std::vector<std::string>;
  // In the open-quote row the value runs from /a.png to the quote before the second "icon", giving
  // "/a.png><link rel=". That makes one odd URL with its blank as %20, and /b.png is not seen as
  // an href at all.
  struct Case {
    const char* page;
    V want;
  } cases[] = {
      // data-href is another attribute; href is href.
      {"<link rel=icon data-href=/d.png href=/a.png>", {"https://site.test/a.png"}},
      // Blanks around "=" are allowed.
      {"<link rel=icon href = \"/a.png\">", {"https://site.test/a.png"}},
      {"<link rel = icon href= /a.png>", {"https://site.test/a.png"}},
      // An open quote swallows the following text up to the next quote of its kind.
      {"<link rel=\"icon\" href=\"/a.png><link rel=\"icon\" href=\"/b.png\">",
       {"https://site.test/a.png><link%20rel="}},
      // The first of repeated attributes counts.
      {"<link rel=icon href=/first.png href=/second.png>", {"https://site.test/first.png"}},
      // Comments, script text and attribute values hold no tags.
      {"<!-- <link rel=icon href=/c.png> --><link rel=icon href=/a.png>", {"https://site.test/a.png"}},
      {"<script>var s='<link rel=icon href=/s.png>'</script><link rel=icon href=/a.png>", {"https://site.test/a.png"}},
      {"<meta content='<link rel=icon href=/m.png>'><link rel=icon href=/a.png>", {"https://site.test/a.png"}},
      // A stray end tag before any element is ignored, as a browser does.
      {"</p><link rel=icon href=/a.png>", {"https://site.test/a.png"}},
      {"<!doctype html></br></div><link rel=icon href=/a.png>", {"https://site.test/a.png"}},
      {"\xEF\xBB\xBF<!DOCTYPE html><html lang=en><head><link rel=icon href=/a.png></head><body>",
       {"https://site.test/a.png"}},
      {"<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'><head><link rel='icon' href='/a.png'/>",
       {"https://site.test/a.png"}},
      // A <meta charset> does not re-decode what was read as UTF-8.
      {"<meta charset=iso-8859-1><link rel=icon href=/\xC3\xA9.png>", {"https://site.test/%c3%a9.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(urls(c.page), c.want) << c.page;
}

TEST(IconCandidates, AnUnusableBaseGivesNothing) {
  // Without a base there is nothing to resolve the reference against; the result is an empty list,
  // not an exception.
  EXPECT_TRUE(extract_icon_candidates("<link rel=icon href=/a.png>", "not a url").empty());
  EXPECT_TRUE(extract_icon_candidates("<link rel=icon href=/a.png>", "").empty());
}

TEST(IconCandidates, KeepsTheBestEightOfThousands) {
  std::string page = "<head>";
  // These all tie on kind and size, so page order decides among them. The touch icon comes last in
  // the page yet must be first in the result, which fails if collecting stops after eight links.
  for (int i = 0; i < 10'000; ++i) page += "<link rel=icon href=/" + std::to_string(i) + ">";
  page += "<link rel=apple-touch-icon href=/t>";
  // The page is about 259,000 bytes. Past the limit its end would not be read, and the touch icon
  // would be missing for the wrong reason.
  ASSERT_LT(page.size(), kelvo::favicon::kMaxPageBytes);
  std::vector<std::string> want{"https://site.test/t"};
  // Seven, because the touch icon takes one of the eight places: /0 to /6 stay.
  for (int i = 0; i < 7; ++i) want.push_back("https://site.test/" + std::to_string(i));
  EXPECT_EQ(urls(page), want);
}

TEST(IconCandidates, HostilePages) {
  const std::string link = "<link rel=icon href=/a.png>";
  const std::vector<std::string> just_a{"https://site.test/a.png"};
  // Size and depth are separate limits. The 45,000 meta tags make over a million bytes, so
  // late.png lies past the size limit. The 52,000 <div> take only 260,000 bytes, which fits in 256
  // KiB (262,144), so deep.png is lost to depth alone. The closed elements come to about 201,000
  // bytes, and the link after them must still be found. A lone \xE9 byte is not valid UTF-8 and is
  // read as Latin-1, giving %c3%a9.
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> want;
  } cases[] = {
      // Only the first 256 KiB are read.
      {"1 MB without </head",
       "<html><head>" + link + repeat("<meta name=x content=y>", 45'000) + "<link rel=icon href=/late.png>", just_a},
      // Reading stops deep inside unclosed elements; what came before counts.
      {"52,000 unclosed <div>", link + repeat("<div>", 52'000) + "<link rel=icon href=/deep.png>", just_a},
      {"unclosed <div> then end tags", link + repeat("<div>", 40'000) + repeat("</p>", 10'000), just_a},
      {"open quotes", link + repeat("<a href=\"", 30'000), just_a},
      // Each value runs to the next quote, so the second tag's href is the third's start.
      {"open single quotes",
       link + repeat("<link rel=icon href='", 10'000),
       {"https://site.test/a.png", "https://site.test/<link%20rel=icon%20href="}},
      // libxml2 keeps a tag cut by the end of the text (a browser drops it).
      {"no > after the last tag",
       link + "<link rel=icon href=/b.png",
       {"https://site.test/a.png", "https://site.test/b.png"}},
      {"NUL bytes",
       link + std::string("\0<p>\0\0", 6) + "<link rel=icon href=/b.png>",
       {"https://site.test/a.png", "https://site.test/b.png"}},
      {"Latin-1 bytes",
       "<title>caf\xE9</title>" + link + "<link rel=icon href=/z\xE9.png>",
       {"https://site.test/a.png", "https://site.test/z%c3%a9.png"}},
      {"empty page", "", {}},
      // Elements that are closed, by their end tags or implicitly, do not count towards the depth.
      {"thousands of closed elements",
       repeat("<div><p>x</p><br><img src=a><span>y</span></div><ul><li>a<li>b</ul><p>c"
              "<table><tr><td>a<td>b</table><b><i>x</b></i></br></p><a><a></a>",
              1'500) +
           link,
       just_a},
  };
  // Reports the name rather than the page, which can be a megabyte long.
  for (const auto& c : cases) EXPECT_EQ(urls(c.page), c.want) << c.name;
}

TEST(IconCandidates, SizesTable) {
  // The width alone is the size and the largest one wins; a bare "64" counts too. One plus sign is
  // accepted, two are not. 4294967295 is the largest value that fits in 32 bits; one more gives 0
  // instead of wrapping around.
  struct Case {
    const char* sizes;
    std::uint32_t want;
  } cases[] = {
      {"16x16 32x32", 32},
      {"48X48", 48},
      {"64", 64},
      {"+24x24", 24},
      {"any", 0},
      {"x32", 0},
      {"-1x-1", 0},
      {"4294967296x1", 0},
      {"4294967295x1", 4294967295u},
      {"", 0},
      {" \t16x16\n", 16},
      {"++1x1", 0},
      {"12ax12", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::favicon::parse_max_size(c.sizes), c.want) << c.sizes;
}

TEST(IconCandidates, KindTable) {
  // rel is split at blanks and compared word by word, in any case, so "icons" and "mask-icon" do
  // not count as icon. With several words the highest kind wins: "icon apple-touch-icon" is 3.
  struct Case {
    const char* rel;
    std::uint32_t want;
  } cases[] = {
      {"icon", 1},
      {"shortcut icon", 1},
      {"ICON", 1},
      {"apple-touch-icon", 3},
      {"icon apple-touch-icon", 3},
      {"Apple-Touch-Icon-Precomposed", 3},
      {"mask-icon", 0},
      {"icons", 0},
      {"", 0},
      {"\ticon\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(kelvo::favicon::icon_kind(c.rel), c.want) << c.rel;
}
