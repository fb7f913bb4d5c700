// SHA-1 and RC4 against published vectors, and the RC4 key limits.

#include "platform/Crypto.h"

#include <gtest/gtest.h>

namespace {

TEST(Sha1, MatchesPublishedDigests) {
  const std::pair<QByteArray, const char*> cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {QByteArray(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& [data, digest] : cases)
    EXPECT_EQ(platform::Sha1(data).toHex(), QByteArray(digest)) << data.left(20).constData();
}

TEST(Rc4, MatchesPublishedVectorsAndUndoesItself) {
  const struct {
    QByteArray key, clear;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
      // The smallest and largest keys, over zero bytes (reference: the test data's own RC4).
      {QByteArray(1, '\x42'), QByteArray(8, '\0'), "157f56c8741e546f"},
      {[] {
         QByteArray k(256, Qt::Uninitialized);
         for (int i = 0; i < 256; ++i) k[i] = static_cast<char>(i);
         return k;
       }(),
       QByteArray(8, '\0'), "5e2eb7b20d86864f"},
  };
  for (const auto& c : cases) {
    QByteArray data = c.clear;
    ASSERT_TRUE(platform::Rc4(c.key, data)) << c.key.size() << "-byte key";
    EXPECT_EQ(data.toHex(), QByteArray(c.cipher)) << c.key.size() << "-byte key";
    // The key stream starts afresh on every call, so a second call gives the clear text back.
    ASSERT_TRUE(platform::Rc4(c.key, data));
    EXPECT_EQ(data, c.clear);
  }
}

TEST(Rc4, RefusesKeysOutsideOneTo256BytesAndLeavesTheDataAlone) {
  for (const QByteArray& key : {QByteArray(), QByteArray(257, 'k'), QByteArray(4096, 'k')}) {
    QByteArray data("Plaintext");
    EXPECT_FALSE(platform::Rc4(key, data)) << key.size() << "-byte key";
    EXPECT_EQ(data, QByteArray("Plaintext"));
  }
  QByteArray empty;
  EXPECT_TRUE(platform::Rc4("Key", empty));
  EXPECT_TRUE(empty.isEmpty());
}

}  // namespace
