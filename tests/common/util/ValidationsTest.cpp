#include "common/util/Util.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
    const char* text;
    bool valid;
};

TEST(Validations, Rfc)
{
    const TCase cases[] = {
        {"GODE561231GR8", true},   // check digit 8
        {"GODE561231GR7", false},
        {"gode561231gr8", true},   // letters upper-cased for the sum
        {"GOME800101ABA", true},   // remainder 1: only "A" matches
        {"GOME800101ABa", false},
        {"GOME800101AB1", false},
        {"GOME800101A50", true},   // remainder 0: "0"
        {"AAA010101AA0", true},    // company, 12 characters: no check digit
        {"AAA010101XYZ", true},
        {"A&A991231ZZZ", true},
        {"AAA011301AA0", false},   // month 13
        {"AAA010132AA0", false},   // day 32
        {"AA1010101AA0", false},   // digit among the letters
        {"AAA0A0101AA0", false},   // letter in the date
        {"AAA010101", true},       // 9 characters: company layout
        {"GODE561331GR8", false},  // month 13
        {"G0DE561231GR8", false},  // digit in position 2
        {"GODE561231GR8X", true},  // 14 characters: no check digit
        {"GODE561231", true},      // 10: person layout, no check digit
        {"GODE561200", false},     // day 0
        {"GODE560231GR", false},   // 12 is the company layout: "E" stands where the date begins
        {"GODE56123", false},      // 9: company layout, "E" is no digit
        {"GOD", false},
        {"", false},
        // A character outside the table is no valid RFC (and no error).
        {"GODE561231G-8", false},
        {"GODE561231G.8", false},
        {"ÑODE561231GR8", true},   // Ñ counts 38: the sum happens to give 8 again
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TUtil::IsRfcOk(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(Validations, RfcWithEnyeAndBlankInTheSum)
{
    // Values 38 (Ñ) and 37 (blank) take part in the weighted sum.
    auto check = [](const QString& first12) {
        static const QString Table = QString::fromUtf8("0123456789ABCDEFGHIJKLMN&OPQRSTUVWXYZ Ñ");
        int sum = 0;
        for (int i = 0; i < 12; ++i)
            sum += static_cast<int>(Table.indexOf(first12.at(i))) * (13 - i);
        const int r = sum % 11;
        return r == 0 ? QChar(u'0') : r == 1 ? QChar(u'A') : QChar(u'0' + 11 - r);
    };
    for (const char* head : {"ÑAÑE561231GR", "A&B 561231G1", "XAXX01010100"}) {
        const QString first12 = QString::fromUtf8(head);
        EXPECT_TRUE(TUtil::IsRfcOk(first12 + check(first12))) << head;
        EXPECT_FALSE(TUtil::IsRfcOk(first12 + (check(first12) == u'5' ? u'6' : u'5'))) << head;
    }
}

TEST(Validations, Nit)
{
    const TCase cases[] = {
        {"123456789-6", true}, {"123456789-5", false}, {"1234567896", true}, {"0", true},  {"5", false},
        {"", false},           {"abc", false},         {"80012345-1", false}, {"800197268-4", true},
        // More digits than the weights cover: no NIT.
        {"1234567890123456-0", false}, {"12345678901234567", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TUtil::IsNitOk(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(Validations, Ean13)
{
    const TCase cases[] = {
        {"7501234567893", true}, {"7501234567892", false}, {"750123456789", false}, {"75012345678930", false},
        {"4006381333931", true}, {"0000000000000", true},  {"750123456789A", false}, {"75012345678 3", false},
        {"", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TUtil::ValidateEAN13(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST(Validations, UuidAndDigits)
{
    const QString uuid = TUtil::NewUUID();
    EXPECT_TRUE(TUtil::IsUUIDOk(uuid));
    EXPECT_TRUE(TUtil::IsUUIDOk(uuid.toLower()));
    EXPECT_TRUE(TUtil::IsUUIDOk(QLatin1Char('{') + uuid + QLatin1Char('}')));
    const TCase cases[] = {
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", true},
        {"6BA7B810-9DAD-51D1-B0B4-00C04FD430C8", true},
        {"6ba7b810-9dad-01d1-80b4-00c04fd430c8", false},
        {"6ba7b810-9dad-61d1-80b4-00c04fd430c8", false},
        {"6ba7b810-9dad-11d1-c0b4-00c04fd430c8", false},
        {"6ba7b8109dad11d180b400c04fd430c8", false},
        {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8", false},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8\n", false},
        {"", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TUtil::IsUUIDOk(QString::fromUtf8(c.text)), c.valid) << c.text;

    EXPECT_TRUE(TUtil::HasOnlyDigits(QStringLiteral("55-1234 5678")));
    EXPECT_TRUE(TUtil::HasOnlyDigits(QString()));
    EXPECT_FALSE(TUtil::HasOnlyDigits(QStringLiteral("55.1234")));
    EXPECT_FALSE(TUtil::HasOnlyDigits(QString::fromUtf8("５５")));
}

}  // namespace
