// The reader of encrypted archives over any bytes, fed in pieces of the first byte's choosing:
// it never reads past what it was given, and an archive it accepts names no problem. The seed
// is an archive of ours with this password, so that the fuzzer gets past the verifier.
//
// The seed's salt gets the method's own keys (a thousand rounds of PBKDF2, derived once); any
// other salt, which a mutation made, gets keys of one round. The reader does the same with
// either, and the fuzzer learns a verifier or a code it is compared against all the same; a
// thousand rounds for every such input would leave little time for the rest of the reader.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/Pbkdf2.h"
#include "encrypt/Archive.h"

namespace {

// The salt of corpus/aezip/seed.
const std::uint8_t kSeedSalt[encrypt::kSaltSize] = {7};

void Derive(const std::string& password, const std::uint8_t* salt, std::uint8_t* material) {
  using Material = std::array<std::uint8_t, encrypt::kKeyMaterialSize>;
  if (std::memcmp(salt, kSeedSalt, encrypt::kSaltSize) == 0) {
    static const Material seed = [&] {
      Material m;
      encrypt::DeriveKeyMaterial(password, salt, m.data());
      return m;
    }();
    std::memcpy(material, seed.data(), seed.size());
  } else {
    crypto::Pbkdf2HmacSha1(password, salt, encrypt::kSaltSize, 1, material,
                           encrypt::kKeyMaterialSize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] * 37u;
  // (One password throughout, so the seed's keys need deriving once.)
  encrypt::Reader reader("fuzz password", Derive);
  for (std::size_t at = 1; at < size; at += piece)
    reader.Feed(data + at, std::min(piece, size - at));
  const encrypt::Reader::Result r = reader.Finish();
  if (r.ok && r.problem.size()) std::abort();
  return 0;
}
