#pragma once
// The saved account: user name and password kept in the settings (keys cts and css) in the
// provider's protected form, byte for byte what its Windows client stores:
//   key    = the first 16 bytes of SHA-1(pass phrase)
//   stored = RC4(key, UTF-16LE bytes of the text), read back as UTF-16LE units
// with the key stream started afresh for each value. No salt, no length, no check: the same
// text always gives the same stored text, and a wrong pass phrase gives unreadable text rather
// than an error. The pass phrase is an installation setting (AccountPassPhrase).

#include <QString>

// The longest value protected; longer ones are refused (the working buffer of the stored format
// holds 1023 units and a zero).
inline constexpr qsizetype kMaxAccountTextLength = 1023;

// Encrypts the text in place, taken up to its first zero unit. False (text unchanged) when the
// text is too long or the key cannot be made.
bool ProtectAccountText(QString& buffer, const QString& passPhrase);
bool ProtectAccountText(QString& buffer);  // with the installation's pass phrase
// Decrypts in place. The whole value is taken: a cipher unit may be zero.
bool UnprotectAccountText(QString& buffer, const QString& passPhrase);
bool UnprotectAccountText(QString& buffer);

// Stores the account after a passed account check. Unchecked box: both keys emptied. Otherwise
// cts takes the protected user name, and css the protected password only when the password box
// changed since the page was created. A value that cannot be protected is stored empty, never
// in clear.
void SaveAccount(bool saveChecked, const QString& userName, const QString& password,
                 bool passwordDirty);
// Reads and decrypts both keys; a value that cannot be decrypted comes back empty.
void RestoreAccount(QString& userName, QString& password);
