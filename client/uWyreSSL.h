#pragma once
// The TLS binding: libssl and libcrypto loaded at run time by file name, the
// client context of a TLS switch, the TLS session over a connected socket, the
// error-queue text, and the RSA-OAEP encryption of the caching_sha2_password
// full exchange. The library is never linked against OpenSSL; no OpenSSL
// header is needed to use this one.
#include <memory>

#include "client/TarnTypes.h"
#include "framework/rtl/DynLib.h"
#include "framework/rtl/Types.h"

// OpenSSL's own opaque types (same tags as its headers, so a program that also
// includes them sees the same types).
struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct x509_store_ctx_st;
struct evp_pkey_st;

namespace tarn {

// API generation of the loaded libraries; SSL_1_1 stands for 1.1 and later.
enum TSSLVersion { SSLNone, SSL_1_0, SSL_1_1 };

// The generation of the loaded libraries (SSLNone until detected).
TSSLVersion SSLGeneration();
// The generation a library version number (OpenSSL_version_num) stands for.
TSSLVersion SSLGenerationOfVersion(unsigned long Version);

// Loading. Failures raise EOSError naming the file or entry point. Loading
// is done once, under a lock; a second call with the libraries loaded keeps
// them (only the stored names change). Empty names mean the default list,
// tried as matching pairs: libssl.so.3 / libcrypto.so.3, libssl.so.1.1 /
// libcrypto.so.1.1, libssl.so / libcrypto.so.
void LoadOpenSSLLibs(const String& SSLLibName, const String& CryptoLibName);
void LoadLibSSL();
void LoadCryptoLib();
void LoadLibSSLMethods();
void LoadCryproLibMethods();
void InitSSLVersion();
// Address of Name in Handle, or nullptr; a missing required name raises EOSError.
void* GetSSLProc(HMODULE Handle, const char* Name, bool Required);
// Never while TLS connections exist.
void UnLoadLibSSL();
void UnLoadCryptoLib();
void UnloadOpenSSLLibs();
// True once LoadOpenSSLLibs has bound both libraries.
bool IsOpenSSLLoaded();
// The default file names tried when no name is configured (one list per
// library, tried in lock-step). Set before loading.
void SetDefaultSSLLibNames(const std::vector<String>& SSLNames,
                           const std::vector<String>& CryptoNames);

// The error of a failed TLS step: an OpenSSL error code with the text
// "OpenSSL error: %s:%s:%d:%s\n" (ending in the two characters backslash and
// n), or a client error number with its table text when OpenSSL queued none.
struct TSSLError {
  Cardinal Code = 0;
  String Text;
};

// Takes the oldest entry of this thread's OpenSSL error queue into Err (and
// empties the queue); false when the queue was empty (Err untouched).
bool SSLReadError(TSSLError& Err);

// The client context of one TLS switch; frees the context with itself.
struct st_VioSSLConnectorFd {
  ssl_ctx_st* ssl_context_ = nullptr;
  const ssl_method_st* ssl_method_ = nullptr;
  st_VioSSLConnectorFd() = default;
  st_VioSSLConnectorFd(const st_VioSSLConnectorFd&) = delete;
  st_VioSSLConnectorFd& operator=(const st_VioSSLConnectorFd&) = delete;
  ~st_VioSSLConnectorFd();
};

// Context set-up. File names are UTF-8; empty means not given. With a CA file
// or directory the peer is verified and a CA that fails to load fails; a
// cipher list that OpenSSL rejects fails. nullptr on failure, with Err set.
std::unique_ptr<st_VioSSLConnectorFd> NewVioSSLConnectorFd(
    const String& Key, const String& Cert, const String& CA, const String& CAPath,
    TTLSVersion TLSVersion, const String& Cipher, TSSLError& Err);

// Client certificate and key (the certificate file holds the key when no key
// file is given); true without a certificate.
bool vio_set_cert_stuff(ssl_ctx_st* Context, const String& CertFile, const String& KeyFile);

// The verification callback: keeps OpenSSL's own result.
int vio_verify_callback(int PreverifyOk, x509_store_ctx_st* StoreContext);

// Settings of one TLS switch. Host is the name or address the socket
// connected to; with a CA it is what the certificate must name.
struct TSSLParams {
  String Key, Cert, CA, CAPath, Cipher;
  TTLSVersion TLSVersion = tlsAuto;
  String Host;
};

// One TLS session over a connected socket descriptor (not owned: the socket
// layer closes it after Shutdown and destruction of the session).
//
// The socket layer's switch: after the SSL request is sent, Open(FSd, the
// connection's settings, its connect time-out, Err); nullptr means the switch
// failed (Err holds the number and text to keep, and the socket layer closes
// the descriptor itself). Reads: unless reads wait without limit, wait for
// readability first when Pending() is 0. Close: Shutdown(), then shut down
// and close the descriptor, then destroy the session.
class TVioSSL {
 public:
  // Context, session and host check for Sd; nullptr with Err on failure.
  static std::unique_ptr<TVioSSL> New(int Sd, const TSSLParams& Params, TSSLError& Err);
  // New and the handshake, waiting at most TimeoutSeconds (0: no limit) in
  // all. nullptr with Err on failure.
  static std::unique_ptr<TVioSSL> Open(int Sd, const TSSLParams& Params, Cardinal TimeoutSeconds,
                                       TSSLError& Err);
  ~TVioSSL();
  TVioSSL(const TVioSSL&) = delete;
  TVioSSL& operator=(const TVioSSL&) = delete;

  // The client handshake; false with LastErrNo/LastError on failure or time-out.
  bool Connect(Cardinal TimeoutSeconds);
  // Bytes read (> 0), or the negated SSL_get_error code (-6 clean close). A
  // read waits in the OS: wait for readability first when Pending() is 0.
  int Read(void* Buffer, int Size);
  // SSL_write's result: bytes written, or <= 0 on failure.
  int Write(const void* Buffer, int Size);
  // Decrypted bytes ready to read without touching the socket.
  int Pending() const;
  // Sends close_notify without waiting for the peer; nothing after a fatal error.
  void Shutdown();
  // Name of the negotiated cipher (empty before the handshake).
  String CipherName() const;
  Cardinal LastErrNo() const { return FLastErr.Code; }
  const String& LastError() const { return FLastErr.Text; }
  int Sd() const { return FSd; }
  ssl_st* Handle() const { return FSSL; }

 private:
  TVioSSL() = default;
  void Fail(Cardinal FallbackCode);
  std::unique_ptr<st_VioSSLConnectorFd> FNewCon;
  ssl_st* FSSL = nullptr;
  int FSd = -1;
  bool FFatal = false;
  bool FConnected = false;
  TSSLError FLastErr;
};

// The public key of a PEM text (SubjectPublicKeyInfo), or nullptr.
evp_pkey_st* LoadPublicKey(const Byte* Pem, Integer Length);
void FreePublicKey(evp_pkey_st* Key);

// RSA-OAEP (PKCS#1 v2 with SHA-1) encryption of Data with the PEM public key.
// Loads the crypto library when needed; a load failure raises EMySQLException
// with the loader's code and message and "Error load SSL Library". A bad key
// or a failed encryption gives an empty result and OutLength -1 (the OpenSSL
// error stays queued for SSLReadError).
TBytes GetEncryptedRSAData(const Byte* Data, Word DataLength, const Byte* Pem, Word PemLength,
                           Integer& OutLength);

}  // namespace tarn
