// The currency format %m (in Format, as a memo's display format and inline) rounds the decimal
// value half away from zero as the other numeric formats do, and NULL in Format counts as 0.
#include "ReportTestUtil.h"

#include "platform/core/Bcd.h"
#include "platform/core/FormatSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TFormatSettings Pesos()
{
    TFormatSettings fs = TFormatSettings::Invariant();
    fs.CurrencyString = QStringLiteral("$");
    return fs;
}

// One title memo per text, over a one-row data set T with the value V.
QStringList Shown(const QStringList& memoTexts, const Variant& value, const QString& displayFormat = QString())
{
    QByteArray memos;
    for (int i = 0; i < memoTexts.size(); ++i) {
        QString text = memoTexts[i].toHtmlEscaped();
        text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
        memos += QStringLiteral(R"(<TfrxMemoView Name="M%1" Top="%2" Width="300" Height="16" Text="%3"%4/>)")
                     .arg(i)
                     .arg(i * 20)
                     .arg(text, displayFormat.isEmpty() ? QString() : QStringLiteral(R"( DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%1")").arg(displayFormat))
                     .toUtf8();
    }
    TfrxReport report;
    report.LoadFromData("<TfrxReport><TfrxReportPage Name=\"P\"><TfrxReportTitle Name=\"T1\" Height=\"400\">" + memos +
                        "</TfrxReportTitle></TfrxReportPage></TfrxReport>");
    TfrxUserDataSet t(QStringLiteral("T"), {"V"});
    t.AppendRow({value});
    report.AddDataSet(&t);
    report.PrepareReport();
    QStringList shown;
    for (const auto& o : report.PreparedPages().value(0).Objects) shown << o->ShownText();
    return shown;
}

// Cents of a decimal text, rounded half away from zero: the test's own arithmetic.
qint64 RoundedCents(const QString& decimal)
{
    const bool negative = decimal.startsWith(QLatin1Char('-'));
    const QStringList parts = decimal.mid(negative ? 1 : 0).split(QLatin1Char('.'));
    const QString fraction = parts.value(1).leftJustified(3, QLatin1Char('0')).left(3);
    const qint64 thousandths = parts[0].toLongLong() * 1000 + fraction.toLongLong();
    const qint64 cents = (thousandths + 5) / 10;
    return negative ? -cents : cents;
}

QString Money(qint64 cents)
{
    const QString whole = QLocale(QLocale::English).toString(std::llabs(cents) / 100);
    return (cents < 0 ? QStringLiteral("-$") : QStringLiteral("$")) + whole + QLatin1Char('.') +
           QStringLiteral("%1").arg(std::llabs(cents) % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Each value as a data set holds it (binary double, exact decimal, currency), through each way a
// template asks for %m.
TEST(ReportCurrencyFormat, RoundsTheDecimalValueHalfAwayFromZero)
{
    TFormatSettingsScope fs(Pesos());
    const struct {
        const char* Value;
        const char* Shown;
    } cases[] = {
        {"0.015", "$0.02"},
        {"1.005", "$1.01"},
        {"2.675", "$2.68"},
        {"999999999999.995", "$1,000,000,000,000.00"},
        {"-0.0001", "$0.00"},
        {"-0.005", "-$0.01"},
        {"-1.005", "-$1.01"},
        {"1234.5", "$1,234.50"},
        {"0", "$0.00"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.Value);
        const TBcd exact = TBcd::Parse(text);
        Currency money;
        ASSERT_TRUE(exact.TryToCurrency(money));
        const QList<std::pair<const char*, Variant>> kinds = {
            {"double", Variant(text.toDouble())}, {"decimal", Variant(exact)}, {"currency", Variant(money)}};
        for (const auto& [kind, value] : kinds) {
            SCOPED_TRACE(QStringLiteral("%1 as %2").arg(text, QLatin1String(kind)).toStdString());
            const QString expected = QString::fromLatin1(c.Shown);
            EXPECT_EQ(Shown({"[Format('%m', [<T.\"V\">])]", "[<T.\"V\"> #n%2.2m]", "[Format('%.2m', [" + text + "])]"}, value),
                      (QStringList{expected, expected, expected}));
            // The display format the designer writes for a currency memo.
            EXPECT_EQ(Shown({"[<T.\"V\">]"}, value, QStringLiteral("%2.2m")), QStringList{expected});
            // FormatCurr takes the same amount (without the currency sign).
            if (!expected.startsWith(QLatin1Char('-')) && text != QLatin1String("-0.0001")) {
                EXPECT_EQ(Shown({"[FormatCurr('#,##0.00', <T.\"V\">)]"}, value), QStringList{expected.mid(1)});
            }
        }
    }
}

// A column of amounts with thousandths printed with %m: every line and the total show what the
// test's own rounding gives, and the printed lines add up to the printed total.
TEST(ReportCurrencyFormat, ColumnAddsUpToItsPrintedTotal)
{
    TFormatSettingsScope fs(Pesos());
    const QStringList amounts = {"1.005", "2.675", "0.015", "1.004", "2.003", "0.003", "10.125", "-3.335", "7.994"};
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P">
<TfrxMasterData Name="MD" Height="16" DataSetName="L"><TfrxMemoView Name="Line" Width="200" Height="16" Text="[L.&quot;Amount&quot;]" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2m"/></TfrxMasterData>
<TfrxReportSummary Name="RS" Top="40" Height="16"><TfrxMemoView Name="Total" Width="200" Height="16" Text="[SUM(&lt;L.&quot;Amount&quot;&gt;, MD)]" DisplayFormat.Kind="fkNumeric" DisplayFormat.FormatStr="%2.2m"/></TfrxReportSummary>
</TfrxReportPage></TfrxReport>)");
    TfrxUserDataSet lines(QStringLiteral("L"), {"Amount"});
    qint64 thousandths = 0, printedSum = 0;
    QStringList expectedLines;
    for (const QString& a : amounts) {
        lines.AppendRow({Variant(a.toDouble())});
        const qint64 cents = RoundedCents(a);
        printedSum += cents;
        expectedLines << Money(cents);
        const qint64 t = qRound64(a.toDouble() * 1000);
        thousandths += t;
    }
    report.AddDataSet(&lines);
    ASSERT_TRUE(report.PrepareReport());
    QStringList shownLines;
    QString total;
    for (const auto& o : report.PreparedPages()[0].Objects) {
        if (o->Name == QLatin1String("Line")) shownLines << o->ShownText();
        if (o->Name == QLatin1String("Total")) total = o->ShownText();
    }
    EXPECT_EQ(shownLines, expectedLines);
    const qint64 totalCents = thousandths >= 0 ? (thousandths + 5) / 10 : -((-thousandths + 5) / 10);
    EXPECT_EQ(total, Money(totalCents));
    EXPECT_EQ(totalCents, printedSum) << "the chosen amounts round to a column that adds up";
}

// NULL in Format is 0 for the numeric types and an empty text for %s, as FormatFloat takes it.
TEST(ReportCurrencyFormat, NullInFormatIsZero)
{
    TFormatSettingsScope fs(Pesos());
    EXPECT_EQ(Shown({"[Format('%.2f', [<T.\"V\">])]", "[Format('%d|%m|%n|%s|', [<T.\"V\">, <T.\"V\">, <T.\"V\">, <T.\"V\">])]",
                     "[FormatFloat('0.00', <T.\"V\">)]"},
                    Variant::Null()),
              (QStringList{"0.00", "0|$0.00|0.00||", "0.00"}));
}
