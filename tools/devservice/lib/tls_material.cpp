/*
 * Keeps a small certificate chain on disk: a self-signed authority and a localhost server
 * certificate signed by it. The authority is settled first, because its key signs the server
 * certificate and a new authority makes the old server certificate useless. Existing files are
 * reused while they can be read and have not expired; otherwise a new key and certificate are made
 * and written as PEM. OpenSSL objects are held in unique_ptr types with their matching free
 * functions, so early error returns release them.
 */
#include "tls_material.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "common/file_io.hpp"

namespace kivo::devservice {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

constexpr long kDay = 24L * 3600L;

LauncherError tls_error(std::string_view what) { return LauncherError::other(fmt::format("TLS set-up failed: {}", what)); }

// A P-256 key, or a null pointer when generation fails; callers test for that.
KeyPtr new_key() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free); }

Status write_pem(const std::filesystem::path& file, const std::string& pem, unsigned mode) {
  auto temp = file;
  temp += ".tmp";
  return replace_file_atomically(file, temp, pem, mode);
}

// Runs a PEM writer against a memory buffer and returns the text; an empty string means failure.
// The bytes are copied out because the BIO owns them and is freed on return.
std::string pem_of(const std::function<int(BIO*)>& writer) {
  BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || writer(bio.get()) != 1) return {};
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<KeyPtr> read_key(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return fail(text.error());
  BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), &BIO_free);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) return fail(tls_error(fmt::format("cannot read key {}", file.string())));
  return key;
}

Result<CertPtr> read_cert(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return fail(text.error());
  BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())), &BIO_free);
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return fail(tls_error(fmt::format("cannot read certificate {}", file.string())));
  return cert;
}

// Builds an extension from OpenSSL's configuration syntax. The context names the issuer and
// subject certificates, from which values such as "hash" and "keyid:always" are computed, so the
// subject's public key must be set before this is called.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the original is freed whether or not the call succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

struct Extension {
  int nid;
  const char* value;
};

// One certificate: `issuer` null makes it self-signed.
Result<CertPtr> make_cert(EVP_PKEY* key, const char* common_name, long valid_days, X509* issuer, EVP_PKEY* issuer_key,
                          std::initializer_list<Extension> extensions) {
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) return fail(tls_error("out of memory"));
  unsigned char serial_bytes[16];
  RAND_bytes(serial_bytes, sizeof serial_bytes);
  // Clearing the top bit (0xFF becomes 0x7F) keeps the serial within 16 bytes when encoded, as a
  // set top bit would need an extra zero byte in front to stay positive.
  serial_bytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  X509_set_version(cert.get(), X509_VERSION_3);
  // Starting one day in the past lets a client whose clock runs somewhat behind accept the
  // certificate at once.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid_days * kDay);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kivo-devservice"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must be complete before it is
  // copied as the issuer name below.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), key);
  for (const auto& ext : extensions)
    if (!add_extension(cert.get(), signer, ext.nid, ext.value)) return fail(tls_error("cannot add a certificate extension"));
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return fail(tls_error("cannot sign a certificate"));
  return cert;
}

Status write_pair(const std::filesystem::path& cert_file, X509* cert, const std::filesystem::path& key_file, EVP_PKEY* key) {
  // Both texts are encoded before either file is written, so an encoding failure leaves the
  // existing files alone.
  auto key_pem = pem_of([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  auto cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
  if (key_pem.empty() || cert_pem.empty()) return fail(tls_error("cannot encode PEM"));
  if (auto s = write_pem(key_file, key_pem, 0600); !s) return s;
  return write_pem(cert_file, cert_pem, 0644);
}

// The authority's key and certificate; fresh is set when they were made in this call, not loaded.
// The pointers need initial values because a unique_ptr with a function-pointer deleter has no
// default constructor.
struct Authority {
  KeyPtr key{nullptr, &EVP_PKEY_free};
  CertPtr cert{nullptr, &X509_free};
  bool fresh = false;
};

Result<Authority> ensure_authority(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  std::error_code ec;
  Authority ca;
  if (std::filesystem::exists(cert_file, ec) && std::filesystem::exists(key_file, ec)) {
    auto key = read_key(key_file);
    auto cert = read_cert(cert_file);
    // X509_cmp_current_time gives 1 for a time still ahead, -1 for one that has passed and 0 on
    // error, so "> 0" also rejects an unreadable date. If a test here fails, a new authority
    // replaces the old one and clients must trust the new ca.pem.
    if (key && cert && X509_cmp_current_time(X509_get0_notAfter(cert->get())) > 0) {
      ca.key = std::move(*key);
      ca.cert = std::move(*cert);
      return ca;
    }
  }
  ca.key = new_key();
  if (!ca.key) return fail(tls_error("cannot create a key"));
  // pathlen:0 lets this authority sign server certificates but no further authorities. The
  // lifetime is 3650 days, about ten years.
  auto cert = make_cert(ca.key.get(), "kivo-devservice local CA", 3650, nullptr, nullptr,
                        {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
  if (!cert) return fail(cert.error());
  ca.cert = std::move(*cert);
  ca.fresh = true;
  if (auto s = write_pair(cert_file, ca.cert.get(), key_file, ca.key.get()); !s) return fail(s.error());
  return ca;
}

// A certificate that cannot be read counts as unusable, which leads to a new one and not to an
// error.
bool server_cert_usable(const TlsFiles& files) {
  std::error_code ec;
  if (!std::filesystem::exists(files.server_key, ec)) return false;
  auto cert = read_cert(files.server_cert);
  return cert && X509_cmp_current_time(X509_get0_notAfter(cert->get())) > 0;
}

}  // namespace

Result<TlsFiles> ensure_tls_material(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(LauncherError::io(ec));
  TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  auto ca = ensure_authority(files.ca_cert, dir / "ca-key.pem");
  if (!ca) return fail(ca.error());
  // After a fresh authority the server certificate is replaced even if unexpired, because the old
  // authority signed it and clients trusting the new one would reject it.
  if (!ca->fresh && server_cert_usable(files)) return files;
  auto key = new_key();
  if (!key) return fail(tls_error("cannot create a key"));
  // Clients match the host they connect to against the subject alternative names, so both loopback
  // addresses are listed besides localhost. The authority key identifier is taken from the subject
  // key identifier that ensure_authority gave the CA.
  auto cert = make_cert(key.get(), "localhost", 825, ca->cert.get(), ca->key.get(),
                        {{NID_basic_constraints, "critical,CA:FALSE"},
                         {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                         {NID_ext_key_usage, "serverAuth"},
                         {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                         {NID_subject_key_identifier, "hash"},
                         {NID_authority_key_identifier, "keyid:always"}});
  if (!cert) return fail(cert.error());
  if (auto s = write_pair(files.server_cert, cert->get(), files.server_key, key.get()); !s) return fail(s.error());
  return files;
}

}  // namespace kivo::devservice
