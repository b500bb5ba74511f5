/*
 * Keeps up to kMaxPasswords passwords, each under an id that is never reused, plus a cache of
 * derived keys tagged with password id, format, iteration count and salt. Rar3 and Rar5 first look
 * up the current password's entry. On a miss they charge the budget, derive the key and store it.
 * Dropping a password, or filling the cache, wipes the affected entries.
 */
#include "rarlib/crypto/key_cache.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace rarlib {
namespace {

// Distinct salts kept at once; a hostile archive with a fresh salt per member
// only recycles these slots (its cost is then one derivation per member).
constexpr size_t kMaxEntries = 64;

void WipeString(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
  s->clear();
  s->shrink_to_fit();
}

}  // namespace

void KeyCache::SetPassword(const std::string& utf8) {
  // An empty password only clears the current one; the stored passwords and their keys remain.
  if (utf8.empty()) {
    current_ = 0;
    return;
  }
  for (const Password& p : passwords_) {
    if (p.text == utf8) {
      current_ = p.id;
      return;
    }
  }
  // The oldest password leaves together with its keys, and its text is wiped before erasing.
  if (passwords_.size() >= kMaxPasswords) {
    DropKeysOf(passwords_.front().id);
    WipeString(&passwords_.front().text);
    passwords_.erase(passwords_.begin());
  }
  passwords_.push_back(Password{next_id_++, utf8});
  current_ = passwords_.back().id;
}

const std::string& KeyCache::password() const {
  static const std::string kNone;
  for (const Password& p : passwords_) {
    if (p.id == current_) return p.text;
  }
  return kNone;
}

void KeyCache::DropKeysOf(uint32_t id) {
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Id 0 matches every entry, so DropKeys drops them all.
    if (id == 0 || entries_[i].password == id) continue;
    if (kept != i) std::memcpy(&entries_[kept], &entries_[i], sizeof(Entry));
    ++kept;
  }
  if (kept < entries_.size()) {
    // The tail is wiped before the resize, so dropped keys leave no bytes in the vector's spare
    // capacity.
    OPENSSL_cleanse(entries_.data() + kept, (entries_.size() - kept) * sizeof(Entry));
  }
  entries_.resize(kept);
}

void KeyCache::DropKeys() { DropKeysOf(0); }

void KeyCache::Clear() {
  DropKeys();
  for (Password& p : passwords_) WipeString(&p.text);
  passwords_.clear();
  current_ = 0;
  spent_ = 0;
  refused_ = false;
}

void KeyCache::TakeFrom(KeyCache* other) {
  passwords_.swap(other->passwords_);
  entries_.swap(other->entries_);
  std::swap(current_, other->current_);
  std::swap(next_id_, other->next_id_);
  std::swap(derivations_, other->derivations_);
  std::swap(budget_, other->budget_);
  std::swap(spent_, other->spent_);
  std::swap(refused_, other->refused_);
}

bool KeyCache::Charge(uint64_t cost) {
  // The first derivation always runs; later ones keep spent_ within the budget
  // (so it never exceeds the budget or one derivation's cost, and cannot wrap).
  if (spent_ != 0 && (spent_ >= budget_ || cost > budget_ - spent_)) {
    refused_ = true;
    return false;
  }
  spent_ += cost;
  return true;
}

KeyCache::Entry* KeyCache::Find(bool rar5, unsigned rounds, const uint8_t* salt, size_t salt_len) {
  for (Entry& e : entries_) {
    if (e.password == current_ && e.rar5 == rar5 && e.rounds == rounds && e.salt_len == salt_len &&
        (salt_len == 0 || std::memcmp(e.salt, salt, salt_len) == 0)) {
      return &e;
    }
  }
  return nullptr;
}

KeyCache::Entry* KeyCache::Add() {
  // Reserving the full size once means the vector never reallocates, which would leave unwiped
  // copies of keys in freed memory.
  if (entries_.capacity() < kMaxEntries) entries_.reserve(kMaxEntries);
  // A full cache drops every entry of every password, not only the oldest.
  if (entries_.size() >= kMaxEntries) DropKeys();
  entries_.emplace_back();
  return &entries_.back();
}

const Rar3Key* KeyCache::Rar3(const uint8_t* salt, size_t salt_len) {
  // This is cleared first, so refused() describes only this call.
  refused_ = false;
  if (current_ == 0 || (salt_len != 0 && salt_len != 8)) return nullptr;
  if (Entry* e = Find(false, 0, salt, salt_len)) return &e->k3;
  if (!Charge(kRar3Cost)) return nullptr;
  Rar3Key key;
  std::string pw = Rar3PasswordBytes(password());
  // The count rises before the outcome is known, so failed derivations are counted too.
  ++derivations_;
  bool ok = DeriveRar3Key(pw, salt, salt_len, &key);
  WipeString(&pw);
  if (!ok) return nullptr;
  Entry* e = Add();
  e->password = current_;
  e->rar5 = false;
  e->rounds = 0;
  e->salt_len = salt_len;
  if (salt_len != 0) std::memcpy(e->salt, salt, salt_len);
  e->k3 = key;
  OPENSSL_cleanse(&key, sizeof key);
  return &e->k3;
}

const Rar5Key* KeyCache::Rar5(const uint8_t salt[16], unsigned log2_count) {
  refused_ = false;
  if (current_ == 0 || log2_count > kMaxRar5KdfLog2) return nullptr;
  if (Entry* e = Find(true, log2_count, salt, 16)) return &e->k5;
  if (!Charge(Rar5Cost(log2_count))) return nullptr;
  Rar5Key key;
  std::string pw = Rar5PasswordBytes(password());
  ++derivations_;
  bool ok = DeriveRar5Key(pw, salt, log2_count, &key);
  WipeString(&pw);
  if (!ok) return nullptr;
  Entry* e = Add();
  e->password = current_;
  e->rar5 = true;
  e->rounds = log2_count;
  e->salt_len = 16;
  std::memcpy(e->salt, salt, 16);
  e->k5 = key;
  OPENSSL_cleanse(&key, sizeof key);
  return &e->k5;
}

}  // namespace rarlib
