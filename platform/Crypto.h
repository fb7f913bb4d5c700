#pragma once
// Hashing and stream cipher primitives for the saved account (nettle underneath).

#include <QByteArray>

namespace platform {

// SHA-1 digest (20 bytes) of the bytes.
QByteArray Sha1(const QByteArray& data);
// RC4 over the bytes in place, with the key stream starting afresh. The key is 1 to 256 bytes;
// false (data unchanged) otherwise.
bool Rc4(const QByteArray& key, QByteArray& data);

}  // namespace platform
