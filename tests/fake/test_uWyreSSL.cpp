// The run-time TLS binding against the fake server's own OpenSSL: loading,
// verification of chain and host name, error texts, the negotiated cipher,
// I/O through the session, time-outs, and RSA-OAEP.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "client/TarnExceptions.h"
#include "client/uWyreErrors.h"
#include "client/uWyreSSL.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/RawClient.h"
#include "tests/fake/support/TestCerts.h"

using namespace tarn_test;
using tarn::TSSLError;
using tarn::TSSLParams;
using tarn::TVioSSL;

namespace {

// The binding tries these in order, newest major version first. TDefaultLibs puts both lists back,
// because some tests replace them with names that do not exist.
const std::vector<String> kSSLNames{"libssl.so.3", "libssl.so.1.1", "libssl.so"};
const std::vector<String> kCryptoNames{"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"};

// Leaves the binding loaded with the default names, whatever a test did.
struct TDefaultLibs {
  // Unloading has to come first: a load while libraries are present keeps them and ignores the
  // names, so a test's own choice would survive. As a destructor it also runs when a failed ASSERT
  // leaves the test early.
  ~TDefaultLibs() {
    tarn::UnloadOpenSSLLibs();
    tarn::SetDefaultSSLLibNames(kSSLNames, kCryptoNames);
    tarn::LoadOpenSSLLibs("", "");
  }
};

// compare() clamps the range to the end of S, so an S shorter than P compares unequal instead of
// failing.
bool StartsWith(const String& S, const String& P) { return S.compare(0, P.size(), P) == 0; }
// The size test has to stand first. With S of 1 character and P of 2, S.size() - P.size() would
// wrap to a huge position and compare() would throw.
bool EndsWith(const String& S, const String& P) {
  return S.size() >= P.size() && S.compare(S.size() - P.size(), P.size(), P) == 0;
}
bool Has(const String& S, const String& P) { return S.find(P) != String::npos; }

// The OpenSSL error form: "OpenSSL error: <text>:<file>:<line>:<data>\n",
// ending in backslash and n.
void ExpectOpenSSLText(const TSSLError& Err) {
  EXPECT_NE(Err.Code, 0u);
  EXPECT_TRUE(StartsWith(Err.Text, "OpenSSL error: error:")) << Err.Text;
  EXPECT_TRUE(EndsWith(Err.Text, "\\n")) << Err.Text;
}

// Script prefix of a TLS switch: greeting, SSL request, the server's handshake.
void ScriptTLS(TFakeServer& Srv, const TTLSOptions& O) {
  // The caller may add further steps to the same server afterwards; those run inside the TLS
  // session. The whole script is laid down before Start().
  Srv.Send(BuildGreeting(TGreeting())).ExpectSSLRequest().StartTLS(O);
}

// The client side up to the TLS handshake.
void ReachTLS(TRawClient& C, Word Port) {
  // Returns void because the ASSERT macros need that; a failure leaves this helper, not the test
  // that called it. The SSL request has sequence number 1, so the first frame inside TLS carries
  // 2, whichever side sends it.
  ASSERT_TRUE(C.Connect(Port));
  Byte seq;
  TBytes greeting;
  ASSERT_TRUE(C.ReadFrame(seq, greeting));
  ASSERT_TRUE(C.WriteAll(Frame(SSLRequestPayload(), 1)));
}

// The default host is a name the test server certificate is valid for. With an empty CA, and no
// CAPath set later, neither chain nor host is checked.
TSSLParams Params(const String& CA, const String& Host = "localhost") {
  TSSLParams p;
  p.CA = CA;
  p.Host = Host;
  return p;
}

}  // namespace

TEST(SSLBinding, GenerationByVersionNumber) {
  struct Case {
    unsigned long Version;
    tarn::TSSLVersion Want;
  };
  // The table covers both sides of the boundary: shifted right by 20 bits, 1.0.2g gives 0x100 and
  // still belongs to the old generation, while 1.1.0g gives 0x101 and is the first of the new one.
  // 3.0.19 gives 0x300 and shares the 1.1 generation.
  const Case cases[] = {
      {0x0090819fUL, tarn::SSL_1_0},  // 0.9.8y
      {0x1000207fUL, tarn::SSL_1_0},  // 1.0.2g: version >> 20 is 0x100
      {0x1010007fUL, tarn::SSL_1_1},  // 1.1.0g
      {0x1010117fUL, tarn::SSL_1_1},  // 1.1.1w
      {0x30000130UL, tarn::SSL_1_1},  // 3.0.19
  };
  for (const auto& c : cases) EXPECT_EQ(tarn::SSLGenerationOfVersion(c.Version), c.Want) << c.Version;
}

TEST(SSLBinding, LoadsTheDefaultPairOnce) {
  TDefaultLibs restore;
  // An earlier test may have left the libraries loaded. The call then changes nothing, and the
  // checks below hold either way.
  tarn::LoadOpenSSLLibs("", "");
  EXPECT_TRUE(tarn::IsOpenSSLLoaded());
  // The machine's OpenSSL (the one this test links) is 1.1 or later.
  EXPECT_EQ(tarn::SSLGeneration(),
            (OpenSSL_version_num() >> 20) > 0x100 ? tarn::SSL_1_1 : tarn::SSL_1_0);
  // Loaded libraries are kept: a later call with names that do not exist
  // changes nothing.
  EXPECT_NO_THROW(tarn::LoadOpenSSLLibs("libtarn-none.so", "libtarn-none.so"));
  EXPECT_TRUE(tarn::IsOpenSSLLoaded());
}

TEST(SSLBinding, ConfiguredNamesAreTheOnlyOnesTried) {
  TDefaultLibs restore;
  struct Case {
    String SSL, Crypto, Named;
  };
  // One name is missing in each case and the other is left empty, which selects the defaults. The
  // error must therefore name the configured library, with no fallback to a default that would
  // have loaded.
  const Case cases[] = {
      {"libtarn-missing-ssl.so.9", "", "libtarn-missing-ssl.so.9"},
      {"", "libtarn-missing-crypto.so.9", "libtarn-missing-crypto.so.9"},
  };
  for (const auto& c : cases) {
    // Needed in every round: with libraries still loaded, the bad names would be ignored and no
    // exception would come.
    tarn::UnloadOpenSSLLibs();
    try {
      tarn::LoadOpenSSLLibs(c.SSL, c.Crypto);
      ADD_FAILURE() << "loaded although " << c.Named << " does not exist";
    } catch (const tarn::EOSError& e) {
      EXPECT_TRUE(Has(e.Message(), c.Named)) << e.Message();
    }
    // A failed load must not count as loaded, even in the second case, where only the crypto
    // library is missing.
    EXPECT_FALSE(tarn::IsOpenSSLLoaded());
  }
}

TEST(SSLBinding, DefaultNamesAreTriedInOrder) {
  TDefaultLibs restore;
  tarn::UnloadOpenSSLLibs();
  // The first name of each list is missing, so success proves that the search went on to the
  // second. The machine must therefore have the .so.3 libraries.
  tarn::SetDefaultSSLLibNames({"libtarn-missing-ssl.so.9", "libssl.so.3"},
                              {"libtarn-missing-crypto.so.9", "libcrypto.so.3"});
  EXPECT_NO_THROW(tarn::LoadOpenSSLLibs("", ""));
  EXPECT_TRUE(tarn::IsOpenSSLLoaded());

  tarn::UnloadOpenSSLLibs();
  // The crypto names are the real ones, so the failure can only come from the TLS list. The
  // message has to mention both names tried, not just the last.
  tarn::SetDefaultSSLLibNames({"libtarn-a.so", "libtarn-b.so"}, kCryptoNames);
  try {
    tarn::LoadOpenSSLLibs("", "");
    ADD_FAILURE() << "loaded without any TLS library";
  } catch (const tarn::EOSError& e) {
    EXPECT_TRUE(Has(e.Message(), "libtarn-a.so") && Has(e.Message(), "libtarn-b.so"))
        << e.Message();
  }
}

TEST(SSLContext, RefusesWhatOpenSSLRejects) {
  const TTestPKI& pki = TTestPKI::Get();
  struct Case {
    const char* Name;
    String CA, Cert, Key, Cipher;
    const char* Mentions;  // part of OpenSSL's own text
  };
  const Case cases[] = {
      {"CA file that is not PEM", pki.GarbageFile, "", "", "", "no certificate or crl found"},
      {"CA file that does not exist", pki.MissingFile, "", "", "", "No such file"},
      {"cipher list OpenSSL rejects", "", "", "", "NO-SUCH-CIPHER", "no cipher match"},
      {"client certificate that does not exist", "", pki.MissingFile, "", "", "No such file"},
      {"key that does not match the certificate", "", pki.ClientCertFile, pki.ServerKeyFile, "",
       "values mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSSLError err;
    // The arguments run key, certificate, CA, while the table's columns run CA, certificate, key.
    // All are strings, so a swap would still compile.
    auto con = tarn::NewVioSSLConnectorFd(c.Key, c.Cert, c.CA, "", tarn::tlsAuto, c.Cipher, err);
    EXPECT_EQ(con, nullptr);
    ExpectOpenSSLText(err);
    EXPECT_TRUE(Has(err.Text, c.Mentions)) << err.Text;
  }
  TSSLError err;
  // The counterpart to the refusals: a good CA with a known cipher must give a connector, or the
  // cases above would also pass if the function always failed.
  EXPECT_NE(tarn::NewVioSSLConnectorFd("", "", pki.CAFile, "", tarn::tlsAuto,
                                       "ECDHE-RSA-AES128-GCM-SHA256", err),
            nullptr)
      << err.Text;
}

TEST(SSLSession, VerifiesChainAndHostOnlyWithACA) {
  const TTestPKI& pki = TTestPKI::Get();
  // A CA directory as OpenSSL looks it up: <subject hash>.0
  const String caPath = pki.Dir + "/capath";
  std::filesystem::create_directories(caPath);
  char hash[16];
  // OpenSSL finds a CA in a directory by file name alone: eight hex digits of the subject hash,
  // padded with zeros, then a counter. A hash of 0x1a2b3c gives "001a2b3c.0", which takes 11 bytes
  // with its terminator.
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(pki.CA));
  std::error_code ec;
  // Overwriting keeps the test repeatable when the directory still holds an earlier copy.
  std::filesystem::copy_file(pki.CAFile, caPath + "/" + hash,
                             std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << ec.message();

  struct Case {
    const char* Name;
    String CA, CAPath, Host;
    X509* ServerCert;
    bool Accepted;
    const char* Reason;  // OpenSSL's verification text when refused
  };
  // "127.0.0.1.example" has to be checked as a host name, hence the host name text and not the IP
  // one. pki.Dir is the parent of caPath, so the hashed file lies one level too deep to be found
  // there. The last two cases use bad certificates and still connect, because without a CA nothing
  // is verified.
  const Case cases[] = {
      {"right CA and name", pki.CAFile, "", "localhost", pki.ServerCert, true, ""},
      {"right CA and address", pki.CAFile, "", "127.0.0.1", pki.ServerCert, true, ""},
      {"right CA and IPv6 address", pki.CAFile, "", "::1", pki.ServerCert, true, ""},
      {"CA directory", "", caPath, "localhost", pki.ServerCert, true, ""},
      {"name not in the certificate", pki.CAFile, "", "localhost", pki.WrongNameCert, false,
       "hostname mismatch"},
      {"address not in the certificate", pki.CAFile, "", "127.0.0.2", pki.ServerCert, false,
       "IP address mismatch"},
      {"name that only begins like the address", pki.CAFile, "", "127.0.0.1.example",
       pki.ServerCert, false, "hostname mismatch"},
      {"certificate of another authority", pki.CAFile, "", "localhost", pki.OtherServerCert,
       false, "unable to get local issuer certificate"},
      {"CA directory without that authority", "", pki.Dir, "localhost", pki.ServerCert, false,
       "unable to get local issuer certificate"},
      {"wrong name without a CA", "", "", "localhost", pki.WrongNameCert, true, ""},
      {"other authority without a CA", "", "", "localhost", pki.OtherServerCert, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeServer srv;
    TTLSOptions o;
    o.Cert = c.ServerCert;
    // When the client refuses the certificate, the server's handshake fails as well. Announcing it
    // lets Finish() be expected empty in both branches.
    o.ExpectFailure = !c.Accepted;
    ScriptTLS(srv, o);
    if (c.Accepted) srv.ExpectPayload(Bytes("hello")).Send(Bytes("world")).ExpectClose();
    srv.Start();
    TRawClient raw;
    ReachTLS(raw, srv.Port());
    TSSLParams p = Params(c.CA, c.Host);
    p.CAPath = c.CAPath;
    TSSLError err;
    auto ssl = TVioSSL::Open(raw.Fd(), p, 5, err);
    if (c.Accepted) {
      ASSERT_NE(ssl, nullptr) << err.Text;
      TBytes f = Frame(Bytes("hello"), 2);
      EXPECT_EQ(ssl->Write(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
      // The answer is one frame of 4 header bytes and 5 of payload, expected from a single read. A
      // failed read returns zero or less and is turned into an empty buffer, so the comparison
      // fails instead of resizing to a negative length.
      TBytes in(64);
      int n = ssl->Read(in.data(), static_cast<int>(in.size()));
      in.resize(n > 0 ? n : 0);
      EXPECT_EQ(in, Frame(Bytes("world"), 3));
      // The order matters: the TLS shutdown needs the socket, so the session is closed and
      // released before the raw client lets go of the connection. The server can then report a
      // clean close.
      ssl->Shutdown();
      ssl.reset();
      raw.ShutdownAndDrain();
      EXPECT_TRUE(srv.Finish().empty());
      EXPECT_TRUE(srv.TLSInfo().CleanClose);
    } else {
      EXPECT_EQ(ssl, nullptr);
      ExpectOpenSSLText(err);
      EXPECT_TRUE(Has(err.Text, "certificate verify failed")) << err.Text;
      EXPECT_TRUE(Has(err.Text, c.Reason)) << err.Text;
      raw.Close();
      EXPECT_TRUE(srv.Finish().empty());
    }
  }
}

TEST(SSLSession, ReportsTheNegotiatedCipher) {
  struct Case {
    const char* Name;
    int ServerMax;
    tarn::TTLSVersion Client;
    String Cipher;
    String Version;
  };
  // A cipher list governs TLS 1.2 and older only, so the first case caps the server at 1.2; under
  // TLS 1.3 the listed name could not be negotiated. A ServerMax of 0 sets no cap.
  const Case cases[] = {
      {"TLS 1.2 with a cipher list", TLS1_2_VERSION, tarn::tlsAuto, "ECDHE-RSA-AES128-GCM-SHA256",
       "TLSv1.2"},
      {"client pinned to TLS 1.2", 0, tarn::tls1_2, "", "TLSv1.2"},
      {"newest protocol", 0, tarn::tlsAuto, "", "TLSv1.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeServer srv;
    TTLSOptions o;
    o.MaxVersion = c.ServerMax;
    ScriptTLS(srv, o);
    srv.ExpectClose();
    srv.Start();
    TRawClient raw;
    ReachTLS(raw, srv.Port());
    TSSLParams p = Params(TTestPKI::Get().CAFile);
    p.Cipher = c.Cipher;
    p.TLSVersion = c.Client;
    TSSLError err;
    auto ssl = TVioSSL::Open(raw.Fd(), p, 5, err);
    ASSERT_NE(ssl, nullptr) << err.Text;
    const String cipher = ssl->CipherName();
    ssl->Shutdown();
    ssl.reset();
    raw.ShutdownAndDrain();
    EXPECT_TRUE(srv.Finish().empty());
    EXPECT_EQ(cipher, srv.TLSInfo().Cipher);
    // Only a configured list makes the cipher predictable. The other cases rely on both ends
    // reporting the same name.
    if (!c.Cipher.empty()) {
      EXPECT_EQ(cipher, c.Cipher);
    }
    EXPECT_EQ(srv.TLSInfo().Version, c.Version);
  }
}

TEST(SSLSession, PresentsTheClientCertificate) {
  const TTestPKI& pki = TTestPKI::Get();
  struct Case {
    const char* Name;
    String Cert, Key;
    bool Accepted;
  };
  // With an empty key name the private key is read from the certificate file, which the second
  // case relies on.
  const Case cases[] = {
      {"certificate and key", pki.ClientCertFile, pki.ClientKeyFile, true},
      {"key inside the certificate file", pki.ClientCombinedFile, "", true},
      {"no certificate", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeServer srv;
    TTLSOptions o;
    o.ClientCA = pki.CA;
    o.ExpectFailure = !c.Accepted;
    ScriptTLS(srv, o);
    // Under TLS 1.3 the server's refusal reaches the client after its
    // handshake has finished: the client learns it at its first read.
    if (c.Accepted) srv.ExpectPayload(Bytes("x")).ExpectClose();
    srv.Start();
    TRawClient raw;
    ReachTLS(raw, srv.Port());
    TSSLParams p = Params(pki.CAFile);
    p.Cert = c.Cert;
    p.Key = c.Key;
    TSSLError err;
    auto ssl = TVioSSL::Open(raw.Fd(), p, 5, err);
    if (c.Accepted) {
      ASSERT_NE(ssl, nullptr) << err.Text;
      TBytes f = Frame(Bytes("x"), 2);
      EXPECT_GT(ssl->Write(f.data(), static_cast<int>(f.size())), 0);
      ssl->Shutdown();
    } else if (ssl) {
      Byte b[16];
      EXPECT_LT(ssl->Read(b, sizeof b), 0);
      EXPECT_NE(ssl->LastErrNo(), 0u);
    } else {
      EXPECT_NE(err.Code, 0u);
    }
    ssl.reset();
    raw.ShutdownAndDrain();
    EXPECT_TRUE(srv.Finish().empty());
    if (c.Accepted) {
      EXPECT_TRUE(Has(srv.TLSInfo().ClientSubject, "CN=tarn-client"));
    }
  }
}

TEST(SSLSession, PendingBytesAreReadWithoutTheSocket) {
  TFakeServer srv;
  ScriptTLS(srv, {});
  srv.Send(Bytes("first")).Send(Bytes("second")).ExpectClose();
  srv.Start();
  TRawClient raw;
  ReachTLS(raw, srv.Port());
  TSSLError err;
  auto ssl = TVioSSL::Open(raw.Fd(), Params(""), 5, err);
  ASSERT_NE(ssl, nullptr) << err.Text;
  // Wait until both records have arrived, then take the first 4 bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Byte b[64];
  // The first record holds 9 bytes: the header 5, 0, 0, 2 (length 5 in three bytes, low byte
  // first, then the sequence number) and "first". Taking 4 leaves 5 already decrypted.
  ASSERT_EQ(ssl->Read(b, 4), 4);
  EXPECT_EQ(TBytes(b, b + 4), Bytes({5, 0, 0, 2}));
  EXPECT_EQ(ssl->Pending(), 5);  // the rest of the first record
  ASSERT_EQ(ssl->Read(b, 5), 5);
  EXPECT_EQ(TBytes(b, b + 5), Bytes("first"));
  // Zero here does not mean that the peer has sent nothing more: the second record is still
  // unread, but Pending() counts only what is left of the record already opened.
  EXPECT_EQ(ssl->Pending(), 0);
  ssl->Shutdown();
  ssl.reset();
  raw.ShutdownAndDrain();
  EXPECT_TRUE(srv.Finish().empty());
}

TEST(SSLSession, StalledOrDroppedHandshakeFailsInTime) {
  struct Case {
    const char* Name;
    bool Drop;
  };
  for (const Case c : {Case{"server never answers", false}, Case{"server drops the line", true}}) {
    SCOPED_TRACE(c.Name);
    TFakeServer srv;
    srv.Send(BuildGreeting(TGreeting())).ExpectSSLRequest();
    if (c.Drop)
      srv.Close();
    else
      srv.Stall(30000);
    srv.Start();
    TRawClient raw;
    ReachTLS(raw, srv.Port());
    TSSLError err;
    const TSSLParams p = Params(TTestPKI::Get().CAFile);
    // The stalled server stays silent far longer than the 1 second given to Open(), so only the
    // client's own time-out can end the wait. The bounds of 900 ms and 3 s leave room for timer
    // slack and a busy machine.
    auto t0 = std::chrono::steady_clock::now();
    auto ssl = TVioSSL::Open(raw.Fd(), p, 1, err);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(ssl, nullptr);
    EXPECT_NE(err.Code, 0u);
    EXPECT_FALSE(err.Text.empty());
    if (!c.Drop) {
      EXPECT_EQ(err.Code, tarn::CR_SERVER_HANDSHAKE_ERR);
      EXPECT_EQ(err.Text, "Error in server handshake");
      EXPECT_GE(took, std::chrono::milliseconds(900));
    }
    EXPECT_LT(took, std::chrono::seconds(3));
    raw.Close();
    // The stalled server still has most of its pause ahead, so it is given no time to finish; the
    // one that dropped the line gets 5000.
    srv.Finish(c.Drop ? 5000 : 0, false);
  }
}

TEST(SSLSession, WritingToAPeerThatLeftDoesNotRaiseSIGPIPE) {
  struct sigaction old {};
  // A null new action only queries the current one. If SIGPIPE were ignored already, the test
  // would pass without proving anything.
  sigaction(SIGPIPE, nullptr, &old);
  ASSERT_EQ(old.sa_handler, SIG_DFL);  // a stray SIGPIPE would end this program
  TFakeServer srv;
  ScriptTLS(srv, {});
  srv.Close();
  srv.Start();
  TRawClient raw;
  ReachTLS(raw, srv.Port());
  TSSLError err;
  auto ssl = TVioSSL::Open(raw.Fd(), Params(""), 5, err);
  ASSERT_NE(ssl, nullptr) << err.Text;
  // Waits for the server's script to end before writing, so that the peer has really gone.
  EXPECT_TRUE(srv.Finish().empty());
  TBytes chunk(16384, 'z');
  int last = 1;
  // The first writes may succeed, since the kernel buffers them until it learns that the peer has
  // left. The loop stops at the first failure, and after 200 chunks of 16384 bytes (about 3 MB) at
  // the latest.
  for (int i = 0; i < 200 && last > 0; ++i) last = ssl->Write(chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_LE(last, 0);
  EXPECT_NE(ssl->LastErrNo(), 0u);
  Byte b[8];
  EXPECT_LT(ssl->Read(b, sizeof b), 0);
  ssl->Shutdown();  // nothing after a fatal error, and no crash
}

TEST(SSLRsa, OAEPCipherTextDecryptsWithThePrivateKey) {
  const TTestPKI& pki = TTestPKI::Get();
  const TBytes pem = Bytes(pki.RSAPublicPem);
  // A caching_sha2_password payload: the password with its 0 byte, XORed
  // with a 20-byte scramble.
  TBytes data = Bytes("s3cret pass");
  data.push_back(0);
  const TBytes scramble = DefaultScramble();
  // The payload is 11 characters and a 0 byte, 12 in all, so the 20-byte scramble does not wrap
  // here; the modulo covers longer passwords.
  for (size_t i = 0; i < data.size(); ++i) data[i] ^= scramble[i % scramble.size()];
  tarn::Integer len = 0;
  TBytes c1 = tarn::GetEncryptedRSAData(data.data(), static_cast<tarn::Word>(data.size()),
                                        pem.data(), static_cast<tarn::Word>(pem.size()), len);
  ASSERT_EQ(len, 256);  // a 2048-bit key
  ASSERT_EQ(c1.size(), 256u);
  EXPECT_EQ(RSADecryptOAEP(pki.RSAKey, c1), data);
  // OAEP is randomised: the same input encrypts differently every time.
  TBytes c2 = tarn::GetEncryptedRSAData(data.data(), static_cast<tarn::Word>(data.size()),
                                        pem.data(), static_cast<tarn::Word>(pem.size()), len);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(RSADecryptOAEP(pki.RSAKey, c2), data);
  // The largest input OAEP with SHA-1 takes under a 256-byte key is 214 bytes.
  TBytes max(214, 'm');
  // The limit follows from the padding: 256 bytes of key, less two SHA-1 hashes of 20 and 2 more
  // bytes, leaves 214.
  EXPECT_EQ(RSADecryptOAEP(pki.RSAKey, tarn::GetEncryptedRSAData(
                                           max.data(), 214, pem.data(),
                                           static_cast<tarn::Word>(pem.size()), len)),
            max);
}

TEST(SSLRsa, BadKeyOrInputGivesNothing) {
  const TBytes pem = Bytes(TTestPKI::Get().RSAPublicPem);
  const TBytes notPem = Bytes("-----BEGIN PUBLIC KEY-----\nnot base64 at all\n-----END PUBLIC KEY-----\n");
  // One byte over the OAEP limit of 214. The cases with a bad key use only 10 bytes, so that the
  // key is the sole reason for their failure.
  TBytes data(215, 'd');
  struct Case {
    const char* Name;
    TBytes Key;
    size_t DataLength;
  };
  const Case cases[] = {
      {"not a key", notPem, 10},
      {"empty key", TBytes{}, 10},
      {"input too long for the key", pem, 215},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    tarn::Integer len = 0;
    TBytes out = tarn::GetEncryptedRSAData(data.data(), static_cast<tarn::Word>(c.DataLength),
                                           c.Key.data(), static_cast<tarn::Word>(c.Key.size()), len);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(len, -1);
    TSSLError err;
    tarn::SSLReadError(err);  // leave no error behind for the next case
  }
  TSSLError err;
  tarn::Integer len = 0;
  // Repeats the oversized input, this time leaving the error queued so that its text can be
  // examined.
  tarn::GetEncryptedRSAData(data.data(), 215, pem.data(), static_cast<tarn::Word>(pem.size()), len);
  ASSERT_TRUE(tarn::SSLReadError(err));
  ExpectOpenSSLText(err);
  EXPECT_FALSE(tarn::SSLReadError(err));  // the queue is empty afterwards
}

TEST(SSLRsa, CryptoLibraryThatDoesNotLoadRaisesTheEngineException) {
  TDefaultLibs restore;
  tarn::UnloadOpenSSLLibs();
  // The failed load sets the stage: the encryption below is given no library names, yet its error
  // must mention this one, so the configured name outlives the failure.
  EXPECT_THROW(tarn::LoadOpenSSLLibs("", "libtarn-missing-crypto.so.9"), tarn::EOSError);
  const TBytes pem = Bytes(TTestPKI::Get().RSAPublicPem);
  Byte data[4] = {1, 2, 3, 4};
  tarn::Integer len = 0;
  try {
    tarn::GetEncryptedRSAData(data, 4, pem.data(), static_cast<tarn::Word>(pem.size()), len);
    ADD_FAILURE() << "encrypted without a crypto library";
  } catch (const tarn::EMySQLException& e) {
    // The exception carries two texts: a fixed message for the user, and a fuller one that names
    // the library.
    EXPECT_EQ(e.MySQLErrorMsg(), "Error load SSL Library");
    EXPECT_TRUE(Has(e.Message(), "libtarn-missing-crypto.so.9")) << e.Message();
    EXPECT_TRUE(tarn::IsSilentException(e));
  }
}
