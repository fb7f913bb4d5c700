/*
 * Encrypts and decrypts the saved user name and password with RC4 and stores them through
 * ProfileStore. Transform is the one cipher step both directions share, since RC4 applied twice
 * with the same key gives the text back. The wrappers differ only in where the text ends and which
 * pass phrase they use. SaveAccount and RestoreAccount apply them to the two settings keys.
 */
#include "pages/AccountProtection.h"

#include <QByteArray>
#include <QtEndian>

#include "common/InstallSettings.h"
#include "common/ProfileStore.h"
#include "platform/Crypto.h"

namespace {

constexpr qsizetype kKeyBytes = 16;  // RC4 key of 128 bits from the SHA-1 digest

void Wipe(QByteArray& bytes) {
  // The volatile writes keep the zeroing from being dropped as dead stores before the buffer is
  // freed.
  volatile char* p = bytes.data();
  for (qsizetype i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// RC4 over the UTF-16LE bytes of `units`, giving the same number of units back.
bool Transform(QString& units, const QString& passPhrase) {
  if (units.size() > kMaxAccountTextLength) return false;
  QByteArray key = platform::Sha1(passPhrase.toUtf8()).left(kKeyBytes);
  // Each UTF-16 unit becomes two little-endian bytes, so 3 units give 6 bytes whatever the host's
  // byte order.
  QByteArray bytes(units.size() * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < units.size(); ++i)
    qToLittleEndian<quint16>(units.at(i).unicode(), bytes.data() + 2 * i);
  const bool ok = platform::Rc4(key, bytes);
  if (ok) {
    for (qsizetype i = 0; i < units.size(); ++i)
      units[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));
  }
  Wipe(bytes);
  Wipe(key);
  return ok;
}

}  // namespace

bool ProtectAccountText(QString& buffer, const QString& passPhrase) {
  const qsizetype zero = buffer.indexOf(QChar(u'\0'));
  QString text = zero < 0 ? buffer : buffer.left(zero);
  if (!Transform(text, passPhrase)) return false;
  buffer = text;
  return true;
}

bool UnprotectAccountText(QString& buffer, const QString& passPhrase) {
  return Transform(buffer, passPhrase);
}

bool ProtectAccountText(QString& buffer) {
  return ProtectAccountText(buffer, InstallSettings::Load().accountPassPhrase);
}

bool UnprotectAccountText(QString& buffer) {
  return UnprotectAccountText(buffer, InstallSettings::Load().accountPassPhrase);
}

void SaveAccount(bool saveChecked, const QString& userName, const QString& password,
                 bool passwordDirty) {
  using namespace settings;
  if (!saveChecked) {
    ProfileStore::WriteProfileString(SECTION, USER_TEXT, QString());
    ProfileStore::WriteProfileString(SECTION, PASSWORD_TEXT, QString());
    return;
  }
  const QString passPhrase = InstallSettings::Load().accountPassPhrase;
  QString user = userName;
  ProfileStore::WriteProfileString(SECTION, USER_TEXT,
                                   ProtectAccountText(user, passPhrase) ? user : QString());
  // An unchanged password box leaves the stored css value as it was.
  if (passwordDirty) {
    QString pass = password;
    ProfileStore::WriteProfileString(SECTION, PASSWORD_TEXT,
                                     ProtectAccountText(pass, passPhrase) ? pass : QString());
    pass.fill(QChar(u'\0'));
  }
}

void RestoreAccount(QString& userName, QString& password) {
  using namespace settings;
  const QString passPhrase = InstallSettings::Load().accountPassPhrase;
  userName = ProfileStore::GetProfileString(SECTION, USER_TEXT);
  password = ProfileStore::GetProfileString(SECTION, PASSWORD_TEXT);
  // A failed decrypt clears only that value; the other keeps what was read.
  if (!UnprotectAccountText(userName, passPhrase)) userName.clear();
  if (!UnprotectAccountText(password, passPhrase)) password.clear();
}
