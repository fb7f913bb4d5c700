// The saved account's protected form, checked against values computed apart from the program,
// and the save and restore rules around it.

#include "pages/AccountProtection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/ProfileStore.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

using namespace settings;

namespace {

// Builds a QString from raw UTF-16 code units, so expected values can hold zero units or lone
// surrogates that no literal could write.
QString Units(std::initializer_list<char16_t> units) {
  QString s;
  for (char16_t u : units) s += QChar(u);
  return s;
}

// Reference values from tests/pages/data/protect_vectors.py, which computes them with Python's
// hashlib SHA-1 and an RC4 of its own over the UTF-16LE bytes, apart from the program's code.
const QString kDefaultPhrase = QStringLiteral("Hq7TbWz3");
const QString kOtherPhrase = QStringLiteral("Zz9Other");
const QString kUser = QStringLiteral("qz123456");
const QString kUserProtected =
    Units({0x7629, 0xa3bc, 0x1056, 0x0f10, 0xa141, 0x00aa, 0x28ec, 0xc6f6});
const QString kUserUnderOtherPhrase =
    Units({0xe489, 0xa3d1, 0xdcd2, 0x8196, 0x26ca, 0xe2bc, 0x5c87, 0x3933});
const QString kPassword = QStringLiteral("パスワード");
const QString kPasswordProtected = Units({0x4689, 0x937f, 0x2088, 0x3fde, 0x91bb});
// Unit 8 of this name meets the key stream's unit 8, so its cipher holds a zero in the middle.
const QString kZeroCipherText = QStringLiteral("qz123456蔹ok");
// This is compared whole with the stored value, so storing or restoring that ends a string at its
// first zero unit would cut it to eight units.
const QString kZeroCipherProtected = Units(
    {0x7629, 0xa3bc, 0x1056, 0x0f10, 0xa141, 0x00aa, 0x28ec, 0xc6f6, 0x0000, 0x740b, 0x6a0c});

// Each row is protected and then unprotected in place under one phrase. The first check pins the
// exact stored form; the second checks that the round trip gives back the clear text.
TEST(ProtectAccountText, MatchesTheIndependentlyComputedValues) {
  const std::tuple<QString, QString, QString> cases[] = {
      {kUser, kDefaultPhrase, kUserProtected},
      {kPassword, kDefaultPhrase, kPasswordProtected},
      {kZeroCipherText, kDefaultPhrase, kZeroCipherProtected},
      {kUser, kOtherPhrase, kUserUnderOtherPhrase},
  };
  for (const auto& [clear, phrase, stored] : cases) {
    QString buffer = clear;
    ASSERT_TRUE(ProtectAccountText(buffer, phrase)) << clear.toStdString();
    EXPECT_EQ(buffer, stored) << clear.toStdString();
    ASSERT_TRUE(UnprotectAccountText(buffer, phrase));
    EXPECT_EQ(buffer, clear);
  }
}

// The inputs run from empty to kMaxAccountTextLength and include lone surrogates. Two runs on the
// same input must agree, and the output must keep the input's unit count.
TEST(ProtectAccountText, IsDeterministicAndKeepsTheUnitCount) {
  QString longest(kMaxAccountTextLength, Qt::Uninitialized);
  // Distinct units counting up from 0x3000, so none is zero; a zero unit would cut the text.
  for (qsizetype i = 0; i < longest.size(); ++i) longest[i] = QChar(static_cast<char16_t>(0x3000 + i));
  for (const QString& clear : {QString(), QStringLiteral("p"), kUser, kPassword,
                               Units({0xD800, u'x', 0xDFFF}), longest}) {
    QString a = clear;
    QString b = clear;
    ASSERT_TRUE(ProtectAccountText(a, kDefaultPhrase));
    ASSERT_TRUE(ProtectAccountText(b, kDefaultPhrase));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), clear.size());
    if (!clear.isEmpty()) {
      EXPECT_NE(a, clear);
    }
    ASSERT_TRUE(UnprotectAccountText(a, kDefaultPhrase));
    EXPECT_EQ(a, clear);
  }
}

// The tail after the zero is dropped, and the result equals protecting the part before the zero on
// its own.
TEST(ProtectAccountText, TakesTheTextUpToItsFirstZeroUnit) {
  QString buffer = kUser + QChar(u'\0') + QStringLiteral("tail");
  ASSERT_TRUE(ProtectAccountText(buffer, kDefaultPhrase));
  EXPECT_EQ(buffer, kUserProtected);
}

// By the ASSERT_EQ below, the limit is 1023 units. A longer buffer is refused in both directions
// and left as it was.
TEST(ProtectAccountText, Protects1023UnitsAndRefuses1024) {
  QString longest(kMaxAccountTextLength, QChar(u'a'));
  ASSERT_EQ(longest.size(), 1023);
  ASSERT_TRUE(ProtectAccountText(longest, kDefaultPhrase));
  EXPECT_EQ(longest.size(), 1023);

  for (const QString& tooLong : {QString(1024, QChar(u'a')), QString(5000, QChar(u'b'))}) {
    QString buffer = tooLong;
    EXPECT_FALSE(ProtectAccountText(buffer, kDefaultPhrase));
    EXPECT_EQ(buffer, tooLong) << "left unchanged";
    EXPECT_FALSE(UnprotectAccountText(buffer, kDefaultPhrase));
    EXPECT_EQ(buffer, tooLong);
  }
  // 1024 units with a zero among them protect what comes before it.
  QString cut = QString(1024, QChar(u'a'));
  cut[3] = QChar(u'\0');
  ASSERT_TRUE(ProtectAccountText(cut, kDefaultPhrase));
  EXPECT_EQ(cut.size(), 3);
}

// A wrong phrase is not detected: unprotecting succeeds and keeps the length, but yields different
// units.
TEST(UnprotectAccountText, AnotherPassPhraseGivesUnreadableTextNotAnError) {
  QString buffer = kUserProtected;
  ASSERT_TRUE(UnprotectAccountText(buffer, kOtherPhrase));
  EXPECT_EQ(buffer.size(), kUser.size());
  EXPECT_NE(buffer, kUser);
}

// Saving and restoring through the settings store, with the installation file in the test's
// hands.
class SavedAccountTest : public ::testing::Test {
 protected:
  // Records whether the variable was set at all, not just its value, so TearDown can restore an
  // unset variable as unset.
  void SetUp() override {
    m_hadVariable = qEnvironmentVariableIsSet("ZORVALENT_VPN_INSTALL_CONF");
    m_old = qgetenv("ZORVALENT_VPN_INSTALL_CONF");
    // Each test starts with no installation file, so the compiled-in phrase applies unless the
    // test calls UsePassPhrase itself.
    UsePassPhrase(std::nullopt);
  }
  void TearDown() override {
    if (m_hadVariable)
      qputenv("ZORVALENT_VPN_INSTALL_CONF", m_old);
    else
      qunsetenv("ZORVALENT_VPN_INSTALL_CONF");
  }
  // No phrase: no installation file, so the compiled-in pass phrase.
  void UsePassPhrase(const std::optional<QString>& phrase) {
    const QString path = home.Root() + QStringLiteral("/install.conf");
    // Removed first, so a phrase written by an earlier call does not remain when nullopt is
    // passed.
    QFile::remove(path);
    if (phrase) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("[install]\nAccountPassPhrase=" + phrase->toUtf8() + "\n");
    }
    qputenv("ZORVALENT_VPN_INSTALL_CONF", QFile::encodeName(path));
  }
  static QString Stored(const char* key) {
    return ProfileStore::GetProfileString(SECTION, key, QStringLiteral("<missing>"));
  }
  static QByteArray RawFile() {
    QFile f(ProfileStore::FilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The clear text appears in the file in none of the forms a careless store could use.
  static void ExpectNotInClear(const QString& clear) {
    const QByteArray raw = RawFile();
    // The text's raw UTF-16 bytes as they sit in memory, searched for both directly and as hex.
    QByteArray utf16(reinterpret_cast<const char*>(clear.utf16()), clear.size() * 2);
    EXPECT_FALSE(raw.contains(clear.toUtf8())) << clear.toStdString();
    EXPECT_FALSE(raw.contains(utf16)) << clear.toStdString();
    EXPECT_FALSE(raw.contains(utf16.toHex())) << clear.toStdString();
    EXPECT_FALSE(raw.contains(clear.toUtf8().toBase64())) << clear.toStdString();
  }

  testsupport::IsolatedHome home;

 private:
  bool m_hadVariable = false;
  QByteArray m_old;
};

// The password has no reference value, so it is compared with a value protected here under the
// default phrase.
TEST_F(SavedAccountTest, ACheckedBoxAndAChangedPasswordStoreBothProtected) {
  const QString password = QStringLiteral("hunter2secret");
  SaveAccount(true, kUser, password, true);
  EXPECT_EQ(Stored(USER_TEXT), kUserProtected);
  QString expected = password;
  ASSERT_TRUE(ProtectAccountText(expected, kDefaultPhrase));
  EXPECT_EQ(Stored(PASSWORD_TEXT), expected);
  ExpectNotInClear(kUser);
  ExpectNotInClear(password);

  QString user, pass;
  RestoreAccount(user, pass);
  EXPECT_EQ(user, kUser);
  EXPECT_EQ(pass, password);
}

// The last argument says whether the password was changed. When it is false, the second call's
// password is ignored and the first one's stored form stays, while the user name is replaced.
TEST_F(SavedAccountTest, AnUnchangedPasswordKeepsItsStoredValue) {
  SaveAccount(true, kUser, kPassword, true);
  SaveAccount(true, QStringLiteral("pt12345"), QStringLiteral("typed but not changed"), false);
  QString user, pass;
  RestoreAccount(user, pass);
  EXPECT_EQ(user, QStringLiteral("pt12345"));
  EXPECT_EQ(pass, kPassword);
  EXPECT_EQ(Stored(PASSWORD_TEXT), kPasswordProtected);
}

// Unchecking the box overwrites both keys with empty strings rather than leaving the old values.
TEST_F(SavedAccountTest, AnUncheckedBoxEmptiesBothKeys) {
  SaveAccount(true, kUser, kPassword, true);
  SaveAccount(false, kUser, kPassword, true);
  EXPECT_EQ(Stored(USER_TEXT), QString());
  EXPECT_EQ(Stored(PASSWORD_TEXT), QString());
  ExpectNotInClear(kUser);
  QString user = QStringLiteral("x"), pass = QStringLiteral("y");
  RestoreAccount(user, pass);
  EXPECT_EQ(user, QString());
  EXPECT_EQ(pass, QString());
}

// RestoreAccount can give all eleven units back only if the store kept the units after the zero.
TEST_F(SavedAccountTest, ACipherWithAZeroUnitIsStoredAndRestoredWhole) {
  SaveAccount(true, kZeroCipherText, kZeroCipherText, true);
  EXPECT_EQ(Stored(USER_TEXT), kZeroCipherProtected);
  QString user, pass;
  RestoreAccount(user, pass);
  EXPECT_EQ(user, kZeroCipherText);
  EXPECT_EQ(pass, kZeroCipherText);
}

// The password is over the limit and cannot be protected, so its key is left empty rather than
// holding clear text; the user name is still stored as usual. Searching for the first 40 units is
// enough to catch any clear form.
TEST_F(SavedAccountTest, AValueThatCannotBeProtectedIsStoredEmptyNeverInClear) {
  const QString tooLong = QStringLiteral("secret") + QString(1100, QChar(u'z'));
  SaveAccount(true, kUser, tooLong, true);
  EXPECT_EQ(Stored(USER_TEXT), kUserProtected);
  EXPECT_EQ(Stored(PASSWORD_TEXT), QString());
  ExpectNotInClear(tooLong.left(40));
}

// With no keys stored, RestoreAccount empties both outputs rather than keeping their old values. A
// stored user of 1024 units is over the limit and restores as empty, while the password beside it
// still restores.
TEST_F(SavedAccountTest, NothingStoredOrAnOverlongValueRestoresEmpty) {
  QString user = QStringLiteral("x"), pass = QStringLiteral("y");
  RestoreAccount(user, pass);
  EXPECT_EQ(user, QString());
  EXPECT_EQ(pass, QString());

  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, USER_TEXT, QString(1024, QChar(0x1234))));
  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, PASSWORD_TEXT, kPasswordProtected));
  RestoreAccount(user, pass);
  EXPECT_EQ(user, QString());
  EXPECT_EQ(pass, kPassword);
}

// The phrase is read from the installation file at each call, so changing the file between calls
// changes what is stored and what is restored.
TEST_F(SavedAccountTest, TheInstallationsPassPhraseIsTheOneUsed) {
  UsePassPhrase(kOtherPhrase);
  SaveAccount(true, kUser, kUser, true);
  EXPECT_EQ(Stored(USER_TEXT), kUserUnderOtherPhrase);
  EXPECT_EQ(Stored(PASSWORD_TEXT), kUserUnderOtherPhrase);
  QString user, pass;
  RestoreAccount(user, pass);
  EXPECT_EQ(user, kUser);

  // Read back under the compiled-in phrase: unreadable, but no error and nothing cut.
  UsePassPhrase(std::nullopt);
  RestoreAccount(user, pass);
  EXPECT_EQ(user.size(), kUser.size());
  EXPECT_NE(user, kUser);
  // The overloads without a phrase follow the installation too.
  QString buffer = kUser;
  ASSERT_TRUE(ProtectAccountText(buffer));
  EXPECT_EQ(buffer, kUserProtected);
  UsePassPhrase(kOtherPhrase);
  ASSERT_TRUE(UnprotectAccountText(buffer));
  EXPECT_NE(buffer, kUser);
}

}  // namespace
