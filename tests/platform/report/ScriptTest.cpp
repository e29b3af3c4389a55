/*
 * Tests the report script engine: evaluating expressions against a host that supplies data-set
 * fields, running whole programs, placing error messages, integer overflow, and function modules
 * registered for every script. Each test builds a TfsScript and, where fields are read, attaches
 * TTestHost through SetHost, then drives it through Evaluate, ParseExpression, SetLines with
 * Execute, Call or GetVariable. Number and date text depends on global format settings, so tests
 * that compare such text pin them to invariant with a scope object for the length of the test.
 * Modules registered with fsRegisterRTTIModule are unregistered at the end of their test, and a
 * script built after that no longer finds their functions.
 */
#include "ReportTestUtil.h"

#include "platform/core/FormatSettings.h"
#include "support/Locales.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Answers field reads for the data set "Sale" only, matched without regard to case, with three
// fixed fields whose names must match exactly. Any other data set or field throws EfsScriptError,
// which the Errors test counts on for <Other."X">.
class TTestHost : public TfsHost {
public:
    Variant GetField(const QString& ds, const QString& field) override
    {
        if (ds.compare(QLatin1String("Sale"), Qt::CaseInsensitive) != 0) throw EfsScriptError(QStringLiteral("Unknown data set \"%1\"").arg(ds));
        if (field == QLatin1String("Total")) return Variant(1234.5);
        if (field == QLatin1String("Name")) return Variant(QStringLiteral("Ana"));
        // The Null field drives the checks that Null propagates through arithmetic and that date
        // functions print nothing for it.
        if (field == QLatin1String("Empty")) return Variant::Null();
        throw EfsScriptError(QStringLiteral("Unknown field \"%1\"").arg(field));
    }
};

// One expression and the exact text its result must give through ToString, both read as UTF-8.
struct TExprCase {
    const char* Expr;
    const char* Text;
};

}  // namespace

TEST(ReportScript, Expressions)
{
    // Invariant settings make FormatFloat use ',' for thousands and '.' for decimals, and make
    // DateToStr print the month first, as in 12/30/1899.
    TFormatSettingsScope fs(TFormatSettings::Invariant());
    // Among the cases, Round(2.5) gives 2 and Round(3.5) gives 4, so halves round to the even
    // neighbour. "div" truncates 7/2 to 3 while "/" gives 3.5, and "3 in [1, 2..4]" tests a set
    // that mixes a single value and a range.
    const TExprCase cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"7 div 2", "3"},
        {"7 mod 3", "1"},
        {"7 / 2", "3.5"},
        {"'a' + 'b'", "ab"},
        {"'10' + 5", "15"},                // a numeric text is added as a number
        {"'Total: ' + IntToStr(5)", "Total: 5"},
        {"Copy('Hello', 2, 3)", "ell"},    // strings are 1-based
        {"Pos('l', 'Hello')", "3"},
        {"Length('Hello')", "5"},
        {"UpperCase('abc') + LowerCase('DEF')", "ABCdef"},
        {"Trim('  x  ')", "x"},
        {"IIF(2 > 1, 'yes', 'no')", "yes"},
        {"Round(2.5)", "2"},
        {"Round(3.5)", "4"},
        {"FormatFloat('#,##0.00', 1234.5)", "1,234.50"},
        {"FormatFloat('0.00', <Sale.\"Total\">)", "1234.50"},
        {"<Sale.\"Name\"> + '!'", "Ana!"},
        {"Sale.\"Name\"", "Ana"},
        {"not (1 = 2)", "True"},
        {"(1 < 2) and (2 < 3)", "True"},
        {"3 in [1, 2..4]", "True"},
        {"'b' in ['a', 'c']", "False"},
        {"Format('%s-%.3d', ['A', 7])", "A-007"},
        {"StringReplace('a-b-c', '-', '+', [rfReplaceAll])", "a+b+c"},
        {"<Sale.\"Empty\"> + 1", ""},     // Null propagates
        // A date that is not there prints as nothing, as a date display format shows it, not as
        // the first day of the calendar (30/12/1899).
        {"FormatDateTime('dd/mm/yyyy', <Sale.\"Empty\">) + DateToStr(<Sale.\"Empty\">) + TimeToStr(<Sale.\"Empty\">) + DateTimeToStr(<Sale.\"Empty\">)", ""},
        {"FormatDateTime('dd/mm/yyyy hh:nn', 0) + '|' + DateToStr(0)", "30/12/1899 00:00|12/30/1899"},
        {"FormatDateTime('yyyy-mm-dd', EncodeDate(2024, 2, 29))", "2024-02-29"},
        {"$FF + 1", "256"},
        {"'It''s' + #13#10", "It's\r\n"},
        {"Chr(65) + IntToStr(Ord('a'))", "A97"},
    };
    // One script and host serve every case, so an evaluation must not leave state behind that
    // changes the next one.
    TTestHost host;
    TfsScript s;
    s.SetHost(&host);
    for (const TExprCase& c : cases) {
        SCOPED_TRACE(c.Expr);
        EXPECT_EQ(s.Evaluate(QString::fromUtf8(c.Expr)).ToString(), QString::fromUtf8(c.Text));
    }
}

// Literals and FormatFloat must read '.' as the decimal point even when the process numeric locale
// uses a comma. For example, 1709.12 + 300.89 must give 2010.01, not a misparsed value.
TEST(ReportScript, NumberLiteralsReadAlikeUnderACommaLocale)
{
    TFormatSettingsScope fs(TFormatSettings::Invariant());
    const TExprCase cases[] = {
        {"677.83", "677.83"},
        {"1709.12 + 300.89", "2010.01"},
        {"FormatFloat('#,##0.00', 2010.005)", "2,010.01"},
        {"1.5e3 + 2.5E-1", "1500.25"},
        {"Round(2.5) + 0.5", "2.5"},
    };
    TTestHost host;
    TfsScript s;
    s.SetHost(&host);
    // Each comma locale is switched in for one pass. A non-empty Error means the locale could not
    // be set, and ASSERT stops the whole test rather than checking under the wrong locale.
    for (const char* locale : kCommaLocales) {
        TNumericLocaleScope numbers(locale);
        ASSERT_TRUE(numbers.Error().isEmpty()) << numbers.Error().toStdString();
        for (const TExprCase& c : cases) {
            SCOPED_TRACE(std::string(c.Expr) + " in " + locale);
            EXPECT_EQ(s.Evaluate(QString::fromUtf8(c.Expr)).ToString().toStdString(), c.Text);
        }
    }
}

TEST(ReportScript, Errors)
{
    TTestHost host;
    TfsScript s;
    s.SetHost(&host);
    try {
        // Parsing succeeds and the undeclared x is reported only by Execute, with its column
        // counted from 1 after the two leading spaces.
        s.SetLines(QStringLiteral("begin\n  x := 1;\nend."));
        s.Execute();
        FAIL() << "no error";
    } catch (const EfsScriptError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Undeclared identifier: 'x' at line 2, column 3"));
    }
    // SetLines itself throws for syntax errors, before anything runs.
    EXPECT_THROW(s.SetLines(QStringLiteral("begin\n  a := (1 + ;\nend.")), EfsScriptError);
    EXPECT_THROW(s.SetLines(QStringLiteral("begin a := 'open")), EfsScriptError);
    EXPECT_THROW(s.Evaluate(QStringLiteral("1 div 0")), EfsScriptError);
    EXPECT_THROW(s.Evaluate(QStringLiteral("<Other.\"X\">")), EfsScriptError);
    EXPECT_THROW(s.Evaluate(QStringLiteral("Copy('a')")), EfsScriptError);
    // Index 4 is past the end of a 3-character string, which is an error, not an empty result.
    EXPECT_THROW(s.Evaluate(QStringLiteral("'abc'[4]")), EfsScriptError);
    // Unbounded recursion stops with an error, not a crash.
    s.SetLines(QStringLiteral("procedure P; begin P; end; begin end."));
    // P calls itself with no end, and Call must turn the runaway depth into EfsScriptError.
    EXPECT_THROW(s.Call(QStringLiteral("P")), EfsScriptError);
}

// Traced: Total starts at 10, the var parameter makes it 16, the repeat lifts it to 20, and the
// while brings it down to 18. Log gets 'F' from finally, then 'E:Division by zero' from except,
// then the Kind words and ' 120'. The loop adds 1, 2 and 4 (3 is skipped, 5 breaks). Delete drops
// the leading 'F' and Insert puts '<' first.
TEST(ReportScript, Programs)
{
    TFormatSettingsScope fs(TFormatSettings::Invariant());
    const QString program = QStringLiteral(R"(
const
  Base = 10;
var
  Total: Integer;
  Log: String;
  Flags: Integer;

procedure AddTwice(var x: Integer; n: Integer);
begin
  x := x + n * 2;
end;

function Fact(n: Integer): Integer;
begin
  if n <= 1 then Result := 1 else Result := n * Fact(n - 1);
end;

function Kind(n: Integer): String;
begin
  case n of
    0: Kind := 'zero';
    1, 2: Kind := 'small';
    3..9: Kind := 'medium';
  else
    Kind := 'large';
  end;
end;

begin
  Total := Base;
  AddTwice(Total, 3);
  Log := '';
  repeat
    Total := Total + 1;
  until Total >= 20;
  while Total > 18 do Dec(Total);
  try
    try
      Flags := 1 div 0;
    finally
      Log := Log + 'F';
    end;
  except
    Log := Log + 'E:' + ExceptionMessage;
  end;
  Log := Log + ' ' + Kind(0) + Kind(2) + Kind(5) + Kind(50) + ' ' + IntToStr(Fact(5));
  Flags := 0;
  for Flags := 1 to 10 do
  begin
    if Flags = 3 then Continue;
    if Flags = 5 then Break;
    Log := Log + IntToStr(Flags);
  end;
  Delete(Log, 1, 1);
  Insert('<', Log, 1);
end.)");
    TfsScript s;
    s.SetLines(program);
    s.Execute();
    TfsValue total, log;
    // Variable names are looked up without regard to case, as "TOTAL" and "log" show.
    ASSERT_TRUE(s.GetVariable(QStringLiteral("TOTAL"), total));
    EXPECT_EQ(total.V.ToInt(), 18);
    ASSERT_TRUE(s.GetVariable(QStringLiteral("log"), log));
    EXPECT_EQ(log.V.ToString(), QStringLiteral("<E:Division by zero zerosmallmediumlarge 120124"));
    // A declared function can still be called after Execute; here 6! is 720.
    EXPECT_EQ(s.Call(QStringLiteral("fact"), {Variant(6)}).V.ToInt(), 720);
}

// A registered factory gives each new script its own module instance, so the call counter in
// script a never touches script b.
TEST(ReportScript, FunctionModulesOnePerScript)
{
    struct TCounterModule : TfsRTTIModule {
        int Calls = 0;
        explicit TCounterModule(TfsScript* s) : TfsRTTIModule(s)
        {
            // The declaration text is parsed for FindFunction's metadata: parameter name "step",
            // result type reported in lower case as "integer", and the category string. The lambda
            // captures this, so it reads and updates the module that owns it.
            s->AddMethod(QStringLiteral("function NextNumber(const step: Integer): Integer"),
                         [this](const QString& name, TVariantList& args) {
                             EXPECT_EQ(name, QStringLiteral("NextNumber"));
                             Calls += args[0].ToInt();
                             return Variant(Calls);
                         },
                         QStringLiteral("Test Functions"), QStringLiteral("Counts."));
            s->AddMethod(QStringLiteral("function IsTest: Boolean"), [](const QString&, TVariantList&) { return Variant(true); },
                         QStringLiteral("Test Functions"), QStringLiteral("True."));
        }
    };
    fsRegisterRTTIModule(QStringLiteral("TestCounter"), [](TfsScript* s) { return std::make_unique<TCounterModule>(s); });
    {
        TfsScript a, b;
        // Function lookup ignores case.
        ASSERT_NE(a.FindFunction(QStringLiteral("nextnumber")), nullptr);
        const TfsFunctionInfo* info = a.FindFunction(QStringLiteral("NextNumber"));
        EXPECT_EQ(info->Category, QStringLiteral("Test Functions"));
        EXPECT_EQ(info->ParamNames, QStringList{"step"});
        EXPECT_EQ(info->ResultType, QStringLiteral("integer"));
        // In script a, NEXTNUMBER(2) returns 2 and nextnumber(3) returns 2+3=5, so the sum is 7.
        EXPECT_EQ(a.Evaluate(QStringLiteral("NEXTNUMBER(2) + nextnumber(3)")).ToInt(), 2 + 5);
        // Another script has its own instance.
        EXPECT_EQ(b.Evaluate(QStringLiteral("NextNumber(1)")).ToInt(), 1);
        EXPECT_TRUE(b.Evaluate(QStringLiteral("IsTest")).ToBool());
        // A declared count of one parameter rejects two arguments before the lambda runs.
        EXPECT_THROW(b.Evaluate(QStringLiteral("NextNumber(1, 2)")), EfsScriptError);
        // Text that does not parse as a declaration is refused with EfsScriptError.
        EXPECT_THROW(a.AddMethod(QStringLiteral("not a declaration"), nullptr), EfsScriptError);
    }
    fsUnregisterRTTIModule(QStringLiteral("TestCounter"));
    TfsScript c;
    // After unregistering, a fresh script no longer gets the module.
    EXPECT_EQ(c.FindFunction(QStringLiteral("NextNumber")), nullptr);
}

// Integer plus Integer stays Integer, while a Double operand makes the result Double. Null
// propagates through addition, yet two Nulls compare equal and Null differs from 0. The text "9"
// compares with 10 as the number 9. Currency plus Integer stays Currency, and Date minus Integer
// stays Date.
TEST(ReportScript, VariantArithmetic)
{
    EXPECT_EQ(fsvar::BinaryOp(fsvar::opAdd, Variant(2), Variant(3)).Type(), TVarType::Integer);
    EXPECT_EQ(fsvar::BinaryOp(fsvar::opAdd, Variant(2), Variant(0.5)).ToDouble(), 2.5);
    EXPECT_TRUE(fsvar::BinaryOp(fsvar::opAdd, Variant::Null(), Variant(1)).IsNull());
    EXPECT_TRUE(fsvar::BinaryOp(fsvar::opEq, Variant::Null(), Variant::Null()).ToBool());
    EXPECT_FALSE(fsvar::BinaryOp(fsvar::opEq, Variant::Null(), Variant(0)).ToBool());
    EXPECT_TRUE(fsvar::BinaryOp(fsvar::opLt, Variant(QStringLiteral("9")), Variant(10)).ToBool());
    EXPECT_EQ(fsvar::BinaryOp(fsvar::opAdd, Variant(Currency::FromDouble(1.25)), Variant(1)).Type(), TVarType::Currency);
    EXPECT_EQ(fsvar::BinaryOp(fsvar::opSub, Variant(TDateTime(45000.0)), Variant(1)).Type(), TVarType::Date);
}

// Errors in the text name the place where the fault starts; a stray character never stalls the
// reader.
TEST(ReportScript, TextErrorsNameTheirPlace)
{
    // Program picks SetLines for whole program text and ParseExpression for a bare expression.
    // Columns count from 1, and an unterminated string is reported at its opening quote, for
    // example column 5 in "1 + \"open".
    const struct {
        bool Program;
        const char* Text;
        const char* Message;
    } cases[] = {
        {false, "1 # 2", "Unexpected character '#' at line 1, column 3"},
        {false, "<Sale.\"Total\"> #n%2.2n", "Unexpected character '#' at line 1, column 16"},
        {false, "'abc", "Unterminated string at line 1, column 1"},
        {false, "1 + \"open", "Unterminated string at line 1, column 5"},
        {false, "#$ + 1", "Invalid character code at line 1, column 1"},
        {false, "#70000", "Invalid character code at line 1, column 1"},
        {true, "begin\n  a := 'open\nend.", "Unterminated string at line 2, column 8"},
        {true, "begin\n  a := #;\nend.", "Unexpected character '#' at line 2, column 8"},
        {true, "begin\n  { never closed\nend.", "Unterminated comment at line 2, column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TfsScript s;
        try {
            if (c.Program) s.SetLines(QString::fromUtf8(c.Text));
            else s.ParseExpression(QString::fromUtf8(c.Text));
            FAIL() << "no error";
        } catch (const EfsScriptError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.Message));
        }
    }
}

// Whole numbers raise on overflow instead of wrapping around.
TEST(ReportScript, IntegerOverflowRaises)
{
    // Each expression goes past the qint64 range: the largest value plus 1, the smallest minus 1,
    // 2^62 times 2, and negating, dividing by -1 or taking Abs of the smallest value. The smallest
    // value is written as -9223372036854775807 - 1.
    TfsScript s;
    for (const char* expr : {"9223372036854775807 + 1", "-9223372036854775807 - 2", "4611686018427387904 * 2",
                             "-(-9223372036854775807 - 1)", "(-9223372036854775807 - 1) div -1", "Abs(-9223372036854775807 - 1)"}) {
        SCOPED_TRACE(expr);
        try {
            s.Evaluate(QString::fromLatin1(expr));
            FAIL() << "no error";
        } catch (const EfsScriptError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Integer overflow"))) << e.Message().toStdString();
        }
    }
    // Unlike div, the smallest value mod -1 gives 0 without raising.
    EXPECT_EQ(s.Evaluate(QStringLiteral("(-9223372036854775807 - 1) mod -1")).ToInt64(), 0);
    // A shift by 64 gives 0.
    EXPECT_EQ(s.Evaluate(QStringLiteral("1 shl 64")).ToInt64(), 0);
    // Reaching exactly the largest value is not an overflow.
    EXPECT_EQ(s.Evaluate(QStringLiteral("9223372036854775806 + 1")).ToInt64(), std::numeric_limits<qint64>::max());
    // A loop up to the largest value ends there.
    s.SetLines(QStringLiteral("var n: Integer; i: Integer;\nbegin\n  n := 0;\n  for i := 9223372036854775806 to 9223372036854775807 do n := n + 1;\nend."));
    // The loop runs for both the largest value and the one below it, then stops instead of
    // wrapping its counter, so n is 2.
    s.Execute();
    TfsValue n;
    ASSERT_TRUE(s.GetVariable(QStringLiteral("n"), n));
    EXPECT_EQ(n.V.ToInt64(), 2);
}

// Registered and built-in functions check how many arguments they are given.
TEST(ReportScript, FunctionArgumentCounts)
{
    // LPad declares three required parameters. Twice gives b the default 2, so one argument is
    // enough. The lambdas index the arguments without checking their count, so the engine must
    // check the count before calling them.
    struct TPadModule : TfsRTTIModule {
        explicit TPadModule(TfsScript* s) : TfsRTTIModule(s)
        {
            s->AddMethod(QStringLiteral("function LPad(const text: String; const len: Integer; const pad: string): String"),
                         [](const QString&, TVariantList& a) { return Variant(a[1].ToString() + a[0].ToString()); });
            s->AddMethod(QStringLiteral("function Twice(a: Integer; b: Integer = 2): Integer"),
                         [](const QString&, TVariantList& a) { return Variant(a[0].ToInt64() * 2); });
        }
    };
    fsRegisterRTTIModule(QStringLiteral("TestPad"), [](TfsScript* s) { return std::make_unique<TPadModule>(s); });
    {
        // Trim, Copy and Now are built-ins: Copy accepts two arguments and Now accepts none.
        TfsScript s;
        const struct {
            const char* Expr;
            const char* Message;  // empty: no error
        } cases[] = {
            {"LPad('a')", "Not enough actual parameters for 'LPad'"},
            {"LPad('a', 3, ' ', 4)", "Too many actual parameters for 'LPad'"},
            {"LPad('a', 3, ' ')", ""},
            {"Twice(4)", ""},
            {"Trim('a', 'b')", "Too many actual parameters for 'Trim'"},
            {"Copy('abc')", "Not enough actual parameters"},
            {"Copy('abc', 2)", ""},
            {"Now(1)", "Too many actual parameters for 'Now'"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Expr);
            try {
                s.Evaluate(QString::fromLatin1(c.Expr));
                // Reached only when no error was thrown, so the case must expect none.
                EXPECT_STREQ(c.Message, "");
            } catch (const EfsScriptError& e) {
                // An error passes only if one was expected and the message starts with the given
                // text. The Copy case gives just a prefix, without the function name.
                EXPECT_TRUE(*c.Message && e.Message().startsWith(QString::fromLatin1(c.Message))) << e.Message().toStdString();
            }
        }
    }
    fsUnregisterRTTIModule(QStringLiteral("TestPad"));
}
