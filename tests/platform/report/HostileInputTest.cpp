// Scripts and templates from outside: nesting, recursion and requested sizes end in a clear
// error, never in a crash or an allocation of gigabytes.
#include "ReportTestUtil.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>

namespace {

QString Repeat(const char* piece, int times) { return QString::fromLatin1(piece).repeated(times); }

// A recursive function whose body nests `nesting` parenthesised additions per call.
QString DeepRecursion(int nesting)
{
    const QString body = Repeat("(1 + ", nesting) + QStringLiteral("F(n - 1)") + Repeat(")", nesting);
    return QStringLiteral("function F(n: Integer): Integer;\nbegin\n  if n <= 0 then Result := 0 else Result := ") + body +
           QStringLiteral(";\nend;\n");
}

}  // namespace

// Text that nests or recurses too deeply is refused with a script error; sane depths still run.
TEST(ReportScriptLimits, DeepTextIsRefused)
{
    const struct {
        const char* Name;
        QString Program;
        bool Runs;
    } cases[] = {
        {"12,000 parentheses", QStringLiteral("var x: Integer;\nbegin x := ") + Repeat("(", 12000) + QStringLiteral("1") + Repeat(")", 12000) + QStringLiteral("; end."), false},
        {"14,000 nested begin", QStringLiteral("begin ") + Repeat("begin ", 14000) + Repeat("end; ", 14000) + QStringLiteral("end."), false},
        {"100,000 unary minus", QStringLiteral("var x: Integer;\nbegin x := ") + Repeat("-", 100000) + QStringLiteral("1; end."), false},
        {"200,000 chained additions", QStringLiteral("var x: Integer;\nbegin x := 1") + Repeat(" + 1", 200000) + QStringLiteral("; end."), false},
        {"100,000 nested ifs", QStringLiteral("begin ") + Repeat("if True then ", 100000) + QStringLiteral("Inc(x); end."), false},
        {"array of array ...", QStringLiteral("var a: ") + Repeat("array of ", 50000) + QStringLiteral("Integer;\nbegin end."), false},
        {"recursion nesting 50 expressions a call", DeepRecursion(50) + QStringLiteral("var x: Integer;\nbegin x := F(255); end."), false},
        {"recursion nesting 300 expressions a call", DeepRecursion(300) + QStringLiteral("var x: Integer;\nbegin x := F(200); end."), false},
        {"recursion of modest depth", DeepRecursion(5) + QStringLiteral("var x: Integer;\nbegin x := F(30); end."), true},
        {"nesting of a real script", QStringLiteral("var x: Integer;\nbegin x := ") + Repeat("(", 50) + QStringLiteral("1") + Repeat(")", 50) + QStringLiteral("; end."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfsScript s;
        if (c.Runs) {
            s.SetLines(c.Program);
            EXPECT_NO_THROW(s.Execute());
            continue;
        }
        try {
            s.SetLines(c.Program);
            s.Execute();
            ADD_FAILURE() << "no error";
        } catch (const EfsScriptError& e) {
            // The recursion ends on the stack it has left, or on the count of calls.
            EXPECT_TRUE(e.Message().contains(QStringLiteral("deeply")) || e.Message().contains(QStringLiteral("Stack overflow")))
                << e.Message().toStdString();
        }
    }
    // An expression too deep for a memo gives the same error.
    TfsScript s;
    EXPECT_THROW(s.Evaluate(QStringLiteral("1") + Repeat(" * 2", 100000)), EfsScriptError);
    EXPECT_EQ(s.Evaluate(QStringLiteral("1") + Repeat(" * 2", 20)).ToInt64(), 1 << 20);
}

// The interpreter measures the stack it has, so a worker thread's smaller stack stops a deep
// recursion with the same error instead of ending the program.
TEST(ReportScriptLimits, RecursionOnASmallThreadStack)
{
    QString error;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    auto run = [](void* arg) -> void* {
        auto* out = static_cast<QString*>(arg);
        try {
            TfsScript s;
            s.SetLines(DeepRecursion(20) + QStringLiteral("var x: Integer;\nbegin x := F(250); end."));
            s.Execute();
            *out = QStringLiteral("no error");
        } catch (const EfsScriptError& e) {
            *out = e.Message();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &error), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(error.contains(QStringLiteral("Stack overflow"))) << error.toStdString();
}

// Functions asked for a text of any size refuse sizes no report prints.
TEST(ReportScriptLimits, RequestedSizes)
{
    const struct {
        const char* Expr;
        const char* Result;  // nullptr: refused
    } cases[] = {
        {"Format('%.333333332f', [1.5])", nullptr},
        {"Format('%2000000000d', [1])", nullptr},
        {"Format('%.99999999999999999999d', [1])", nullptr},
        {"Format('%.3f|%5d|%-4s|', [1.5, 42, 'ab'])", "1.500|   42|ab  |"},
        {"StringOfChar('x', 2000000000)", nullptr},
        {"StringOfChar('x', 3)", "xxx"},
        {"StringOfChar('x', -3)", ""},
        {"IntToHex(255, 2000000000)", nullptr},
        {"IntToHex(255, 4)", "00FF"},
    };
    TfsScript s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        if (c.Result) {
            EXPECT_EQ(s.Evaluate(QString::fromLatin1(c.Expr)).ToString(), QString::fromLatin1(c.Result));
            continue;
        }
        try {
            s.Evaluate(QString::fromLatin1(c.Expr));
            ADD_FAILURE() << "no error";
        } catch (const EfsScriptError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("largest text"))) << e.Message().toStdString();
        }
    }
}

// A template's script and layout reach the engine through PrepareReport: what is too deep or too
// large is an error the workbench shows, and the report object stays usable.
TEST(ReportScriptLimits, TemplatesThatAskTooMuch)
{
    const struct {
        const char* Name;
        QByteArray Xml;
        QString Script;
        const char* Message;
    } cases[] = {
        {"recursive script function",
         R"(<TfrxReport ScriptLanguage="PascalScript"><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="16"><TfrxMemoView Name="M" Width="100" Height="16" Text="ok"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)",
         DeepRecursion(50) + QStringLiteral("var x: Integer;\nbegin x := F(255); end."), "Stack overflow"},
        {"band of two thousand million rows",
         R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="16" RowCount="2000000000"><TfrxMemoView Name="M" Width="100" Height="16" Text="x"/></TfrxMasterData></TfrxReportPage></TfrxReport>)",
         QString(), "MD: RowCount 2000000000 is beyond"},
        // A damaged number: the band would go on over pages without end.
        {"band higher than any paper",
         R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="1e300" RowCount="1"><TfrxMemoView Name="M" Width="100" Height="16" Text="x"/></TfrxMasterData></TfrxReportPage></TfrxReport>)",
         QString(), "MD: the band continues over more than 10000 pages"},
        {"memo stretching a band over more pages than any report prints",
         R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="16" RowCount="1" Stretched="True"><TfrxMemoView Name="M" Width="100" Height="1e12" Text="x"/></TfrxMasterData></TfrxReportPage></TfrxReport>)",
         QString(), "MD: the band continues over more than 10000 pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrxReport report;
        report.LoadFromData(c.Xml);
        if (!c.Script.isEmpty()) report.SetScriptText(c.Script);
        // A run that goes on is stopped once it has made far more pages than the engine allows.
        int pages = 0;
        report.OnProgress = [&pages](int page) { pages = page; };
        report.OnCheckCancel = [&pages] { return pages > 20000; };
        try {
            report.PrepareReport();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.Message))) << e.Message().toStdString();
        }
        EXPECT_EQ(report.PreparedPageCount(), 0);
    }
    // A band with a sane count still prints its rows; sizes that are no number ("inf", "nan") are
    // not read, as any other size that is no number.
    for (const char* height : {"16", "inf", "nan", "-inf"}) {
        SCOPED_TRACE(height);
        TfrxReport report;
        report.LoadFromData(QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="16" RowCount="3"><TfrxMemoView Name="M" Width="100" Height="%1" Text="[Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)")
                                .arg(QLatin1String(height))
                                .toUtf8());
        ASSERT_TRUE(report.PrepareReport());
        ASSERT_EQ(report.PreparedPageCount(), 1);
        QStringList texts;
        for (const auto& o : report.PreparedPages()[0].Objects) {
            texts << o->ShownText();
            EXPECT_TRUE(std::isfinite(o->Rect.top()) && std::isfinite(o->Rect.height())) << o->ShownText().toStdString();
        }
        EXPECT_EQ(texts, (QStringList{"1", "2", "3"}));
    }
}

// Element nesting in a template file is limited when it is read.
TEST(ReportScriptLimits, DeeplyNestedTemplate)
{
    const int depths[] = {87000, 300};
    for (int depth : depths) {
        SCOPED_TRACE(depth);
        const QByteArray xml = "<TfrxReport>" + QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth) + "</TfrxReport>";
        TfrxReport report;
        try {
            report.LoadFromData(xml);
            ADD_FAILURE() << "no error";
        } catch (const EfrxLoadError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("nested deeper than"))) << e.Message().toStdString();
        }
    }
    const QByteArray fine = "<TfrxReport>" + QByteArray("<a>").repeated(100) + QByteArray("</a>").repeated(100) + "</TfrxReport>";
    TfrxReport report;
    EXPECT_NO_THROW(report.LoadFromData(fine));
}

// Numbers no 64-bit integer holds, where a script asks for one: an error, not a wrapped value.
TEST(ReportScriptLimits, NumbersBeyondAnInteger)
{
    const struct {
        const char* Expr;
        const char* Result;  // nullptr: refused
    } cases[] = {
        {"Format('%d', [4.7e41])", nullptr},
        {"Format('%x', [1e300])", nullptr},
        {"Round(1e19)", nullptr},
        {"Trunc(-1e300)", nullptr},
        {"IntToStr(Round(-9.2e18))", "-9200000000000000000"},
        {"IntToStr(Trunc(12345.9))", "12345"},
        {"Format('%d', [2.5])", "2"},
    };
    TfsScript s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        if (c.Result)
            EXPECT_EQ(s.Evaluate(QString::fromLatin1(c.Expr)).ToString(), QString::fromLatin1(c.Result));
        else
            EXPECT_THROW(s.Evaluate(QString::fromLatin1(c.Expr)), Exception);
    }
}

// A template whose declared encoding decodes to half a surrogate pair is refused when it is read:
// saved as UTF-8 it could not be read again. Whole pairs load, save and load again.
TEST(ReportScriptLimits, TemplatesKeepOnlyWholeCharacters)
{
    auto utf16 = [](const QString& text) {
        QByteArray out("\xFF\xFE", 2);
        for (QChar c : text) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        return out;
    };
    const QString head = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-16\"?><TfrxReport><TfrxReportPage Name=\"P\" Memo=\"");
    const QString tail = QStringLiteral("\"/></TfrxReport>");
    const QByteArray refused[] = {
        utf16(head + QChar(char16_t(0xD800)) + tail),
        utf16(head + QChar(char16_t(0xDC00)) + QStringLiteral("x") + tail),
        QByteArray("<?xml version=\"1.0\" encoding=\"utf-7\"?>\n<TfrxReport Version=\"6.9.3\" Rep+ortButtons=\"1\"/>"),
    };
    for (const QByteArray& bytes : refused) {
        TfrxReport report;
        try {
            report.LoadFromData(bytes);
            ADD_FAILURE() << "no error for " << bytes.toHex().toStdString();
        } catch (const EfrxLoadError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("a character that is no Unicode character"))) << e.Message().toStdString();
        }
    }
    const QString clef = QString::fromUtf8("𝄞 Año");
    TfrxReport report;
    report.LoadFromData(utf16(head + clef + tail));
    TfrxReport again;
    again.LoadFromData(report.SaveToData());
    EXPECT_EQ(again.Pages().value(0)->Prop(QStringLiteral("Memo")), clef);
}

// Engine.NewPage asked for before the report has begun a page (the script's main block, the
// report's OnStartReport) is an error naming the call; once a page has begun it starts the next
// one, as a title that asks for a page of its own shows.
TEST(ReportScriptLimits, NewPageBeforeAnyPage)
{
    const QString call = QStringLiteral("procedure Call(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  Engine.NewPage;&#13;&#10;end;&#13;&#10;");
    const struct {
        const char* Case;
        QString Report, Script, Title, Error;
    } cases[] = {
        {"main block", QString(), QStringLiteral("begin&#13;&#10;  Engine.NewPage;&#13;&#10;end."), QString(), QStringLiteral("Report script, main block: ")},
        {"OnStartReport", QStringLiteral(R"(OnStartReport="Call")"), call + QStringLiteral("begin&#13;&#10;end."), QString(), QStringLiteral("Report.OnStartReport (Call): ")},
        // Two passes: the second begins where the first left its pages.
        {"OnStartReport, total pages", QStringLiteral(R"(OnStartReport="Call")"), call + QStringLiteral("begin&#13;&#10;end."),
         QStringLiteral(R"(<TfrxReportTitle Name="RT" Height="16"><TfrxMemoView Name="T" Width="100" Height="16" Text="of [TotalPages#]"/></TfrxReportTitle>)"),
         QStringLiteral("Report.OnStartReport (Call): ")},
        {"title on a page of its own", QString(), call + QStringLiteral("begin&#13;&#10;end."),
         QStringLiteral(R"(<TfrxReportTitle Name="RT" Height="16" OnAfterPrint="Call"><TfrxMemoView Name="T" Width="100" Height="16" Text="Cover of [TotalPages#]"/></TfrxReportTitle>)"),
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TfrxReport report;
        report.LoadFromData(QStringLiteral(R"(<TfrxReport ScriptLanguage="PascalScript" %1 ScriptText.Text="%2"><TfrxReportPage Name="P">%3<TfrxPageFooter Name="PF" Top="200" Height="16"><TfrxMemoView Name="F" Width="100" Height="16" Text="[Page#]"/></TfrxPageFooter><TfrxMasterData Name="MD" Top="40" Height="16" RowCount="2"><TfrxMemoView Name="M" Width="100" Height="16" Text="Row [Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)")
                                .arg(c.Report, c.Script, c.Title)
                                .toUtf8());
        if (c.Error.isEmpty()) {
            ASSERT_TRUE(report.PrepareReport());
            QList<QStringList> pages;
            for (const auto& page : report.PreparedPages()) {
                QStringList texts;
                for (const auto& o : page.Objects) texts << o->ShownText();
                pages << texts;
            }
            EXPECT_EQ(pages, (QList<QStringList>{{"Cover of 2", "1"}, {"Row 1", "Row 2", "2"}}));
            continue;
        }
        try {
            report.PrepareReport();
            ADD_FAILURE() << "no error";
        } catch (const EfsScriptError& e) {
            EXPECT_TRUE(e.Message().startsWith(c.Error)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("Engine.NewPage: no page has begun yet"))) << e.Message().toStdString();
        }
        EXPECT_EQ(report.PreparedPageCount(), 0);
    }
}

// A text that a script builds over and over from itself (joined, inserted, formatted, replaced,
// quoted, added to a memo's lines) ends in an error once it passes the largest text a script
// builds, long before it would exhaust the memory. Each program stops after a few rounds, at a
// size the machine still holds, should the limit not hold.
TEST(ReportScriptLimits, TextsThatGrowFromThemselves)
{
    const QString start = QStringLiteral("var s: String; i: Integer;\nbegin\n  s := StringOfChar('x', 1000000);\n  for i := 1 to 7 do ");
    const struct {
        const char* Name;
        QString Step;
    } cases[] = {
        {"joined", QStringLiteral("s := s + s;")},
        {"joined with a number", QStringLiteral("s := s + 1 + s;")},
        {"inserted", QStringLiteral("Insert(s, s, 1);")},
        {"formatted", QStringLiteral("s := Format('%s%s', [s, s]);")},
        {"replaced", QStringLiteral("s := StringReplace(s, 'xxxxxxxxxx', s + 'x', [rfReplaceAll]);")},
        {"quoted", QStringLiteral("s := QuotedStr(StringReplace(s, 'x', '''', [rfReplaceAll]));")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfsScript s;
        s.SetLines(start + c.Step + QStringLiteral("\nend."));
        try {
            s.Execute();
            ADD_FAILURE() << "no error";
        } catch (const EfsScriptError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("largest text a script builds"))) << e.Message().toStdString();
        }
    }
    // A memo's lines that take in the memo's own text on every row (the memo is not printed: laying
    // out a text of millions of characters is not what is tested here).
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="procedure MDOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  Memo1.Lines.Add(Memo1.Text);&#13;&#10;end;&#13;&#10;begin&#13;&#10;  Memo1.Text := StringOfChar('x', 1000000);&#13;&#10;end."><TfrxReportPage Name="P"><TfrxMasterData Name="MD" Height="16" RowCount="8" OnBeforePrint="MDOnBeforePrint"><TfrxMemoView Name="Memo1" Width="100" Height="16" Visible="False" Text="x"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
    try {
        report.PrepareReport();
        ADD_FAILURE() << "no error";
    } catch (const EfsScriptError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("MD.OnBeforePrint (MDOnBeforePrint): "))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("largest text a script builds"))) << e.Message().toStdString();
    }
    // Texts of a size reports build still join.
    TfsScript s;
    EXPECT_EQ(s.Evaluate(QStringLiteral("Length(StringOfChar('x', 1000000) + StringOfChar('y', 1000000))")).ToInt64(), 2000000);
}
