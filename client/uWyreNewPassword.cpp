/*
 * Turns a password and the server's random bytes into the replies MySQL logins expect. Three
 * schemes sit side by side: a SHA-1 proof, a SHA-256 proof with an RSA-encrypted password as its
 * alternative, and the old 323 hash feeding a seeded generator. In the older scheme hashPassword
 * yields two numbers, randominit seeds from them, and my_rnd must then be drawn in a fixed order,
 * because both ends have to produce the same sequence. State lives in the caller's TRandStruct or
 * in locals.
 */
#include "client/uWyreNewPassword.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/uWyreSHA2.h"
#include "client/uWyreSSL.h"
#include "client/uWyresha1.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Sha1.h"

namespace tarn {

namespace {

// Best-effort wipe of password-derived bytes the compiler might otherwise skip.
void Wipe(TBytes& b) {
  volatile Byte* p = b.data();
  for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
}

// Hashes a followed by b as one message, so Sha1Of(salt, stage2) equals hashing their
// concatenation.
TBytes Sha1Of(const TBytes& a, const TBytes& b = TBytes()) {
  THashSHA1 h;
  if (!a.empty()) h.Update(a);
  if (!b.empty()) h.Update(b);
  return h.HashAsBytes();
}

TBytes ToBytes(const String& s) { return TBytes(s.begin(), s.end()); }

constexpr Cardinal kOldMax = 0x3FFFFFFF;

Byte ScaledByte(double r) { return Byte(myFloor(static_cast<long double>(r) * 31)); }

}  // namespace

// The reply is SHA1(password) XOR SHA1(salt + SHA1(SHA1(password))). A server that stores only the
// double hash can recompute the second term, XOR it away and hash the result once more to compare.
// An empty password gives an empty reply.
void newscramble(TBytes& Out, const TBytes& Scramble, const TBytes& Password) {
  Out.clear();
  if (Password.empty()) return;
  TBytes stage1 = Sha1Of(Password);
  TBytes stage2 = Sha1Of(stage1);
  // Only the first 20 bytes count; a trailing NUL hashed along with them would change the reply.
  const TBytes salt(Scramble.begin(), Scramble.begin() + std::min<size_t>(Scramble.size(), 20));
  TBytes h = Sha1Of(salt, stage2);
  Out.resize(20);
  for (size_t i = 0; i < 20; ++i) Out[i] = stage1[i] ^ h[i];
  Wipe(stage1);
}

void EncryptCashingSha256(TBytes& Out, const TBytes& Scramble, const TBytes& Password) {
  Out.clear();
  if (Password.empty()) return;
  TMySHA256 sha;
  TBytes s1 = sha.Calculate(Password);
  TBytes s2 = sha.Calculate(s1);
  // The double hash comes before the scramble here, the reverse of the SHA-1 scheme, and the
  // scramble is used at its full length.
  s2.insert(s2.end(), Scramble.begin(), Scramble.end());
  TBytes s3 = sha.Calculate(s2);
  Out.resize(32);
  for (size_t i = 0; i < 32; ++i) Out[i] = s1[i] ^ s3[i];
  Wipe(s1);
}

// Arithmetic wraps at 32 bits by design. Spaces and tabs are skipped, so "a b" and "ab" hash
// alike. For "a" (97) the first step adds (53 + 7) * 97 to nr << 8, and Nr ends as 0x60671C89.
void hashPassword(const TBytes& Bytes, Integer& Nr, Integer& Nr2) {
  uint32_t nr = 1345345333u, add = 7, nr2 = 0x12345671u;
  for (Byte c : Bytes) {
    if (c == ' ' || c == '\t') continue;
    nr ^= (((nr & 63) + add) * c) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += c;
  }
  // Dropping the top bit keeps both results non-negative as Integer.
  Nr = Integer(nr & 0x7FFFFFFFu);
  Nr2 = Integer(nr2 & 0x7FFFFFFFu);
}

void hashPassword(const String& Text, Integer& Nr, Integer& Nr2) {
  TBytes b = ToBytes(Text);
  hashPassword(b, Nr, Nr2);
  Wipe(b);
}

void randominit(TRandStruct& Rand, Cardinal Seed1, Cardinal Seed2) {
  Rand.max_value = kOldMax;
  Rand.max_value_dbl = double(kOldMax);
  Rand.seed1 = Seed1 % kOldMax;
  Rand.seed2 = Seed2 % kOldMax;
}

double my_rnd(TRandStruct& Rand) {
  // The products stay below 2^32 since both seeds are below 2^30.
  Rand.seed1 = Cardinal((UInt64(Rand.seed1) * 3 + Rand.seed2) % Rand.max_value);
  // Uses the seed1 just updated, so the two statements cannot be swapped: seeds 1 and 2 become 5
  // and then 5 + 2 + 33 = 40.
  Rand.seed2 = Cardinal((UInt64(Rand.seed1) + Rand.seed2 + 33) % Rand.max_value);
  return double(Rand.seed1) / Rand.max_value_dbl;
}

Int64 myFloor(long double X) {
  if (std::isnan(X)) return 0;
  const long double f = std::floor(X);
  if (f >= static_cast<long double>(std::numeric_limits<Int64>::max())) return std::numeric_limits<Int64>::max();
  if (f <= static_cast<long double>(std::numeric_limits<Int64>::min())) return std::numeric_limits<Int64>::min();
  return Int64(f);
}

TBytes MySQLScramble(const String& Password, const TBytes& Message) {
  TBytes out;
  if (Password.empty() || Message.empty()) return out;
  Integer p1, p2, m1, m2;
  hashPassword(Password, p1, p2);
  hashPassword(Message, m1, m2);
  TRandStruct rnd;
  randominit(rnd, Cardinal(p1 ^ m1), Cardinal(p2 ^ m2));
  out.reserve(Message.size() + 1);
  // my_rnd stays below 1, so ScaledByte gives 0 to 30 and each byte starts as 64 to 94.
  for (size_t i = 0; i < Message.size(); ++i) out.push_back(Byte(ScaledByte(my_rnd(rnd)) + 64));
  // One more draw, taken after the message loop, masks every byte; it touches only the low five
  // bits, so no byte becomes zero before the terminator.
  const Byte extra = ScaledByte(my_rnd(rnd));
  for (Byte& b : out) b ^= extra;
  out.push_back(0);
  return out;
}

TBytes EncryptCashingSha2Password(const TBytes& Password, const TBytes& Scramble, const Byte* PublicKey,
                                  Word KeyLength, Integer& OutLength) {
  OutLength = -1;
  // The buffer's length must fit the 16-bit length of the encryption call.
  if (Scramble.empty() || Password.size() + 1 > 0xFFFF) return TBytes();
  TBytes buf(Password.size() + 1);
  for (size_t i = 0; i < buf.size(); ++i) {
    // The password's closing NUL is masked too: with 3 password bytes, buf[3] is Scramble[3]
    // itself.
    const Byte c = i < Password.size() ? Password[i] : 0;
    buf[i] = c ^ Scramble[i % Scramble.size()];
  }
  TBytes out;
  try {
    out = GetEncryptedRSAData(buf.data(), Word(buf.size()), PublicKey, KeyLength, OutLength);
  } catch (...) {
    Wipe(buf);
    throw;
  }
  Wipe(buf);
  if (out.empty()) OutLength = -1;
  return out;
}

TBytes password_hash_stage1(const String& Password) {
  TSHA1Context ctx;
  sha1_reset(ctx);
  for (char c : Password)
    if (c != ' ' && c != '\t') sha1_input(ctx, &c, 1);
  TBytes out(SHA1_HASH_SIZE);
  sha1_result(ctx, out.data());
  return out;
}

void password_hash_stage2(TBytes& Hash, const TBytes& Salt) {
  if (Hash.size() != SHA1_HASH_SIZE || Salt.size() < 4)
    throw EConvertError("password_hash_stage2: a 20-byte hash and a 4-byte salt are needed");
  TSHA1Context ctx;
  sha1_reset(ctx);
  sha1_input(ctx, Salt.data(), 4);
  // Hash is both input and output; it is consumed here before the result overwrites it.
  sha1_input(ctx, Hash.data(), SHA1_HASH_SIZE);
  sha1_result(ctx, Hash.data());
}

void password_crypt(const TBytes& From, TBytes& To, const TBytes& Password, size_t Length) {
  if (From.size() < Length || Password.size() < Length)
    throw EConvertError("password_crypt: input shorter than the requested length");
  if (To.size() < Length) To.resize(Length);
  for (size_t i = 0; i < Length; ++i) To[i] = From[i] ^ Password[i];
}

Integer char_val(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'Z') return C - 'A' + 10;
  if (C >= 'a' && C <= 'z') return C - 'a' + 10;
  return 0;
}

// Reads eight digits per word, high digit first. Short text leaves the rest at zero: "1F" gives
// {0x1F, 0}.
TMySalt get_salt_from_password(const String& Text) {
  TMySalt salt{0, 0};
  size_t pos = 0;
  for (size_t w = 0; w < 2 && pos < Text.size(); ++w) {
    Cardinal v = 0;
    for (size_t k = 0; k < 8 && pos < Text.size(); ++k) v = (v << 4) + Cardinal(char_val(Text[pos++]));
    salt[w] = v;
  }
  return salt;
}

void get_hash_and_password(const TMySalt& Salt, TBytes& Bytes) {
  Byte bin[8];
  for (size_t w = 0; w < 2; ++w)
    for (size_t k = 0; k < 4; ++k) bin[4 * w + k] = Byte(Salt[w] >> (24 - 8 * k));
  TSHA1Context ctx;
  sha1_reset(ctx);
  sha1_input(ctx, bin, sizeof bin);
  Bytes.assign(SHA1_HASH_SIZE, 0);
  sha1_result(ctx, Bytes.data());
}

void create_key_from_old_password(const String& Password, TBytes& Key) {
  Integer nr, nr2;
  hashPassword(Password, nr, nr2);
  // Zero padding makes each number exactly eight digits, which is where get_salt_from_password
  // splits the text.
  const String text = Format("%08x%08x", Cardinal(nr), Cardinal(nr2));
  get_hash_and_password(get_salt_from_password(text), Key);
}

void scramble(TBytes& To, const TBytes& Message, const String& Password) {
  const TBytes message(Message.begin(), Message.begin() + std::min<size_t>(Message.size(), 8));
  To = MySQLScramble(Password, message);
}

}  // namespace tarn
