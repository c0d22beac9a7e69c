// The scripted web's certificates (fake_web_parts.hpp): a throw-away CA and
// the leaves it signs.
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>

#include "fakes/fake_web_parts.hpp"

namespace fake_web::detail {

// Turns a failed OpenSSL or file step into an exception. From the constructor it reaches the test;
// during a handshake on_sni() catches it.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake_web: ") + what);
}

namespace {

// The value is in OpenSSL's configuration syntax, where commas separate entries. X509_add_ext
// stores a copy, at the end for -1, so the extension made here must be freed.
void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

// A certificate for `key`, signed by `issuer` (self-signed when null).
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, const std::string& san,
               long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which tolerates a clock slightly behind, until seven days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // Points into the certificate, so it is not freed; it doubles as the issuer name when
  // self-signed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  // Hashes the public key, so the key must be set before. A leaf's authority identifier is taken
  // from this extension in the CA.
  add_ext(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (!issuer) {
    add_ext(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    add_ext(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), &ctx, NID_subject_alt_name, san);
  }
  // Signing comes last, as the signature covers every field and extension set above.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // Copies the text out before BIO_free, because data points into the BIO's own memory.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Names a leaf is minted for: host-name characters only, so the SAN text stays one entry.
bool mintable(std::string_view name) {
  // 253 is the longest DNS name in text form. Upper case fails below, so on_sni() lower-cases
  // first.
  if (name.empty() || name.size() > 253) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

}  // namespace fake_web::detail
