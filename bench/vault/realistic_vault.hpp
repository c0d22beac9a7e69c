#pragma once
// The benchmarks' realistic vault contents (the page's records, as
// bench/realistic_entries.mjs makes them) and a bare durable write, the floor
// of every benchmark that writes a vault file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base64.hpp"

namespace bench_vault {

using nlohmann::json;

// Entries as bench/realistic_entries.mjs makes them, with the page's field
// names: about 86 % logins (names, users, addresses, passwords of every
// strength, some reused, notes, security questions, custom fields), 7 % cards
// and 7 % environment sets, now and then with a small attached file; a few
// favourites, most in one of eight categories.
class Rng {
 public:
  explicit Rng(std::uint32_t seed) : a_(seed) {}
  double next() {  // mulberry32
    a_ += 0x6d2b79f5u;
    std::uint32_t t = a_;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
  }
  int below(int n) { return static_cast<int>(next() * n); }
  bool chance(double p) { return next() < p; }
  template <std::size_t N>
  const char* pick(const char* const (&list)[N]) { return list[below(static_cast<int>(N))]; }
  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }
  std::string hex(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "0123456789abcdef"[below(16)];
    return s;
  }

 private:
  std::uint32_t a_;
};

constexpr const char* kColors[] = {"fc-azure", "fc-coral", "fc-grass", "fc-violet",
                                   "fc-amber", "fc-slate", "fc-rose",  "fc-teal"};
constexpr const char* kServices[][2] = {
    {"GitHub", "github.com"}, {"Gmail", "mail.google.com"}, {"Amazon UK", "amazon.co.uk"},
    {"Netflix", "netflix.com"}, {"Dropbox", "dropbox.com"}, {"PayPal", "paypal.com"},
    {"AWS Console", "console.aws.amazon.com"}, {"Cloudflare", "dash.cloudflare.com"}, {"Impots", "impots.gouv.fr"},
    {"Société Générale", "particuliers.sg.fr"}, {"Deutsche Bahn", "bahn.de"}, {"Почта России", "pochta.ru"},
    {"Ölands Bank", "olandsbanken.se"}, {"Router", "192.168.1.1"}, {"NAS", "nas.local:5001"},
    {"Jira", "acme.atlassian.net"}, {"7-Eleven", "7-eleven.com"}, {"über-Shop", "ueber-shop.de"}};
constexpr const char* kPrefixes[] = {"Nord", "Blue", "Bright", "Kestrel", "Silver", "Green", "Iron", "Lumen",
                                     "Maple", "Orbit", "Pine", "Quartz", "Solar", "Terra", "Vector", "Willow",
                                     "Zenith", "Alpine", "Cedar", "Falcon", "Harbor", "Opal", "Ébène", "Straße"};
constexpr const char* kSuffixes[] = {"Bank", "Cloud", "Mail", "Portal", "Shop", "Energy", "Telecom", "Insurance",
                                     "Health", "Travel", "Books", "Games", "Labs", "Market", "Hosting", "Forum"};
constexpr const char* kTlds[] = {"com", "net", "org", "io", "fr", "de", "se", "co.uk", "es", "ru", "dev"};
constexpr const char* kFirst[] = {"alice", "bob", "camille", "david", "elena", "farid", "greta", "hugo",
                                  "ines", "jonas", "maria", "nils", "olga", "sven", "wei", "zoé"};
constexpr const char* kLast[] = {"martin", "dubois", "schmidt", "müller", "garcia", "silva",
                                 "andersson", "ivanov", "rossi", "nguyen", "novak", "smith"};
constexpr const char* kMail[] = {"gmail.com", "proton.me", "outlook.com", "yahoo.fr", "gmx.de", "mail.ru"};
constexpr const char* kWords[] = {"amber", "falcon", "orbit", "meadow", "quartz", "harbor", "velvet", "summit",
                                  "lantern", "cobalt", "willow", "ember", "tundra", "pixel", "saffron", "glacier"};
constexpr const char* kWeak[] = {"password", "Password1", "azerty123", "qwerty", "123456", "letmein",
                                 "Summer2023!", "iloveyou", "Bonjour2022", "football", "hallo123", "sommar2021"};
constexpr const char* kQuestions[] = {"Mother's maiden name?", "Name of your first pet?", "City you were born in?",
                                      "First school?", "Make of your first car?"};
constexpr const char* kFieldLabels[] = {"Customer number", "Account ID", "Support PIN", "Licence key",
                                        "2FA backup code", "IBAN", "API token"};
constexpr const char* kNotes[] = {"Recovery codes:\n  4f9k-2m8d\n  7q1x-9z3c\n  p0w8-e5r2",
                                  "2FA on the phone (authenticator app).",
                                  "Shared with the family — ask before changing.",
                                  "Support line: +33 1 23 45 67 89\nContract renewed every March.",
                                  "Login with the e-mail, not the user name."};
constexpr const char* kEnvKeys[] = {"DATABASE_URL", "REDIS_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
                                    "AWS_REGION", "STRIPE_SECRET_KEY", "SENTRY_DSN", "GITHUB_TOKEN", "NPM_TOKEN",
                                    "SMTP_PASSWORD", "JWT_SECRET", "S3_BUCKET", "PGPASSWORD", "LOG_LEVEL"};
constexpr const char* kEnvNames[] = {"prod API", "staging", "billing service", "CI runner", "Terraform", "local dev"};
constexpr const char* kCategories[][2] = {{"Finance", "cat-green"}, {"Shopping", "cat-orange"}, {"Social", "cat-pink"},
                                          {"Work", "cat-blue"},     {"Dev", "cat-indigo"},        {"Travel", "cat-cyan"},
                                          {"Home", "cat-amber"},    {"Games", "cat-violet"}};
constexpr std::string_view kCharset = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*-_=+?";

inline std::string uuid(Rng& r) {
  return r.hex(8) + "-" + r.hex(4) + "-4" + r.hex(3) + "-" + "89ab"[r.below(4)] + r.hex(3) + "-" + r.hex(12);
}

// The editor's colour for a new entry: the sum of the name's UTF-16 code units
// that start a character, modulo 8.
inline std::string color_for(const std::string& name) {
  if (name.empty()) return kColors[0];
  unsigned sum = 0;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    sum += cp > 0xFFFF ? 0xD800 + ((cp - 0x10000) >> 10) : cp;
    i += n;
  }
  return kColors[sum % 8];
}

inline std::string random_text(Rng& r, int len, std::size_t alphabet = kCharset.size()) {
  std::string s;
  for (int i = 0; i < len; ++i) s += kCharset[r.below(static_cast<int>(alphabet))];
  return s;
}

inline std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

inline json base_entry(Rng& r, const std::string& name, const std::vector<json>& cats, double cat_chance, int cat) {
  return {{"id", uuid(r)},
          {"name", name},
          {"user", ""},
          {"url", ""},
          {"color", color_for(name)},
          {"strength", "good"},
          {"used", 0},
          {"fav", r.chance(0.05)},
          {"cat", r.chance(cat_chance) ? cats[cat]["id"] : json(nullptr)},
          {"password", ""},
          {"email", ""},
          {"phone", ""},
          {"notes", ""},
          {"securityQuestions", json::array()},
          {"customFields", json::array()}};
}

inline json login(Rng& r, int i, const std::vector<json>& cats, std::vector<std::pair<std::string, std::string>>& reused) {
  std::string name, host;
  if (r.chance(0.35)) {
    const auto& s = kServices[r.below(std::size(kServices))];
    name = s[0], host = s[1];
  } else {
    const std::string a = r.pick(kPrefixes), b = r.pick(kSuffixes);
    name = a + " " + b + (r.chance(0.3) ? " " + std::to_string(i % 97) : "");
    host = std::string(r.pick({"", "www.", "my.", "login."})) + a + b + "." + r.pick(kTlds);
    for (auto& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  const std::string f = r.pick(kFirst), l = r.pick(kLast);
  const double u = r.next();
  const std::string user = u < 0.4 ? f + "." + l + "@" + r.pick(kMail) : u < 0.75 ? f + r.digits(2) : u < 0.9 ? f.substr(0, 1) + l : "";
  std::pair<std::string, std::string> pw;
  const double k = r.next();
  if (k < 0.08 && !reused.empty()) pw = reused[r.below(static_cast<int>(reused.size()))];
  else if (k < 0.22) pw = {std::string(r.pick(kWeak)) + (r.chance(0.5) ? r.digits(2) : ""), "weak"};
  else if (k < 0.32) pw = {std::string(r.pick(kWords)) + r.pick(kWords) + r.digits(3), "mid"};
  else if (k < 0.45) {
    std::string p = r.pick(kWords);
    for (int w = 0, n = 3 + r.below(3); w < n; ++w) p += std::string("-") + r.pick(kWords);
    pw = {p, "good"};
  } else pw = {random_text(r, 14 + r.below(14)), "good"};
  if (reused.size() < 12 && r.chance(0.02)) reused.push_back(pw);

  json e = base_entry(r, name, cats, 0.65, r.below(static_cast<int>(cats.size())));
  e["fav"] = r.chance(0.03);
  e["user"] = user;
  e["url"] = r.chance(0.9) ? std::string(r.pick({"", "", "https://"})) + host + r.pick({"", "", "/login"}) : "";
  e["strength"] = pw.second;
  e["password"] = r.chance(0.02) ? "" : pw.first;
  e["email"] = r.chance(0.3) ? f + "." + l + "@" + r.pick(kMail) : "";
  e["phone"] = r.chance(0.08) ? "+33 6 " + r.digits(2) + " " + r.digits(2) + " " + r.digits(2) + " " + r.digits(2) : "";
  e["notes"] = r.chance(0.25) ? r.pick(kNotes) : "";
  if (r.chance(0.1)) {
    for (int q = 0, n = 1 + r.below(3); q < n; ++q)
      e["securityQuestions"].push_back({{"label", r.pick(kQuestions)}, {"value", std::string(r.pick(kWords)) + " " + r.pick(kWords)}});
  }
  if (r.chance(0.15)) {
    for (int q = 0, n = 1 + r.below(3); q < n; ++q)
      e["customFields"].push_back({{"label", r.pick(kFieldLabels)}, {"value", r.digits(4) + "-" + r.pick(kWords)}});
  }
  return e;
}

inline json card(Rng& r, const std::vector<json>& cats) {
  // brand, prefix, length: numbers that start as the brand's do and pass the Luhn check
  static constexpr struct { const char* brand; const char* prefix; int len; } kBrands[] = {
      {"visa", "4", 16}, {"mastercard", "53", 16}, {"mastercard", "22", 16}, {"amex", "37", 15},
      {"discover", "6011", 16}, {"diners", "36", 14}, {"jcb", "3530", 16}, {"unionpay", "621", 16}};
  const auto& b = kBrands[r.below(std::size(kBrands))];
  std::string body = b.prefix + r.digits(b.len - 1 - static_cast<int>(std::strlen(b.prefix)));
  int sum = 0;
  for (std::size_t k = 0; k < body.size(); ++k) {
    int d = body[body.size() - 1 - k] - '0';
    if (k % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  body += static_cast<char>('0' + (10 - sum % 10) % 10);
  const std::string name = std::string(r.pick({"Visa", "Business", "Travel", "Joint account"})) + " " + r.pick({"card", "Gold", "debit"});
  json e = base_entry(r, name, cats, 0.8, 0);
  e["notes"] = r.chance(0.2) ? "Lost card: call the number on the back." : "";
  if (r.chance(0.2)) e["customFields"].push_back({{"label", "Bank phone"}, {"value", "+44 20 " + r.digits(4) + " " + r.digits(4)}});
  std::string holder = capitalised(r.pick(kFirst)) + " " + capitalised(r.pick(kLast));
  for (auto& ch : holder) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  e["type"] = "card";
  e["cardHolder"] = holder;
  e["cardNumber"] = body;
  const int month = 1 + r.below(12);
  e["cardExpiry"] = (month < 10 ? "0" : "") + std::to_string(month) + "/" + std::to_string(25 + r.below(6));
  e["cardCvv"] = r.digits(std::strcmp(b.brand, "amex") == 0 ? 4 : 3);
  e["cardPin"] = r.chance(0.7) ? r.digits(4) : "";
  e["cardBrand"] = b.brand;
  return e;
}

inline json env_set(Rng& r, int i, const std::vector<json>& cats) {
  std::string text;
  if (r.chance(0.5)) text += std::string("# ") + r.pick(kEnvNames) + " — rotated " + std::to_string(2023 + r.below(3)) + "\n";
  for (int k = 0, n = 3 + r.below(12); k < n; ++k) {
    const std::string key = kEnvKeys[(i + k * 7) % std::size(kEnvKeys)];
    std::string value = key.ends_with("_URL") ? "postgres://app:" + std::string(r.pick(kWords)) + r.digits(4) + "@db-" + r.digits(1) + ".internal:5432/app"
                        : key == "AWS_REGION" ? std::string(r.pick({"eu-west-1", "eu-central-1", "us-east-1"}))
                                              : random_text(r, 24 + r.below(16), 62);
    if (r.chance(0.2)) value = "\"" + value + "\"";
    text += (r.chance(0.2) ? "export " : "") + key + "=" + value + "\n";
  }
  text.pop_back();
  const std::string name = std::string(r.pick(kPrefixes)) + " " + r.pick(kEnvNames) + r.pick({"", " eu", " v2"});
  json e = base_entry(r, name, cats, 0.8, 4);
  e["notes"] = r.chance(0.3) ? "Owner: platform team. Rotate after every offboarding." : "";
  e["type"] = "env";
  e["envText"] = text;
  if (r.chance(0.2)) {
    static constexpr struct { const char* name; int size; } kFiles[] = {
        {"id_ed25519", 400}, {"server.crt", 1200}, {"config.json", 300}, {"client.key", 1700}, {"keystore.jks", 2600}};
    json files = json::array();
    for (int k = 0, m = 1 + r.below(2); k < m; ++k) {
      const auto& f = kFiles[(i + k) % std::size(kFiles)];
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.size + r.below(200)));
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(r.below(256));
      files.push_back({{"name", f.name}, {"data", kelvo::base64_encode(bytes)}});
    }
    e["keyFiles"] = std::move(files);
  }
  return e;
}

inline json payload(int entries) {
  Rng r(42);
  std::vector<json> cats;
  for (const auto& c : kCategories) cats.push_back({{"id", uuid(r)}, {"label", c[0]}, {"color", c[1]}});
  std::vector<std::pair<std::string, std::string>> reused;
  const long long now = 1768435200000LL;  // 15 January 2026
  json list = json::array();
  for (int i = 0; i < entries; ++i) {
    const double k = r.next();
    json e = k < 0.07 ? card(r, cats) : k < 0.14 ? env_set(r, i, cats) : login(r, i, cats, reused);
    e["used"] = now - static_cast<long long>(r.below(3 * 365 * 24 * 3600)) * 1000;
    list.push_back(std::move(e));
  }
  return {{"entries", std::move(list)},
          {"notes", json::array({{{"id", "n1"}, {"title", "Wi-Fi"}, {"text", "guest network: amber-falcon"},
                                  {"cat", nullptr}, {"created", now}, {"used", now}}})},
          {"settings", {{"clearClipboard", false}, {"autoLock", true}, {"theme", "system"}, {"checkBreaches", true},
                        {"fetchFavicons", false}, {"warnUpdates", true}, {"categories", cats}}},
          {"masterPasswordChangedAt", nullptr}};
}

inline void durable_write(const std::filesystem::path& path, const std::string& bytes) {
  const auto tmp = path.string() + ".floor.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
    std::perror("floor write");
    std::exit(1);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) std::perror("floor rename");
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dir);
  ::close(dir);
}

// Timing: the median of a round of runs, and rounds taken in turn.
inline double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

inline double time_ms(const std::function<void()>& f) {
  const auto a = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// Runs each operation once per round, in turn, so a drift of the machine
// (frequency, other load) touches both sides of a ratio alike.
inline std::vector<double> interleaved(int runs, const std::vector<std::function<void()>>& ops) {
  std::vector<std::vector<double>> t(ops.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < ops.size(); ++i) t[i].push_back(time_ms(ops[i]));
  }
  std::vector<double> out;
  for (auto& v : t) out.push_back(median(v));
  return out;
}

}  // namespace bench_vault
