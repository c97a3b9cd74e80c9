/*
 * Loads the OpenSSL libraries at run time, binds their functions to the pointers above the loader,
 * and uses them for client TLS sessions over a socket the caller already has and for encrypting a
 * small block with an RSA public key. TVioSSL::Open builds a context and a session, loading the
 * libraries on first need, and runs the handshake; Read and Write then carry the data until
 * Shutdown. The loader state is one process-wide object behind a recursive lock, but the bound
 * pointers are called without that lock, so the libraries must stay loaded while a session or an
 * encryption is running. The RSA path loads libcrypto alone and does not mark the pair as ready.
 * Loader failures are raised as exceptions, while session failures come back in a TSSLError.
 */
#include "client/uWyreSSL.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "client/TarnExceptions.h"
#include "client/uWyreErrors.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ThreadSlot.h"

// Opaque OpenSSL types used only through pointers.
struct x509_st;
struct X509_name_st;
struct X509_VERIFY_PARAM_st;
struct ssl_cipher_st;
struct ssl_session_st;
struct bio_st;
struct bio_method_st;
struct rsa_st;
struct dh_st;
struct bignum_st;
struct evp_pkey_ctx_st;
struct engine_st;

namespace tarn {

namespace {

// Values of the OpenSSL interface.
constexpr int kSSL_VERIFY_NONE = 0;
constexpr int kSSL_VERIFY_PEER = 1;
constexpr int kSSL_FILETYPE_PEM = 1;
constexpr int kSSL_ERROR_WANT_READ = 2;
constexpr int kSSL_ERROR_WANT_WRITE = 3;
constexpr int kSSL_ERROR_SYSCALL = 5;
constexpr int kSSL_ERROR_SSL = 1;
// The calls that set protocol bounds are macros in the OpenSSL headers, so there is no exported
// function to bind; SSL_CTX_ctrl with these command numbers does the same.
constexpr int kSSL_CTRL_SET_MIN_PROTO_VERSION = 123;
constexpr int kSSL_CTRL_SET_MAX_PROTO_VERSION = 124;
// These are the protocol version numbers as TLS itself writes them, which is also the form the
// bound commands take.
constexpr long kTLS1_VERSION = 0x0301;
constexpr long kTLS1_1_VERSION = 0x0302;
constexpr long kTLS1_2_VERSION = 0x0303;
constexpr int kRSA_PKCS1_OAEP_PADDING = 4;

using verify_cb = int (*)(int, x509_store_ctx_st*);

// One pointer per entry point, named as the OpenSSL function.
#define TARN_FN(ret, name, args) \
  using name##_fn = ret(*) args; \
  name##_fn name = nullptr;

// libssl, SSL_1_0 only
TARN_FN(int, SSL_library_init, ())
TARN_FN(void, SSL_load_error_strings, ())
// libssl, the state function (SSL_state or SSL_get_state)
TARN_FN(int, SSL_get_state, (const ssl_st*))
// libssl, SSL_1_1 only
TARN_FN(const ssl_method_st*, TLS_client_method, ())
// libssl, both
TARN_FN(const char*, SSL_state_string_long, (const ssl_st*))
TARN_FN(int, SSL_write, (ssl_st*, const void*, int))
TARN_FN(int, SSL_read, (ssl_st*, void*, int))
TARN_FN(int, SSL_pending, (const ssl_st*))
TARN_FN(int, SSL_get_error, (const ssl_st*, int))
TARN_FN(int, SSL_shutdown, (ssl_st*))
TARN_FN(void, SSL_free, (ssl_st*))
TARN_FN(const ssl_method_st*, TLSv1_client_method, ())
TARN_FN(const ssl_method_st*, TLSv1_1_client_method, ())
TARN_FN(const ssl_method_st*, TLSv1_2_client_method, ())
TARN_FN(ssl_ctx_st*, SSL_CTX_new, (const ssl_method_st*))
TARN_FN(void, SSL_CTX_free, (ssl_ctx_st*))
TARN_FN(int, SSL_CTX_set_cipher_list, (ssl_ctx_st*, const char*))
TARN_FN(ssl_st*, SSL_new, (ssl_ctx_st*))
TARN_FN(int, SSL_clear, (ssl_st*))
TARN_FN(long, SSL_SESSION_set_timeout, (ssl_session_st*, long))
TARN_FN(ssl_session_st*, SSL_get_session, (const ssl_st*))
TARN_FN(int, SSL_set_fd, (ssl_st*, int))
TARN_FN(void, SSL_set_connect_state, (ssl_st*))
TARN_FN(int, SSL_do_handshake, (ssl_st*))
TARN_FN(x509_st*, SSL_get_peer_certificate, (const ssl_st*))
TARN_FN(int, SSL_set_session, (ssl_st*, ssl_session_st*))
TARN_FN(int, SSL_connect, (ssl_st*))
TARN_FN(const char*, SSL_CIPHER_get_name, (const ssl_cipher_st*))
TARN_FN(const ssl_cipher_st*, SSL_get_current_cipher, (const ssl_st*))
TARN_FN(void, SSL_CTX_set_verify, (ssl_ctx_st*, int, verify_cb))
TARN_FN(int, SSL_CTX_load_verify_locations, (ssl_ctx_st*, const char*, const char*))
TARN_FN(int, SSL_CTX_set_default_verify_paths, (ssl_ctx_st*))
TARN_FN(int, SSL_CTX_use_certificate_file, (ssl_ctx_st*, const char*, int))
TARN_FN(int, SSL_CTX_use_PrivateKey_file, (ssl_ctx_st*, const char*, int))
TARN_FN(int, SSL_CTX_check_private_key, (const ssl_ctx_st*))
TARN_FN(long, SSL_CTX_ctrl, (ssl_ctx_st*, int, long, void*))
// libssl, host-name checking (optional: one of the two forms is needed with a CA)
TARN_FN(int, SSL_set1_host, (ssl_st*, const char*))
TARN_FN(X509_VERIFY_PARAM_st*, SSL_get0_param, (ssl_st*))

// libcrypto, both
TARN_FN(dh_st*, DH_new, ())
TARN_FN(void, DH_free, (dh_st*))
TARN_FN(bignum_st*, BN_bin2bn, (const unsigned char*, int, bignum_st*))
TARN_FN(X509_name_st*, X509_get_subject_name, (const x509_st*))
TARN_FN(char*, X509_NAME_oneline, (const X509_name_st*, char*, int))
TARN_FN(int, X509_STORE_CTX_get_error_depth, (const x509_store_ctx_st*))
TARN_FN(int, X509_STORE_CTX_get_error, (const x509_store_ctx_st*))
TARN_FN(x509_st*, X509_STORE_CTX_get_current_cert, (const x509_store_ctx_st*))
TARN_FN(const char*, X509_verify_cert_error_string, (long))
TARN_FN(X509_name_st*, X509_get_issuer_name, (const x509_st*))
TARN_FN(unsigned long, ERR_get_error_line_data, (const char**, int*, const char**, int*))
TARN_FN(unsigned long, ERR_get_error_all,
        (const char**, int*, const char**, const char**, int*))
TARN_FN(char*, ERR_error_string, (unsigned long, char*))
TARN_FN(unsigned long, ERR_get_error, ())
TARN_FN(void, ERR_clear_error, ())
TARN_FN(void, X509_free, (x509_st*))
TARN_FN(bio_st*, BIO_new, (const bio_method_st*))
TARN_FN(int, BIO_write, (bio_st*, const void*, int))
TARN_FN(const bio_method_st*, BIO_s_mem, ())
TARN_FN(void, BIO_free_all, (bio_st*))
TARN_FN(evp_pkey_st*, PEM_read_bio_PUBKEY, (bio_st*, evp_pkey_st**, void*, void*))
TARN_FN(rsa_st*, EVP_PKEY_get1_RSA, (evp_pkey_st*))
TARN_FN(void, EVP_PKEY_free, (evp_pkey_st*))
TARN_FN(int, RSA_public_encrypt, (int, const unsigned char*, unsigned char*, rsa_st*, int))
TARN_FN(int, RSA_size, (const rsa_st*))
TARN_FN(void, RSA_free, (rsa_st*))
// libcrypto, the modern encryption (replaces the RSA_* calls where present)
TARN_FN(evp_pkey_ctx_st*, EVP_PKEY_CTX_new, (evp_pkey_st*, engine_st*))
TARN_FN(void, EVP_PKEY_CTX_free, (evp_pkey_ctx_st*))
TARN_FN(int, EVP_PKEY_encrypt_init, (evp_pkey_ctx_st*))
TARN_FN(int, EVP_PKEY_encrypt,
        (evp_pkey_ctx_st*, unsigned char*, size_t*, const unsigned char*, size_t))
TARN_FN(int, EVP_PKEY_CTX_set_rsa_padding, (evp_pkey_ctx_st*, int))
// libcrypto, host-name checking
TARN_FN(int, X509_VERIFY_PARAM_set1_host, (X509_VERIFY_PARAM_st*, const char*, size_t))
TARN_FN(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM_st*, const char*))
// libcrypto, SSL_1_0 only
TARN_FN(void, OpenSSL_add_all_algorithms, ())
TARN_FN(void, EVP_cleanup, ())

#undef TARN_FN

using VersionFn = unsigned long (*)();

// All loader state in one place. The lock is recursive because the loading functions call each
// other while holding it: LoadLibSSLMethods, for one, calls LoadLibSSL and InitSSLVersion, and
// both lock again.
struct TLoaderState {
  std::recursive_mutex Lock;
  HMODULE SSLHandle = nullptr;
  HMODULE CryptoHandle = nullptr;
  String SSLLibName, CryptoLibName;  // configured; empty = defaults
  // Position in the default list of the name that was loaded; -1 while nothing is loaded or when a
  // configured name was used. The partner library is looked for at the same position first.
  int SSLDefaultIndex = -1, CryptoDefaultIndex = -1;
  // The two lists are parallel: equal positions name the same release, and LoadOne relies on this
  // to keep the pair matched.
  std::vector<String> DefaultSSL{"libssl.so.3", "libssl.so.1.1", "libssl.so"};
  std::vector<String> DefaultCrypto{"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"};
  TSSLVersion Generation = SSLNone;
  // These flags make the binding functions repeatable. The 1.0-only part of libcrypto has its own
  // flag because libcrypto can be bound before the generation is known.
  bool SSLMethodsBound = false;
  bool CryptoBothBound = false;
  bool Crypto10Bound = false;
  bool SSLAlgorithmsAdded = false;    // gSSLAlgorithmsAdded
  bool SSLErrorStringsLoaded = false; // gSSLErrorStringsLoaded
  // Set only after both libraries are bound and checked. The release store pairs with the acquire
  // loads, so a thread that reads true also sees the filled pointers.
  std::atomic<bool> Ready{false};
  // Copy of Generation that can be read without taking the lock.
  std::atomic<int> GenerationSeen{SSLNone};
};

// Built on first use, so the state exists even when another static object's constructor asks for
// it early.
TLoaderState& St() {
  static TLoaderState s;
  return s;
}

// Unloads at process end; OpenSSL 1.1 and later pin themselves, so this only
// forgets the handles.
struct TFinalizer {
  TFinalizer() { St(); }  // the state is then destroyed after this
  ~TFinalizer() {
    // An exception leaving a destructor would end the process, so a failed unload is swallowed
    // here.
    try {
      UnloadOpenSSLLibs();
    } catch (...) {
    }
  }
} gFinalizer;

template <typename F>
void Bind(F& Fn, HMODULE H, const char* Name, bool Required) {
  // A missing optional function leaves Fn null, and the code that uses it has to test for that; a
  // missing required one raises EOSError from GetSSLProc.
  Fn = reinterpret_cast<F>(GetSSLProc(H, Name, Required));
}

// Keeps the verification failure of the handshake running on this thread,
// for the error text.
struct TVerifyFailureTag;
// vio_verify_callback is handed no session to store its text in, so it leaves it here, and
// SSLReadError picks it up and clears it. That works because OpenSSL runs the callback on the
// thread that drives the handshake.
constinit TThreadSlot<String, TVerifyFailureTag> gVerifyFailure;

// Blocks SIGPIPE on this thread while OpenSSL writes to the socket, and drops
// a SIGPIPE that the write raised: a peer that went away must not end the
// process.
class TSigPipeGuard {
 public:
  // The signal is blocked first and the pending set is read afterwards, so nothing can be
  // delivered between the two steps.
  TSigPipeGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &FOld);
    sigset_t p;
    sigemptyset(&p);
    sigpending(&p);
    // A SIGPIPE that was already waiting does not come from our write, so the destructor leaves it
    // in place.
    FWasPending = sigismember(&p, SIGPIPE) == 1;
  }
  ~TSigPipeGuard() {
    // The signal calls below may change errno, which must reach the caller as the OpenSSL call
    // left it.
    int saved = errno;
    if (!FWasPending) {
      sigset_t p;
      sigemptyset(&p);
      sigpending(&p);
      if (sigismember(&p, SIGPIPE) == 1) {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        // A zero time-out takes the pending signal without waiting for one; only an interruption
        // by another signal repeats the call.
        timespec ts{0, 0};
        while (sigtimedwait(&s, nullptr, &ts) < 0 && errno == EINTR) {
        }
      }
    }
    // The old mask comes back only after our SIGPIPE has been taken out. In the other order the
    // signal would be delivered here, and its default action ends the process.
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    errno = saved;
  }
  TSigPipeGuard(const TSigPipeGuard&) = delete;
  TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

 private:
  sigset_t FOld;
  bool FWasPending = false;
};

void SetClientError(TSSLError& Err, Cardinal Code) {
  Err.Code = Code;
  Err.Text = ClientErrorText(Code);
}

// Err from the error queue, or the given client error when it is empty.
void QueueOrClientError(TSSLError& Err, Cardinal Fallback) {
  // SSLReadError leaves Err untouched when it returns false, so the fallback fills both the code
  // and the text.
  if (!SSLReadError(Err)) SetClientError(Err, Fallback);
}

// SSL_CTX_load_verify_locations takes a null pointer as "not given", whereas an empty string would
// be used as a path.
const char* CStrOrNull(const String& S) { return S.empty() ? nullptr : S.c_str(); }

bool IsIPAddress(const String& Host) {
  unsigned char buf[16];
  // inet_pton returns 1 only for a valid numeric address, so a host name fails both tests. The 16
  // bytes fit an IPv6 address, the larger of the two forms.
  return inet_pton(AF_INET, Host.c_str(), buf) == 1 || inet_pton(AF_INET6, Host.c_str(), buf) == 1;
}

long ProtoVersionOf(TTLSVersion V) {
  switch (V) {
    case tls1: return kTLS1_VERSION;
    case tls1_1: return kTLS1_1_VERSION;
    case tls1_2: return kTLS1_2_VERSION;
    // 0 tells NewVioSSLConnectorFd to set no bounds and leave the version to the library.
    default: return 0;
  }
}

// Loads one library of a pair: the configured name only, else the default
// names, starting with the index its partner was loaded from.
HMODULE LoadOne(const String& Configured, const std::vector<String>& Defaults, int PartnerIndex,
                int& LoadedIndex) {
  if (!Configured.empty()) {
    // A configured name has no position in the default list, so the partner gets no preferred
    // index from it.
    LoadedIndex = -1;
    return LoadLibraryOrRaise(Configured);
  }
  std::vector<int> order;
  // With three names and a partner loaded from position 1, the order becomes 1, 0, 2. A partner
  // index of -1 gives plain list order.
  if (PartnerIndex >= 0 && PartnerIndex < static_cast<int>(Defaults.size()))
    order.push_back(PartnerIndex);
  for (int i = 0; i < static_cast<int>(Defaults.size()); ++i)
    if (i != PartnerIndex) order.push_back(i);
  String reasons;
  for (int i : order) {
    HMODULE h = SafeLoadLibrary(Defaults[i]);
    if (h) {
      LoadedIndex = i;
      return h;
    }
    if (!reasons.empty()) reasons += "; ";
    // The loader's message is taken right after the failed attempt, before the next attempt
    // replaces it, so the final error explains every name tried.
    reasons += DynLibLastError();
  }
  String names;
  for (const auto& n : Defaults) names += (names.empty() ? "" : ", ") + n;
  throw EOSError(Format("Cannot load any of the libraries %s: %s", names, reasons));
}

unsigned long VersionOf(HMODULE H) {
  // Releases before 1.1 export SSLeay, later ones OpenSSL_version_num. When neither is found the
  // result is 0, which CheckPair takes as unknown.
  auto probe = reinterpret_cast<VersionFn>(GetProcAddress(H, "SSLeay"));
  if (!probe) probe = reinterpret_cast<VersionFn>(GetProcAddress(H, "OpenSSL_version_num"));
  return probe ? probe() : 0;
}

// Both libraries must be of one release: a libssl bound with another
// release's libcrypto would call mismatched functions.
void CheckPair() {
  auto& s = St();
  if (!s.SSLHandle || !s.CryptoHandle) return;
  unsigned long sv = VersionOf(s.SSLHandle);  // the libcrypto that libssl uses
  unsigned long cv = VersionOf(s.CryptoHandle);
  // Dropping the low 20 bits keeps major and minor only: 0x1010100f gives 0x101 and 0x30000020
  // gives 0x300, which do not match. Patch levels may differ, and an unknown version of 0 is let
  // through.
  if (sv != 0 && cv != 0 && (sv >> 20) != (cv >> 20))
    throw EOSError(Format("The TLS library (version %08lx) and the crypto library (version %08lx) "
                          "do not belong together",
                          sv, cv));
}

// After an unload the old addresses point into code that may be gone, and other functions test
// these pointers for null to see what is available. A newly bound libssl function therefore needs
// a line here too.
void ClearSSLPointers() {
  SSL_library_init = nullptr;
  SSL_load_error_strings = nullptr;
  SSL_get_state = nullptr;
  TLS_client_method = nullptr;
  SSL_state_string_long = nullptr;
  SSL_write = nullptr;
  SSL_read = nullptr;
  SSL_pending = nullptr;
  SSL_get_error = nullptr;
  SSL_shutdown = nullptr;
  SSL_free = nullptr;
  TLSv1_client_method = nullptr;
  TLSv1_1_client_method = nullptr;
  TLSv1_2_client_method = nullptr;
  SSL_CTX_new = nullptr;
  SSL_CTX_free = nullptr;
  SSL_CTX_set_cipher_list = nullptr;
  SSL_new = nullptr;
  SSL_clear = nullptr;
  SSL_SESSION_set_timeout = nullptr;
  SSL_get_session = nullptr;
  SSL_set_fd = nullptr;
  SSL_set_connect_state = nullptr;
  SSL_do_handshake = nullptr;
  SSL_get_peer_certificate = nullptr;
  SSL_set_session = nullptr;
  SSL_connect = nullptr;
  SSL_CIPHER_get_name = nullptr;
  SSL_get_current_cipher = nullptr;
  SSL_CTX_set_verify = nullptr;
  SSL_CTX_load_verify_locations = nullptr;
  SSL_CTX_set_default_verify_paths = nullptr;
  SSL_CTX_use_certificate_file = nullptr;
  SSL_CTX_use_PrivateKey_file = nullptr;
  SSL_CTX_check_private_key = nullptr;
  SSL_CTX_ctrl = nullptr;
  SSL_set1_host = nullptr;
  SSL_get0_param = nullptr;
}

// The counterpart for libcrypto, with the same duty for each newly bound function. SSLReadError
// and FreePublicKey rely on null here after an unload.
void ClearCryptoPointers() {
  DH_new = nullptr;
  DH_free = nullptr;
  BN_bin2bn = nullptr;
  X509_get_subject_name = nullptr;
  X509_NAME_oneline = nullptr;
  X509_STORE_CTX_get_error_depth = nullptr;
  X509_STORE_CTX_get_error = nullptr;
  X509_STORE_CTX_get_current_cert = nullptr;
  X509_verify_cert_error_string = nullptr;
  X509_get_issuer_name = nullptr;
  ERR_get_error_line_data = nullptr;
  ERR_get_error_all = nullptr;
  ERR_error_string = nullptr;
  ERR_get_error = nullptr;
  ERR_clear_error = nullptr;
  X509_free = nullptr;
  BIO_new = nullptr;
  BIO_write = nullptr;
  BIO_s_mem = nullptr;
  BIO_free_all = nullptr;
  PEM_read_bio_PUBKEY = nullptr;
  EVP_PKEY_get1_RSA = nullptr;
  EVP_PKEY_free = nullptr;
  RSA_public_encrypt = nullptr;
  RSA_size = nullptr;
  RSA_free = nullptr;
  EVP_PKEY_CTX_new = nullptr;
  EVP_PKEY_CTX_free = nullptr;
  EVP_PKEY_encrypt_init = nullptr;
  EVP_PKEY_encrypt = nullptr;
  EVP_PKEY_CTX_set_rsa_padding = nullptr;
  X509_VERIFY_PARAM_set1_host = nullptr;
  X509_VERIFY_PARAM_set1_ip_asc = nullptr;
  OpenSSL_add_all_algorithms = nullptr;
  EVP_cleanup = nullptr;
}

bool HaveModernRSA() {
  // All five calls or none: if one is missing, the RSA_* functions become required at binding and
  // GetEncryptedRSAData uses them instead.
  return EVP_PKEY_CTX_new && EVP_PKEY_CTX_free && EVP_PKEY_encrypt_init && EVP_PKEY_encrypt &&
         EVP_PKEY_CTX_set_rsa_padding;
}

// Loads and binds what the RSA step needs, reporting a failure as the
// engine's silent exception.
void EnsureCrypto() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  try {
    // libssl is not touched and the version is not probed, so the 1.0-only functions may stay
    // unbound here; a later LoadOpenSSLLibs adds them.
    LoadCryptoLib();
    LoadCryproLibMethods();
  } catch (const EOSError& e) {
    // An EOSError keeps its system error code in the new exception; other failures are reported
    // with code 0.
    throw EMySQLException::Native(static_cast<Cardinal>(e.ErrorCode), e.Message(), SErrorLoadSSL);
  } catch (const Exception& e) {
    throw EMySQLException::Native(0, e.Message(), SErrorLoadSSL);
  }
}

// The TLS entry points, loaded with the configured (or default) names when
// nobody loaded them before the first switch.
bool EnsureTLS(TSSLError& Err) {
  auto& s = St();
  // The usual path once everything is loaded, taken without the lock.
  if (s.Ready.load(std::memory_order_acquire)) return true;
  try {
    std::lock_guard<std::recursive_mutex> g(s.Lock);
    // The stored names are passed back in, so an earlier configuration is kept. If another thread
    // finished loading while this one waited for the lock, the call returns at once.
    LoadOpenSSLLibs(s.SSLLibName, s.CryptoLibName);
    return true;
  } catch (const Exception& e) {
    // A load failure becomes an ordinary error result here, so that opening a session can report
    // it like a failed handshake.
    Err.Code = CR_UNKNOWN_ERROR;
    Err.Text = e.Message();
    return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- loading

TSSLVersion SSLGenerationOfVersion(unsigned long Version) {
  // The top bits hold major and minor: 0x100020bf gives 0x100 and counts as SSL_1_0, while
  // 0x1010100f gives 0x101 and 0x30000020 gives 0x300, both SSL_1_1. Release 3 thus shares the 1.1
  // code path.
  return (Version >> 20) > 0x100 ? SSL_1_1 : SSL_1_0;
}

TSSLVersion SSLGeneration() {
  // SSLNone until InitSSLVersion has probed a library, and again after UnloadOpenSSLLibs.
  return static_cast<TSSLVersion>(St().GenerationSeen.load(std::memory_order_acquire));
}

bool IsOpenSSLLoaded() { return St().Ready.load(std::memory_order_acquire); }

void SetDefaultSSLLibNames(const std::vector<String>& SSLNames,
                           const std::vector<String>& CryptoNames) {
  // Takes effect at the next load; libraries that are already open stay as they are. Names at
  // equal positions should belong to the same release.
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  s.DefaultSSL = SSLNames;
  s.DefaultCrypto = CryptoNames;
}

void* GetSSLProc(HMODULE Handle, const char* Name, bool Required) {
  void* p = GetProcAddress(Handle, Name);
  // With Required false a missing name is no error: the result is null and the caller tries
  // another name or does without.
  if (!p && Required)
    throw EOSError(Format("Entry point '%s' not found in the TLS libraries: %s", Name,
                          DynLibLastError()));
  return p;
}

void LoadOpenSSLLibs(const String& SSLLibName, const String& CryptoLibName) {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // The names are stored even when the libraries are already loaded, but then nothing is reloaded.
  s.SSLLibName = SSLLibName;
  s.CryptoLibName = CryptoLibName;
  if (s.Ready.load(std::memory_order_relaxed)) return;
  // libssl goes first, so its position in the default list steers the choice of libcrypto. The
  // pair is compared before Ready is set, so a mismatched pair raises and is not announced to
  // other threads.
  LoadLibSSL();
  LoadLibSSLMethods();
  LoadCryptoLib();
  LoadCryproLibMethods();
  CheckPair();
  s.Ready.store(true, std::memory_order_release);
}

void LoadLibSSL() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // A library that is already open is kept, whatever names are configured now.
  if (s.SSLHandle) return;
  s.SSLHandle = LoadOne(s.SSLLibName, s.DefaultSSL, s.CryptoDefaultIndex, s.SSLDefaultIndex);
}

void LoadCryptoLib() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (s.CryptoHandle) return;
  // When libssl came from the default list, its index is tried first so that both files come from
  // one release.
  s.CryptoHandle =
      LoadOne(s.CryptoLibName, s.DefaultCrypto, s.SSLDefaultIndex, s.CryptoDefaultIndex);
}

void InitSSLVersion() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (s.Generation != SSLNone) return;
  LoadCryptoLib();
  // The older name is optional and the newer one required, so a library that has neither raises
  // EOSError instead of being given a guessed generation.
  auto probe = reinterpret_cast<VersionFn>(GetSSLProc(s.CryptoHandle, "SSLeay", false));
  if (!probe)
    probe = reinterpret_cast<VersionFn>(GetSSLProc(s.CryptoHandle, "OpenSSL_version_num", true));
  s.Generation = SSLGenerationOfVersion(probe());
  s.GenerationSeen.store(s.Generation, std::memory_order_release);
}

void LoadLibSSLMethods() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  if (s.SSLMethodsBound) return;
  LoadLibSSL();
  // The generation must be known before binding, because it decides which names exist and which
  // are required.
  InitSSLVersion();
  HMODULE h = s.SSLHandle;
  const bool v10 = s.Generation == SSL_1_0;
  try {
    if (v10) {
      Bind(SSL_library_init, h, "SSL_library_init", true);
      // SSL_state and SSL_get_state take the same argument and serve the same purpose, so one
      // pointer stands for both and callers need not know the release.
      Bind(SSL_get_state, h, "SSL_state", true);
      Bind(SSL_load_error_strings, h, "SSL_load_error_strings", true);
    } else {
      Bind(SSL_get_state, h, "SSL_get_state", true);
      Bind(TLS_client_method, h, "TLS_client_method", true);
    }
    Bind(SSL_state_string_long, h, "SSL_state_string_long", true);
    Bind(SSL_write, h, "SSL_write", true);
    Bind(SSL_read, h, "SSL_read", true);
    Bind(SSL_pending, h, "SSL_pending", true);
    Bind(SSL_get_error, h, "SSL_get_error", true);
    Bind(SSL_shutdown, h, "SSL_shutdown", true);
    Bind(SSL_free, h, "SSL_free", true);
    // Deprecated from 1.1 on, where TLS_client_method with version bounds
    // replaces them.
    Bind(TLSv1_client_method, h, "TLSv1_client_method", v10);
    Bind(TLSv1_1_client_method, h, "TLSv1_1_client_method", v10);
    Bind(TLSv1_2_client_method, h, "TLSv1_2_client_method", v10);
    Bind(SSL_CTX_new, h, "SSL_CTX_new", true);
    Bind(SSL_CTX_free, h, "SSL_CTX_free", true);
    Bind(SSL_CTX_set_cipher_list, h, "SSL_CTX_set_cipher_list", true);
    Bind(SSL_new, h, "SSL_new", true);
    Bind(SSL_clear, h, "SSL_clear", true);
    Bind(SSL_SESSION_set_timeout, h, "SSL_SESSION_set_timeout", true);
    Bind(SSL_get_session, h, "SSL_get_session", true);
    Bind(SSL_set_fd, h, "SSL_set_fd", true);
    Bind(SSL_set_connect_state, h, "SSL_set_connect_state", true);
    Bind(SSL_do_handshake, h, "SSL_do_handshake", true);
    // OpenSSL 3 exports only the new name; the old one is a macro there.
    Bind(SSL_get_peer_certificate, h, "SSL_get1_peer_certificate", false);
    // Both names return a reference that the caller owns, so Connect can free the certificate the
    // same way for either.
    if (!SSL_get_peer_certificate)
      Bind(SSL_get_peer_certificate, h, "SSL_get_peer_certificate", true);
    Bind(SSL_set_session, h, "SSL_set_session", true);
    Bind(SSL_connect, h, "SSL_connect", true);
    Bind(SSL_CIPHER_get_name, h, "SSL_CIPHER_get_name", true);
    Bind(SSL_get_current_cipher, h, "SSL_get_current_cipher", true);
    Bind(SSL_CTX_set_verify, h, "SSL_CTX_set_verify", true);
    Bind(SSL_CTX_load_verify_locations, h, "SSL_CTX_load_verify_locations", true);
    Bind(SSL_CTX_set_default_verify_paths, h, "SSL_CTX_set_default_verify_paths", true);
    Bind(SSL_CTX_use_certificate_file, h, "SSL_CTX_use_certificate_file", true);
    Bind(SSL_CTX_use_PrivateKey_file, h, "SSL_CTX_use_PrivateKey_file", true);
    Bind(SSL_CTX_check_private_key, h, "SSL_CTX_check_private_key", true);
    Bind(SSL_CTX_ctrl, h, "SSL_CTX_ctrl", true);
    // Optional, since older releases lack it. TVioSSL::New looks for another way to check the host
    // name and refuses the session when there is none.
    Bind(SSL_set1_host, h, "SSL_set1_host", false);
    Bind(SSL_get0_param, h, "SSL_get0_param", false);
  } catch (...) {
    // All or nothing: a half-filled set would look usable to code that tests single pointers, and
    // the next attempt starts from a known state.
    ClearSSLPointers();
    throw;
  }
  s.SSLMethodsBound = true;
}

void LoadCryproLibMethods() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  LoadCryptoLib();
  HMODULE h = s.CryptoHandle;
  // The part common to all releases and the 1.0-only part below are bound independently, so a
  // second call can add the latter once the generation is known.
  if (!s.CryptoBothBound) {
    try {
      // DH is not used by the client; deprecated in 3.0.
      Bind(DH_new, h, "DH_new", false);
      Bind(DH_free, h, "DH_free", false);
      Bind(BN_bin2bn, h, "BN_bin2bn", true);
      Bind(X509_get_subject_name, h, "X509_get_subject_name", true);
      Bind(X509_NAME_oneline, h, "X509_NAME_oneline", true);
      Bind(X509_STORE_CTX_get_error_depth, h, "X509_STORE_CTX_get_error_depth", true);
      Bind(X509_STORE_CTX_get_error, h, "X509_STORE_CTX_get_error", true);
      Bind(X509_STORE_CTX_get_current_cert, h, "X509_STORE_CTX_get_current_cert", true);
      Bind(X509_verify_cert_error_string, h, "X509_verify_cert_error_string", true);
      Bind(X509_get_issuer_name, h, "X509_get_issuer_name", true);
      Bind(ERR_get_error_all, h, "ERR_get_error_all", false);
      // Required only where ERR_get_error_all is missing, so SSLReadError has one of the two to
      // call.
      Bind(ERR_get_error_line_data, h, "ERR_get_error_line_data", !ERR_get_error_all);
      Bind(ERR_error_string, h, "ERR_error_string", true);
      Bind(ERR_get_error, h, "ERR_get_error", true);
      Bind(ERR_clear_error, h, "ERR_clear_error", true);
      Bind(X509_free, h, "X509_free", true);
      Bind(BIO_new, h, "BIO_new", true);
      Bind(BIO_write, h, "BIO_write", true);
      Bind(BIO_s_mem, h, "BIO_s_mem", true);
      Bind(BIO_free_all, h, "BIO_free_all", true);
      Bind(PEM_read_bio_PUBKEY, h, "PEM_read_bio_PUBKEY", true);
      Bind(EVP_PKEY_free, h, "EVP_PKEY_free", true);
      Bind(EVP_PKEY_CTX_new, h, "EVP_PKEY_CTX_new", false);
      Bind(EVP_PKEY_CTX_free, h, "EVP_PKEY_CTX_free", false);
      Bind(EVP_PKEY_encrypt_init, h, "EVP_PKEY_encrypt_init", false);
      Bind(EVP_PKEY_encrypt, h, "EVP_PKEY_encrypt", false);
      Bind(EVP_PKEY_CTX_set_rsa_padding, h, "EVP_PKEY_CTX_set_rsa_padding", false);
      // Deprecated in 3.0: needed only where the modern calls are missing.
      const bool legacy = !HaveModernRSA();
      // With the modern calls present these are still bound if the library exports them, but their
      // absence is no error.
      Bind(EVP_PKEY_get1_RSA, h, "EVP_PKEY_get1_RSA", legacy);
      Bind(RSA_public_encrypt, h, "RSA_public_encrypt", legacy);
      Bind(RSA_size, h, "RSA_size", legacy);
      Bind(RSA_free, h, "RSA_free", legacy);
      Bind(X509_VERIFY_PARAM_set1_host, h, "X509_VERIFY_PARAM_set1_host", false);
      Bind(X509_VERIFY_PARAM_set1_ip_asc, h, "X509_VERIFY_PARAM_set1_ip_asc", false);
    } catch (...) {
      ClearCryptoPointers();
      throw;
    }
    s.CryptoBothBound = true;
  }
  // Skipped while the generation is still SSLNone, as when only the RSA step has loaded libcrypto.
  // LoadOpenSSLLibs probes the version first and then gets here.
  if (s.Generation == SSL_1_0 && !s.Crypto10Bound) {
    Bind(OpenSSL_add_all_algorithms, h, "OpenSSL_add_all_algorithms", false);
    // Two spellings are tried for the same job; only when both are missing does the load fail.
    if (!OpenSSL_add_all_algorithms)
      Bind(OpenSSL_add_all_algorithms, h, "OPENSSL_add_all_algorithms_noconf", true);
    Bind(EVP_cleanup, h, "EVP_cleanup", true);
    s.Crypto10Bound = true;
  }
}

void UnLoadLibSSL() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // Cleared before the library is released, so a thread that now wants TLS goes to the slow path
  // in EnsureTLS and waits for the lock.
  s.Ready.store(false, std::memory_order_release);
  if (s.SSLHandle) FreeLibrary(s.SSLHandle);
  s.SSLHandle = nullptr;
  s.SSLDefaultIndex = -1;
  s.SSLMethodsBound = false;
  ClearSSLPointers();
}

void UnLoadCryptoLib() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  s.Ready.store(false, std::memory_order_release);
  // Must run before FreeLibrary, since the function being called lives in the library that is
  // about to go.
  if (s.Generation == SSL_1_0 && s.SSLAlgorithmsAdded && EVP_cleanup) EVP_cleanup();
  if (s.CryptoHandle) FreeLibrary(s.CryptoHandle);
  s.CryptoHandle = nullptr;
  s.CryptoDefaultIndex = -1;
  s.CryptoBothBound = false;
  s.Crypto10Bound = false;
  ClearCryptoPointers();
}

void UnloadOpenSSLLibs() {
  auto& s = St();
  std::lock_guard<std::recursive_mutex> g(s.Lock);
  // libssl depends on libcrypto, so it is released first.
  UnLoadLibSSL();
  UnLoadCryptoLib();
  // The configured names are forgotten too: the next load uses the default lists unless names are
  // given again, and it probes the version anew.
  s.SSLLibName.clear();
  s.CryptoLibName.clear();
  s.Generation = SSLNone;
  s.GenerationSeen.store(SSLNone, std::memory_order_release);
}

// ---------------------------------------------------------------- errors

bool SSLReadError(TSSLError& Err) {
  // Without a bound libcrypto there is no queue to read, and false makes the callers fall back to
  // a client error.
  if (!ERR_get_error || !ERR_error_string) return false;
  const char* file = nullptr;
  const char* data = nullptr;
  int line = 0, flags = 0;
  unsigned long code;
  if (ERR_get_error_all) {
    const char* func = nullptr;
    code = ERR_get_error_all(&file, &line, &func, &data, &flags);
  } else {
    code = ERR_get_error_line_data(&file, &line, &data, &flags);
  }
  // An empty queue; Err keeps what it held.
  if (code == 0) return false;
  char buf[256] = {};
  ERR_error_string(code, buf);  // own buffer: the static one is shared by threads
  // The text belongs to the OpenSSL queue, which is cleared below, so it is copied first.
  String extra = data ? data : "";
  // The certificate failure noted by vio_verify_callback is used only when the queue entry carries
  // no detail of its own.
  if (extra.empty() && !gVerifyFailure.Get().empty()) extra = gVerifyFailure.Get();
  Err.Code = static_cast<Cardinal>(code);
  Err.Text = Format("OpenSSL error: %s:%s:%d:%s\\n", buf, file ? file : "", line, extra);
  // Only the oldest entry is reported. The rest is dropped so that a later call does not mistake
  // it for its own error.
  ERR_clear_error();
  gVerifyFailure.Get().clear();
  return true;
}

// ---------------------------------------------------------------- context

st_VioSSLConnectorFd::~st_VioSSLConnectorFd() {
  // The function pointer is null once libssl has been unloaded, and then there is nothing left to
  // call.
  if (ssl_context_ && SSL_CTX_free) SSL_CTX_free(ssl_context_);
  ssl_context_ = nullptr;
}

// OpenSSL calls this while it checks the server's certificate chain. The verdict is passed back
// unchanged, so the callback cannot accept a certificate that OpenSSL rejected; it only notes the
// reason for SSLReadError.
int vio_verify_callback(int PreverifyOk, x509_store_ctx_st* StoreContext) {
  if (!PreverifyOk && StoreContext) {
    int err = X509_STORE_CTX_get_error(StoreContext);
    int depth = X509_STORE_CTX_get_error_depth(StoreContext);
    char subject[256] = {};
    if (x509_st* cert = X509_STORE_CTX_get_current_cert(StoreContext))
      X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    gVerifyFailure.Get() = Format("certificate %s (depth %d): %s", subject, depth,
                            X509_verify_cert_error_string(err));
  }
  return PreverifyOk;
}

bool vio_set_cert_stuff(ssl_ctx_st* Context, const String& CertFile, const String& KeyFile) {
  // Without a certificate the client does not identify itself, and a key given alone is ignored.
  if (CertFile.empty()) return true;
  if (SSL_CTX_use_certificate_file(Context, CertFile.c_str(), kSSL_FILETYPE_PEM) != 1)
    return false;
  // An empty KeyFile means that one PEM file holds both the certificate and the private key.
  const String& key = KeyFile.empty() ? CertFile : KeyFile;
  if (SSL_CTX_use_PrivateKey_file(Context, key.c_str(), kSSL_FILETYPE_PEM) != 1) return false;
  // Both files may load and still not belong together; this compares them now instead of letting
  // the handshake fail later.
  return SSL_CTX_check_private_key(Context) == 1;
}

std::unique_ptr<st_VioSSLConnectorFd> NewVioSSLConnectorFd(
    const String& Key, const String& Cert, const String& CA, const String& CAPath,
    TTLSVersion TLSVersion, const String& Cipher, TSSLError& Err) {
  if (!EnsureTLS(Err)) return nullptr;
  auto& s = St();
  // Leftovers from earlier OpenSSL calls on this thread would otherwise be reported as the reason
  // for a failure below.
  ERR_clear_error();
  gVerifyFailure.Get().clear();
  const bool v10 = SSLGeneration() == SSL_1_0;
  if (v10) {
    // The 1.0 library needs this set-up once per process, so the flags are tested under the lock;
    // later releases initialise themselves.
    std::lock_guard<std::recursive_mutex> g(s.Lock);
    if (!s.SSLAlgorithmsAdded) {
      SSL_library_init();
      OpenSSL_add_all_algorithms();
      s.SSLAlgorithmsAdded = true;
    }
    if (!s.SSLErrorStringsLoaded) {
      SSL_load_error_strings();
      s.SSLErrorStringsLoaded = true;
    }
  }
  auto con = std::make_unique<st_VioSSLConnectorFd>();
  long bound = 0;  // protocol version pinned with the 1.1 method
  if (v10) {
    switch (TLSVersion) {
      // Release 1.0 has one method per protocol version, and a value that is neither tls1 nor
      // tls1_1 selects 1.2 here.
      case tls1: con->ssl_method_ = TLSv1_client_method(); break;
      case tls1_1: con->ssl_method_ = TLSv1_1_client_method(); break;
      default: con->ssl_method_ = TLSv1_2_client_method(); break;
    }
  } else {
    con->ssl_method_ = TLS_client_method();
    bound = ProtoVersionOf(TLSVersion);
  }
  // From here on con owns the context, so each early return below also frees it.
  con->ssl_context_ = SSL_CTX_new(con->ssl_method_);
  if (!con->ssl_context_) {
    QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
    return nullptr;
  }
  ssl_ctx_st* ctx = con->ssl_context_;
  // Equal lower and upper bounds pin a single version: tls1_2 sets both to 0x0303. When bound is 0
  // the library negotiates within its own limits.
  if (bound != 0 && (SSL_CTX_ctrl(ctx, kSSL_CTRL_SET_MIN_PROTO_VERSION, bound, nullptr) != 1 ||
                     SSL_CTX_ctrl(ctx, kSSL_CTRL_SET_MAX_PROTO_VERSION, bound, nullptr) != 1)) {
    QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
    return nullptr;
  }
  if (!Cipher.empty() && SSL_CTX_set_cipher_list(ctx, Cipher.c_str()) != 1) {
    QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
    return nullptr;
  }
  // Either a CA file or a CA directory turns certificate checking on; with neither, the handshake
  // does not depend on the server's certificate. TVioSSL::New repeats this test before it sets up
  // the host name.
  const bool verify = !CA.empty() || !CAPath.empty();
  SSL_CTX_set_verify(ctx, verify ? kSSL_VERIFY_PEER : kSSL_VERIFY_NONE,
                     verify ? vio_verify_callback : nullptr);
  if (!vio_set_cert_stuff(ctx, Cert, Key)) {
    QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
    return nullptr;
  }
  // A given CA that does not load fails: falling back to the system's CAs
  // would accept any publicly signed certificate.
  if (verify) {
    if (SSL_CTX_load_verify_locations(ctx, CStrOrNull(CA), CStrOrNull(CAPath)) != 1) {
      QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
      return nullptr;
    }
  } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
    return nullptr;
  }
  // Successful set-up calls can leave entries in the queue, which the next failure would pick up.
  ERR_clear_error();
  return con;
}

// ---------------------------------------------------------------- session

std::unique_ptr<TVioSSL> TVioSSL::New(int Sd, const TSSLParams& Params, TSSLError& Err) {
  auto con = NewVioSSLConnectorFd(Params.Key, Params.Cert, Params.CA, Params.CAPath,
                                  Params.TLSVersion, Params.Cipher, Err);
  if (!con) return nullptr;
  std::unique_ptr<TVioSSL> v(new TVioSSL());
  v->FSd = Sd;
  // The session object owns its context, one per connection, and every return below releases both.
  v->FNewCon = std::move(con);
  v->FSSL = SSL_new(v->FNewCon->ssl_context_);
  if (!v->FSSL) {
    QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
    return nullptr;
  }
  SSL_clear(v->FSSL);
  const bool verify = !Params.CA.empty() || !Params.CAPath.empty();
  // With an empty host the chain is still verified, but the certificate is not tied to any name.
  if (verify && !Params.Host.empty()) {
    bool ok;
    // A certificate lists numeric addresses in a separate kind of entry, so they need a call of
    // their own; the host-name call would compare against DNS names.
    if (IsIPAddress(Params.Host)) {
      ok = SSL_get0_param && X509_VERIFY_PARAM_set1_ip_asc &&
           X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(v->FSSL), Params.Host.c_str()) == 1;
    } else if (SSL_set1_host) {
      ok = SSL_set1_host(v->FSSL, Params.Host.c_str()) == 1;
    } else {
      // The longer way to the same check, for a library without SSL_set1_host. The length 0 tells
      // OpenSSL that the name ends at its NUL.
      ok = SSL_get0_param && X509_VERIFY_PARAM_set1_host &&
           X509_VERIFY_PARAM_set1_host(SSL_get0_param(v->FSSL), Params.Host.c_str(), 0) == 1;
    }
    // The name cannot be checked: refuse rather than trust the chain alone.
    if (!ok) {
      QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
      return nullptr;
    }
  }
  // The session only borrows the socket: SSL_free does not close a descriptor set this way, so
  // closing it stays with the caller.
  if (SSL_set_fd(v->FSSL, Sd) != 1) {
    QueueOrClientError(Err, CR_SERVER_HANDSHAKE_ERR);
    return nullptr;
  }
  // SSL_do_handshake serves clients and servers alike and fails if no role has been chosen before.
  SSL_set_connect_state(v->FSSL);
  return v;
}

std::unique_ptr<TVioSSL> TVioSSL::Open(int Sd, const TSSLParams& Params, Cardinal TimeoutSeconds,
                                       TSSLError& Err) {
  auto v = New(Sd, Params, Err);
  if (!v) return nullptr;
  if (!v->Connect(TimeoutSeconds)) {
    // Copied out now, because v and the error inside it are destroyed on return.
    Err = v->FLastErr;
    return nullptr;
  }
  return v;
}

TVioSSL::~TVioSSL() {
  if (FSSL && SSL_free) SSL_free(FSSL);
  FSSL = nullptr;
  // FNewCon frees the context after the session that referred to it.
}

void TVioSSL::Fail(Cardinal FallbackCode) {
  // After this, Connect, Read, Write, Pending and Shutdown no longer touch the session, as OpenSSL
  // requires after a fatal error.
  FFatal = true;
  QueueOrClientError(FLastErr, FallbackCode);
}

bool TVioSSL::Connect(Cardinal TimeoutSeconds) {
  if (!FSSL || FFatal) {
    SetClientError(FLastErr, CR_SERVER_HANDSHAKE_ERR);
    return false;
  }
  TSigPipeGuard pipeGuard;
  // SSL_get_error also looks at the queue, so an old entry would turn a mere "wait for data" into
  // a failure.
  ERR_clear_error();
  gVerifyFailure.Get().clear();
  // The handshake runs non-blocking so that a stalled server cannot hold it
  // past the time-out; the socket goes back to its own mode afterwards.
  const int flags = fcntl(FSd, F_GETFL);
  if (flags < 0 || fcntl(FSd, F_SETFL, flags | O_NONBLOCK) < 0) {
    SetClientError(FLastErr, CR_SERVER_HANDSHAKE_ERR);
    FFatal = true;
    return false;
  }
  using Clock = std::chrono::steady_clock;
  // One fixed end point for the whole handshake: many short waits cannot add up to more than the
  // time-out. With TimeoutSeconds 0 it is not used.
  const auto deadline = Clock::now() + std::chrono::seconds(TimeoutSeconds);
  bool ok = false;
  for (;;) {
    errno = 0;
    int r = SSL_do_handshake(FSSL);
    if (r == 1) {
      ok = true;
      break;
    }
    int e = SSL_get_error(FSSL, r);
    // These two results only mean that the socket is not ready yet; anything else ends the
    // handshake.
    if (e != kSSL_ERROR_WANT_READ && e != kSSL_ERROR_WANT_WRITE) {
      Fail(CR_SERVER_HANDSHAKE_ERR);
      break;
    }
    int waitMs = -1;
    if (TimeoutSeconds != 0) {
      // With a time-out of 5 seconds and 3.2 already spent, 1800 ms remain for this wait. Less
      // than one whole millisecond is cut to 0 and counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        FFatal = true;
        SetClientError(FLastErr, CR_SERVER_HANDSHAKE_ERR);
        break;
      }
      waitMs = static_cast<int>(left.count());
    }
    // Either direction can be the one that blocks, so the wait follows what OpenSSL asked for.
    pollfd p{FSd, static_cast<short>(e == kSSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    int pr = poll(&p, 1, waitMs);
    // An interrupted wait and an expired one both go round again: the handshake is tried once
    // more, and the time check above then decides.
    if (pr < 0 && errno != EINTR) {
      FFatal = true;
      SetClientError(FLastErr, CR_SERVER_HANDSHAKE_ERR);
      break;
    }
  }
  // Reached from every exit of the loop, so success, failure and time-out all restore the caller's
  // blocking mode.
  fcntl(FSd, F_SETFL, flags);
  if (!ok) return false;
  FConnected = true;
  FLastErr = {};
  gVerifyFailure.Get().clear();
  // The call hands over a reference of its own, which would leak if it were not released.
  if (x509_st* peer = SSL_get_peer_certificate(FSSL)) X509_free(peer);
  return true;
}

// Returns the byte count, or the negated SSL_get_error code: -2 means more data must arrive first,
// and the session stays usable.
int TVioSSL::Read(void* Buffer, int Size) {
  if (!FSSL || FFatal) return -kSSL_ERROR_SSL;
  TSigPipeGuard pipeGuard;
  ERR_clear_error();
  errno = 0;
  int r = SSL_read(FSSL, Buffer, Size);
  if (r > 0) return r;
  int e = SSL_get_error(FSSL, r);
  // Only these two codes end the session. An orderly close by the peer is returned as its negated
  // code without setting FFatal.
  if (e == kSSL_ERROR_SYSCALL || e == kSSL_ERROR_SSL) Fail(CR_SERVER_LOST);
  return -e;
}

// Unlike Read, a failure returns the plain SSL_write result, not the negated error code. Zero or
// less does not by itself mean the session is dead; only a system or protocol error sets FFatal.
int TVioSSL::Write(const void* Buffer, int Size) {
  if (!FSSL || FFatal) return -1;
  TSigPipeGuard pipeGuard;
  ERR_clear_error();
  errno = 0;
  int r = SSL_write(FSSL, Buffer, Size);
  if (r <= 0) {
    int e = SSL_get_error(FSSL, r);
    if (e == kSSL_ERROR_SYSCALL || e == kSSL_ERROR_SSL) Fail(CR_SERVER_LOST);
  }
  return r;
}

// Counts bytes already decrypted and held by OpenSSL. Polling the socket does not show them, so a
// caller that waits for input has to ask here first.
int TVioSSL::Pending() const { return FSSL && !FFatal ? SSL_pending(FSSL) : 0; }

void TVioSSL::Shutdown() {
  // OpenSSL forbids a shutdown after a fatal error, and before a finished handshake there is no
  // session to close.
  if (!FSSL || FFatal || !FConnected) return;
  TSigPipeGuard pipeGuard;
  // One close_notify, without waiting for the peer's: never block a close.
  const int flags = fcntl(FSd, F_GETFL);
  if (flags >= 0) fcntl(FSd, F_SETFL, flags | O_NONBLOCK);
  int saved = errno;
  ERR_clear_error();
  SSL_shutdown(FSSL);
  ERR_clear_error();
  errno = saved;
  if (flags >= 0) fcntl(FSd, F_SETFL, flags);
  // Makes a second call do nothing and CipherName return an empty text.
  FConnected = false;
}

String TVioSSL::CipherName() const {
  if (!FSSL || !FConnected) return String();
  const ssl_cipher_st* c = SSL_get_current_cipher(FSSL);
  // No cipher, or one without a name, gives an empty text; a null pointer must not reach the
  // String constructor.
  const char* n = c ? SSL_CIPHER_get_name(c) : nullptr;
  return n ? String(n) : String();
}

// ---------------------------------------------------------------- RSA

evp_pkey_st* LoadPublicKey(const Byte* Pem, Integer Length) {
  if (!Pem || Length <= 0) return nullptr;
  bio_st* bio = BIO_new(BIO_s_mem());
  if (!bio) return nullptr;
  evp_pkey_st* key = nullptr;
  // A short write leaves key null, as does text that is not a PEM public key. The key does not
  // refer to the memory buffer, which is freed in either case; the caller owns the key.
  if (BIO_write(bio, Pem, Length) == Length) key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free_all(bio);
  return key;
}

void FreePublicKey(evp_pkey_st* Key) {
  if (Key && EVP_PKEY_free) EVP_PKEY_free(Key);
}

TBytes GetEncryptedRSAData(const Byte* Data, Word DataLength, const Byte* Pem, Word PemLength,
                           Integer& OutLength) {
  // Set before anything can fail or raise, so -1 stands unless the encryption succeeds.
  OutLength = -1;
  EnsureCrypto();
  ERR_clear_error();
  evp_pkey_st* key = LoadPublicKey(Pem, PemLength);
  if (!key) return {};
  TBytes out;
  if (HaveModernRSA()) {
    evp_pkey_ctx_st* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = 0;
    // The first EVP_PKEY_encrypt has no output buffer and only reports the size needed, 256 bytes
    // for a 2048-bit key. OAEP padding takes part of that room, so data that is too long fails and
    // gives an empty result.
    if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, kRSA_PKCS1_OAEP_PADDING) > 0 &&
        EVP_PKEY_encrypt(ctx, nullptr, &len, Data, DataLength) == 1) {
      out.resize(len);
      if (EVP_PKEY_encrypt(ctx, out.data(), &len, Data, DataLength) == 1) {
        // The first size is an upper limit; the second call puts the real length in len.
        out.resize(len);
        OutLength = static_cast<Integer>(len);
      } else {
        out.clear();
      }
    }
    if (ctx) EVP_PKEY_CTX_free(ctx);
  } else {
    // This returns a reference separate from key, so both have to be freed.
    rsa_st* rsa = EVP_PKEY_get1_RSA(key);
    if (rsa) {
      out.resize(static_cast<size_t>(RSA_size(rsa)));
      int n = RSA_public_encrypt(DataLength, Data, out.data(), rsa, kRSA_PKCS1_OAEP_PADDING);
      if (n >= 0) {
        out.resize(static_cast<size_t>(n));
        OutLength = n;
      } else {
        // The buffer was sized before the call, so it is emptied to keep unfinished bytes from
        // looking like a result.
        out.clear();
      }
      RSA_free(rsa);  // also on failure
    }
  }
  EVP_PKEY_free(key);
  return out;
}

}  // namespace tarn
