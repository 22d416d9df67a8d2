#pragma once
// HMAC (RFC 2104) over any of the hashes of this room. A hash here is a class with
//   static constexpr std::size_t kBlockSize, kDigestSize;
//   void Update(const void* data, std::size_t size);
//   void Final(std::uint8_t* digest);   // kDigestSize bytes; the object is spent after it
// and a default constructor that starts a new message.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crypto {

template <class Hash>
class Hmac {
 public:
  static constexpr std::size_t kDigestSize = Hash::kDigestSize;

  Hmac(const void* key, std::size_t size) {
    std::uint8_t block[Hash::kBlockSize] = {};
    if (size > Hash::kBlockSize) {
      Hash h;
      h.Update(key, size);
      h.Final(block);
    } else if (size > 0) {
      std::memcpy(block, key, size);
    }
    std::uint8_t pad[Hash::kBlockSize];
    for (std::size_t i = 0; i < Hash::kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    inner_.Update(pad, sizeof pad);
    for (std::size_t i = 0; i < Hash::kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
    outer_.Update(pad, sizeof pad);
    Wipe(block, sizeof block);
    Wipe(pad, sizeof pad);
  }

  void Update(const void* data, std::size_t size) { inner_.Update(data, size); }

  void Final(std::uint8_t* mac) {
    std::uint8_t digest[Hash::kDigestSize];
    inner_.Final(digest);
    outer_.Update(digest, sizeof digest);
    outer_.Final(mac);
    Wipe(digest, sizeof digest);
  }

 private:
  // Key material is not left on the stack; volatile keeps the stores from being dropped.
  static void Wipe(std::uint8_t* p, std::size_t size) {
    volatile std::uint8_t* v = p;
    for (std::size_t i = 0; i < size; ++i) v[i] = 0;
  }

  Hash inner_;
  Hash outer_;
};

}  // namespace crypto
