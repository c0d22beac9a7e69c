// What the pieces of the scripted web (fake_web.hpp) share inside the fake:
// the text helpers of its requests and answers, and its certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fake_web::detail {

// --- text -----------------------------------------------------------------------

std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
std::string trim(std::string_view s);
// The usual reason phrase of a status; "Unknown" for one not listed.
std::string_view phrase(int code);
std::string percent_decode(std::string_view s);
// The decoded value of `key` in a query; nullopt when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// --- certificates -------------------------------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Throws when `ok` is false, naming `what`.
void check(bool ok, const char* what);
// A certificate for `key`, signed by `issuer` (self-signed when null).
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, const std::string& san,
               long serial);
Key make_key();
std::string cert_pem(X509* cert);
// Names a leaf is minted for: host-name characters only, so the SAN text stays one entry.
bool mintable(std::string_view name);

}  // namespace fake_web::detail
