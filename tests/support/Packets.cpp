/*
 * Builds server-side protocol payloads byte by byte and takes the client's payloads apart again.
 * The builders append to a byte vector through small integer and string writers and leave the
 * packet header to Frame and FrameAll. The parsers share a TReader, which checks what remains
 * before it reads and keeps the first error. ParseFixed reads the part that login and SSL requests
 * have in common, and the capability flags found there decide what is read next.
 */
#include "tests/support/Packets.h"

#include <cstdio>

namespace tarn_test {

using namespace tarn;

TBytes Bytes(const String& S) { return TBytes(S.begin(), S.end()); }

TBytes Bytes(std::initializer_list<int> List) {
  TBytes b;
  for (int v : List) b.push_back(static_cast<Byte>(v));
  return b;
}

String AsString(const TBytes& B) { return String(B.begin(), B.end()); }

// Max counts bytes, not characters: the bytes 0a 1b 2c with Max 2 give "0a 1b ...".
String Hex(const TBytes& B, size_t Max) {
  String s;
  char buf[4];
  for (size_t i = 0; i < B.size() && i < Max; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", B[i]);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  if (B.size() > Max) s += " ...";
  return s;
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
  TBytes r;
  for (const auto& p : Parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Bits above Width bytes are dropped: 0x1234 in two bytes is 34 12, in one byte 34. Width must not
// exceed 8, the size of V.
void PutInt(TBytes& B, uint64_t V, int Width) {
  for (int i = 0; i < Width; ++i) B.push_back(static_cast<Byte>(V >> (8 * i)));
}

// One byte holds values up to 250 only, because 0xFB stands for NULL in a row and 0xFC to 0xFE
// announce wider integers. So 250 is FA, 251 is FC FB 00 and 65536 is FD 00 00 01.
void PutLenEnc(TBytes& B, uint64_t V) {
  if (V < 251) {
    B.push_back(static_cast<Byte>(V));
  } else if (V < 0x10000) {
    B.push_back(0xFC);
    PutInt(B, V, 2);
  } else if (V < 0x1000000) {
    B.push_back(0xFD);
    PutInt(B, V, 3);
  } else {
    B.push_back(0xFE);
    PutInt(B, V, 8);
  }
}

void PutLenEncString(TBytes& B, const TBytes& S) {
  PutLenEnc(B, S.size());
  B.insert(B.end(), S.begin(), S.end());
}

void PutZString(TBytes& B, const String& S) {
  B.insert(B.end(), S.begin(), S.end());
  B.push_back(0);
}

TBytes Frame(const TBytes& Payload, Byte Seq) {
  TBytes f;
  PutInt(f, Payload.size(), 3);
  f.push_back(Seq);
  f.insert(f.end(), Payload.begin(), Payload.end());
  return f;
}

// Starts is appended to, not cleared. Payloads of 7 and 5 bytes start at 0 and 11, since each
// header takes 4 bytes. The sequence number wraps from 255 to 0.
TBytes FrameAll(const std::vector<TBytes>& Payloads, Byte FirstSeq, std::vector<size_t>* Starts) {
  TBytes all;
  Byte seq = FirstSeq;
  for (const TBytes& p : Payloads) {
    if (Starts != nullptr) Starts->push_back(all.size());
    const TBytes f = Frame(p, seq++);
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

TBytes DefaultScramble() { return Bytes("abcdefgh>IJKLMNOPQRS"); }

TBytes BuildGreeting(const TGreeting& G) {
  TBytes p;
  p.push_back(G.Protocol);
  PutZString(p, G.Version);
  PutInt(p, G.ThreadId, 4);
  // A scramble shorter than 8 bytes is filled with zeros, so the fields after it keep their
  // offsets.
  for (size_t i = 0; i < 8; ++i) p.push_back(i < G.Scramble.size() ? G.Scramble[i] : 0);
  p.push_back(0);
  if (G.Layout == TGreeting::UpToScramble) return p;
  // The capabilities travel in two halves, with character set and status between them, so a
  // greeting can end after the low half.
  PutInt(p, G.Capabilities & 0xFFFF, 2);
  if (G.Layout == TGreeting::UpToCapabilities) return p;
  p.push_back(G.Charset);
  PutInt(p, G.Status, 2);
  PutInt(p, G.Capabilities >> 16, 2);
  const bool plugin = (G.Capabilities & CLIENT_PLUGIN_AUTH) != 0;
  // Counts the whole scramble and its closing 0 byte: 21 for the default 20 bytes.
  p.push_back(plugin ? static_cast<Byte>(G.Scramble.size() + 1) : 0);
  p.insert(p.end(), 6, 0);
  // Four bytes are written either way, which keeps the second scramble part at the same offset.
  PutInt(p, G.Capabilities & CLIENT_MYSQL ? 0 : G.ExtCapabilities, 4);
  if (G.Capabilities & CLIENT_SECURE_CONNECTION) {
    // The second part is at least 12 bytes and a 0 byte.
    TBytes rest;
    if (G.Scramble.size() > 8) rest.assign(G.Scramble.begin() + 8, G.Scramble.end());
    if (rest.size() < 12) rest.resize(12, 0);
    p.insert(p.end(), rest.begin(), rest.end());
    p.push_back(0);
  }
  if (plugin) PutZString(p, G.AuthPlugin);
  return p;
}

TBytes BuildOK(uint64_t AffectedRows, uint64_t InsertId, Word Status, Word Warnings,
               const String& Info, bool Protocol41) {
  TBytes p{0x00};
  PutLenEnc(p, AffectedRows);
  PutLenEnc(p, InsertId);
  if (Protocol41) {
    PutInt(p, Status, 2);
    PutInt(p, Warnings, 2);
  }
  // An empty Info adds nothing, not even a zero length.
  if (!Info.empty()) PutLenEncString(p, Bytes(Info));
  return p;
}

TBytes BuildErr(Word Code, const String& Message, const String& SqlState, bool Protocol41) {
  TBytes p{0xFF};
  PutInt(p, Code, 2);
  if (Protocol41) {
    p.push_back('#');
    String st = SqlState;
    // The state is always five characters, as the client expects: "42" becomes "42000" and a
    // longer one is cut.
    st.resize(5, '0');
    p.insert(p.end(), st.begin(), st.end());
  }
  p.insert(p.end(), Message.begin(), Message.end());
  return p;
}

// Warnings come before the status here, the reverse of their order in BuildOK.
TBytes BuildEOF(Word Warnings, Word Status, bool Protocol41) {
  TBytes p{0xFE};
  if (Protocol41) {
    PutInt(p, Warnings, 2);
    PutInt(p, Status, 2);
  }
  return p;
}

TBytes BuildAuthSwitch(const String& Plugin, const TBytes& Data, bool TrailingNul) {
  TBytes p{0xFE};
  PutZString(p, Plugin);
  p.insert(p.end(), Data.begin(), Data.end());
  if (TrailingNul) p.push_back(0);
  return p;
}

TBytes BuildAuthMoreData(const TBytes& Data) {
  TBytes p{0x01};
  p.insert(p.end(), Data.begin(), Data.end());
  return p;
}

TBytes CachingFastAuthOK() { return Bytes({0x01, 0x03}); }
TBytes CachingPerformFullAuth() { return Bytes({0x01, 0x04}); }
TBytes BuildPublicKeyReply(const String& Pem) { return BuildAuthMoreData(Bytes(Pem)); }

TBytes BuildLocalInfileRequest(const String& FileName) {
  TBytes p{0xFB};
  p.insert(p.end(), FileName.begin(), FileName.end());
  return p;
}

TBytes BuildColumnDef(const TColumnSpec& C) {
  TBytes b;
  // Table and Name each appear twice, as alias and as original, which makes six strings with the
  // catalog and the schema.
  for (const String& v : {String("def"), C.Db, C.Table, C.Table, C.Name, C.Name})
    PutLenEncString(b, Bytes(v));
  // The length of the fixed part below: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes. It must change with
  // those fields.
  b.push_back(0x0C);
  PutInt(b, C.Charset, 2);
  PutInt(b, C.Length, 4);
  b.push_back(C.Type);
  PutInt(b, C.Flags, 2);
  b.push_back(C.Decimals);
  PutInt(b, 0, 2);
  return b;
}

// NULL and an empty text stay distinct: the cells "ab", NULL and "" give 02 61 62 FB 00.
TBytes BuildTextRowCells(const std::vector<TCell>& Values) {
  TBytes b;
  for (const TCell& v : Values) {
    if (!v) b.push_back(0xFB);
    else PutLenEncString(b, Bytes(*v));
  }
  return b;
}

TBytes BuildTextRow(const std::vector<const char*>& Values) {
  std::vector<TCell> cells;
  cells.reserve(Values.size());
  for (const char* v : Values) cells.push_back(v != nullptr ? TCell(v) : std::nullopt);
  return BuildTextRowCells(cells);
}

TBytes BuildPrepareOK(Cardinal Id, Word Cols, Word Params) {
  TBytes b = {0x00};
  PutInt(b, Id, 4);
  PutInt(b, Cols, 2);
  PutInt(b, Params, 2);
  // A filler byte and a zero warning count bring the packet to 12 bytes.
  b.push_back(0);
  PutInt(b, 0, 2);
  return b;
}

namespace {

// Refers to the payload without copying it, so the payload must outlive the reader. Pos never
// passes the end as long as it is moved only after Need has succeeded; the subtraction in Need
// relies on that.
struct TReader {
  explicit TReader(const TBytes& B) : P(B) {}
  const TBytes& P;
  size_t Pos = 0;
  String Err;
  bool Need(size_t N, const char* What) {
    if (P.size() - Pos < N) {
      if (Err.empty()) Err = String("payload ends inside the ") + What;
      return false;
    }
    return true;
  }
  bool Int(uint64_t& V, int Width, const char* What) {
    if (!Need(Width, What)) return false;
    V = 0;
    // Each byte is widened before the shift; as a plain int, a high fourth byte would reach the
    // sign bit.
    for (int i = 0; i < Width; ++i) V |= uint64_t(P[Pos + i]) << (8 * i);
    Pos += Width;
    return true;
  }
  // Consumes the 0 byte without storing it. When none is found, Pos and S stay as they were.
  bool ZString(String& S, const char* What) {
    for (size_t i = Pos; i < P.size(); ++i)
      if (P[i] == 0) {
        S.assign(P.begin() + Pos, P.begin() + i);
        Pos = i + 1;
        return true;
      }
    if (Err.empty()) Err = String("no 0 byte ends the ") + What;
    return false;
  }
};

bool ParseFixed(TReader& r, THandshakeResponse& R) {
  uint64_t v = 0;
  if (!r.Int(v, 2, "capabilities")) return false;
  R.Capabilities = static_cast<Cardinal>(v);
  // The 4.1 flag lies in the low half, so it can be tested before the rest is read. The two forms
  // then take 2 + 2 + 4 + 1 + 19 + 4 = 32 bytes or 2 + 3 = 5.
  if (R.Capabilities & CLIENT_PROTOCOL_41) {
    uint64_t hi = 0;
    if (!r.Int(hi, 2, "capabilities")) return false;
    R.Capabilities |= static_cast<Cardinal>(hi << 16);
    R.Protocol41 = true;
    if (!r.Int(v, 4, "maximum packet size")) return false;
    R.MaxPacket = static_cast<Cardinal>(v);
    if (!r.Int(v, 1, "character set")) return false;
    R.Charset = static_cast<Byte>(v);
    if (!r.Need(19, "reserved bytes")) return false;
    // The reserved bytes are skipped whatever they hold.
    r.Pos += 19;
    if (!r.Int(v, 4, "extended capabilities")) return false;
    R.ExtCapabilities = static_cast<Cardinal>(v);
  } else {
    R.Protocol41 = false;
    if (!r.Int(v, 3, "maximum packet size")) return false;
    R.MaxPacket = static_cast<Cardinal>(v);
  }
  return true;
}

bool Fail(const TReader& r, String* Error) {
  if (Error) *Error = r.Err;
  return false;
}

}  // namespace

// Each field starts where the one before it ended, so the order of these steps is the order on the
// wire. On failure R keeps the fields read so far.
bool ParseHandshakeResponse(const TBytes& P, THandshakeResponse& R, String* Error) {
  R = THandshakeResponse();
  TReader r(P);
  if (!ParseFixed(r, R)) return Fail(r, Error);
  if (!r.ZString(R.User, "user name")) return Fail(r, Error);
  if (R.Capabilities & CLIENT_SECURE_CONNECTION) {
    uint64_t n = 0;
    if (!r.Int(n, 1, "authentication length")) return Fail(r, Error);
    if (!r.Need(n, "authentication data")) return Fail(r, Error);
    R.AuthResponse.assign(P.begin() + r.Pos, P.begin() + r.Pos + n);
    R.AuthLengthPrefixed = true;
    r.Pos += n;
  } else {
    String a;
    if (!r.ZString(a, "authentication data")) return Fail(r, Error);
    R.AuthResponse = Bytes(a);
  }
  // A payload that ends here is accepted despite the flag, and HasDatabase stays false; the plugin
  // name below is treated the same way.
  if ((R.Capabilities & CLIENT_CONNECT_WITH_DB) && r.Pos < P.size()) {
    if (!r.ZString(R.Database, "database name")) return Fail(r, Error);
    R.HasDatabase = true;
  }
  if ((R.Capabilities & CLIENT_PLUGIN_AUTH) && r.Pos < P.size()) {
    if (!r.ZString(R.AuthPlugin, "plugin name")) return Fail(r, Error);
    R.HasPlugin = true;
  }
  R.Trailing.assign(P.begin() + r.Pos, P.end());
  return true;
}

bool ParseSSLRequest(const TBytes& P, THandshakeResponse& R, String* Error) {
  R = THandshakeResponse();
  TReader r(P);
  if (!ParseFixed(r, R)) return Fail(r, Error);
  // Unlike a login, which keeps leftovers in Trailing, any byte after the fixed part is an error.
  if (r.Pos != P.size()) {
    if (Error) *Error = "SSL request carries " + std::to_string(P.size() - r.Pos) + " extra bytes";
    return false;
  }
  if (!(R.Capabilities & CLIENT_SSL)) {
    if (Error) *Error = "SSL request without the SSL flag";
    return false;
  }
  return true;
}

// An empty payload leaves C untouched; a single byte gives a command with empty Data.
bool ParseCommand(const TBytes& P, TCommand& C) {
  if (P.empty()) return false;
  C.Command = P[0];
  C.Data.assign(P.begin() + 1, P.end());
  return true;
}

}  // namespace tarn_test
