/*
 * Runs the password side of the MySQL login against fixed expected values: the native and
 * caching_sha2 scrambles, the older pre-4.1 hash and scramble, the helpers of the early 4.1
 * protocol, and the RSA step of caching_sha2. The hash tests are table driven and compare
 * lower-case hex, so a mismatch shows the bytes. RSA output can't be compared that way because
 * OAEP padding is random, so those tests generate a key pair, hand its public PEM to the client
 * code and decrypt the result with the private half. Failure cases check for an empty result or an
 * EConvertError.
 */
#include "client/uWyreNewPassword.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "framework/rtl/Exceptions.h"
#include "tests/support/HexText.h"

// Expected values come from a python3 hashlib script written from the
// published formulas. The pre-4.1 hashes were checked against the server's
// OLD_PASSWORD() (MariaDB 10.11), and the script's pre-4.1 and native
// scrambles logged in to that server while wrong passwords were refused.

namespace tarn {
namespace {

using tarn_test::FromHex;
using tarn_test::LowerHex;

// Copies the bytes of the text without a terminator; a test that needs a trailing NUL has to
// append it.
TBytes Bytes(const String& s) { return TBytes(s.begin(), s.end()); }

const String kLong = "a very long password that keeps going on and on 0123456789";
const String kCyrillic = "пароль";  // UTF-8 bytes d0bf d0b0 d180 d0be d0bb d18c

// "ABCDEFGHIJKLMNOPQRST" and a scramble with NUL, high, quote and backslash bytes.
const TBytes kScramble = Bytes("ABCDEFGHIJKLMNOPQRST");
const TBytes kScramble2 = FromHex("00ff7f80012a5c27223b1020304050607090a0b0");

// One password with its expected hex under kScramble (the fields ending in 1) and kScramble2
// (ending in 2). Native values are 40 digits for a 20-byte SHA-1 result, caching values 64 digits
// for 32 bytes of SHA-256.
struct PasswordCase {
  String password;
  const char* native1;
  const char* native2;
  const char* caching1;
  const char* caching2;
};

const PasswordCase kPasswords[] = {
    {"x", "6e707730e301461f030120077ee9c892178820b0", "2441ccd8b39ec6f118d287e5992915b9931f9516",
     "fa78779b1195fa13022462eaf8f421e173290df40028af87b07e4e124144c17c",
     "03d471849118888e43eb7ebd4b631d76e5ea5a137b07e45b582d0a06dd840a5b"},
    {"secret", "28600fdf2fba2651c0fcdc6fbadee7396feda625", "13fc6b2339d2a2c798cac5161a44bf9f1daf16ae",
     "d721e183c1f036a196c1389201b8d53f38064a16f1d0923683ab886763152d75",
     "809126ec50d43e2614c68ead61be54f8f7fd933e72bb6f38c516a3406b1e8e5a"},
    {kCyrillic, "8f45df7b4841c26ae64233e59b74df5dd2355893", "9083d5abbe7676725475a8857be9010765e5b5c9",
     "d731c36dad3759bc76320caa5fa171e37179b0347b7bb2d9c256738dc98d5081",
     "f2ca449c7127fadef9c2573a2545a7c6d44f42b5bd341fd399076adcd244a8cf"},
    // Blanks count in the SHA scrambles (only the pre-4.1 hash skips them).
    {"pass word", "5c81a44fd12bee1772d019a21868dd2ffb7c6e45", "8b12b8661214fcd1f45ee97e3418a86a2f042093",
     "48714f97fa544805df102c55cd23fe462e2c3afbed0db880b19ed8d21d1d79a3",
     "fa20e97f2e18a735b23c98930b868f298f00a193198ccaeb569ef0ed6cdba478"},
    {kLong, "be2d0d4cbc79b1b99a610dc9dcf3aec0be69a2bf", "3614ede93c9b4dd73f64ac7aaae3a5c9fa0f24ca",
     "ef9a2f4e922122f1f277dfa96c4f52858b050cfab8f55a9075933397c5ee967d",
     "6b048632df2c11bcfa6f69066518a9849d296ff596f7eabbe1a824cb9bf902de"},
};

TEST(Scrambles, NativePassword) {
  for (const PasswordCase& c : kPasswords) {
    TBytes out;
    newscramble(out, kScramble, Bytes(c.password));
    EXPECT_EQ(LowerHex(out), c.native1) << c.password;
    // The same buffer is used again without clearing, so the scramble must replace old content,
    // not append to it.
    newscramble(out, kScramble2, Bytes(c.password));
    EXPECT_EQ(LowerHex(out), c.native2) << c.password;
  }
  // Only the first 20 scramble bytes count (a greeting's trailing NUL is not part of it).
  TBytes withNul = kScramble;
  withNul.push_back(0);
  TBytes out;
  // 21 bytes go in, yet the expected value is the one "secret" has in the table for the plain 20.
  newscramble(out, withNul, Bytes("secret"));
  EXPECT_EQ(LowerHex(out), "28600fdf2fba2651c0fcdc6fbadee7396feda625");
}

TEST(Scrambles, CachingSha2Password) {
  for (const PasswordCase& c : kPasswords) {
    TBytes out;
    EncryptCashingSha256(out, kScramble, Bytes(c.password));
    EXPECT_EQ(LowerHex(out), c.caching1) << c.password;
    EncryptCashingSha256(out, kScramble2, Bytes(c.password));
    EXPECT_EQ(LowerHex(out), c.caching2) << c.password;
  }
}

TEST(Scrambles, EmptyPasswordGivesNothingToSend) {
  // Filled beforehand, so an empty buffer afterwards proves the call cleared it and did not merely
  // return early.
  TBytes out = {1, 2, 3};
  newscramble(out, kScramble, TBytes());
  EXPECT_TRUE(out.empty());
  out = {1, 2, 3};
  EncryptCashingSha256(out, kScramble, TBytes());
  EXPECT_TRUE(out.empty());
  // With either the password or the message empty, not even the closing NUL is produced.
  EXPECT_TRUE(MySQLScramble("", Bytes("12345678")).empty());
  EXPECT_TRUE(MySQLScramble("secret", TBytes()).empty());
  TBytes to = {1};
  scramble(to, Bytes("12345678"), "");
  EXPECT_TRUE(to.empty());
}

TEST(PreAuth41, HashPasswordMatchesServerOldPassword) {
  // OLD_PASSWORD() of the server for the same texts.
  const std::pair<String, const char*> cases[] = {
      {"x", "606706156665cd86"},
      {"secret", "428567f408994404"},
      {kCyrillic, "3686ad3c643e38be"},
      {"pass word", "5da89583249aee74"},
      {"pass\tword", "5da89583249aee74"},
      {"password", "5da89583249aee74"},
      {" \t ", "5030573512345671"},
      {kLong, "5f47845b7c1cf039"},
  };
  for (const auto& [pw, expected] : cases) {
    // Both start negative, so the checks for >= 0 below also show that the call wrote them.
    Integer nr = -1, nr2 = -1;
    hashPassword(pw, nr, nr2);
    // Each half is printed as eight digits with leading zeros, giving the 16-digit form of the
    // server. The text of blanks and TABs alone adds nothing to the hash, so its digits 50305735
    // and 12345671 are simply the two start values.
    EXPECT_EQ(Format("%08x%08x", Cardinal(nr), Cardinal(nr2)), expected) << pw;
    // The halves are 31-bit values; a set top bit would make the signed Integer negative.
    EXPECT_GE(nr, 0);
    EXPECT_GE(nr2, 0);
  }
}

TEST(PreAuth41, Scramble) {
  // Both messages have 8 bytes, so each expected value is 9 bytes long: 8 scrambled characters and
  // the NUL.
  const TBytes msg1 = Bytes("%@R#(jnQ"), msg2 = Bytes("12345678");
  const std::tuple<String, const char*, const char*> cases[] = {
      {"x", "5e5e4a4d4f525e5600", "515c43554f5d484100"},
      {"secret", "525e455f504e4f4b00", "56550434adaf5668ee"},
      {kCyrillic, "5c554a5446475f5700", "484b46454953465100"},
      {"pass word", "55514155505b505200", "46d8dadfaa879eed41"},
      {"password", "55514155505b505200", "46d8dadfaa879eed41"},
      {kLong, "4d444645535c4f5e00", "475c5c4e5556555e00"},
  };
  for (const auto& [pw, e1, e2] : cases) {
    EXPECT_EQ(LowerHex(MySQLScramble(pw, msg1)), e1) << pw;
    EXPECT_EQ(LowerHex(MySQLScramble(pw, msg2)), e2) << pw;
    TBytes to;
    scramble(to, msg1, pw);
    EXPECT_EQ(LowerHex(to), e1) << pw;
    // The early-4.1 routine reads 8 message bytes only.
    TBytes longer = msg2;
    // Ten bytes now, with msg2 as the first eight, so the result must still be e2.
    longer.insert(longer.end(), {'9', '0'});
    scramble(to, longer, pw);
    EXPECT_EQ(LowerHex(to), e2) << pw;
  }
  // One output character per message byte, then the NUL.
  EXPECT_EQ(LowerHex(MySQLScramble("secret", kScramble)), "5db027a883e983ef2bc98aeac5640e14c357c040e3");
}

TEST(PreAuth41, Generator) {
  TRandStruct r;
  // 0x40000005 - 0x3FFFFFFF = 6, while 7 is below the modulus and stays.
  randominit(r, 0x40000000u + 5, 7);  // seeds are taken modulo 0x3FFFFFFF
  EXPECT_EQ(r.seed1, 6u);
  EXPECT_EQ(r.seed2, 7u);
  EXPECT_EQ(r.max_value, 0x3FFFFFFFu);
  // The call advances the generator: seed1 becomes 25 and is divided by max_value for the result.
  // The seed2 check below depends on this having run once, and on seed2 being computed from the
  // new seed1: 25 + 7 + 33 = 65.
  EXPECT_DOUBLE_EQ(my_rnd(r), 25.0 / 0x3FFFFFFF);  // 6 * 3 + 7
  EXPECT_EQ(r.seed2, 25u + 7 + 33);
  EXPECT_EQ(myFloor(2.5L), 2);
  // Rounds towards minus infinity; plain truncation would give -2 here.
  EXPECT_EQ(myFloor(-2.5L), -3);
  EXPECT_EQ(myFloor(-3.0L), -3);
  EXPECT_EQ(myFloor(0.0L), 0);
}

TEST(Early41Helpers, HashStagesAndKeys) {
  // Stage 1 skips blanks and TABs.
  EXPECT_EQ(LowerHex(password_hash_stage1("pass word\t!")), "7351b2397cc0f2cccfc575c328b0b8d61196d133");
  EXPECT_EQ(LowerHex(password_hash_stage1("password!")), "7351b2397cc0f2cccfc575c328b0b8d61196d133");

  // The buffer is both input and output of stage 2: it enters with the 20-byte stage 1 hash and
  // leaves with the salted one.
  TBytes hash = password_hash_stage1("secret");
  password_hash_stage2(hash, {0xde, 0xad, 0xbe, 0xef, 0x99});
  EXPECT_EQ(LowerHex(hash), "72081ce377f61aae2eeca64d611a8b8a261f015b");
  TBytes shortHash(19);
  // Here the hash is one byte short while the salt is long enough; the next line has a full hash
  // and a salt of only three bytes. Each size is thus checked separately.
  EXPECT_THROW(password_hash_stage2(shortHash, {1, 2, 3, 4}), EConvertError);
  EXPECT_THROW(password_hash_stage2(hash, {1, 2, 3}), EConvertError);

  TBytes bytes;
  get_hash_and_password({0x01020304u, 0xA0B0C0D0u}, bytes);
  EXPECT_EQ(LowerHex(bytes), "c57e6a22e61a68a414dcb785e062d03d6f4f2406");

  TBytes key;
  create_key_from_old_password("secret", key);
  EXPECT_EQ(LowerHex(key), "c4ce49e066f00538b5d257cffd74eae55e573504");
}

TEST(Early41Helpers, SaltDigitsAndCrypt) {
  EXPECT_EQ(char_val('0'), 0);
  EXPECT_EQ(char_val('9'), 9);
  EXPECT_EQ(char_val('A'), 10);
  EXPECT_EQ(char_val('f'), 15);
  // Letters count on past the hex digits, so Z is 10 + 25 = 35. Any other character, such as #,
  // gives 0 and can't be told from the digit 0.
  EXPECT_EQ(char_val('Z'), 35);
  EXPECT_EQ(char_val('#'), 0);

  // Each group of eight hex digits becomes one 32-bit word. A short group is not padded on the
  // right, so "12" is 0x12, and a missing group is 0.
  EXPECT_EQ(get_salt_from_password("428567f408994404"), (TMySalt{0x428567f4u, 0x08994404u}));
  EXPECT_EQ(get_salt_from_password("428567F4"), (TMySalt{0x428567f4u, 0}));
  EXPECT_EQ(get_salt_from_password("12"), (TMySalt{0x12u, 0}));
  EXPECT_EQ(get_salt_from_password(""), (TMySalt{0, 0}));

  TBytes to;
  // XORs the first three byte pairs: 0f^ff = f0, f0^ff = 0f, aa^55 = ff. The fourth pair lies
  // beyond the given length and must not appear in the output.
  password_crypt({0x0f, 0xf0, 0xaa, 0x11}, to, {0xff, 0xff, 0x55, 0x22}, 3);
  EXPECT_EQ(LowerHex(to), "f00fff");
  // The length may exceed neither input; first the one is too short, then the other.
  EXPECT_THROW(password_crypt({1, 2}, to, {1, 2, 3}, 3), EConvertError);
  EXPECT_THROW(password_crypt({1, 2, 3}, to, {1}, 3), EConvertError);
}

// The RSA step, checked by decrypting with a key pair of the test's own.
struct KeyPair {
  // Starts as null with its deleter set, so a failed generation leaves a null key that the tests
  // can assert on.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  String pem;
  KeyPair() {
    key.reset(EVP_RSA_gen(2048));
    if (!key) return;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so the text must be copied out before BIO_free.
    pem.assign(data, size_t(n));
    BIO_free(bio);
  }
  // Returns the plaintext, or an empty buffer on failure. Empty can't pass for a valid result,
  // since even an empty password encrypts one byte, its NUL.
  TBytes Decrypt(const TBytes& cipher) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    size_t n = 0;
    // With a null output the call only reports an upper bound for the size; the second call sets
    // the real length, hence the resize after it.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, cipher.data(), cipher.size()) <= 0) return {};
    TBytes out(n);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, cipher.data(), cipher.size()) <= 0) return {};
    out.resize(n);
    return out;
  }
};

// The plaintext is the password with its NUL, XORed with the scramble. For "secret" that is 73 65
// 63 72 65 74 00 against 00 ff 7f 80 01 2a 5c, giving 73 9a 1c f2 64 5e 5c. The long password
// makes 59 bytes, so its last byte, the NUL, meets scramble byte 58 mod 20 = 18, which is a0.
TEST(CachingSha2FullExchange, PasswordAndNulXoredCyclicallyThenEncrypted) {
  KeyPair kp;
  ASSERT_TRUE(kp.key) << "no RSA key";
  const std::pair<String, const char*> cases[] = {
      {"secret", "739a1cf2645e5c"},
      // Longer than the scramble: the XOR wraps around it.
      {kLong,
       "61df09e573537c4b4d5577004021231307ffd2d4208b17e1750a3742474b6300572f390e17b0cfde209e11e421"
       "453207120a22130475665748a9a0"},
      {"", "00"},
  };
  for (const auto& [pw, plain] : cases) {
    Integer outLen = 0;
    TBytes cipher = EncryptCashingSha2Password(Bytes(pw), kScramble2, reinterpret_cast<const Byte*>(kp.pem.data()),
                                               Word(kp.pem.size()), outLen);
    // A 2048-bit key always yields 256 bytes, however short the password is.
    ASSERT_EQ(cipher.size(), 256u) << pw;
    EXPECT_EQ(outLen, 256);
    EXPECT_EQ(LowerHex(kp.Decrypt(cipher)), plain) << pw;
  }
}

TEST(CachingSha2FullExchange, UnusableKeyOrScrambleGivesNothing) {
  Integer outLen = 0;
  // The PEM markers are right but the body is no key, so it is the parsing that has to fail.
  const String junk = "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n";
  EXPECT_TRUE(EncryptCashingSha2Password(Bytes("secret"), kScramble, reinterpret_cast<const Byte*>(junk.data()),
                                         Word(junk.size()), outLen)
                  .empty());
  EXPECT_EQ(outLen, -1);

  KeyPair kp;
  ASSERT_TRUE(kp.key);
  // Reset before each call, so the -1 must come from this call and not from the one before.
  outLen = 0;
  EXPECT_TRUE(EncryptCashingSha2Password(Bytes("secret"), TBytes(), reinterpret_cast<const Byte*>(kp.pem.data()),
                                         Word(kp.pem.size()), outLen)
                  .empty());
  EXPECT_EQ(outLen, -1);
  // More than a 2048-bit key can take with OAEP padding (214 bytes).
  outLen = 0;
  EXPECT_TRUE(EncryptCashingSha2Password(TBytes(300, 'p'), kScramble, reinterpret_cast<const Byte*>(kp.pem.data()),
                                         Word(kp.pem.size()), outLen)
                  .empty());
  EXPECT_EQ(outLen, -1);
}

}  // namespace
}  // namespace tarn
