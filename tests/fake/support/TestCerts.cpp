/*
 * Generates RSA keys and X.509 certificates with OpenSSL and writes them as PEM files into a fresh
 * temporary directory. The first call of TTestPKI::Get runs Build, which makes each authority
 * before the certificates it signs and writes the files last; later calls return the same object.
 * A failure in key generation, extensions, signing or opening a file throws. RSADecryptOAEP stands
 * apart and works on whatever key it is given.
 */
#include "tests/fake/support/TestCerts.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tarn_test {

namespace {

EVP_PKEY* NewRSAKey() {
  EVP_PKEY* k = EVP_RSA_gen(2048);
  if (!k) throw std::runtime_error("RSA key generation failed");
  return k;
}

void AddExt(X509* Cert, X509* Issuer, int Nid, const char* Value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the certificates that some values are computed from: "hash" needs the
  // subject's public key, so MakeCert sets the key before it adds extensions.
  X509V3_set_ctx(&ctx, Issuer, Cert, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, Nid, Value);
  if (!e) throw std::runtime_error("bad certificate extension");
  X509_add_ext(Cert, e, -1);
  // X509_add_ext stores a copy, so this one still has to be freed.
  X509_EXTENSION_free(e);
}

// A certificate for Key named CN, signed by Issuer/IssuerKey (self-signed
// when Issuer is null). San is a subjectAltName value or empty.
X509* MakeCert(EVP_PKEY* Key, const char* CN, X509* Issuer, EVP_PKEY* IssuerKey, bool IsCA,
               const char* San, long Serial) {
  X509* c = X509_new();
  // Version numbers count from 0, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), Serial);
  // Validity starts an hour in the past, so a small clock difference does not make the certificate
  // "not yet valid"; it ends 365 days from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 60L * 60 * 24 * 365);
  X509_set_pubkey(c, Key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tarnwell tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(CN), -1, -1, 0);
  // A self-signed certificate is its own issuer. Its subject name must be complete by now, because
  // the next line copies it into the issuer field.
  X509* issuer = Issuer ? Issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(issuer));
  if (IsCA) {
    AddExt(c, issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(c, issuer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(c, issuer, NID_basic_constraints, "CA:FALSE");
    AddExt(c, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(c, issuer, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  if (San && *San) AddExt(c, issuer, NID_subject_alt_name, San);
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a later change would invalidate it.
  if (!X509_sign(c, IssuerKey ? IssuerKey : Key, EVP_sha256()))
    throw std::runtime_error("certificate signing failed");
  return c;
}

void WritePem(const String& File, X509* Cert, EVP_PKEY* Key) {
  FILE* f = std::fopen(File.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + File);
  if (Cert) PEM_write_X509(f, Cert);
  // With no cipher and no passphrase the key is written unencrypted, so it loads without a prompt.
  if (Key) PEM_write_PrivateKey(f, Key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

String PublicPem(EVP_PKEY* Key) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, Key);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // data points into the BIO's own buffer, so the text is copied before BIO_free releases it.
  String s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

struct TDirRemover {
  String Dir;
  ~TDirRemover() {
    if (Dir.empty()) return;
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(Dir, ec);
  }
};

TTestPKI Build() {
  TTestPKI p;
  const char* tmp = std::getenv("TMPDIR");
  String templ = String(tmp && *tmp ? tmp : "/tmp") + "/tarn-pki-XXXXXX";
  // mkdtemp replaces the six X characters in place, so templ holds the real directory name
  // afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary directory");
  p.Dir = templ;
  // Being static, it deletes the directory at normal process exit, even when a later step of Build
  // throws.
  static TDirRemover remover;
  remover.Dir = p.Dir;

  p.CAKey = NewRSAKey();
  p.CA = MakeCert(p.CAKey, "Tarnwell Test CA", nullptr, nullptr, true, "", 1);
  p.ServerKey = NewRSAKey();
  p.ServerCert = MakeCert(p.ServerKey, "localhost", p.CA, p.CAKey, false,
                          "DNS:localhost,IP:127.0.0.1,IP:::1", 2);
  // It shares ServerKey and the authority with ServerCert, so a client that accepts one and
  // refuses the other is judging the name.
  p.WrongNameCert =
      MakeCert(p.ServerKey, "wrong.example", p.CA, p.CAKey, false, "DNS:wrong.example", 3);
  p.ClientKey = NewRSAKey();
  p.ClientCert = MakeCert(p.ClientKey, "tarn-client", p.CA, p.CAKey, false, "", 4);
  p.OtherCAKey = NewRSAKey();
  p.OtherCA = MakeCert(p.OtherCAKey, "Unrelated Test CA", nullptr, nullptr, true, "", 5);
  // Same key and names as ServerCert with another issuer: only the chain of trust differs.
  p.OtherServerCert = MakeCert(p.ServerKey, "localhost", p.OtherCA, p.OtherCAKey, false,
                               "DNS:localhost,IP:127.0.0.1,IP:::1", 6);
  p.RSAKey = NewRSAKey();
  p.RSAPublicPem = PublicPem(p.RSAKey);

  p.CAFile = p.Dir + "/ca.pem";
  p.OtherCAFile = p.Dir + "/other-ca.pem";
  p.ServerCertFile = p.Dir + "/server-cert.pem";
  p.ServerKeyFile = p.Dir + "/server-key.pem";
  p.ClientCertFile = p.Dir + "/client-cert.pem";
  p.ClientKeyFile = p.Dir + "/client-key.pem";
  p.ClientCombinedFile = p.Dir + "/client-combined.pem";
  p.GarbageFile = p.Dir + "/garbage.pem";
  p.MissingFile = p.Dir + "/no-such-file.pem";
  WritePem(p.CAFile, p.CA, nullptr);
  WritePem(p.OtherCAFile, p.OtherCA, nullptr);
  WritePem(p.ServerCertFile, p.ServerCert, nullptr);
  WritePem(p.ServerKeyFile, nullptr, p.ServerKey);
  WritePem(p.ClientCertFile, p.ClientCert, nullptr);
  WritePem(p.ClientKeyFile, nullptr, p.ClientKey);
  WritePem(p.ClientCombinedFile, p.ClientCert, p.ClientKey);
  FILE* g = std::fopen(p.GarbageFile.c_str(), "w");
  if (!g) throw std::runtime_error("cannot write " + p.GarbageFile);
  std::fputs("this is not a certificate\n", g);
  std::fclose(g);
  return p;
}

}  // namespace

const TTestPKI& TTestPKI::Get() {
  // Initialisation of a local static runs once even with several threads calling; if Build throws,
  // the next call tries again.
  static const TTestPKI pki = Build();
  return pki;
}

TBytes RSADecryptOAEP(EVP_PKEY* Key, const TBytes& CipherText) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key, nullptr);
  TBytes out;
  size_t len = 0;
  // The first decrypt call, without a buffer, only yields an upper bound for the size, 256 bytes
  // for a 2048-bit key. The second writes the plaintext and sets len to its true length, to which
  // out is then cut.
  if (ctx && EVP_PKEY_decrypt_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
      EVP_PKEY_decrypt(ctx, nullptr, &len, CipherText.data(), CipherText.size()) == 1) {
    out.resize(len);
    if (EVP_PKEY_decrypt(ctx, out.data(), &len, CipherText.data(), CipherText.size()) == 1)
      out.resize(len);
    else
      out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

}  // namespace tarn_test
