/*
 * Checks the Base64 encoder and decoder against each other, against the RFC's vectors and against
 * Qt's own encoder. The decoder returns an optional, so a refusal stays distinct from an empty
 * result, and it can fill in an error text. It skips white space but is strict about padding,
 * alphabet and unused bits.
 */
#include "platform/Base64.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

struct Vector {
    const char* plain;
    const char16_t* encoded;
};

void PrintTo(const Vector& c, std::ostream* os)
{
    *os << '"' << c.plain << '"';
}

// RFC 4648, section 10.
const Vector kRfc4648[] = {
    { "", u"" },
    { "f", u"Zg==" },
    { "fo", u"Zm8=" },
    { "foo", u"Zm9v" },
    { "foob", u"Zm9vYg==" },
    { "fooba", u"Zm9vYmE=" },
    { "foobar", u"Zm9vYmFy" },
};

class Base64Rfc : public ::testing::TestWithParam<Vector> { };

TEST_P(Base64Rfc, EncodesAndDecodes)
{
    const Vector& v = GetParam();
    EXPECT_EQ(encodeBase64(QByteArrayView(v.plain)), QString::fromUtf16(v.encoded));
    const auto decoded = decodeBase64(v.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, QByteArray(v.plain));
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64Rfc, ::testing::ValuesIn(kRfc4648));

TEST(Base64, BinaryAgreesWithQtAndRoundTrips)
{
    // The fixed seed repeats the same data in each run, so a failure at some length can be
    // reproduced. Lengths 0 to 69 cover all three padding cases many times.
    QRandomGenerator rng(20240501);
    for (int len = 0; len < 70; ++len) {
        QByteArray data(len, Qt::Uninitialized);
        for (auto& b : data)
            b = char(rng.bounded(256));
        if (len == 0)
            data = QByteArray();
        const QString text = encodeBase64(data);
        EXPECT_EQ(text.toLatin1(), data.toBase64()) << "length " << len;
        const auto back = decodeBase64(text);
        ASSERT_TRUE(back.has_value()) << "length " << len;
        EXPECT_EQ(*back, data) << "length " << len;
    }
    // Takes in each byte value once, zero and those above 127 included.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    EXPECT_EQ(decodeBase64(encodeBase64(all)).value_or(QByteArray()), all);
}

// White space may even stand between the pads. The fallback "x" differs from both results, so a
// refusal cannot pass.
TEST(Base64, WhiteSpaceIsIgnored)
{
    EXPECT_EQ(decodeBase64(u"Zm9v\r\nYmFy\n").value_or("x"), QByteArray("foobar"));
    EXPECT_EQ(decodeBase64(u" Zg = = ").value_or("x"), QByteArray("f"));
}

struct Bad {
    const char* why;
    const char16_t* text;
};

void PrintTo(const Bad& c, std::ostream* os)
{
    *os << c.why;
}

class Base64Refuses : public ::testing::TestWithParam<Bad> { };

TEST_P(Base64Refuses, BadInput)
{
    QString error;
    EXPECT_FALSE(decodeBase64(GetParam().text, &error).has_value()) << GetParam().why;
    EXPECT_FALSE(error.isEmpty()) << GetParam().why;
}

// In the last two rows the final character carries bits that belong to no byte. In "Zh==" the h is
// 33, binary 100001, and its low four bits should be zero, as in "Zg==" where g is 32.
const Bad kBad[] = {
    { "length not a multiple of four", u"Zg=" },
    { "missing padding", u"Zg" },
    { "single character", u"Z" },
    { "three pad characters", u"Z===" },
    { "only padding", u"====" },
    { "padding in the middle", u"Zg==Zg==" },
    { "padding before data in the last quad", u"Zm9v=Zg=" },
    { "character outside the alphabet", u"Zm$v" },
    { "url-safe alphabet", u"-_-_" },
    { "non-ASCII letter", u"Zm9\u00e9" },
    { "non-zero bits under two pads", u"Zh==" },
    { "non-zero bits under one pad", u"Zm9=" },
};

TEST(Base64, RefusesEmbeddedNul)
{
    // The explicit length keeps the nul in the view; a plain literal would end before it and fail
    // merely for its length.
    EXPECT_FALSE(decodeBase64(QStringView(u"Zm9\0", 4)).has_value());
    EXPECT_FALSE(decodeBase64(QStringView(u"Zm9v\0\0\0\0", 8)).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, Base64Refuses, ::testing::ValuesIn(kBad));

} // namespace
