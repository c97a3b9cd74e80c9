#pragma once
// Keys and certificates for the fake server's TLS, made in-process with
// OpenSSL at first use and written as PEM files into a temporary directory
// (removed at exit), so that tests need no files of their own.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "framework/rtl/Types.h"

namespace tarn_test {

using tarn::String;
using tarn::TBytes;

struct TTestPKI {
  // Generated once per process.
  static const TTestPKI& Get();

  String Dir;
  // The test authority and the certificates it signed.
  X509* CA = nullptr;
  EVP_PKEY* CAKey = nullptr;
  X509* ServerCert = nullptr;     // localhost, 127.0.0.1, ::1
  EVP_PKEY* ServerKey = nullptr;
  X509* WrongNameCert = nullptr;  // wrong.example only (key: ServerKey)
  X509* ClientCert = nullptr;     // tarn-client
  EVP_PKEY* ClientKey = nullptr;
  // An unrelated authority and a localhost certificate it signed.
  X509* OtherCA = nullptr;
  EVP_PKEY* OtherCAKey = nullptr;
  X509* OtherServerCert = nullptr;  // key: ServerKey
  // The RSA key pair of the caching_sha2_password key exchange.
  EVP_PKEY* RSAKey = nullptr;
  String RSAPublicPem;

  // PEM files in Dir.
  String CAFile, OtherCAFile, ServerCertFile, ServerKeyFile, ClientCertFile, ClientKeyFile;
  String ClientCombinedFile;  // certificate and key in one file
  String GarbageFile;         // not PEM at all
  String MissingFile;         // a name in Dir that does not exist
};

// RSA-OAEP (SHA-1) decryption with Key; empty on failure.
TBytes RSADecryptOAEP(EVP_PKEY* Key, const TBytes& CipherText);

}  // namespace tarn_test
