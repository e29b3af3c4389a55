// Parameter markers, script batches and date texts: the pure text helpers of the drivers.
#include "platform/core/DateUtils.h"
#include "platform/db/DbDriver.h"

#include <gtest/gtest.h>

// The cases show colons that are not markers: inside single, double or backtick quotes, after a
// doubled quote, in line and block comments, in a "::" cast, in a ":=" assignment and in a quoted
// time. A name given twice, in different case, counts once.
TEST(ParamMarkers, FindsNamesOutsideQuotesAndComments)
{
    struct Case {
        const char* sql;
        QStringList names;
    } cases[] = {
        {"SELECT * FROM T WHERE A = :a AND B = :B1", {"a", "B1"}},
        {"SELECT ':x', \":y\", `:z` FROM T WHERE c = :c", {"c"}},
        {"SELECT 'it''s :no' , :yes", {"yes"}},
        {"SELECT 1 -- :comment\n, :after /* :block */", {"after"}},
        {"SELECT a::int, :p", {"p"}},
        {"SELECT @v := 1, :p, :P", {"p"}},  // case-insensitive, first spelling kept
        {"SELECT '10:30:00'", {}},
        {"INSERT INTO [it's]([a:b]]c]) VALUES(:p)", {"p"}},  // bracketed names, "]]" inside
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParamNames(QString::fromUtf8(c.sql)), c.names) << c.sql;
}

// Start points at the colon, and Length covers the colon and the name: ":ab" starts at 4 with
// length 3, and ":c" starts at 10 with length 2.
TEST(ParamMarkers, ReportsPositions)
{
    const QString sql = QStringLiteral("X = :ab + :c");
    const auto m = FindParamMarkers(sql);
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(sql.mid(m[0].Start, m[0].Length), QStringLiteral(":ab"));
    EXPECT_EQ(sql.mid(m[1].Start, m[1].Length), QStringLiteral(":c"));
}

TEST(ScriptBatches, SplitsOnDelimiterDirectives)
{
    const QString script = QStringLiteral(
        "CREATE TABLE a (x int);\nINSERT INTO a VALUES (1);\n"
        "DELIMITER $$\n"
        "CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN SET NEW.x = 2; END$$\n"
        "SELECT '$$ in a text'$$\n"
        "DELIMITER ;\n"
        "-- only a comment\n"
        "DROP TABLE a;\n");
    const QStringList b = SplitScriptBatches(script);
    // Four batches: the text before the first DELIMITER line, the trigger and the SELECT each
    // ended by "$$", and the rest after switching back.
    ASSERT_EQ(b.size(), 4) << b.join(QStringLiteral("\n|\n")).toStdString();
    // Under ';' the statements before a directive stay in one batch with their semicolons, without
    // the trailing newline.
    EXPECT_EQ(b[0], QStringLiteral("CREATE TABLE a (x int);\nINSERT INTO a VALUES (1);"));
    EXPECT_EQ(b[1], QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON a FOR EACH ROW BEGIN SET NEW.x = 2; END"));
    // "$$" inside quotes does not end a batch, and the "$$" that does end it is dropped.
    EXPECT_EQ(b[2], QStringLiteral("SELECT '$$ in a text'"));
    // The comment line stays at the head of the last batch, so only the end of that batch is
    // checked.
    EXPECT_TRUE(b[3].endsWith(QStringLiteral("DROP TABLE a;")));
}

TEST(ScriptBatches, DropsEmptyScripts)
{
    // A script of only separators, blanks and a comment gives no batches at all.
    EXPECT_TRUE(SplitScriptBatches(QStringLiteral(" ;\n -- nothing\n")).isEmpty());
}

TEST(DbDateTime, ParsesServerTexts)
{
    struct Case {
        const char* text;
        bool ok;
        TDateTime expected;
    } cases[] = {
        {"2024-02-29", true, EncodeDate(2024, 2, 29)},
        {"2024-02-29 13:45:10", true, EncodeDateTime(2024, 2, 29, 13, 45, 10, 0)},
        {"2024-02-29 13:45:10.250000", true, EncodeDateTime(2024, 2, 29, 13, 45, 10, 250)},
        {"13:45:10", true, EncodeTime(13, 45, 10, 0)},
        {"0000-00-00 00:00:00", true, TDateTime(0)},
        {"2023-02-29", false, TDateTime()},
        {"hello", false, TDateTime()},
        {"2024-01-01X10:00:00", false, TDateTime()},
    };
    // ParseDbDateTime reads a text of the given length, and v is checked only when parsing
    // succeeds. A six-digit fraction of .250000 gives 250 ms, and the all-zero date gives 0.
    // 2023-02-29 fails because 2023 is not a leap year, and an X between date and time fails.
    for (const Case& c : cases) {
        TDateTime v;
        const QByteArray t(c.text);
        ASSERT_EQ(ParseDbDateTime(t.constData(), t.size(), v), c.ok) << c.text;
        if (c.ok) {
            // A tolerance of 1e-9 days is about 86 microseconds, well under the millisecond steps
            // being compared.
            EXPECT_NEAR(v.Val, c.expected.Val, 1e-9) << c.text;
        }
    }
}

TEST(DbDateTime, FormatsRoundTrip)
{
    const TDateTime d = EncodeDateTime(1999, 12, 31, 23, 59, 58, 0);
    // With zero milliseconds, this value is written with no fraction part.
    EXPECT_EQ(FormatDbDateTime(d), QStringLiteral("1999-12-31 23:59:58"));
    EXPECT_EQ(FormatDbDate(d), QStringLiteral("1999-12-31"));
    // 45 ms is written as three digits, ".045".
    EXPECT_EQ(FormatDbTime(EncodeTime(1, 2, 3, 45)), QStringLiteral("01:02:03.045"));
}
