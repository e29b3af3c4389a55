/*
 * Checks the business-rule exception, whose constructors write a marked message: the marker
 * followed by a JSON object holding Code, Data and Msg as strings. ParseBusinessRuleMessage finds
 * that marker anywhere in a text and reads the object back into a TBusinessRuleException. The
 * constructor tests read Code and Data directly and read Msg through the parser, so the writer and
 * the reader are checked against each other. The parser tests use hand-written messages, including
 * malformed, trailing, old-style and deeply nested ones, and expect every field to be empty when
 * the text is not a clean object.
 */
#include "common/bre/BusinessRuleException.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(BusinessRuleException, ConstructorsWriteTheMarkedJson)
{
    // With no code or data given, the code is 0 and Data is empty. Message writes the code as a
    // JSON string and keeps the key order Code, Data, Msg.
    const EBusinessRuleException plain(QStringLiteral("x"));
    EXPECT_EQ(plain.Message(), QStringLiteral("#EBusinessRuleException{\"Code\":\"0\",\"Data\":\"\",\"Msg\":\"x\"}"));
    EXPECT_EQ(plain.Code(), 0);
    EXPECT_EQ(plain.Data(), QString());
    EXPECT_EQ(plain.ClassName(), QStringLiteral("EBusinessRuleException"));

    // TData wraps the data text. Quotes inside the message come out escaped as backslash-quote
    // inside the JSON.
    const EBusinessRuleException withData(7, QStringLiteral("No \"A\""), TData(QStringLiteral("ID=3")));
    EXPECT_EQ(withData.Message(),
              QStringLiteral("#EBusinessRuleException{\"Code\":\"7\",\"Data\":\"ID=3\",\"Msg\":\"No \\\"A\\\"\"}"));
    EXPECT_EQ(withData.Code(), 7);
    EXPECT_EQ(withData.Data(), QStringLiteral("ID=3"));

    struct TCase {
        EBusinessRuleException e;
        int code;
        const char* msg;
        const char* data;
    };
    // In the formatting cases, the :s specifier puts the argument in single quotes, as 'X1'. Plain
    // {0} writes the argument with each single quote doubled, so O'Brien becomes O''Brien. Data
    // stays empty unless it is given as the third text argument.
    const TCase cases[] = {
        {EBusinessRuleException(QStringLiteral("Item {0:s} has no stock"), {"X1"}), 0, "Item 'X1' has no stock", ""},
        {EBusinessRuleException(2, QStringLiteral("Item {0:s} has no stock"), {"X1"}), 2, "Item 'X1' has no stock", ""},
        {EBusinessRuleException(2, QStringLiteral("Of {0}"), {"O'Brien"}), 2, "Of O''Brien", ""},
        {EBusinessRuleException(-5, QStringLiteral("m")), -5, "m", ""},
        {EBusinessRuleException(9, QStringLiteral("Serie {0} missing"), QStringLiteral("{\"Serie\":\"A\"}"), {"A"}), 9,
         "Serie A missing", "{\"Serie\":\"A\"}"},
    };
    // Msg is checked through the parser. The parser also confirms that Code comes back as the
    // decimal text of the int, for example -5 as "-5".
    for (const TCase& c : cases) {
        EXPECT_EQ(c.e.Code(), c.code);
        EXPECT_EQ(c.e.Data(), QString::fromUtf8(c.data));
        const TBusinessRuleException parsed = ParseBusinessRuleMessage(c.e.Message());
        EXPECT_EQ(parsed.Code, QString::number(c.code));
        EXPECT_EQ(parsed.Msg, QString::fromUtf8(c.msg));
        EXPECT_EQ(parsed.Data, QString::fromUtf8(c.data));
    }
}

TEST(BusinessRuleException, IsAnExceptionOfTheHierarchy)
{
    // The exception is caught through the base Exception, yet ClassName still reports the derived
    // name and what() equals the UTF-8 bytes of Message. The int argument 15 formats as plain 15.
    try {
        throw EBusinessRuleException(3, QStringLiteral("Folio {0} used"), {15});
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), QStringLiteral("EBusinessRuleException"));
        EXPECT_EQ(ParseBusinessRuleMessage(e.Message()).Msg, QStringLiteral("Folio 15 used"));
        EXPECT_STREQ(e.what(), e.Message().toUtf8().constData());
    }
}

TEST(BusinessRuleException, AnyTextComesBackUnchanged)
{
    const QString texts[] = {
        QStringLiteral("No \"A\""),
        QStringLiteral("C:\\temp\\new"),
        QStringLiteral("line 1\r\nline 2\tend"),
        QString::fromUtf8("Año: ñ € \u0001 \\\" end\\"),
        QString(),
        QStringLiteral("{\"Code\":\"1\"}"),
    };
    // Each text is used as both message and data. The texts cover quotes, backslashes, control
    // characters, non-ASCII, an empty string and text that itself looks like the written JSON.
    for (const QString& text : texts) {
        const EBusinessRuleException e(4, text, TData(text));
        // The object after the marker is strict JSON.
        const std::string json = e.Message().mid(23).toStdString();
        EXPECT_TRUE(nlohmann::json::accept(json)) << json;
        // The prefix shows that leading text before the marker is skipped.
        const TBusinessRuleException parsed = ParseBusinessRuleMessage(QStringLiteral("Remote: ") + e.Message());
        EXPECT_EQ(parsed.Code, QStringLiteral("4"));
        EXPECT_EQ(parsed.Msg, text);
        EXPECT_EQ(parsed.Data, text);
    }
}

struct TParseCase {
    const char* message;
    const char* code;
    const char* msg;
    const char* data;
};

TEST(ParseBusinessRuleMessage, Table)
{
    // The rows cover leading text before the marker, missing keys reading as empty, a numeric Code
    // read as its digits, whitespace around the object, and unknown keys. Any text that is not one
    // JSON object after the marker gives three empty fields.
    const TParseCase cases[] = {
        {"#EBusinessRuleException{\"Code\":\"7\",\"Data\":\"ID=3\",\"Msg\":\"No \\\"A\\\"\"}", "7", "No \"A\"", "ID=3"},
        {"Error in remote method: #EBusinessRuleException{\"Code\":\"1\",\"Data\":\"\",\"Msg\":\"m\"}", "1", "m", ""},
        {"#EBusinessRuleException{\"Msg\":\"only\"}", "", "only", ""},
        {"#EBusinessRuleException{\"Code\":12,\"Msg\":\"n\"}", "12", "n", ""},
        {"#EBusinessRuleException {\"Code\":\"1\",\"Msg\":\"spaced\"} ", "1", "spaced", ""},
        {"#EBusinessRuleException{\"Other\":\"x\"}", "", "", ""},
        {"no marker at all", "", "", ""},
        {"", "", "", ""},
        {"#EBusinessRuleException", "", "", ""},
        {"#EBusinessRuleException{}", "", "", ""},
        {"#EBusinessRuleException not json", "", "", ""},
        {"#EBusinessRuleException[\"Code\",\"1\"]", "", "", ""},
        {"#EBusinessRuleException\"text\"", "", "", ""},
        // Text appended after the object makes the whole text invalid.
        {"#EBusinessRuleException{\"Code\":\"1\",\"Data\":\"\",\"Msg\":\"m\"} (remote)", "", "", ""},
        {"#EBusinessRuleException{\"Code\":\"1\",\"Msg\":\"m\"}}", "", "", ""},
        {"#EBusinessRuleException{\"Code\":\"1\",\"Msg\":\"m\"", "", "", ""},
        // Written by peers with the old writer: backslashes and line breaks unescaped.
        {"#EBusinessRuleException{\"Code\":\"5\",\"Data\":\"\",\"Msg\":\"File C:\\data\\x.xml missing\"}", "5",
         "File C:\\data\\x.xml missing", ""},
        {"#EBusinessRuleException{\"Code\":\"5\",\"Data\":\"\",\"Msg\":\"two\r\nlines \\\"q\\\"\"}", "5",
         "two\r\nlines \"q\"", ""},
        {"#EBusinessRuleException{\"Code\":\"6\",\"Data\":\"\",\"Msg\":\"bad C:\\data\"} tail", "", "", ""},
    };
    for (const TParseCase& c : cases) {
        const TBusinessRuleException r = ParseBusinessRuleMessage(QString::fromUtf8(c.message));
        EXPECT_EQ(r.Code, QString::fromUtf8(c.code)) << c.message;
        EXPECT_EQ(r.Msg, QString::fromUtf8(c.msg)) << c.message;
        EXPECT_EQ(r.Data, QString::fromUtf8(c.data)) << c.message;
    }
}

TEST(ParseBusinessRuleMessage, OldPathStaysABusinessRuleMessage)
{
    // "\t" is a valid escape, so the strict reader takes it; the message is still recognised.
    const TBusinessRuleException r = ParseBusinessRuleMessage(
        QStringLiteral("#EBusinessRuleException{\"Code\":\"8\",\"Data\":\"\",\"Msg\":\"Saved in C:\\temp\"}"));
    EXPECT_EQ(r.Code, QStringLiteral("8"));
    // The \t was read as a tab, so Msg holds a tab after "C:" rather than a backslash and a t;
    // only the prefix is compared for that reason.
    EXPECT_TRUE(r.Msg.startsWith(QStringLiteral("Saved in C:")));
    // Code and Msg are set, so the result is not empty.
    EXPECT_FALSE(r.IsEmpty());
}

// Deep nesting anywhere in the text is no message of ours: it reads as none, without raising or
// running out of stack; nesting within reason still reads.
TEST(ParseBusinessRuleMessage, DeepNestingReadsAsNoMessage)
{
    const QString marker = QStringLiteral("#EBusinessRuleException");
    // Three texts nest 65,000 levels and must give an empty Code. The last text nests only three
    // arrays and must still read Code 3.
    const struct {
        const char* Name;
        QString Text;
        const char* Code;
    } cases[] = {
        {"65,000 arrays as the data", marker + QStringLiteral("{\"Code\":\"1\",\"Data\":") + QString(65000, u'[') +
                                          QString(65000, u']') + QStringLiteral(",\"Msg\":\"m\"}"), ""},
        {"65,000 unclosed arrays", marker + QStringLiteral("{\"Code\":\"1\",\"Data\":") + QString(65000, u'['), ""},
        {"65,000 objects", marker + QStringLiteral("{\"a\":").repeated(65000) + QStringLiteral("1") + QString(65000, u'}'), ""},
        {"a few levels as the data", marker + QStringLiteral("{\"Code\":\"3\",\"Data\":[[[1]]],\"Msg\":\"m\"}"), "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBusinessRuleException r;
        // ASSERT ends the test at the first throw, since r would then hold no parsed result to
        // compare.
        ASSERT_NO_THROW(r = ParseBusinessRuleMessage(c.Text));
        EXPECT_EQ(r.Code, QString::fromLatin1(c.Code));
    }
}

}  // namespace
