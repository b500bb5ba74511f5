/*
 * Decrypts AES-CBC data with OpenSSL. AesCbc keys one EVP context in Init, Restart reuses that key
 * with a new IV, and Run transforms whole blocks in place. AesDecryptSource puts it over a
 * ByteSource: ReadBlocks pulls in ciphertext, decrypts the whole blocks and keeps a partial tail
 * for the next call. Read serves large requests straight into the caller's buffer and small ones
 * from a one-block buffer.
 */
#include "rarlib/crypto/aes_cbc.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstring>

namespace rarlib {

AesCbc::~AesCbc() { EVP_CIPHER_CTX_free(ctx_); }  // frees and wipes the key schedule

bool AesCbc::Init(const uint8_t* key, size_t key_len, const uint8_t iv[16], bool encrypt) {
  // Only 16- or 32-byte keys pass; any other length fails before a context is made.
  const EVP_CIPHER* kind = key_len == 16   ? EVP_aes_128_cbc()
                           : key_len == 32 ? EVP_aes_256_cbc()
                                           : nullptr;
  if (kind == nullptr) return false;
  if (ctx_ == nullptr) ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ == nullptr) return false;
  if (EVP_CipherInit_ex(ctx_, kind, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  // With padding off, EVP hands back exactly the bytes it is given; Run's out == step check relies
  // on that.
  return EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
}

bool AesCbc::Restart(const uint8_t iv[16]) {
  return ctx_ != nullptr && EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, -1) == 1;
}

bool AesCbc::Run(uint8_t* data, size_t n) {
  if (ctx_ == nullptr || n % 16 != 0) return false;
  while (n > 0) {
    // Each step is capped at 2^30 bytes so the count fits EVP's int. That is a multiple of 16, so
    // the CBC chain goes on unbroken across steps.
    const size_t step = n > (size_t{1} << 30) ? (size_t{1} << 30) : n;
    int out = 0;
    if (EVP_CipherUpdate(ctx_, data, &out, data, static_cast<int>(step)) != 1 ||
        static_cast<size_t>(out) != step) {
      return false;
    }
    data += step;
    n -= step;
  }
  return true;
}

AesDecryptSource::AesDecryptSource(ByteSource* src, const uint8_t* key, size_t key_len,
                                   const uint8_t iv[16])
    : src_(src) {
  ok_ = cipher_.Init(key, key_len, iv);
}

AesDecryptSource::~AesDecryptSource() {
  OPENSSL_cleanse(carry_, sizeof carry_);
  OPENSSL_cleanse(plain_, sizeof plain_);
}

int64_t AesDecryptSource::ReadBlocks(uint8_t* out, size_t n) {
  // Rounded down to whole blocks: n = 40 gives room 32. The carried bytes (under 16) go first, so
  // block alignment holds across calls.
  const size_t room = n & ~size_t{15};
  std::memcpy(out, carry_, carry_len_);
  size_t have = carry_len_;
  carry_len_ = 0;
  // Read until at least one whole block is there (a source may hand out a few
  // bytes at a time at volume boundaries).
  while (!eof_ && have < 16) {
    int64_t got = src_->Read(out + have, room - have);
    if (got < 0 || static_cast<uint64_t>(got) > room - have) return -1;
    if (got == 0) eof_ = true;
    have += static_cast<size_t>(got);
  }
  const size_t usable = have & ~size_t{15};
  if (usable > 0 && !cipher_.Run(out, usable)) return -1;
  // With have = 37, the first 32 bytes are decrypted and the last 5 come back raw.
  if (eof_) return static_cast<int64_t>(have);  // the incomplete final block stays raw
  carry_len_ = have - usable;
  std::memcpy(carry_, out + usable, carry_len_);
  return static_cast<int64_t>(usable);
}

int64_t AesDecryptSource::Read(uint8_t* buf, size_t n) {
  if (!ok_) return -1;
  if (n == 0) return 0;
  if (plain_pos_ == plain_len_) {
    // A request of 16 bytes or more can take whole blocks directly; a smaller one goes through
    // plain_.
    if (n >= 16) {
      int64_t got = ReadBlocks(buf, n);
      if (got < 0) ok_ = false;
      return got;
    }
    int64_t got = ReadBlocks(plain_, sizeof plain_);
    if (got < 0) {
      ok_ = false;
      return -1;
    }
    plain_pos_ = 0;
    plain_len_ = static_cast<size_t>(got);
    if (got == 0) return 0;
  }
  size_t k = plain_len_ - plain_pos_ < n ? plain_len_ - plain_pos_ : n;
  std::memcpy(buf, plain_ + plain_pos_, k);
  plain_pos_ += k;
  return static_cast<int64_t>(k);
}

}  // namespace rarlib
