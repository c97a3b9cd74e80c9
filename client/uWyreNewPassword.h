#pragma once
// What the client sends in place of a password: the pre-4.1 scramble, the
// mysql_native_password and caching_sha2_password scrambles, and the
// RSA-encrypted password of the caching_sha2_password full exchange; plus the
// helpers of the early 4.1 exchange. Password bytes are the UTF-8 bytes of
// the password text. Nothing here keeps state between calls.
#include <array>
#include <cstdint>
#include "framework/rtl/Types.h"

namespace tarn {

// State of the pre-4.1 random generator.
struct TRandStruct {
  Cardinal seed1 = 0;
  Cardinal seed2 = 0;
  Cardinal max_value = 0;
  double max_value_dbl = 0;
};

using TMySalt = std::array<Cardinal, 2>;

// mysql_native_password: SHA1(password) XOR SHA1(first 20 scramble bytes +
// SHA1(SHA1(password))). Out gets 20 bytes; an empty password gives an empty Out.
void newscramble(TBytes& Out, const TBytes& Scramble, const TBytes& Password);

// caching_sha2_password: SHA256(password) XOR SHA256(SHA256(SHA256(password)) +
// scramble). Out gets 32 bytes; an empty password gives an empty Out.
void EncryptCashingSha256(TBytes& Out, const TBytes& Scramble, const TBytes& Password);

// The pre-4.1 scramble: Length(Message) bytes and a NUL; empty when the
// password or the message is empty.
TBytes MySQLScramble(const String& Password, const TBytes& Message);

// The pre-4.1 password hash; blanks and TABs are skipped.
void hashPassword(const TBytes& Bytes, Integer& Nr, Integer& Nr2);
void hashPassword(const String& Text, Integer& Nr, Integer& Nr2);

// The caching_sha2_password full exchange without TLS: the password and its
// NUL, XOR-ed cyclically with the scramble, RSA-OAEP encrypted with the
// server's PEM public key. Empty (OutLength -1) when the scramble is empty,
// the key cannot be read or the encryption fails.
TBytes EncryptCashingSha2Password(const TBytes& Password, const TBytes& Scramble, const Byte* PublicKey,
                                  Word KeyLength, Integer& OutLength);

// The pre-4.1 generator.
void randominit(TRandStruct& Rand, Cardinal Seed1, Cardinal Seed2);
double my_rnd(TRandStruct& Rand);
// Integer part, one less for negative non-integers.
Int64 myFloor(long double X);

// Helpers of the early 4.1 exchange.
// SHA-1 of the password bytes without blanks and TABs (20 bytes).
TBytes password_hash_stage1(const String& Password);
// SHA-1 of the first 4 salt bytes and the 20 hash bytes, written over Hash.
// Raises EConvertError for a hash other than 20 bytes or a salt under 4.
void password_hash_stage2(TBytes& Hash, const TBytes& Salt);
// To[i] := From[i] XOR Password[i] for i < Length; raises EConvertError
// when From or Password is shorter than Length.
void password_crypt(const TBytes& From, TBytes& To, const TBytes& Password, size_t Length);
// Value of one digit 0-9, A-Z or a-z (A and a are 10); 0 for any other character.
Integer char_val(char C);
// Two words of 8 hexadecimal digits each; a shorter text gives the digits there are.
TMySalt get_salt_from_password(const String& Text);
// SHA-1 (20 bytes) of the two words written as 8 big-endian bytes.
void get_hash_and_password(const TMySalt& Salt, TBytes& Bytes);
// hashPassword, as "%08x%08x", read back as salt, then get_hash_and_password.
void create_key_from_old_password(const String& Password, TBytes& Key);
// The pre-4.1 scramble of the first 8 bytes of Message through randominit and
// my_rnd: 8 bytes and a NUL; empty when the password or the message is empty.
void scramble(TBytes& To, const TBytes& Message, const String& Password);

}  // namespace tarn
