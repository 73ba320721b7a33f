// Password-string parameters: the stored form against the vectors of
// docs/password-strings.md (computed by a separate implementation), the key
// rules and the edge cases of the codec.
#include "tests/database/LoaderTestSupport.h"

#include <gtest/gtest.h>

using namespace loadertest;

namespace {

// Key parameter 3 (default 0); password parameters 4 (length 8) and 5 (length 10).
const QByteArray kParameters = R"(
  <par ipa="3" name="Serial" typepar="unsignedInt" typetarg="unsignedInt" defval="0"/>
  <par ipa="4" name="Code" typepar="stringex8" typetarg="stringex8" defval="none" password="3"/>
  <par ipa="5" name="Long" typepar="stringex10" typetarg="stringex10" defval="none" password="3"/>
  <par ipa="6" name="NoKey" typepar="stringex8" typetarg="stringex8" defval="none" password="99"/>)";

// Loads a template with kParameters before each test, so parameter 3 starts at its default 0 and
// the tests choose a key by writing to its val.
class PasswordFixture : public LoaderFixture {
protected:
    void SetUp() override
    {
        // The base SetUp must come first, since the load below uses the database and folder of
        // LoaderFixture.
        LoaderFixture::SetUp();
        ASSERT_EQ(LoadTemplateText(TemplateWith(kParameters)), 0);
        code = db.GetParByIpa(4);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null parameter.
        ASSERT_NE(code, nullptr);
    }
    // Passes no key, so the codec takes it from the key parameter of code. The check is an EXPECT
    // because ASSERT macros only work in functions returning void.
    QString Encode(const QString& text, bool transfer = false)
    {
        QString stored = text;
        EXPECT_TRUE(db.EncodePasswordText(code, transfer, text, stored));
        return stored;
    }
    // Points into db and is not owned here; take it again after another load.
    DBPARS* code = nullptr;
};

// One known pair of plain and stored text for a key. Each character takes two hexadecimal digits,
// so eight characters give sixteen.
struct Vector {
    PasswordKey key;
    const char* text;
    const char* stored;
};

// GoogleTest finds this by the argument's namespace; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const Vector& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class PasswordVectors : public PasswordFixture, public ::testing::WithParamInterface<Vector> { };

TEST_P(PasswordVectors, MatchTheDocument)
{
    const Vector& v = GetParam();
    const uint32_t bits = db.PasswordKeyBits(v.key);
    // Compares with a fixed text, because a round trip alone would also pass if both directions
    // shared the same mistake.
    EXPECT_EQ(
        CParDatabase::ScramblePassword(QString::fromLatin1(v.text), bits), QString::fromLatin1(v.stored));
    QString plain;
    ASSERT_TRUE(CParDatabase::UnscramblePassword(QString::fromLatin1(v.stored), bits, plain));
    EXPECT_EQ(plain, QString::fromLatin1(v.text));
    // The same through the parameter, with the key given explicitly.
    QString text = QString::fromLatin1(v.stored);
    // Decodes in place. Parameter 3 is still 0 here, so the rows with another key depend on
    // passing v.key.
    ASSERT_TRUE(db.DecodePasswordText(code, text, v.key));
    EXPECT_EQ(text, QString::fromLatin1(v.text));
}

// "abc" stores three pairs for its characters and five FF pairs, which decoding drops. 4294967303
// is 2^32 + 7, so that row fixes how a key value wider than the 32 key bits is reduced.
INSTANTIATE_TEST_SUITE_P(Document, PasswordVectors,
    ::testing::Values(Vector { PasswordKey::DefaultKey(), "secret12", "80A2F0B5EB6F51E7" },
        Vector { PasswordKey::DefaultKey(), "abc", "FFFF52FFFF60FF69" },
        Vector { PasswordKey::OfValue(12345), "Pa55w0rd", "2C025EA2BAD4473B" },
        Vector { PasswordKey::OfValue(-1), "ZZZZZZZZ", "63C9C7CA072C519B" },
        Vector { PasswordKey::OfValue(0), "drive#1!", "82ED1923FCDBA492" },
        Vector { PasswordKey::OfValue(4294967303LL), "~ ~ ~ ~ ", "2C90533C0175DD5D" }));

TEST_F(PasswordFixture, KeyParameterAtItsDefaultUsesTheDefaultKey)
{
    EXPECT_EQ(Encode(QStringLiteral("secret12")), QStringLiteral("80A2F0B5EB6F51E7"));
    // 0.7 cuts to 0, the default value: still the default key.
    db.GetParByIpa(3)->val = 0.7;
    EXPECT_EQ(Encode(QStringLiteral("secret12")), QStringLiteral("80A2F0B5EB6F51E7"));
    // Takes effect without another load: the key parameter's current value counts at the time of
    // the call.
    db.GetParByIpa(3)->val = 12345;
    EXPECT_EQ(Encode(QStringLiteral("Pa55w0rd")), QStringLiteral("2C025EA2BAD4473B"));
    EXPECT_EQ(db.ResolvePasswordKey(code), PasswordKey::OfValue(12345));
    // A parameter whose key parameter does not exist uses the default key.
    EXPECT_EQ(db.ResolvePasswordKey(db.GetParByIpa(6)), PasswordKey::DefaultKey());
}

// The default key is the one the load was given: taken from the profile
// before the load, never read while the codec works.
TEST_F(PasswordFixture, DefaultKeyIsTheOneTheLoadWasGiven)
{
    CProfile profile;
    profile.loadFromData("[Settings]\nPasswordKey=0x1234\n");
    // SetUp has already left the template under this name, so it can be loaded again with other
    // settings.
    const QString path = dir.path() + QStringLiteral("/t.qvt");
    ASSERT_EQ(db.LoadTemplate(path, LoadSettings::FromProfile(profile)), 0);
    code = db.GetParByIpa(4);
    EXPECT_EQ(db.DefaultPasswordKey(), 0x1234u);
    // Parameter 3 is back at its default after the load, so encoding through the parameter must
    // match the bare codec with 0x1234.
    EXPECT_EQ(Encode(QStringLiteral("secret12")),
        CParDatabase::ScramblePassword(QStringLiteral("secret12"), 0x1234));
    profile.writeString(QStringLiteral("Settings"), QStringLiteral("PasswordKey"), QStringLiteral("99"));
    EXPECT_EQ(db.DefaultPasswordKey(), 0x1234u) << "the profile is not read after the load";
    // Through the host: its profile, taken when the load starts.
    host.profile.writeString(QStringLiteral("Settings"), QStringLiteral("PasswordKey"), QStringLiteral("77"));
    ASSERT_EQ(db.LoadTemplate(path), 0);
    EXPECT_EQ(db.DefaultPasswordKey(), 77u);
}

TEST(PasswordKeySetting, Texts)
{
    // 0x1234 and 4660 are the same number, once in hexadecimal and once in decimal with blanks
    // around it. 4294967295 is the largest value that fits.
    const std::pair<const char*, uint32_t> rows[] = {
        { "", CParDatabase::kDefaultPasswordKey },
        { "  ", CParDatabase::kDefaultPasswordKey },
        { "0x1234", 0x1234u },
        { " 4660 ", 4660u },
        { "4294967295", 0xFFFFFFFFu },
        // Not a 32-bit number: the built-in key, never a cut one.
        { "4294967296", CParDatabase::kDefaultPasswordKey },
        { "-1", CParDatabase::kDefaultPasswordKey },
        { "not a key", CParDatabase::kDefaultPasswordKey },
    };
    for (const auto& [text, key] : rows)
        EXPECT_EQ(LoadSettings::PasswordKeyOfSetting(QString::fromUtf8(text)), key) << text;
}

struct RoundCase {
    const char* name;
    QString text;
    // Differs from text where encoding loses characters.
    QString back;
};

void PrintTo(const RoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class PasswordRoundTrip : public PasswordFixture, public ::testing::WithParamInterface<RoundCase> { };

TEST_P(PasswordRoundTrip, EncodeThenDecode)
{
    // 0 equals the parameter's default and selects the default key; the other values, one of them
    // negative, are keys of their own.
    for (double keyValue : { 0.0, 1.0, 987654321.0, -5.0 }) {
        db.GetParByIpa(3)->val = keyValue;
        QString text = Encode(GetParam().text);
        // The stored length is fixed: even the empty text fills all eight places with two digits
        // each.
        EXPECT_EQ(text.size(), 16);
        // No key is given, so parameter 3 must still hold the value used for encoding.
        ASSERT_TRUE(db.DecodePasswordText(code, text));
        EXPECT_EQ(text, GetParam().back) << keyValue;
    }
}

// The ninth character of "123456789" is cut, and the é and the tab disappear without leaving a
// gap. The lambda's names become part of the test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Texts, PasswordRoundTrip,
    ::testing::Values(RoundCase { "EightPrintable", QStringLiteral("A1 b2~C3"), QStringLiteral("A1 b2~C3") },
        RoundCase { "ThreeCharacters", QStringLiteral("abc"), QStringLiteral("abc") },
        RoundCase { "LongerIsCut", QStringLiteral("123456789"), QStringLiteral("12345678") },
        RoundCase { "OutsidePrintableIsLost", QStringLiteral("ab\u00e9c\td"), QStringLiteral("abcd") },
        RoundCase { "Empty", QString(), QString() }),
    [](const ::testing::TestParamInfo<RoundCase>& info) { return info.param.name; });

TEST_F(PasswordFixture, DefaultTextHasItsDefaultForm)
{
    // Sixteen characters with the code 0xFF, not the hexadecimal digits "FF" that pad a short
    // password.
    const QString filler(16, QChar(0xFF));
    EXPECT_EQ(Encode(QStringLiteral("none")), filler);
    // With the transfer flag the stored form grows by "1000", from 16 to 20 characters.
    EXPECT_EQ(Encode(QStringLiteral("none"), true), filler + QStringLiteral("1000"));
    EXPECT_EQ(Encode(QStringLiteral("abc"), true).right(4), QStringLiteral("1000"));
    QString text = filler;
    ASSERT_TRUE(db.DecodePasswordText(code, text));
    EXPECT_EQ(text, QStringLiteral("none"));
    // The default text itself is accepted as it stands, although it is neither sixteen characters
    // long nor hexadecimal.
    text = QStringLiteral("none");
    EXPECT_TRUE(db.DecodePasswordText(code, text));
    EXPECT_EQ(text, QStringLiteral("none"));
}

TEST_F(PasswordFixture, AnotherKeyGivesAnotherText)
{
    QString text = Encode(QStringLiteral("secret12"));
    // Decoding with the wrong key still succeeds, so a true result does not show that the key was
    // right.
    ASSERT_TRUE(db.DecodePasswordText(code, text, PasswordKey::OfValue(77)));
    EXPECT_NE(text, QStringLiteral("secret12"));
    // Even then the characters stay within printable ASCII, 32 to 126.
    for (QChar c : text)
        EXPECT_TRUE(c.unicode() >= 32 && c.unicode() <= 126);
}

TEST_F(PasswordFixture, WhatCannotBeCodedIsRefused)
{
    // Another length: both directions refuse and change nothing.
    const DBPARS* longPar = db.GetParByIpa(5);
    QString stored = QStringLiteral("unchanged");
    EXPECT_FALSE(db.EncodePasswordText(longPar, false, QStringLiteral("abc"), stored));
    EXPECT_EQ(stored, QStringLiteral("unchanged"));
    // A valid stored text for parameter 4, so the refusal can only come from the length of
    // parameter 5.
    QString text = QStringLiteral("80A2F0B5EB6F51E7");
    EXPECT_FALSE(db.DecodePasswordText(longPar, text));
    EXPECT_EQ(text, QStringLiteral("80A2F0B5EB6F51E7"));
    EXPECT_FALSE(db.EncodePasswordText(nullptr, false, QStringLiteral("abc"), stored));

    // One digit short, the transfer form with its "1000" still attached, sixteen characters with
    // two that are not hexadecimal, and plain text.
    for (const QString& bad : { QStringLiteral("802D64793F605E6"), QStringLiteral("80A2F0B5EB6F51E71000"),
             QStringLiteral("802D64793F605EXY"), QStringLiteral("plaintxt") }) {
        text = bad;
        EXPECT_FALSE(db.DecodePasswordText(code, text)) << bad.toStdString();
        EXPECT_EQ(text, bad);
    }
    // Hexadecimal digits of either case are read.
    text = QStringLiteral("802d64793f605e6c");
    EXPECT_TRUE(db.DecodePasswordText(code, text, PasswordKey::DefaultKey()));
    EXPECT_EQ(text, QStringLiteral("secret12"));
}

TEST_F(PasswordFixture, ConfigurationValueDecodesWithTheConfiguredKey)
{
    // Must use the same key value as the parval of parameter 3 below; with the template's default
    // 0 the text would decode to something else.
    const QString stored = CParDatabase::ScramblePassword(
        QStringLiteral("Pa55w0rd"), db.PasswordKeyBits(PasswordKey::OfValue(12345)));
    Write(QStringLiteral("t.qvt"), TemplateWith(kParameters));
    const QString cfg = Write(QStringLiteral("c.uln"),
        ConfigurationFor("t.qvt",
            "<variables><parval ipa=\"3\">12345</parval><parval ipa=\"4\">" + stored.toLatin1()
                + "</parval></variables>"));
    ASSERT_EQ(db.LoadTemplate(cfg), 0);
    // After the load valStr holds the plain text, not the stored form.
    EXPECT_EQ(RecText(db.GetParByIpa(4)->valStr), QStringLiteral("Pa55w0rd"));
}

} // namespace
