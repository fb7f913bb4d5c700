/*
 * Wraps Nettle's SHA-1 and ARCFOUR for the platform layer. Sha1 hashes a whole buffer in one pass
 * and returns the 20-byte digest. Rc4 enciphers a buffer in place, and the same call deciphers it.
 */
#include <nettle/arcfour.h>
#include <nettle/sha1.h>

#include "platform/Crypto.h"

namespace platform {

QByteArray Sha1(const QByteArray& data) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, static_cast<size_t>(data.size()), reinterpret_cast<const uint8_t*>(data.constData()));
  QByteArray digest(SHA1_DIGEST_SIZE, Qt::Uninitialized);
  sha1_digest(&ctx, SHA1_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
  return digest;
}

bool Rc4(const QByteArray& key, QByteArray& data) {
  // An empty key, or one longer than Nettle accepts, leaves `data` untouched and returns false.
  if (key.isEmpty() || key.size() > ARCFOUR_MAX_KEY_SIZE) return false;
  arcfour_ctx ctx;
  arcfour_set_key(&ctx, static_cast<size_t>(key.size()), reinterpret_cast<const uint8_t*>(key.constData()));
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  arcfour_crypt(&ctx, static_cast<size_t>(data.size()), bytes, bytes);
  // The cipher state is derived from the key: do not leave it on the stack.
  volatile auto* wipe = reinterpret_cast<volatile unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof ctx; ++i) wipe[i] = 0;
  return true;
}

}  // namespace platform
