#pragma once
// AES-256 (FIPS-197), encryption only, and the counter mode of encrypted zip archives: the
// counter is the block's number from 1, little-endian in the block's first eight bytes, so that
// any place of a stream is encrypted on its own and the same place always gives the same bytes.
// The blocks go through the processor's AES instructions where it has them.

#include <cstddef>
#include <cstdint>

namespace crypto {

class Aes256 {
 public:
  static constexpr std::size_t kKeySize = 32;

  explicit Aes256(const std::uint8_t* key);
  ~Aes256();
  Aes256(const Aes256&) = delete;
  Aes256& operator=(const Aes256&) = delete;

  void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const;

  // `out` = `in` xor the key stream at byte `offset` of the stream (`in` may be `out`).
  void Ctr(std::uint64_t offset, const std::uint8_t* in, std::uint8_t* out, std::size_t size) const;

 private:
  std::uint32_t words_[60];   // the expanded key, big-endian words
  std::uint8_t bytes_[240];   // the same, as bytes, for the processor's instructions
  bool fast_;
};

}  // namespace crypto
