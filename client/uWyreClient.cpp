#include "client/uWyreClient.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "client/uWyreNewPassword.h"
#include "client/uWyreSSL.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

constexpr size_t kMaxUserBytes = 32;
constexpr size_t kMaxDbBytes = 64;

TBytes BytesOf(std::string_view S) { return TBytes(S.begin(), S.end()); }
String TextOf(const TBytes& B) { return String(B.begin(), B.end()); }

void PutZ(TBytes& Out, std::string_view S) {
  Out.insert(Out.end(), S.begin(), S.end());
  Out.push_back(0);
}

// Bytes from Pos up to the first 0 byte or End; Pos moves past the 0 byte.
String ReadZ(const Byte* Data, size_t Len, size_t& Pos) {
  size_t e = Pos;
  while (e < Len && Data[e] != 0) ++e;
  String s(reinterpret_cast<const char*>(Data + Pos), e - Pos);
  Pos = e < Len ? e + 1 : e;
  return s;
}

// The name of a file setting as the socket layer takes it.
TBytes FileNameBytes(const String& Name) {
  TBytes b = BytesOf(Name);
  if (!b.empty()) b.push_back(0);
  return b;
}

}  // namespace

// ---- handshake pieces --------------------------------------------------------------

Cardinal ParseGreeting(const Byte* Data, size_t Len, TMysqlGreeting& G) {
  G = TMysqlGreeting();
  if (Len < 1) return CR_SERVER_HANDSHAKE_ERR;
  G.ProtocolVersion = Data[0];
  if (G.ProtocolVersion != PROTOCOL_VERSION && G.ProtocolVersion != PROTOCOL_VERSION - 1)
    return CR_VERSION_ERROR;
  size_t pos = 1;
  size_t nul = pos;
  while (nul < Len && Data[nul] != 0) ++nul;
  if (nul >= Len) return CR_SERVER_HANDSHAKE_ERR;
  G.VersionText.assign(reinterpret_cast<const char*>(Data + pos), nul - pos);
  pos = nul + 1;
  try {
    // MariaDB puts "5.5.5-" before its own version for old clients' sake.
    std::string_view v = G.VersionText;
    if (v.size() > 6 && v.substr(0, 6) == "5.5.5-") v.remove_prefix(6);
    G.ServerVersion = GetMySQLVersionFromString(v);
  } catch (const std::exception&) {
    return CR_SERVER_HANDSHAKE_ERR;
  }
  if (Len - pos < 4 + 8) return CR_SERVER_HANDSHAKE_ERR;
  G.ThreadId = ReadInt32(Data + pos);
  pos += 4;
  G.Scramble.assign(Data + pos, Data + pos + 8);
  pos += 8;
  if (pos < Len) ++pos;  // filler
  if (Len - pos < 2) return 0;  // servers of the oldest protocol stop here
  G.Capabilities = ReadUInt2(Data + pos);
  pos += 2;
  if (Len - pos < 16) return 0;
  G.HasExtended = true;
  G.Language = Data[pos];
  G.Status = ReadUInt2(Data + pos + 1);
  G.Capabilities |= static_cast<Cardinal>(ReadUInt2(Data + pos + 3)) << 16;
  if (!(G.Capabilities & CLIENT_MYSQL)) G.ExtCapabilities = static_cast<Cardinal>(ReadInt32(Data + pos + 12));
  const int authLen = (G.Capabilities & CLIENT_PLUGIN_AUTH) ? Data[pos + 5] : 0;
  pos += 16;
  if (G.Capabilities & CLIENT_SECURE_CONNECTION) {
    const size_t want = static_cast<size_t>(std::max(13, authLen - 8));
    const size_t n = std::min(want, Len - pos);
    size_t take = n;
    if (take > 0 && Data[pos + take - 1] == 0) --take;
    G.Scramble.insert(G.Scramble.end(), Data + pos, Data + pos + take);
    pos += n;
  }
  if (G.Capabilities & CLIENT_PLUGIN_AUTH) G.AuthPluginName = ReadZ(Data, Len, pos);
  return 0;
}

Byte HandshakeCollation(const String& CharacterSet, const TMySQLVersion& ServerVersion) {
  const bool mb4 = ServerVersion.Maj > 5 ||
                   (ServerVersion.Maj == 5 && (ServerVersion.Minor > 5 ||
                                               (ServerVersion.Minor == 5 && ServerVersion.Patch >= 3)));
  constexpr Byte utf8mb4 = 45, utf8mb3 = 33;
  const Byte n = CharacterSet.empty() ? 0 : DefaultCollationNumber(CharacterSet);
  if (n == 0 || (n == utf8mb4 && !mb4)) return mb4 ? utf8mb4 : utf8mb3;
  return n;
}

TClientFlagsChoice NegotiateClientFlags(Cardinal ClientFlag, Cardinal ServerCapabilities,
                                        bool Compress, bool UseSSL, bool /*HasCA*/, bool HasDb,
                                        std::string_view AuthPluginName,
                                        Cardinal ServerExtCapabilities) {
  TClientFlagsChoice r;
  Cardinal f = ClientFlag | CLIENT_DEFAULT_FLAGS;
  if (UseSSL) f |= CLIENT_SSL;
  // The flag promises a database name in the response: only with one.
  f = HasDb ? (f | CLIENT_CONNECT_WITH_DB) : (f & ~CLIENT_CONNECT_WITH_DB);
  const bool compress = (ServerCapabilities & CLIENT_COMPRESS) &&
                        (Compress || (ClientFlag & CLIENT_COMPRESS));
  f = compress ? (f | CLIENT_COMPRESS) : (f & ~CLIENT_COMPRESS);
  const bool wishSSL = UseSSL || (f & CLIENT_SSL);
  if ((ServerCapabilities & CLIENT_SSL) && wishSSL) {
    f |= CLIENT_SSL;
    r.UseSSL = true;
  } else {
    f &= ~CLIENT_SSL;
    r.UseSSL = false;
    // TLS asked for is TLS or nothing: continuing in the clear would let
    // anyone on the path strip it.
    r.TLSRefused = wishSSL;
  }
  // Announced only for caching_sha2_password: other servers would then send
  // switches to methods the client cannot answer.
  f = AuthPluginName == kCachingSha2Plugin ? (f | CLIENT_PLUGIN_AUTH) : (f & ~CLIENT_PLUGIN_AUTH);
  if ((f & CLIENT_PROTOCOL_41) &&
      !(ServerCapabilities & (CLIENT_MULTI_RESULTS | CLIENT_SECURE_CONNECTION | CLIENT_RESERVED)))
    f &= ~CLIENT_41_FLAGS;
  // The session's character sets and SQL mode then come with every OK packet.
  const bool track = (ServerCapabilities & CLIENT_SESSION_TRACK) && (f & CLIENT_PROTOCOL_41);
  f = track ? (f | CLIENT_SESSION_TRACK) : (f & ~CLIENT_SESSION_TRACK);
  // Left-out definitions are taken from those kept of the statement; only
  // with tracking does the client know the character set they were sent in.
  if (track && !(ServerCapabilities & CLIENT_MYSQL) &&
      (ServerExtCapabilities & MARIADB_CLIENT_CACHE_METADATA)) {
    f &= ~CLIENT_MYSQL;
    r.ExtClientFlag = MARIADB_CLIENT_CACHE_METADATA;
  }
  r.ClientFlag = f;
  return r;
}

String CutUtf8(std::string_view S, size_t MaxBytes) {
  if (S.size() <= MaxBytes) return String(S);
  size_t n = MaxBytes;
  // Back off over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<Byte>(S[n]) & 0xC0) == 0x80) --n;
  return String(S.substr(0, n));
}

TBytes BuildHandshakeResponse(const THandshakeParams& P) {
  TBytes out(P.Protocol41 ? 32 : 5, 0);
  out.reserve(64 + P.User.size() + P.AuthData.size() + P.Db.size() + P.PluginName.size());
  if (P.Protocol41) {
    int4store(out.data(), P.ClientFlag);
    int4store(out.data() + 4, P.MaxPacketSize);
    out[8] = P.Collation;
    int4store(out.data() + 28, P.ExtClientFlag);
  } else {
    out[0] = static_cast<Byte>(P.ClientFlag);
    out[1] = static_cast<Byte>(P.ClientFlag >> 8);
    int3store(out.data() + 2, P.MaxPacketSize);
  }
  PutZ(out, CutUtf8(P.User, kMaxUserBytes));
  if (P.AuthData.empty())
    out.push_back(0);
  else
    out.insert(out.end(), P.AuthData.begin(), P.AuthData.end());
  if (!P.Db.empty()) PutZ(out, CutUtf8(P.Db, kMaxDbBytes));
  if (!P.PluginName.empty()) PutZ(out, P.PluginName);
  return out;
}

TAuthReply ParseAuthReply(const Byte* Data, size_t Len, Cardinal ServerCapabilities) {
  TAuthReply r;
  if (Len == 0) return r;
  switch (Data[0]) {
    case PACKET_OK:
      r.Kind = arOK;
      break;
    case PACKET_EOF:
      if (Len == 1 && (ServerCapabilities & CLIENT_SECURE_CONNECTION)) {
        r.Kind = arOldPassword;
      } else {
        r.Kind = arSwitch;
        size_t pos = 1;
        r.PluginName = ReadZ(Data, Len, pos);
        const String data = ReadZ(Data, Len, pos);
        r.Data.assign(data.begin(), data.end());
      }
      break;
    case PACKET_AUTH_MORE_DATA:
      r.Kind = arMoreData;
      r.Data.assign(Data + 1, Data + Len);
      break;
    default:
      break;
  }
  return r;
}

Int64 MatchedRows(std::string_view Info, Int64 AffectedRows) {
  size_t i = 0;
  while (i < Info.size() && (Info[i] < '0' || Info[i] > '9')) ++i;
  if (i == Info.size()) return AffectedRows;
  UInt64 n = 0;
  for (; i < Info.size() && Info[i] >= '0' && Info[i] <= '9'; ++i) {
    // A count past the signed range is no count the server sends.
    if (n > (static_cast<UInt64>(INT64_MAX) - 9) / 10) return AffectedRows;
    n = n * 10 + static_cast<UInt64>(Info[i] - '0');
  }
  return static_cast<Int64>(n);
}

bool ParseOKPacket(const Byte* Data, size_t Len, bool Transactions, bool Protocol41,
                   TOKPacket& R, bool SessionTrack) {
  R = TOKPacket();
  if (Len < 1 || Data[0] != PACKET_OK) return false;
  const Byte* p = Data + 1;
  const Byte* end = Data + Len;
  if (!TryNetFieldLength(p, end, R.AffectedRows) || !TryNetFieldLength(p, end, R.InsertId))
    return false;
  if (Transactions && end - p >= 2) {
    R.HasStatus = true;
    R.Status = ReadUInt2(p);
    p += 2;
  }
  if (Protocol41 && end - p >= 2) {
    R.HasWarnings = true;
    R.Warnings = ReadUInt2(p);
    p += 2;
  }
  Int64 n = 0;
  if (!SessionTrack) {
    if (p < end && TryNetFieldLength(p, end, n) && n > 0) {
      R.HasInfo = true;
      const size_t take = static_cast<size_t>(std::min<Int64>(n, end - p));
      R.Info.assign(p, p + take);
    }
    return true;
  }
  // With session tracking the info text is a counted string and the
  // session-state block follows it: both must lie inside the packet.
  if (p == end) return true;
  if (!TryNetFieldLength(p, end, n) || n < 0 || n > end - p) return false;
  if (n > 0) {
    R.HasInfo = true;
    R.Info.assign(p, p + n);
  }
  p += n;
  if (!(R.Status & SERVER_SESSION_STATE_CHANGED) || p == end) return true;
  if (!TryNetFieldLength(p, end, n) || n < 0 || n > end - p) return false;
  R.HasSessionState = true;
  R.SessionState.assign(p, p + n);
  return true;
}

bool ParseErrPacket(const Byte* Data, size_t Len, bool Protocol41, bool OldProtocol, TErrPacket& R) {
  R = TErrPacket();
  if (Len < 4 || Data[0] != PACKET_ERROR) return false;
  size_t off = 1;
  if (!OldProtocol) {
    R.ErrorNo = ReadUInt2(Data + 1);
    off = 3;
    if (Protocol41 && Data[3] == '#') {
      off = std::min<size_t>(Len, 9);
      if (Len >= 9) {
        R.HasSQLState = true;
        R.SQLState.assign(reinterpret_cast<const char*>(Data + 4), 5);
      }
    }
  }
  R.Message.assign(Data + off, Data + Len);
  return true;
}

bool IsOKOnlyCommand(TEnumServerCommand Command) {
  switch (Command) {
    case COM_PING:
    case COM_INIT_DB:
    case COM_REFRESH:
    case COM_PROCESS_KILL:
    case COM_CREATE_DB:
    case COM_DROP_DB:
    case COM_RESET:
      return true;
    default:
      return false;
  }
}

bool IsReadOnlyCommand(TEnumServerCommand Command) {
  switch (Command) {
    case COM_PING:
    case COM_INIT_DB:
    case COM_STATISTICS:
    case COM_PROCESS_INFO:
    case COM_DEBUG:
      return true;
    default:
      return false;
  }
}

// ---- construction -------------------------------------------------------------------

TMysqlClient::TMysqlClient()
    : FNet(std::make_unique<TMysqlNet>()),
      FCodec(&TTextCodec::Utf8()),
      FSendCodec(&TTextCodec::Utf8()),
      FLiterals(std::make_unique<TLiteralWriter>(*this)) {
  FNet->SetCodec(FCodec);
  FNet->FMaxAllowedPacketSize = FMaxAllowedPackedSize;
}

TMysqlClient::~TMysqlClient() {
  try {
    TLock lock(*this);
    Close();
  } catch (...) {
  }
}

// ---- errors ----------------------------------------------------------------------------

void TMysqlClient::SetError(Cardinal Number, const String& Text) {
  FNet->SetLastErrorno(Number);
  FNet->SetLastError(Text);
}

void TMysqlClient::SetClientError(Cardinal Number) { SetError(Number, ClientErrorText(Number)); }

void TMysqlClient::CloseKeepingError() {
  const Cardinal no = FNet->GetLastErrorNo();
  const String text = FNet->GetLastError();
  FNet->NetClose();
  SetError(no, text);
}

bool TMysqlClient::SSL_ReadError() {
  TSSLError e;
  if (!SSLReadError(e)) return false;
  SetError(e.Code, e.Text);
  return true;
}

// ---- connect --------------------------------------------------------------------------

bool TMysqlClient::Connect(const String& Host, const String& User, const String& Passwd,
                           const String& Db, Cardinal Port, const String& UnixSocket, bool TrySock,
                           Cardinal ClientFlag) {
  TLock lock(*this);
  if (FNet->GetNetConnected()) return true;
  if (Host.empty() && FHost.empty()) {
    SetClientError(CR_WRONG_HOST_INFO);
    return false;
  }
  if (!Host.empty()) FHost = Host;
  // The program's own connect starts a new session; the client's keeps what
  // it re-applies.
  if (!FReestablishing) ForgetProgramState();
  FUser = User;
  FPasswd = Passwd;
  FDb = Db;
  FPort = Port;
  FUnixSocket = UnixSocket;
  FClientFlag = ClientFlag;
  FTrySock = TrySock;
  bool ok = false;
  try {
    ok = DoConnect();
  } catch (const EMySQLException& e) {
    SetError(e.MySQLErrorCode() ? e.MySQLErrorCode() : CR_SERVER_HANDSHAKE_ERR, e.Message());
  } catch (const std::bad_alloc&) {
    SetClientError(CR_OUT_OF_MEMORY);
  } catch (const std::exception&) {
    SetClientError(CR_SERVER_HANDSHAKE_ERR);
  }
  if (!ok) {
    if (FNet->GetLastErrorNo() == 0) SetClientError(CR_SERVER_HANDSHAKE_ERR);
    CloseKeepingError();
  }
  return ok;
}

bool TMysqlClient::Connect() {
  return Connect(FHost, FUser, FPasswd, FDb, FPort, FUnixSocket, FTrySock, FClientFlag);
}

bool TMysqlClient::DoConnect() {
  SetError(0, "");
  FReplyOwn = true;
  FNegotiatedCipher.clear();
  const TEnumVioType type = FNamedPipe ? VIO_TYPE_SOCKET : VIO_TYPE_TCPIP;
  if (FNet->NetOpen(type, FHost, FUnixSocket, static_cast<Integer>(FPort), FConnectTimeout,
                    FTrySock) != 0) {
    if (FNet->GetLastErrorNo() == 0) SetClientError(CR_CONN_HOST_ERROR);
    return false;
  }
  FNamedPipe = false;
  FNet->FMaxAllowedPacketSize = FMaxAllowedPackedSize;
  if (!ReadGreeting()) return false;

  const TClientFlagsChoice choice = NegotiateClientFlags(
      FClientFlag, FServerCapabilities, FCompress, FUseSSL,
      !FSSLCACert.empty() || !FSSLCapath.empty(),
      !FDb.empty() && (FServerCapabilities & CLIENT_CONNECT_WITH_DB), FAuthPluginName,
      FServerExtCapabilities);
  if (choice.TLSRefused) {
    // FUseSSL stays: a reconnect must not go in the clear either.
    SetError(CR_SSL_CONNECTION_ERROR,
             Format(kSSLConnectionErrorText, "the server does not offer TLS"));
    return false;
  }
  FClientFlag = choice.ClientFlag;
  FExtClientFlag = choice.ExtClientFlag;
  FUseSSL = choice.UseSSL;

  THandshakeParams hp;
  hp.ClientFlag = FClientFlag;
  hp.ExtClientFlag = FExtClientFlag;
  hp.MaxPacketSize = FMaxAllowedPackedSize;
  hp.Protocol41 = GetIsClientProtocol41IsUsed();
  FHandshakeCollation = HandshakeCollation(FConnectionCharacterSet, FServerVersion);
  hp.Collation = FHandshakeCollation;
  hp.User = FUser;
  hp.AuthData =
      EncryptAuthPasswd(FPasswd, FAuthPluginName, FScrambleBuff, FServerCapabilities, false);
  if (!FDb.empty() && (FServerCapabilities & CLIENT_CONNECT_WITH_DB)) hp.Db = FDb;
  if (!FAuthPluginName.empty() && (FServerCapabilities & CLIENT_PLUGIN_AUTH))
    hp.PluginName = FAuthPluginName;
  const TBytes response = BuildHandshakeResponse(hp);

  if (FClientFlag & CLIENT_SSL) {
    const TBytes request(response.begin(),
                         response.begin() + static_cast<NativeInt>(HandshakeFixedLength(hp.Protocol41)));
    if (!SwitchConnectionToSSL(request)) return false;
  }
  if (!SendDataToServer(response)) return false;
  FSession.Reset((FClientFlag & CLIENT_SESSION_TRACK) != 0);
  FVerifyTracking = false;
  FSessionGeneration = FSession.Generation();
  FDefaultCollations.clear();
  if (!MySQLAuthenticate()) return false;
  if (FClientFlag & CLIENT_COMPRESS) FNet->SetCompress(true);
  FStatus = MYSQL_STATUS_READY;
  // A new session holds none of the old one's locks or XA branch.
  FTablesLocked = false;
  FXABranch.clear();
  FXAPrepared = false;
  if (!FDb.empty() && !(FServerCapabilities & CLIENT_CONNECT_WITH_DB)) {
    if (!SelectDb(FDb)) return false;
  }
  // The login's OK does not show what init_connect changed.
  if (!ReadSessionState()) return false;
  SetError(0, "");
  return true;
}

bool TMysqlClient::ReadGreeting() {
  const NativeInt len = FNet->NetSafeRead(static_cast<Integer>(FClientFlag));
  if (len < 0) return false;
  TMysqlGreeting g;
  const Cardinal err = ParseGreeting(FNet->FReadPos, static_cast<size_t>(len), g);
  FNet->FProtocolVersion = g.ProtocolVersion;
  if (err == CR_VERSION_ERROR) {
    SetError(err, Format(ClientErrorText(err), static_cast<int>(g.ProtocolVersion),
                         static_cast<int>(PROTOCOL_VERSION)));
    return false;
  }
  if (err != 0) {
    SetClientError(err);
    return false;
  }
  FServerVersion = g.ServerVersion;
  FIs410ServerVersion = g.ServerVersion.Maj == 4 && g.ServerVersion.Minor == 1 &&
                        g.ServerVersion.Patch == 0;
  FThreadId = g.ThreadId;
  ++FSessionNumber;
  FScrambleBuff = g.Scramble;
  FServerCapabilities = g.Capabilities;
  FServerExtCapabilities = g.ExtCapabilities;
  if (g.HasExtended) {
    FServerLanguage = g.Language;
    FServerStatus = g.Status;
    FWarningCount = 0;
  }
  FAuthPluginName = g.AuthPluginName;
  return true;
}

bool TMysqlClient::SwitchConnectionToSSL(const TBytes& Request) {
  if (!SendDataToServer(Request)) return false;
  String cipher = FSSLCipherList;
  FNet->SwitchToSSL(FileNameBytes(FSSLKey), FileNameBytes(FSSLCert), FileNameBytes(FSSLCACert),
                    FileNameBytes(FSSLCapath), cipher, FTLSVersion, FConnectTimeout);
  if (FNet->GetVioType() != VIO_TYPE_SSL) {
    // The wish is kept, so that no later connect falls back to the clear.
    FClientFlag &= ~CLIENT_SSL;
    String reason;
    if (FNet->GetLastErrorNo() != 0 || SSL_ReadError()) reason = FNet->GetLastError();
    if (reason.empty()) reason = "the TLS handshake failed";
    SetError(CR_SSL_CONNECTION_ERROR, Format(kSSLConnectionErrorText, reason));
    return false;
  }
  FNegotiatedCipher = cipher;
  return true;
}

bool TMysqlClient::SendDataToServer(const Byte* Data, Integer Length) {
  static const Byte none = 0;
  // An empty packet is a valid answer (an empty password); a negative length is not.
  if (Length == 0) Data = &none;
  if (Length < 0 || !Data) {
    SetClientError(CR_SERVER_LOST);
    return false;
  }
  if (FNet->MyNetWrite(Data, static_cast<Cardinal>(Length)) != 0 || FNet->NetFlush() != 0) {
    SetClientError(CR_SERVER_LOST);
    CloseKeepingError();
    return false;
  }
  return true;
}

bool TMysqlClient::SendDataToServer(const TBytes& Data) {
  return SendDataToServer(Data.data(), static_cast<Integer>(Data.size()));
}

bool TMysqlClient::GetIsClientProtocol41IsUsed() const {
  return (FServerCapabilities & (FIs410ServerVersion ? CLIENT_RESERVED : CLIENT_PROTOCOL_41)) != 0;
}

bool TMysqlClient::GetMultiResults() const {
  return (FClientFlag & (CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) != 0;
}

// ---- authentication -----------------------------------------------------------------

TBytes TMysqlClient::EncryptAuthPasswd(const String& Password, const String& PluginName,
                                       const TBytes& Scramble, Cardinal ServerCapabilities,
                                       bool NoLengthPrefix) const {
  if (Password.empty()) return {};
  if (!(ServerCapabilities & CLIENT_SECURE_CONNECTION)) {
    const TBytes message(Scramble.begin(), Scramble.begin() + std::min<NativeInt>(8, Scramble.size()));
    return MySQLScramble(Password, message);
  }
  TBytes out;
  const TBytes pw = BytesOf(Password);
  if (PluginName.empty() || PluginName == kNativePasswordPlugin)
    newscramble(out, Scramble, pw);
  else if (PluginName == kCachingSha2Plugin)
    EncryptCashingSha256(out, Scramble, pw);
  if (!out.empty() && !NoLengthPrefix) out.insert(out.begin(), static_cast<Byte>(out.size()));
  return out;
}

bool TMysqlClient::SendAuthPacket(const TBytes& Data) {
  const TBytes one{0};
  return SendDataToServer(Data.empty() ? one : Data);
}

void TMysqlClient::KeepOK(const Byte* Data, size_t Len) {
  TOKPacket ok;
  if (!ParseOKPacket(Data, Len, (FServerCapabilities & CLIENT_TRANSACTIONS) != 0,
                     (FClientFlag & CLIENT_RESERVED) != 0, ok, (FClientFlag & CLIENT_SESSION_TRACK) != 0))
    return;
  if (ok.HasSessionState) {
    TSessionChanges changes;
    if (ParseSessionStateInfo(ok.SessionState.data(), ok.SessionState.size(), changes)) {
      FSession.Apply(changes);
      FollowSessionCharsets();
      if (!FReplyOwn) FollowProgramChanges(changes);
    } else {
      // A block that cannot be read leaves the session to be read again
      // before the library builds its next statement.
      FSession.ForgetValues();
    }
  }
  FAffectedRows = ok.AffectedRows;
  FLastInsertId = ok.InsertId;
  if (ok.HasStatus) {
    FServerStatus = ok.Status;
    FWarningCount = 0;
  }
  if (ok.HasWarnings) FWarningCount = ok.Warnings;
  if (ok.HasInfo) {
    FInfo.clear();  // its room is kept: most writes have an info text
    FCodec->DecodeAppend(ok.Info.data(), ok.Info.size(), FInfo);
  }
}

void TMysqlClient::KeepEOF(const Byte* Data, size_t Len) {
  if ((FClientFlag & CLIENT_RESERVED) && Len >= 5) {
    FWarningCount = ReadUInt2(Data + 1);
    FServerStatus = ReadUInt2(Data + 3);
  }
}

bool TMysqlClient::MySQLAuthenticate() {
  for (;;) {
    const NativeInt len = FNet->NetSafeRead(static_cast<Integer>(FClientFlag));
    if (len < 0) return false;
    const Byte* data = FNet->FReadPos;
    const TAuthReply reply = ParseAuthReply(data, static_cast<size_t>(len), FServerCapabilities);
    switch (reply.Kind) {
      case arOK:
        KeepOK(data, static_cast<size_t>(len));
        return true;
      case arOldPassword: {
        const TBytes message(FScrambleBuff.begin(),
                             FScrambleBuff.begin() + std::min<NativeInt>(8, FScrambleBuff.size()));
        if (!SendAuthPacket(MySQLScramble(FPasswd, message))) return false;
        break;
      }
      case arSwitch:
        FAuthPluginName = reply.PluginName;
        FScrambleBuff = reply.Data;
      {
        const TBytes answer = EncryptAuthPasswd(FPasswd, FAuthPluginName, FScrambleBuff,
                                                FServerCapabilities, true);
        // The native method takes no bytes for an empty password: a single
        // zero byte reads as a scramble of the wrong length and is refused.
        const bool sent = answer.empty() && (FAuthPluginName == kNativePasswordPlugin)
                              ? SendDataToServer(answer)
                              : SendAuthPacket(answer);
        if (!sent) return false;
        break;
      }
      case arMoreData:
        if (!HandleCachingSHA2Password(reply.Data)) return false;
        break;
      case arUnexpected:
        SetClientError(CR_SERVER_HANDSHAKE_ERR);
        return false;
    }
  }
}

bool TMysqlClient::HandleCachingSHA2Password(const TBytes& Reply) {
  const Byte fastAuthOK = 3, performFullAuth = 4, requestPublicKey = 2;
  if (Reply.empty() || (Reply[0] != fastAuthOK && Reply[0] != performFullAuth)) {
    SetClientError(CR_SERVER_HANDSHAKE_ERR);
    return false;
  }
  if (Reply[0] == fastAuthOK) return true;  // the OK packet follows
  TBytes pw = BytesOf(FPasswd);
  if (GetIsSSLUsed()) {
    pw.push_back(0);
    return SendDataToServer(pw);
  }
  if (!SendDataToServer(TBytes{requestPublicKey})) return false;
  const NativeInt len = FNet->NetSafeRead(static_cast<Integer>(FClientFlag));
  if (len < 0) return false;
  const Byte* data = FNet->FReadPos;
  if (len < 2 || data[0] != PACKET_AUTH_MORE_DATA) {
    SetClientError(CR_SERVER_HANDSHAKE_ERR);
    return false;
  }
  const NativeInt keyLen = std::min<NativeInt>(len - 1, 0xFFFF);
  Integer outLen = 0;
  const TBytes cipher = EncryptCashingSha2Password(pw, FScrambleBuff, data + 1,
                                                   static_cast<Word>(keyLen), outLen);
  if (cipher.empty() || outLen <= 0) {
    if (!SSL_ReadError()) SetClientError(CR_SERVER_HANDSHAKE_ERR);
    return false;
  }
  return SendDataToServer(cipher.data(), outLen);
}

// ---- reconnect and close ------------------------------------------------------------------

bool TMysqlClient::Reconnect() {
  if (!FLostError.empty()) return RefuseLost();
  // An open session is kept as it is, whatever it holds.
  const String held = GetConnected() ? String() : TransactionHeld();
  if (!held.empty()) {
    // Whatever the last error was, the connection is what was lost.
    LoseTransaction(CR_SERVER_LOST, ClientErrorText(CR_SERVER_LOST), held);
    return RefuseLost();
  }
  if (!FReconnect) return false;
  if (FReconnectRefusal.empty() && !GetConnected()) {
    const String why = SessionNotRestorable();
    if (!why.empty())
      FReconnectRefusal = Format("Lost connection to server; it was not re-established: %s", why);
  }
  if (!FReconnectRefusal.empty()) {
    SetError(CR_SERVER_LOST, FReconnectRefusal);
    return false;
  }
  return Reestablish();
}

bool TMysqlClient::Reestablish() {
  struct TFlag {
    bool& F;
    ~TFlag() { F = false; }
  } flag{FReestablishing = true};
  // An open connection is kept as it is (Connect sends nothing).
  if (GetConnected()) {
    if (FOnReconnect) FOnReconnect();
    return true;
  }
  // The schema the program chose goes with the login, the variables it set
  // in one statement after it.
  const String db = FDb;
  const bool connected = Connect(FHost, FUser, FPasswd, CurrentSchema(), FPort, FUnixSocket, FTrySock,
                                 FClientFlag);
  FDb = db;
  if (!connected) return false;
  const std::map<String, String> variables = FProgramVariables;
  if (!ApplyProgramVariables(variables)) {
    // A connection lost again is tried again by the next command.
    if (!GetConnected()) return false;
    const String text = GetLastError();
    FReconnectRefusal = Format("Lost connection to server; it was not re-established: the session's "
                               "variables could not be set again (%s)",
                               text);
    Close();
    SetError(CR_SERVER_LOST, FReconnectRefusal);
    return false;
  }
  if (FOnReconnect) FOnReconnect();
  return true;
}

// ---- the transaction the session holds ----------------------------------------------------

String TMysqlClient::TransactionHeld() const {
  if (!FXABranch.empty())
    return Format(FXAPrepared ? "the XA transaction %s was prepared" : "the XA transaction %s was active",
                  FXABranch);
  if (FServerStatus & SERVER_STATUS_IN_TRANS) return "a transaction was open";
  if (!(FServerStatus & SERVER_STATUS_AUTOCOMMIT)) return "autocommit was off";
  if (FTablesLocked) return "tables were locked";
  // The server's transaction state: its last place is L under LOCK TABLES.
  const String& state = FSession.TransactionState();
  if (state.size() >= 8 && state[7] == 'L') return "tables were locked";
  return String();
}

void TMysqlClient::LoseTransaction(Cardinal ErrorNo, const String& Cause, const String& Held) {
  if (!FLostError.empty()) return;
  FLostErrorNo = ErrorNo;
  FLostError = Format("The transaction was lost (%s while %s); roll it back", Cause, Held);
  FLostXABranch = FXABranch;
}

bool TMysqlClient::RefuseLost() {
  SetError(FLostErrorNo, FLostError);
  return false;
}

void TMysqlClient::RefuseNotConnected() {
  if (!FLostError.empty())
    RefuseLost();
  else if (!FReconnectRefusal.empty())
    SetError(CR_SERVER_LOST, FReconnectRefusal);
  else
    SetClientError(CR_SERVER_GONE_ERROR);
}

void TMysqlClient::CheckTransactionAfterFailure() {
  if (!FLostError.empty()) return;
  const Cardinal no = GetLastErrorNo();
  const String text = GetLastError();
  if (!GetConnected()) {
    const String held = TransactionHeld();
    if (!held.empty()) LoseTransaction(CR_SERVER_LOST, text.empty() ? ClientErrorText(CR_SERVER_LOST) : text, held);
    return;
  }
  // An error packet carries no status: only a ping shows whether the server
  // ended the transaction (a deadlock, a lock wait time-out that rolls back).
  // Only the server's own errors: the client's leave the reply unread or
  // the session untouched.
  const bool serverError = no >= 1000 && (no < CR_MIN_ERROR || no >= 3000);
  if (!(FServerStatus & SERVER_STATUS_IN_TRANS) || !serverError) return;
  const String held = TransactionHeld();
  FNet->NetClear();
  NativeInt len = -1;
  if (FNet->NetWriteCommand(COM_PING, TBytes()) == 0)
    len = FNet->NetSafeRead(static_cast<Integer>(FClientFlag));
  if (len > 0 && FNet->FReadPos[0] == PACKET_OK) KeepOK(FNet->FReadPos, static_cast<size_t>(len));
  if (len <= 0 || !GetConnected()) {
    CloseKeepingError();
    LoseTransaction(CR_SERVER_LOST, ClientErrorText(CR_SERVER_LOST), held);
  } else if (!(FServerStatus & SERVER_STATUS_IN_TRANS)) {
    LoseTransaction(no, Format("the server ended it after error %d: %s", static_cast<int>(no), text), held);
  }
  SetError(no, text);
}

namespace {

// The leading words of a statement, upper-cased, when it holds nothing but
// words (a literal, an operator or a versioned comment gives none); Max
// words at most.
bool StatementWords(std::string_view SQL, bool BackslashEscapes, std::vector<String>& Words,
                    size_t Max) {
  Words.clear();
  TSqlLexOptions o;
  o.BackslashEscapes = BackslashEscapes;
  TSqlLexer lex(SQL, o);
  bool ended = false;
  for (TSqlToken t = lex.Next(); t.Kind != sqkEnd; t = lex.Next()) {
    if (t.Kind == sqkLineComment || t.Kind == sqkBlockComment) continue;
    if (t.Kind == sqkQuoted && Words.size() >= 2 && !ended) {
      // An XA identifier: kept as written.
      if (Words.size() >= Max) return true;
      Words.emplace_back(SQL.substr(t.Pos, t.Len));
      continue;
    }
    if (t.Kind != sqkText) return false;
    const std::string_view run = SQL.substr(t.Pos, t.Len);
    size_t i = 0;
    while (i < run.size()) {
      const char c = run[i];
      if (SqlIsBlank(c)) {
        ++i;
        continue;
      }
      if (c == ';') {
        ended = true;
        ++i;
        continue;
      }
      if (ended || !SqlIsNameChar(c)) return false;
      size_t e = i;
      while (e < run.size() && SqlIsNameChar(run[e])) ++e;
      if (Words.size() >= Max) return true;
      Words.push_back(UpperCase(run.substr(i, e - i)));
      i = e;
    }
  }
  return !Words.empty();
}

bool IsPlainRollback(const std::vector<String>& W) {
  return (W.size() == 1 && W[0] == "ROLLBACK") ||
         (W.size() == 2 && W[0] == "ROLLBACK" && W[1] == "WORK");
}

// Only statements that begin with this letter (or a comment) are looked at
// more closely.
bool MayBe(std::string_view SQL, char Letter) {
  for (char c : SQL) {
    if (SqlIsBlank(c)) continue;
    return c == Letter || c == Letter + ('a' - 'A') || c == '/' || c == '#' || c == '-';
  }
  return false;
}

}  // namespace

bool MayBeXAStatement(std::string_view SQL) { return MayBe(SQL, 'X'); }

bool TMysqlClient::AdmitInLostState(const String& SQL) {
  if (FLostError.empty() && !GetConnected()) {
    const String held = TransactionHeld();
    if (!held.empty()) LoseTransaction(CR_SERVER_LOST, ClientErrorText(CR_SERVER_LOST), held);
  }
  if (FLostError.empty()) return true;
  std::vector<String> w;
  const bool words = (MayBe(SQL, 'R') || MayBe(SQL, 'X')) &&
                     StatementWords(SQL, !GetNoBackslashEscapes(), w, 4);
  const bool xa = words && w[0] == "XA";
  if (words && IsPlainRollback(w) && !FLostXABranch.empty()) {
    // ROLLBACK does not end an XA branch: a prepared one outlives the
    // connection and is the program's to end.
    if (!GetConnected()) {
      const Cardinal no = FLostErrorNo;
      const String text = FLostError, branch = FLostXABranch;
      FLostError.clear();
      FLostXABranch.clear();
      if (!Reestablish()) {
        FLostErrorNo = no;
        FLostError = text;
        FLostXABranch = branch;
        return false;
      }
      SetError(no, Format("The transaction was lost; ROLLBACK does not end the XA transaction %s: "
                          "end it with XA ROLLBACK or XA COMMIT",
                          branch));
      return false;
    }
    SetError(FLostErrorNo, Format("%s; ROLLBACK does not end the XA transaction %s: end it with XA "
                                  "ROLLBACK or XA COMMIT",
                                  FLostError, FLostXABranch));
    return false;
  }
  if (!(words && (IsPlainRollback(w) || (xa && !FLostXABranch.empty())))) return RefuseLost();
  const Cardinal no = FLostErrorNo;
  const String text = FLostError;
  FLostErrorNo = 0;
  FLostError.clear();
  // The statements a reconnect runs (OnReconnect) see no lost state.
  if (!GetConnected() && !Reestablish()) {
    FLostErrorNo = no;
    FLostError = text;
    return false;
  }
  FEndingLost = true;
  FEndingLostNo = no;
  FEndingLostText = text;
  return true;
}

void TMysqlClient::FollowXAStatement(const String& SQL) {
  if (!MayBe(SQL, 'X')) return;
  std::vector<String> w;
  if (!StatementWords(SQL, !GetNoBackslashEscapes(), w, 3) || w.size() < 2 || w[0] != "XA") return;
  if (w[1] == "START" || w[1] == "BEGIN") {
    FXABranch = w.size() > 2 ? w[2] : String();
    if (FXABranch.empty()) FXABranch = "''";
    FXAPrepared = false;
  } else if (w[1] == "PREPARE") {
    FXAPrepared = true;
  } else if (w[1] == "COMMIT" || w[1] == "ROLLBACK") {
    FXABranch.clear();
    FXAPrepared = false;
    FLostXABranch.clear();
  }
}

void TMysqlClient::FreeFieldDefinitions() {
  FFields.reset();
  FFieldCount = 0;
}

void TMysqlClient::Close() {
  TLock lock(*this);
  FScrambleBuff.clear();
  FAffectedRows = 0;
  FLastInsertId = 0;
  FWarningCount = 0;
  FStatus = MYSQL_STATUS_READY;
  FReplyPending = false;
  FServerVersion = TMySQLVersion();
  FServerCapabilities = 0;
  FServerExtCapabilities = 0;
  FExtClientFlag = 0;
  FServerStatus = SERVER_STATUS_AUTOCOMMIT;
  FServerLanguage = 0;
  FExtraInfo = 0;
  FInfo.clear();
  FUtf8Used = false;
  FSession.Reset(false);
  FVerifyTracking = false;
  FProgramRan = false;
  FOwnStatement = false;
  FNegotiatedCipher.clear();
  if (FNet->GetNetConnected()) {
    FreeFieldDefinitions();
    const bool reconnect = FReconnect;
    FReconnect = false;
    if (FFetchOnDemand && FMainClient) {
      FMainClient->Kill(FThreadId);
    } else {
      FNet->NetClear();
      FNet->NetWriteCommand(COM_QUIT, nullptr, 0);
    }
    FReconnect = reconnect;
  }
  FThreadId = 0;
  FNet->NetClose();
  // A result reading row by row belongs to its caller; it is only forgotten.
  FUsedResult = nullptr;
}

// ---- session ----------------------------------------------------------------------------

bool TMysqlClient::ChangeUser(const TBytes& User, const TBytes& Passwd, const TBytes& Db) {
  TLock lock(*this);
  // The packet carries a scramble of this connection's greeting.
  if (!FNet->GetNetConnected() && !Reconnect()) {
    if (GetLastErrorNo() == 0) SetClientError(CR_SERVER_GONE_ERROR);
    return false;
  }
  const String user = TextOf(User), passwd = TextOf(Passwd), db = TextOf(Db);
  TBytes packet;
  PutZ(packet, CutUtf8(user, kMaxUserBytes));
  const TBytes auth =
      EncryptAuthPasswd(passwd, FAuthPluginName, FScrambleBuff, FServerCapabilities, false);
  if (auth.empty())
    packet.push_back(0);
  else
    packet.insert(packet.end(), auth.begin(), auth.end());
  PutZ(packet, db);
  if (FServerCapabilities & CLIENT_PLUGIN_AUTH) {
    // Such servers read a character set before the plugin name.
    packet.push_back(FHandshakeCollation != 0 ? FHandshakeCollation
                                              : HandshakeCollation(FConnectionCharacterSet, FServerVersion));
    packet.push_back(0);
    PutZ(packet, FAuthPluginName);
  }
  if (SimpleCommand(COM_CHANGE_USER, packet, true, FReconnect) != 0) return false;
  const String oldUser = FUser, oldPasswd = FPasswd, oldDb = FDb;
  FUser = user;
  FPasswd = passwd;
  FDb = db;
  bool ok = false;
  try {
    ok = MySQLAuthenticate();
  } catch (const EMySQLException& e) {
    SetError(e.MySQLErrorCode() ? e.MySQLErrorCode() : CR_SERVER_HANDSHAKE_ERR, e.Message());
  } catch (const std::exception&) {
    SetClientError(CR_SERVER_HANDSHAKE_ERR);
  }
  if (!ok) {
    FUser = oldUser;
    FPasswd = oldPasswd;
    FDb = oldDb;
    if (GetLastErrorNo() == 0) SetClientError(CR_SERVER_HANDSHAKE_ERR);
    return false;
  }
  // A new user's session starts from the server's defaults: the tracking is
  // set up again and the program's variables set again, as after a reconnect.
  // Its statements are the server's no more.
  ++FSessionNumber;
  FSession.ForgetValues();
  FSession.ForgetTransactionState();
  FSession.SetTracked((FClientFlag & CLIENT_SESSION_TRACK) != 0);
  FVerifyTracking = false;
  FDefaultCollations.clear();
  FTablesLocked = false;
  const std::map<String, String> variables = FProgramVariables;
  ForgetProgramState();
  return ReadSessionState() && ApplyProgramVariables(variables);
}

bool TMysqlClient::SelectDb(const String& Db) {
  TLock lock(*this);
  if (Db.empty()) {
    SetClientError(CR_UNKNOWN_ERROR);
    return false;
  }
  if (SimpleCommand(COM_INIT_DB, BytesOf(Db), false, FReconnect) != 0) return false;
  FDb = Db;
  return true;
}

bool TMysqlClient::SetDb(const String& Db) {
  FDb = Db;
  if (!GetConnected()) {
    SetClientError(CR_SERVER_GONE_ERROR);
    return false;
  }
  return SelectDb(Db);
}

void TMysqlClient::DoSetNames() {
  const String& c = FConnectionCharacterSet;
  const String& l = FConnectionCollation;
  if (c.empty() && l.empty()) return;
  String sql;
  try {
    if (c.empty())
      sql = "SET collation_connection = " + FLiterals->Name(l);
    else if (!l.empty())
      sql = "SET NAMES " + FLiterals->Name(c) + " COLLATE " + FLiterals->Name(l);
    else
      sql = "SET NAMES " + FLiterals->Name(c);
  } catch (const EMySQLException& e) {
    SetError(e.MySQLErrorCode(), e.Message());
    return;
  }
  bool success = false;
  // Without tracking it would count as a program's statement of unknown
  // effect; the login's collation carries the set over a reconnect.
  if (!FSession.Tracked()) FOwnStatement = true;
  // The outcome is not checked; a SET statement returns no result.
  std::unique_ptr<TMysqlResult> result(Query(sql, true, success, nullptr));
}

// ---- the session's state ---------------------------------------------------------------

namespace {

// session_track_transaction_info exists from MySQL 5.7 and MariaDB 10.3.
bool TransactionStateTracked(const TMySQLVersion& V) {
  const Integer n = MySQLVersionToInt(V);
  return n >= 100300 || (n >= 50700 && n < 100000);
}

bool IsVariableName(std::string_view Name) {
  if (Name.empty()) return false;
  for (char c : Name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// A value the server reported for a variable, as a SET takes it back: a
// number bare (a numeric variable refuses a string), else a text literal.
bool IsNumberText(std::string_view V) {
  size_t i = (!V.empty() && V[0] == '-') ? 1 : 0;
  if (i == V.size()) return false;
  bool dot = false;
  for (; i < V.size(); ++i) {
    if (V[i] == '.' && !dot) {
      dot = true;
      continue;
    }
    if (V[i] < '0' || V[i] > '9') return false;
  }
  return V.back() != '.';
}

}  // namespace

void TMysqlClient::ProgramReplyFollows() {
  FReplyOwn = false;
  if (!FSession.Tracked()) FProgramRanUntracked = true;
}

void TMysqlClient::FollowProgramChanges(const TSessionChanges& C) {
  // A change the server does not name may be one of what it tracks: the
  // server says nothing of its own tracking turned off, even for the
  // variables the same statement set before it.
  if (C.StateChanged) FVerifyTracking = true;
  for (const auto& [name, value] : C.Variables) {
    // autocommit off is a transaction held; on is every session's default.
    // The tracking itself is the login's to set up.
    if (name.rfind("session_track_", 0) == 0) {
      FVerifyTracking = true;
      continue;
    }
    if (name == "autocommit") continue;
    FProgramVariables[name] = value;
  }
  if (C.HasSchema) {
    FHasProgramSchema = true;
    FProgramSchema = C.Schema;
  }
  if (C.StateChanged && C.Variables.empty() && !C.HasSchema) FUntrackedState = true;
}

void TMysqlClient::ForgetProgramState() {
  FProgramVariables.clear();
  FHasProgramSchema = false;
  FProgramSchema.clear();
  FUntrackedState = false;
  FProgramRanUntracked = false;
  FReconnectRefusal.clear();
}

String TMysqlClient::SessionNotRestorable() const {
  if (FUntrackedState)
    return "the session held state a new connection cannot carry (user variables, temporary tables or "
           "prepared statements)";
  if (FProgramRanUntracked)
    return "the server does not report the session's state, which the program's statements may have changed";
  return String();
}

bool TMysqlClient::ApplyProgramVariables(const std::map<String, String>& Variables) {
  if (Variables.empty()) return true;
  String sql;
  try {
    for (const auto& [name, value] : Variables) {
      if (!IsVariableName(name)) continue;
      sql += sql.empty() ? "SET @@SESSION." : ", @@SESSION.";
      sql += name;
      sql += " = ";
      if (IsNumberText(value) || (name == "character_set_results" && value == "NULL"))
        sql += value;
      else
        sql += FLiterals->Text(value, lpPlain);
    }
  } catch (const EMySQLException& e) {
    SetError(e.MySQLErrorCode(), e.Message());
    return false;
  }
  if (sql.empty()) return true;
  bool ok = false;
  FOwnStatement = true;
  std::unique_ptr<TMysqlResult> r(Query(sql, true, ok, nullptr));
  if (ok) {
    // They hold on this session now as the program's.
    for (const auto& [name, value] : Variables) FProgramVariables[name] = value;
  }
  return ok;
}

bool TMysqlClient::ReadSessionState() {
  if (MySQLVersionToInt(FServerVersion) < 40101) {
    // No session character-set variables to read.
    FSession.SetValues(String(), String(), String(), String(), String());
    FSessionGeneration = FSession.Generation();
    FProgramRan = false;
    return true;
  }
  struct TReading {
    bool& Flag;
    ~TReading() { Flag = false; }
  } reading{FReadingSession = true};
  bool ok = false;
  const bool verify = FVerifyTracking;
  if (FSession.Tracked() && !verify) {
    // Each variable set to itself is reported by the same OK packet, once it
    // is tracked (the values are taken before any is set). Every variable is
    // tracked: whatever the program sets is then reported, and a reconnect
    // sets it again.
    FSession.ForgetValues();
    FOwnStatement = true;
    std::unique_ptr<TMysqlResult> r(Query(
        "SET SESSION session_track_system_variables = '*', "
        "character_set_client = @@character_set_client, character_set_connection = @@character_set_connection, "
        "character_set_results = @@character_set_results, collation_connection = @@collation_connection, "
        "sql_mode = @@sql_mode, session_track_schema = ON, session_track_state_change = ON" +
            String(TransactionStateTracked(FServerVersion) ? ", session_track_transaction_info = 'STATE'" : ""),
        true, ok, nullptr));
    if (!ok) return false;
    if (FSession.Known()) {
      FProgramRan = false;
      FollowSessionCharsets();
      return true;
    }
  }
  // Read without setting anything: the program's tracking, when it changed
  // it, is the program's, and whether it still reports the session is read
  // with the values.
  const bool transactions = TransactionStateTracked(FServerVersion);
  String sql =
      "SELECT @@character_set_client, @@character_set_connection, @@character_set_results, "
      "@@collation_connection, @@sql_mode";
  if (verify)
    sql += String(", @@session_track_system_variables, @@session_track_schema, @@session_track_state_change") +
           (transactions ? ", @@session_track_transaction_info" : "");
  const Integer columns = verify ? (transactions ? 9 : 8) : 5;
  FOwnStatement = true;
  std::unique_ptr<TMysqlResult> r(Query(sql, true, ok, nullptr));
  if (!ok) return false;
  uint8_t** row = nullptr;
  if (!r || r->fFieldsCount < columns || r->RecordCount() < 1 || !r->RealCurrentRow(row, 0) ||
      row == nullptr) {
    SetError(CR_SERVER_HANDSHAKE_ERR, "The session's character sets could not be read");
    return false;
  }
  const TTextCodec& raw = *SessionCodec(String());
  String v[9];
  for (Integer i = 0; i < columns; ++i) {
    const uint8_t* f = r->FieldValue(row, i);
    if (f != nullptr) v[i] = TConverter::GetAnsiString(f, true, raw);
  }
  FSession.SetValues(v[0], v[1], v[2], v[3], v[4]);
  if (verify) {
    // As the login set it: every variable, the schema, state changes and
    // the transaction's state.
    auto on = [](const String& V) { return V == "1" || SameText(V, "ON"); };
    const bool tracked = v[5] == "*" && on(v[6]) && on(v[7]) &&
                         (!transactions || SameText(v[8], "STATE") || SameText(v[8], "CHARACTERISTICS"));
    FVerifyTracking = false;
    FSession.SetTracked(tracked);
    // What the program changed while the server did not report it is lost
    // to a new connection.
    if (!tracked) FProgramRanUntracked = true;
  }
  FProgramRan = false;
  FollowSessionCharsets();
  return true;
}

bool TMysqlClient::FollowUnseenChanges() {
  if (FReadingSession || !GetConnected()) return true;
  // The program's statements turned the tracking off: read after each of them.
  const bool narrowed = (FClientFlag & CLIENT_SESSION_TRACK) != 0 && !FSession.Tracked();
  if (!FVerifyTracking && !(narrowed && FProgramRan)) return true;
  return ReadSessionState();
}

void TMysqlClient::RefreshSessionState() {
  if (!GetConnected()) return;
  if (!FSession.Known() || FSession.Stale() || FVerifyTracking || (!FSession.Tracked() && FProgramRan)) {
    if (!ReadSessionState()) {
      const String text = GetLastError();
      throw EMySQLException::Native(GetLastErrorNo(), text, text);
    }
  }
}

bool TMysqlClient::IsDefaultCollation(const String& Charset, const String& Collation) {
  auto it = FDefaultCollations.find(Charset);
  if (it == FDefaultCollations.end()) {
    String name;
    bool valid = !Charset.empty();
    for (char c : Charset)
      valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (valid && GetConnected()) {
      struct TReading {
        bool& Flag;
        ~TReading() { Flag = false; }
      } reading{FReadingSession = true};
      bool ok = false;
      FOwnStatement = true;
      std::unique_ptr<TMysqlResult> r(Query("SHOW CHARACTER SET LIKE '" + Charset + "'", true, ok, nullptr));
      const TTextCodec& raw = *SessionCodec(String());
      for (Int64 i = 0; ok && r && r->fFieldsCount >= 3 && i < r->RecordCount(); ++i) {
        uint8_t** row = nullptr;
        if (!r->RealCurrentRow(row, i) || row == nullptr) break;
        const uint8_t* n = r->FieldValue(row, 0);
        const uint8_t* d = r->FieldValue(row, 2);
        if (n != nullptr && d != nullptr && TConverter::GetAnsiString(n, true, raw) == Charset)
          name = TConverter::GetAnsiString(d, true, raw);
      }
      if (!ok) return false;
    }
    it = FDefaultCollations.emplace(Charset, name).first;
  }
  return !it->second.empty() && it->second == Collation;
}

void TMysqlClient::FollowSessionCharsets() {
  if (FSession.Generation() == FSessionGeneration) return;
  FSessionGeneration = FSession.Generation();
  if (!FSession.Known()) return;
  if (const TTextCodec* send = SessionCodec(FSession.CharacterSetClient())) FSendCodec = send;
  if (const TTextCodec* receive = SessionCodec(FSession.CharacterSetResults())) {
    FCodec = receive;
    FUtf8Used = receive->IsUtf8();
    FNet->SetCodec(FCodec);
  }
}

// ---- commands -----------------------------------------------------------------------------

Integer TMysqlClient::SendCommand(TEnumServerCommand Command, const Byte* Data, size_t Len,
                                  TResend Resend) {
  const bool own = FReplyOwn;
  FNet->NetClear();
  if (FNet->NetWriteCommand(Command, Data, Len) == 0) return 0;
  const bool tooLarge = GetLastErrorNo() == ER_NET_PACKET_TOO_LARGE;
  FNet->NetClose();
  FreeFieldDefinitions();
  if (tooLarge) {
    SetError(ER_NET_PACKET_TOO_LARGE, ClientErrorText(CR_NET_PACKET_TOO_LARGE));
    return -1;
  }
  const bool reconnected = Reconnect();
  if (Resend == rsNever) {
    // What the command named does not exist on a new connection: reported
    // whether the reconnect succeeded or not.
    if (!FLostError.empty())
      RefuseLost();
    else
      SetClientError(CR_SERVER_GONE_ERROR);
    return -1;
  }
  // Nothing reached the server: the command may go once more.
  if (reconnected) {
    // The reconnect ran statements of its own.
    FReplyOwn = own;
    FNet->NetClear();
    if (FNet->NetWriteCommand(Command, Data, Len) == 0) return 0;
    FNet->NetClose();
  }
  RefuseNotConnected();
  return -1;
}

Integer TMysqlClient::SimpleCommand(TEnumServerCommand Command, const TBytes& Data, bool SkipCheck,
                                    bool Retry) {
  TLock lock(*this);
  if (!FLostError.empty()) return RefuseLost(), -1;
  // A reconnect on the way runs statements of its own.
  const bool own = Command == COM_QUERY ? FReplyOwn : Command != COM_PREPARE;
  if (!FNet->GetNetConnected()) {
    if (!Reconnect()) {
      RefuseNotConnected();
      return -1;
    }
  }
  FReplyOwn = own;
  // Results of a multi-statement reply still waiting would be read as the
  // reply of this command.
  if (FStatus != MYSQL_STATUS_READY || (FServerStatus & SERVER_MORE_RESULTS_EXISTS) || FReplyPending) {
    SetClientError(CR_COMMANDS_OUT_OF_SYNC);
    return -1;
  }
  SetError(0, "");
  FAffectedRows = 0;
  FLastInsertId = 0;
  FWarningCount = 0;
  // The info text of an earlier statement must not be taken for this one's.
  FInfo.clear();
  if (SendCommand(Command, Data.data(), Data.size(), rsAfterReconnect) != 0) return -1;
  if (SkipCheck) return 0;
  const NativeInt len = FNet->NetSafeRead(static_cast<Integer>(FClientFlag));
  if (len >= 0) {
    if (IsOKOnlyCommand(Command)) {
      // A column count, a file request or a stray 0xFE packet is no success:
      // the rest of such a reply would be read as the next command's.
      TOKPacket ok;
      if (len == 0 || FNet->FReadPos[0] != PACKET_OK ||
          !ParseOKPacket(FNet->FReadPos, static_cast<size_t>(len),
                         (FServerCapabilities & CLIENT_TRANSACTIONS) != 0,
                         (FClientFlag & CLIENT_RESERVED) != 0, ok))
        return Malformed();
    }
    if (Command != COM_STATISTICS && len > 0 && FNet->FReadPos[0] == PACKET_OK)
      KeepOK(FNet->FReadPos, static_cast<size_t>(len));
    return 0;
  }
  if (GetLastErrorNo() == CR_SERVER_LOST) {
    const Cardinal no = GetLastErrorNo();
    const String text = GetLastError();
    // A session that held a transaction is not re-established: the status
    // the server last reported stays for InTransaction.
    const String held = TransactionHeld();
    if (!held.empty()) LoseTransaction(no, text, held);
    const Integer status = FServerStatus;
    Close();
    if (!held.empty()) FServerStatus = status;
    SetError(no, text);
    if (!FLostError.empty()) return RefuseLost(), -1;
    // A statement may have run although its reply was lost: never resent.
    if (Retry && IsReadOnlyCommand(Command)) return SimpleCommand(Command, Data, SkipCheck, false);
  }
  return -1;
}

bool TMysqlClient::ReadRowsWithoutSave() {
  for (;;) {
    const NativeInt len = FNet->NetSafeRead(static_cast<Integer>(FClientFlag));
    if (len < 0) return false;
    if (IsEOFPacket(FNet->FReadPos, static_cast<size_t>(len))) {
      KeepEOF(FNet->FReadPos, static_cast<size_t>(len));
      return true;
    }
  }
}

// ---- settings ---------------------------------------------------------------------------------

void TMysqlClient::CloseWhenConnected(bool Changed) {
  if (Changed && FNet->GetNetConnected()) FNet->NetClose();
}

void TMysqlClient::SetHost(const String& Value) {
  const bool changed = Value != FHost;
  FHost = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::SetUser(const String& Value) {
  const bool changed = Value != FUser;
  FUser = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::SetPasswd(const String& Value) {
  const bool changed = Value != FPasswd;
  FPasswd = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::SetPort(Cardinal Value) {
  const bool changed = Value != FPort;
  FPort = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::SetClientFlag(Cardinal Value) {
  const bool changed = Value != FClientFlag;
  FClientFlag = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::SetNamedPipe(bool Value) {
  const bool changed = Value != FNamedPipe;
  FNamedPipe = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::setfcompress(bool Value) {
  const bool changed = Value != FCompress;
  FCompress = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::SetUseSSL(bool Value) {
  const bool changed = Value != FUseSSL;
  FUseSSL = Value;
  CloseWhenConnected(changed);
}

void TMysqlClient::SetUnixSocket(const String& Value) {
  const bool changed = Value != FUnixSocket;
  FUnixSocket = Value;
  CloseWhenConnected(changed && FNamedPipe);
}

void TMysqlClient::Setsslkey(const String& Value) {
  const bool changed = Value != FSSLKey;
  FSSLKey = Value;
  CloseWhenConnected(changed && FUseSSL);
}

void TMysqlClient::Setsslcert(const String& Value) {
  const bool changed = Value != FSSLCert;
  FSSLCert = Value;
  CloseWhenConnected(changed && FUseSSL);
}

void TMysqlClient::SetSSLCipherList(const String& Value) {
  const bool changed = Value != FSSLCipherList;
  FSSLCipherList = Value;
  CloseWhenConnected(changed && FUseSSL);
}

void TMysqlClient::Setsslca(const String& Value) {
  const bool changed = Value != FSSLCACert;
  FSSLCACert = Value;
  CloseWhenConnected(changed && FUseSSL);
}

void TMysqlClient::Setsslcapath(const String& Value) {
  const bool changed = Value != FSSLCapath;
  FSSLCapath = Value;
  CloseWhenConnected(changed && FUseSSL);
}

void TMysqlClient::SetTrySock(bool Value) { FTrySock = Value; }

void TMysqlClient::SetMultiResults(bool On) {
  const Cardinal bits = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  SetClientFlag(On ? (FClientFlag | bits) : (FClientFlag & ~bits));
}

void TMysqlClient::SetMaxAllowedPackedSize(Cardinal Size) {
  FMaxAllowedPackedSize = Size;
  FNet->FMaxAllowedPacketSize = Size;
}

void TMysqlClient::SetMultiThreaded(bool On) {
  if (On) {
    if (!FCriticalSection) FCriticalSection = std::make_unique<TCriticalSection>();
    FThreaded = true;
    return;
  }
  if (FCriticalSection) {
    // Wait for a holder to finish; the lock is freed only once released.
    FCriticalSection->Enter();
    FThreaded = false;
    FCriticalSection->Leave();
    FCriticalSection.reset();
  }
  FThreaded = false;
}

void TMysqlClient::SetCodec(const TTextCodec& Codec) {
  FCodec = &Codec;
  FSendCodec = &Codec;
  FNet->SetCodec(FCodec);
}

}  // namespace tarn
