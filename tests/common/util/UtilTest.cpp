/*
 * Covers the rest of the TUtil helpers: variant conversions that give zero for missing or bad
 * input, padding, splitting and quoting, encoding repair, rounding and pretty texts, display
 * format patterns, JSON readers, streams, picture sizes and address building. Locale-dependent
 * results are checked under the default settings and a comma locale through TFormatSettingsScope,
 * and the global DisplayDecimals is changed only through a scope object that restores it.
 */
#include "common/util/Util.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/FormatSettings.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Dates here use "." as separator, so date display patterns show the locale change too.
TFormatSettings CommaLocale()
{
    TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u'.';
    fs.TimeSeparator = u'.';
    fs.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    fs.DateSeparator = u'.';
    return fs;
}

// Compares date-times through their millisecond text, so a failure prints a readable stamp instead
// of a raw number.
QString Ms(TDateTime d)
{
    return TUtil::StrDbDateTimeMilliSeconds(d);
}

// Restores the display decimals that a test changes.
struct TDisplayDecimalsScope {
    // Saves the global in the constructor and restores it in the destructor, so a failing
    // assertion cannot leave later tests with a changed value.
    explicit TDisplayDecimalsScope(int value) : Saved(DisplayDecimals) { DisplayDecimals = value; }
    ~TDisplayDecimalsScope() { DisplayDecimals = Saved; }
    int Saved;
};

TEST(VariantConversions, NoValueAndBadTextGiveZero)
{
    struct TCase {
        Variant value;
        qint64 asInt;
        long double asExtended;
    };
    // Integer conversion rounds ties to even (3.5 gives 4, 2.5 gives 2), text with a fraction
    // gives 0 as an integer but its value as extended, true is -1, and currency raw 25000 is 2.5
    // and rounds to 2.
    const std::vector<TCase> cases = {
        {Variant::Null(), 0, 0},   {Variant(), 0, 0},     {QString(), 0, 0},     {"abc", 0, 0},
        {"42", 42, 42},            {" 42", 42, 42},      {"-7", -7, -7},        {"1.5", 0, 1.5L},
        {3.5, 4, 3.5L},            {2.5, 2, 2.5L},        {true, -1, -1},        {Currency::FromRaw(25000), 2, 2.5L},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtil::VarToInt(c.value), c.asInt) << c.value.ToString().toStdString();
        EXPECT_EQ(TUtil::VarToInt64(c.value), c.asInt) << c.value.ToString().toStdString();
        EXPECT_EQ(TUtil::VarToExtended(c.value), c.asExtended) << c.value.ToString().toStdString();
    }
    EXPECT_EQ(TUtil::VarToInt64("9000000000"), 9000000000LL);
    // A text beyond the 32-bit range gives 0 for VarToInt but converts for VarToInt64.
    EXPECT_EQ(TUtil::VarToInt("9000000000"), 0);
    // A value the platform cannot convert is still an error.
    EXPECT_THROW(TUtil::VarToInt(Variant(QByteArray("\x01", 1))), EVariantTypeCastError);

    // Extended conversion reads the locale's separator: "1,5" is 1.5 under the comma locale.
    TFormatSettingsScope scope(CommaLocale());
    EXPECT_EQ(TUtil::VarToExtended("1,5"), 1.5L);
    EXPECT_EQ(TUtil::VarToExtended("abc"), 0);
}

TEST(VariantConversions, DatesBooleansTextsAndCurrency)
{
    const TDateTime stamp = EncodeDateTime(2021, 3, 4, 5, 6, 7, 89);
    // No value gives a zero date, a number is a day count, and "04/03/2021" is read day first as 4
    // March.
    EXPECT_EQ(TUtil::VarToDate(Variant::Null()), TDateTime());
    EXPECT_EQ(TUtil::VarToDate(Variant()), TDateTime());
    EXPECT_EQ(TUtil::VarToDate(stamp), stamp);
    EXPECT_EQ(TUtil::VarToDate(44000), TDateTime(44000));
    EXPECT_EQ(TUtil::VarToDate("04/03/2021"), EncodeDate(2021, 3, 4));

    EXPECT_FALSE(TUtil::VarToBoolean(Variant::Null()));
    EXPECT_FALSE(TUtil::VarToBoolean(Variant()));
    EXPECT_TRUE(TUtil::VarToBoolean("True"));
    EXPECT_TRUE(TUtil::VarToBoolean(1));
    EXPECT_FALSE(TUtil::VarToBoolean(0));

    // Bytes are read as UTF-8, null gives empty text, and booleans print as "True".
    EXPECT_EQ(TUtil::VarToString(Variant(QByteArray("a\xC3\xB1"))), QString::fromUtf8("añ"));
    EXPECT_EQ(TUtil::VarToString(Variant::Null()), QString());
    EXPECT_EQ(TUtil::VarToString(true), QStringLiteral("True"));
    EXPECT_EQ(TUtil::VarToString(42), QStringLiteral("42"));

    // Ties go to the even ten-thousandth (values exact in binary).
    EXPECT_EQ(TUtil::ToCurrency(0.03125).Raw, 312);
    EXPECT_EQ(TUtil::ToCurrency(0.09375).Raw, 938);
    EXPECT_EQ(TUtil::ToCurrency(Variant::Null()).Raw, 0);
    // 12 is stored as 120000, with four implied decimals.
    EXPECT_EQ(TUtil::ToCurrency(12).Raw, 120000);

    EXPECT_EQ(TUtil::BoolToStr(true), QStringLiteral("True"));
    EXPECT_EQ(TUtil::BoolToStr(false), QStringLiteral("False"));
}

TEST(Texts, PadsCutAndStopOnAnEmptyPad)
{
    struct TCase {
        bool left;
        Variant text;
        int len;
        const char* pad;
        const char* expected;
    };
    // LPad prepends whole pads and keeps the rightmost len characters ("7" with "ab" to 4: "abab7"
    // becomes "bab7"), RPad appends and keeps the leftmost ("7aba"); longer texts are cut the same
    // way, null pads like empty text, and zero or negative lengths give empty text.
    const std::vector<TCase> cases = {
        {true, 7, 3, "0", "007"},       {true, "12345", 3, "0", "345"},   {true, "abc", 3, "0", "abc"},
        {true, "7", 4, "ab", "bab7"},   {true, Variant::Null(), 2, "x", "xx"}, {true, "7", 0, "0", ""},
        {true, "7", -1, "0", ""},       {false, "ab", 4, ".", "ab.."},   {false, "abcdef", 3, " ", "abc"},
        {false, "7", 4, "ab", "7aba"},  {false, "", 2, "-", "--"},
        // An empty pad cannot lengthen the text: it comes back as it is, cut when longer.
        {true, "7", 3, "", "7"},        {true, "12345", 3, "", "345"},   {false, "ab", 4, "", "ab"},
        {false, "abcdef", 3, "", "abc"},
    };
    for (const TCase& c : cases) {
        const QString r = c.left ? TUtil::LPad(c.text, c.len, QString::fromUtf8(c.pad))
                                 : TUtil::RPad(c.text, c.len, QString::fromUtf8(c.pad));
        EXPECT_EQ(r, QString::fromUtf8(c.expected)) << (c.left ? "LPad " : "RPad ") << c.text.ToString().toStdString()
                                                    << " " << c.len << " '" << c.pad << "'";
    }
}

TEST(Texts, JoinQuotesPiecesForAnInList)
{
    struct TCase {
        const char* value;
        const char* separator;
        const char* expected;
    };
    // Each piece is quoted with inner quotes doubled and joined by commas; a trailing separator
    // adds no empty piece ("a,b," gives two) but a leading or doubled one does, multi-character
    // separators work, and empty input gives " '' " with spaces.
    const TCase cases[] = {
        {"a,b'c", ",", "'a','b''c'"}, {"", ",", " '' "},        {"a,b,", ",", "'a','b'"},
        {"a,,b", ",", "'a','','b'"},  {",", ",", "''"},          {",a", ",", "'','a'"},
        {"a||b", "||", "'a','b'"},    {"abc", ",", "'abc'"},
        // No separator to split at: one piece, and no endless loop.
        {"abc", "", "'abc'"},         {"", "", " '' "},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TUtil::Join(QString::fromUtf8(c.value), QString::fromUtf8(c.separator)), QString::fromUtf8(c.expected))
            << c.value << " / " << c.separator;
}

TEST(Texts, SmallTools)
{
    // ExtractString returns the text before the first separator and leaves the rest in the
    // argument; with no separator found, or an empty one, it returns the whole rest and empties
    // it.
    QString rest = QStringLiteral("a|b|c");
    EXPECT_EQ(TUtil::ExtractString(QStringLiteral("|"), rest), QStringLiteral("a"));
    EXPECT_EQ(rest, QStringLiteral("b|c"));
    EXPECT_EQ(TUtil::ExtractString(QStringLiteral("|"), rest), QStringLiteral("b"));
    EXPECT_EQ(TUtil::ExtractString(QStringLiteral("|"), rest), QStringLiteral("c"));
    EXPECT_EQ(rest, QString());
    rest = QStringLiteral("a::b");
    EXPECT_EQ(TUtil::ExtractString(QStringLiteral("::"), rest), QStringLiteral("a"));
    EXPECT_EQ(rest, QStringLiteral("b"));
    rest = QStringLiteral("ab");
    EXPECT_EQ(TUtil::ExtractString(QString(), rest), QStringLiteral("ab"));
    EXPECT_EQ(rest, QString());

    EXPECT_EQ(TUtil::DeleteNonDigits(QStringLiteral("55-12 a3.4")), QStringLiteral("551234"));
    // FormatCardHolder joins four groups of four digits with spaces, empty groups included:
    // "123456" gives "1234 56  " and empty text gives three spaces.
    EXPECT_EQ(TUtil::FormatCardHolder(QStringLiteral("1234567890123456")), QStringLiteral("1234 5678 9012 3456"));
    EXPECT_EQ(TUtil::FormatCardHolder(QStringLiteral("123456")), QStringLiteral("1234 56  "));
    EXPECT_EQ(TUtil::FormatCardHolder(QString()), QStringLiteral("   "));

    // StrEquals ignores case, ñ and Ñ included; StrStartsWith(prefix, text) is case-sensitive and
    // false when the prefix is longer; ExistsInArray is case-sensitive.
    EXPECT_TRUE(TUtil::StrEquals(QString::fromUtf8("Año"), QString::fromUtf8("AÑO")));
    EXPECT_FALSE(TUtil::StrEquals(QStringLiteral("a"), QStringLiteral("ab")));
    EXPECT_TRUE(TUtil::StrStartsWith(QStringLiteral("ab"), QStringLiteral("abc")));
    EXPECT_FALSE(TUtil::StrStartsWith(QStringLiteral("AB"), QStringLiteral("abc")));
    EXPECT_FALSE(TUtil::StrStartsWith(QStringLiteral("abcd"), QStringLiteral("abc")));
    EXPECT_TRUE(TUtil::ExistsInArray(QStringLiteral("b"), {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(TUtil::ExistsInArray(QStringLiteral("A"), {QStringLiteral("a")}));
    EXPECT_TRUE(TUtil::ExistsInIntegerArray(3, {1, 2, 3}));
    EXPECT_FALSE(TUtil::ExistsInIntegerArray(4, {1, 2, 3}));
}

TEST(Texts, EncodingRepairs)
{
    // "ñ" whose UTF-8 bytes were read as Windows-1252.
    EXPECT_EQ(TUtil::DecodeString(QString::fromUtf8("a\xC3\x83\xC2\xB1")), QString::fromUtf8("añ"));
    EXPECT_EQ(TUtil::DecodeString(QStringLiteral("plain")), QStringLiteral("plain"));

    // Unicode2UTF8 picks the decoding from a leading byte-order mark (UTF-8, UTF-16 little- or
    // big-endian); without one the bytes are read as a single-byte Windows code page, in which the
    // expected text shows 0xD1 as Ñ and 0x80 as €.
    const QString expected = QString::fromUtf8("Ñu €");
    EXPECT_EQ(TUtil::Unicode2UTF8(QByteArray("\xEF\xBB\xBF") + expected.toUtf8()), expected);
    // The UTF-16 inputs are built from the expected text's code units, each behind its byte-order
    // mark.
    QByteArray le("\xFF\xFE");
    QByteArray be("\xFE\xFF");
    for (QChar c : expected) {
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(TUtil::Unicode2UTF8(le), expected);
    EXPECT_EQ(TUtil::Unicode2UTF8(be), expected);
    EXPECT_EQ(TUtil::Unicode2UTF8(QByteArray("\xD1u \x80")), expected);
    EXPECT_EQ(TUtil::Unicode2UTF8(QByteArray()), QString());
}

TEST(Numbers, DivisionRoundingAndPrettyTexts)
{
    // Division by zero gives 0 instead of raising, 0/0 included.
    EXPECT_EQ(TUtil::SecureDiv(1, 0), 0);
    EXPECT_EQ(TUtil::SecureDiv(1, 4), 0.25L);
    EXPECT_EQ(TUtil::SecureDiv(0, 0), 0);

    struct TRound {
        long double in;
        long double out;
    };
    // SimpleRound cuts to hundredths toward zero (1.239 gives 1.23, -1.239 gives -1.23), yet
    // 1.2299999 also gives 1.23, so values just under a hundredth are not cut down; 0.005 becomes
    // 0.
    const TRound rounds[] = {{1.239L, 1.23L}, {1.2299999L, 1.23L}, {-1.239L, -1.23L}, {-1.2299999L, -1.23L},
                             {0, 0},          {2, 2},              {0.005L, 0}};
    for (const TRound& r : rounds)
        EXPECT_NEAR(static_cast<double>(TUtil::SimpleRound(r.in)), static_cast<double>(r.out), 1e-12)
            << static_cast<double>(r.in);

    // The singular is used only for 1, and 0 gives empty text when told to ignore zero.
    EXPECT_EQ(TUtil::PrettyValue(2, QStringLiteral(" item"), QStringLiteral(" items"), false), QStringLiteral("2 items"));
    EXPECT_EQ(TUtil::PrettyValue(1, QStringLiteral(" item"), QStringLiteral(" items"), false), QStringLiteral("1 item"));
    EXPECT_EQ(TUtil::PrettyValue(0, QStringLiteral(" item"), QStringLiteral(" items"), false), QStringLiteral("0 items"));
    EXPECT_EQ(TUtil::PrettyValue(0, QStringLiteral(" item"), QStringLiteral(" items"), true), QString());
    EXPECT_EQ(TUtil::PrettyValue(3, QStringLiteral("x"), QString(), false), QStringLiteral("3x"));

    struct TTime {
        TDateTime time;
        bool ignoreZero;
        const char* expected;
    };
    // Zero hours, minutes and seconds are always left out, milliseconds only when ignoring zero,
    // which leaves a trailing space ("2h 5s "); one day plus one hour counts as 25h.
    const TTime times[] = {
        {TDateTime(), true, ""},
        {TDateTime(), false, "0ms"},
        {EncodeTime(0, 0, 1, 500), true, "1s 500ms"},
        {EncodeTime(2, 0, 5, 0), false, "2h 5s 0ms"},
        {EncodeTime(2, 0, 5, 0), true, "2h 5s "},
        {EncodeTime(0, 3, 0, 7), true, "3m 7ms"},
        {TDateTime(1 + EncodeTime(1, 0, 0, 0).Val), true, "25h "},
    };
    for (const TTime& t : times)
        EXPECT_EQ(TUtil::PrettyTime(t.time, t.ignoreZero), QString::fromUtf8(t.expected)) << t.expected;
}

TEST(DisplayFormats, PatternsFollowDisplayDecimalsAndTheLocale)
{
    {
        // With zero display decimals the patterns keep their point, and numbers round half away
        // from zero with a thousands separator: 2.5 gives "3", 1234.4 gives "1,234".
        TDisplayDecimalsScope decimals(0);
        EXPECT_EQ(TUtil::FormatIntegerDisplay(), QStringLiteral("0"));
        EXPECT_EQ(TUtil::FormatDecimalDisplay(), QStringLiteral("0."));
        EXPECT_EQ(TUtil::FormatNumericDisplay(), QStringLiteral("#,##0."));
        EXPECT_EQ(TUtil::FormatPercentageDisplay(), QStringLiteral("#,##0. %"));
        EXPECT_EQ(TUtil::StrDecimal(2.5L), QStringLiteral("3"));
        EXPECT_EQ(TUtil::StrNumeric(1234.4L), QStringLiteral("1,234"));
    }
    TDisplayDecimalsScope decimals(-2);  // the absolute value counts
    EXPECT_EQ(TUtil::FormatNumericDisplay(), QStringLiteral("#,##0.00"));

    struct TCurrencyCase {
        int currencyFormat;
        const char* pattern;
        const char* dot;
        const char* comma;
    };
    // CurrencyFormat 0 to 3 puts the symbol before or after the number, without or with a space;
    // the pattern stays the same in both locales while StrMoney follows the locale's separators.
    const TCurrencyCase cases[] = {
        {0, "\"$\"#,##0.00", "$1,234.50", "$1.234,50"},
        {1, "#,##0.00\"$\"", "1,234.50$", "1.234,50$"},
        {2, "\"$\" #,##0.00", "$ 1,234.50", "$ 1.234,50"},
        {3, "#,##0.00 \"$\"", "1,234.50 $", "1.234,50 $"},
    };
    for (const TCurrencyCase& c : cases) {
        for (bool comma : {false, true}) {
            TFormatSettings fs = comma ? CommaLocale() : TFormatSettings();
            fs.CurrencyString = QStringLiteral("$");
            fs.CurrencyFormat = c.currencyFormat;
            TFormatSettingsScope scope(fs);
            EXPECT_EQ(TUtil::FormatCurrencyDisplay(), QString::fromUtf8(c.pattern));
            EXPECT_EQ(TUtil::StrMoney(1234.5L), QString::fromUtf8(comma ? c.comma : c.dot)) << c.currencyFormat;
        }
    }
    {
        TFormatSettingsScope scope(TFormatSettings{});
        // StrInteger rounds 1234.6 to 1235, and StrDecimal adds no thousands separator while
        // StrNumeric does.
        EXPECT_EQ(TUtil::StrInteger(1234.6L), QStringLiteral("1235"));
        EXPECT_EQ(TUtil::StrDecimal(1234.567L), QStringLiteral("1234.57"));
        EXPECT_EQ(TUtil::StrNumeric(1234.567L), QStringLiteral("1,234.57"));
        EXPECT_EQ(TUtil::StrPercentage(12.5L), QStringLiteral("12.50 %"));
        // The date pattern comes from the locale's short date format.
        EXPECT_EQ(TUtil::FormatDateDisplay(), QStringLiteral("dd/mm/yyyy"));
    }
    {
        TFormatSettingsScope scope(CommaLocale());
        EXPECT_EQ(TUtil::StrNumeric(1234.567L), QStringLiteral("1.234,57"));
        EXPECT_EQ(TUtil::StrPercentage(12.5L), QStringLiteral("12,50 %"));
        EXPECT_EQ(TUtil::FormatDateDisplay(), QStringLiteral("dd.mm.yyyy"));
    }
}

TEST(JsonReaders, DatesFromEitherOrder)
{
    struct TCase {
        const char* text;
        TDateTime expected;
    };
    // ISO texts year first, with or without dashes, and day-first texts with "/" are read;
    // impossible dates or times and unreadable texts give a zero date rather than an error.
    const TCase cases[] = {
        {"2021-03-04T05:06:07.089", EncodeDateTime(2021, 3, 4, 5, 6, 7, 89)},
        {"04/03/2021 05:06", EncodeDateTime(2021, 3, 4, 5, 6, 0, 0)},
        {"2021-03-04", EncodeDate(2021, 3, 4)},
        {"20210304", EncodeDate(2021, 3, 4)},
        {"2021-02-30", TDateTime()},
        {"2021-03-04T25:00:00", TDateTime()},
        {"2021-03-04T23:60", TDateTime()},
        {"", TDateTime()},
        {"abc", TDateTime()},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Ms(TUtil::JSONToDateTime(QString::fromUtf8(c.text))), Ms(c.expected)) << c.text;
    // Zero rather than a rolled-over date: 30 February does not become 2 March.
    EXPECT_TRUE(TUtil::JSONToDateTime(QStringLiteral("2021-02-30")).IsZero());

    EXPECT_EQ(TUtil::GetDateYYYYMMDD(QStringLiteral("2021-03-04")), EncodeDate(2021, 3, 4));
    EXPECT_EQ(TUtil::GetDateYYYYMMDD(QStringLiteral("20211231")), EncodeDate(2021, 12, 31));
    EXPECT_TRUE(TUtil::GetDateYYYYMMDD(QStringLiteral("2021-02-30")).IsZero());
    EXPECT_TRUE(TUtil::GetDateYYYYMMDD(QStringLiteral("x")).IsZero());
    EXPECT_TRUE(TUtil::GetDateYYYYMMDD(QString()).IsZero());
}

TEST(JsonReaders, NumbersUnderTwoLocales)
{
    // JSON numbers always use a point, whatever the locale; bad or empty text gives 0.
    for (const TFormatSettings& fs : {TFormatSettings(), CommaLocale()}) {
        TFormatSettingsScope scope(fs);
        EXPECT_EQ(TUtil::JsonToDecimal(QStringLiteral("1.5")), 1.5L);
        EXPECT_EQ(TUtil::JsonToDecimal(QStringLiteral("-2.25")), -2.25L);
        EXPECT_EQ(TUtil::JsonToDecimal(QStringLiteral("42")), 42);
        EXPECT_EQ(TUtil::JsonToDecimal(QStringLiteral("abc")), 0);
        EXPECT_EQ(TUtil::JsonToDecimal(QString()), 0);
    }
}

TEST(JsonReaders, ValueTextsAndDictionaries)
{
    const nlohmann::json obj = nlohmann::json::parse(R"({"s":"a\"b","i":42,"f":1.5,"t":true,"n":null,"o":{"x":1}})");
    // A null pointer gives empty text; strings come back unquoted and unescaped, other values as
    // their compact JSON text, null as "null".
    EXPECT_EQ(TUtil::GetJSONStr(static_cast<const nlohmann::json*>(nullptr)), QString());
    EXPECT_EQ(TUtil::GetJSONStr(&obj["s"]), QStringLiteral("a\"b"));
    EXPECT_EQ(TUtil::GetJSONStr(&obj["i"]), QStringLiteral("42"));
    EXPECT_EQ(TUtil::GetJSONStr(&obj["f"]), QStringLiteral("1.5"));
    EXPECT_EQ(TUtil::GetJSONStr(&obj["t"]), QStringLiteral("true"));
    EXPECT_EQ(TUtil::GetJSONStr(&obj["n"]), QStringLiteral("null"));
    EXPECT_EQ(TUtil::GetJSONStr(&obj["o"]), QStringLiteral("{\"x\":1}"));

    // An empty map gives no value at all rather than an empty array.
    EXPECT_FALSE(TUtil::DictionaryToJSONArray(QStringLiteral("K"), QStringLiteral("V"), {}).has_value());
    const QMap<QString, QString> dic = {{QStringLiteral("b"), QStringLiteral("2")}, {QString::fromUtf8("á"), QStringLiteral("\"")},
                                        {QStringLiteral("a"), QStringLiteral("1")}};
    // Entries follow the map's key order, which puts "á" after "b", each as an object under the
    // given key and value names.
    const auto array = TUtil::DictionaryToJSONArray(QStringLiteral("K"), QStringLiteral("V"), dic);
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->dump(), std::string(R"([{"K":"a","V":"1"},{"K":"b","V":"2"},{"K":"á","V":"\""}])"));
}

TEST(Streams, FilesBuffersAndReversal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    const QByteArray bytes("\x00\x01\xFF" "abc", 6);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_EQ(TUtil::GetBytesFromFile(path), bytes);
    EXPECT_THROW(TUtil::GetBytesFromFile(dir.filePath(QStringLiteral("missing.bin"))), EFOpenError);

    // The stream starts at position 0 with the size of the bytes.
    auto stream = TUtil::GetStreamFromBytes(bytes);
    EXPECT_EQ(stream->pos(), 0);
    EXPECT_EQ(stream->size(), bytes.size());
    stream->seek(4);
    EXPECT_EQ(TUtil::GetBytesFromStream(stream.get()), bytes);  // rewound first

    const unsigned char src[] = {1, 2, 3, 4};
    unsigned char dst[4] = {};
    // Copies the count of bytes from src into dst in reverse order.
    TUtil::ReverseBytes(src, dst, 4);
    EXPECT_EQ(dst[0], 4);
    EXPECT_EQ(dst[3], 1);
}

TEST(Streams, PointerStreamNeverPassesTheCallersMemory)
{
    char memory[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    TPointerStream stream(memory, 8);
    EXPECT_EQ(stream.size(), 8);
    EXPECT_EQ(stream.read(3), QByteArray("abc"));
    // Writes go straight into the caller's buffer at the current position.
    EXPECT_EQ(stream.Write("XY", 2), 2);
    EXPECT_EQ(stream.pos(), 5);
    EXPECT_EQ(QByteArray(memory, 8), QByteArray("abcXYfgh"));
    // Zero and negative counts write nothing and return 0.
    EXPECT_EQ(stream.Write("Z", 0), 0);
    EXPECT_EQ(stream.Write("Z", -1), 0);
    try {
        // A write that would pass the end raises before touching anything, so the buffer keeps its
        // bytes.
        stream.Write("1234", 4);
        ADD_FAILURE() << "wrote past the end";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Out of memory while expanding memory stream"));
    }
    EXPECT_EQ(QByteArray(memory, 8), QByteArray("abcXYfgh"));
    // A write ending exactly at the end still fits.
    EXPECT_EQ(stream.Write("123", 3), 3);
    EXPECT_EQ(QByteArray(memory, 8), QByteArray("abcXY123"));
    EXPECT_EQ(stream.write("!", 1), -1);  // the device interface fails too, without growing
    stream.seek(0);
    EXPECT_EQ(stream.readAll(), QByteArray("abcXY123"));

    char other[3] = {'x', 'y', 'z'};
    // SetPointer rewinds to position 0 over the new buffer.
    stream.SetPointer(other, 3);
    EXPECT_EQ(stream.pos(), 0);
    EXPECT_EQ(stream.readAll(), QByteArray("xyz"));
}

TEST(PictureSizes, ShrinkToFitAndScaleToHeight)
{
    struct TCase {
        QPoint size, bounds, fit, scaled;
    };
    // GetProportionalSize only shrinks, keeping the ratio (400x300 in 200x200 gives 200x150);
    // GetProportionalSize2 scales to the bounds' height and may grow or exceed the width (100x50
    // gives 400x200, 400x300 gives 266x200 with the fraction cut).
    const TCase cases[] = {
        {{400, 300}, {200, 200}, {200, 150}, {266, 200}},
        {{100, 50}, {200, 200}, {100, 50}, {400, 200}},
        {{300, 400}, {200, 200}, {150, 200}, {150, 200}},
        {{200, 100}, {200, 100}, {200, 100}, {200, 100}},
        {{0, 0}, {200, 200}, {0, 0}, {200, 200}},
        // A zero side gives no ratio: the bounds come back unchanged.
        {{0, 50}, {200, 200}, {0, 50}, {200, 200}},
        {{100, 0}, {200, 200}, {100, 0}, {200, 200}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TUtil::GetProportionalSize(c.size, c.bounds), c.fit) << c.size.x() << "x" << c.size.y();
        EXPECT_EQ(TUtil::GetProportionalSize2(c.size, c.bounds), c.scaled) << c.size.x() << "x" << c.size.y();
    }
}

TEST(Address, TwoLinesWithLabelsAndCommas)
{
    // The number gets "No.", the interior "Int.", the colony "Col." and the postcode "C.P.", empty
    // or null parts are skipped, and city, state and country go on a second CR-LF line joined by
    // ", " and ended with a point.
    const QString a = TUtil::BuildAddress(QString::fromUtf8("Juárez"), 10, QString(), "Centro", 64000, "Monterrey",
                                          QString::fromUtf8("Nuevo León"), Variant::Null());
    EXPECT_EQ(a, QString::fromUtf8("Juárez No. 10 Col. Centro C.P. 64000\r\nMonterrey, Nuevo León."));
    EXPECT_EQ(TUtil::BuildAddress("Calle 1", "5", "B", "", "", "", "", QString::fromUtf8("México")),
              QString::fromUtf8("Calle 1 No. 5 Int. B\r\nMéxico."));
    EXPECT_EQ(TUtil::BuildAddress("", "", "", "", "", "Puebla", "", ""), QStringLiteral("\r\nPuebla."));
    // With every part empty only the line break is left, and no point is added.
    EXPECT_EQ(TUtil::BuildAddress(Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant(), Variant()),
              QStringLiteral("\r\n"));
}

}  // namespace
