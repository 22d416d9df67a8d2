// SHA-256, MD5 and HMAC-SHA256 of crypto/: the standards' own test vectors (FIPS 180-4's
// examples, RFC 1321's suite, RFC 4231), and natively OpenSSL's libcrypto as a second
// implementation over many lengths, ways of cutting the input and places in memory. SHA-256
// through the processor's instructions and through the portable code alike.

#include <gtest/gtest.h>

#include <string>

#include "crypto/Cpu.h"
#include "crypto/Hmac.h"
#include "crypto/Md5.h"
#include "crypto/Sha256.h"

#ifdef DOVREK_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace {

template <class Hash>
std::string Digest(const std::string& data, std::size_t piece = 0) {
  Hash h;
  if (piece == 0) {
    h.Update(data.data(), data.size());
  } else {
    for (std::size_t at = 0; at < data.size(); at += piece)
      h.Update(data.data() + at, std::min(piece, data.size() - at));
  }
  std::uint8_t d[Hash::kDigestSize];
  h.Final(d);
  return crypto::Hex(std::string(reinterpret_cast<const char*>(d), sizeof d));
}

std::string HmacSha256(const std::string& key, const std::string& data) {
  crypto::Hmac<crypto::Sha256> mac(key.data(), key.size());
  mac.Update(data.data(), data.size());
  std::uint8_t d[32];
  mac.Final(d);
  return crypto::Hex(std::string(reinterpret_cast<const char*>(d), sizeof d));
}

// Each case runs with the processor's instructions and without them.
class CryptoHashes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { crypto::UseProcessorInstructions(GetParam()); }
  void TearDown() override { crypto::UseProcessorInstructions(true); }
};
INSTANTIATE_TEST_SUITE_P(Paths, CryptoHashes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "ProcessorInstructions" : "Portable";
                         });

TEST_P(CryptoHashes, StandardVectors) {
  const std::string million(1000000, 'a');
  const struct {
    std::string in, sha256, md5;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
       "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650",
       "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "8215ef0796a20bcaaae116d3876c664a"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(Digest<crypto::Sha256>(c.in), c.sha256);
    EXPECT_EQ(Digest<crypto::Md5>(c.in), c.md5);
    // Cut anywhere, the digest is the same.
    EXPECT_EQ(Digest<crypto::Sha256>(c.in, 7), c.sha256);
    EXPECT_EQ(Digest<crypto::Md5>(c.in, 63), c.md5);
  }
}

TEST_P(CryptoHashes, HmacSha256Rfc4231) {
  EXPECT_EQ(HmacSha256(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HmacSha256("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HmacSha256(std::string(131, '\xaa'),
                       "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

#ifdef DOVREK_OPENSSL
std::string OpenSsl(const EVP_MD* md, const char* data, std::size_t size) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data, size, out, &n, md, nullptr);
  return crypto::Hex(std::string(reinterpret_cast<char*>(out), n));
}

// Every length over the first blocks (the padding's three cases: room for the length, none,
// exactly a block), at each of sixteen places in memory (the instructions load sixteen bytes
// at a time), whole and cut where a block is half-filled first.
TEST_P(CryptoHashes, AgreeWithOpenSslAtEveryLengthAndAlignment) {
  std::string data(16 + 300, '\0');
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  for (std::size_t align = 0; align < 16; ++align)
    for (std::size_t length = 0; length <= 300; ++length) {
      const char* p = data.data() + align;
      const std::string sha = OpenSsl(EVP_sha256(), p, length), md5 = OpenSsl(EVP_md5(), p, length);
      for (std::size_t cut : {length, length / 2, std::min<std::size_t>(length, 3)}) {
        crypto::Sha256 s;
        crypto::Md5 m;
        s.Update(p, cut);
        s.Update(p + cut, length - cut);
        m.Update(p, cut);
        m.Update(p + cut, length - cut);
        std::uint8_t ds[32], dm[16];
        s.Final(ds);
        m.Final(dm);
        ASSERT_EQ(crypto::Hex(std::string(reinterpret_cast<char*>(ds), 32)), sha)
            << length << " bytes at +" << align << " cut at " << cut;
        ASSERT_EQ(crypto::Hex(std::string(reinterpret_cast<char*>(dm), 16)), md5)
            << length << " bytes at +" << align << " cut at " << cut;
      }
    }
}

// Long inputs in the pieces an upload hands over, and the MACs of the signatures.
TEST_P(CryptoHashes, AgreeWithOpenSsl) {
  std::string data;
  std::uint32_t x = 54321;
  for (int i = 0; i < 3 << 20; ++i) {
    x = x * 1103515245u + 12345u;
    data += static_cast<char>(x >> 24);
  }
  for (std::size_t length : {std::size_t(1000), std::size_t(4999), std::size_t(1) << 20,
                             (std::size_t(3) << 20) - 37}) {
    const std::string in = data.substr(0, length);
    for (const EVP_MD* md : {EVP_sha256(), EVP_md5()}) {
      const std::string want = OpenSsl(md, in.data(), in.size());
      for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(13), std::size_t(64),
                                std::size_t(65537)}) {
        if (piece == 1 && length > 5000) continue;
        SCOPED_TRACE(std::to_string(length) + " in pieces of " + std::to_string(piece));
        EXPECT_EQ(md == EVP_md5() ? Digest<crypto::Md5>(in, piece) : Digest<crypto::Sha256>(in, piece),
                  want);
      }
    }
  }
  for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 1000u, 4999u}) {
    const std::string in = data.substr(0, length);
    const std::string key = data.substr(length / 2, length % 150);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(in.data()), in.size(), mac, &size);
    EXPECT_EQ(HmacSha256(key, in), crypto::Hex(std::string(reinterpret_cast<char*>(mac), size)));
  }
}
#endif

}  // namespace
