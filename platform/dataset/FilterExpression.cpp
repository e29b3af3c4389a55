/*
 * Compiles a filter's text once into a tree of nodes and then evaluates that tree once per record.
 * Tokenize turns the text into tokens, always ending with an End token. TParser parses by
 * recursive descent in order of precedence: OR, then AND, then NOT, then a single comparison, LIKE
 * or IS NULL, then operands. Field names are resolved to indexes through the resolve callback
 * while parsing. During Evaluate, Eval asks the fieldValue callback for the value at each index.
 * Nesting depth is capped both during parsing and in the tree's height, and a comparison with a
 * Null operand is always false. CompareVariants is also used on its own to order values.
 */
#include "platform/dataset/FilterExpression.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/dataset/FieldTypes.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <vector>

// Not and IsNull use only Left; And, Or, Cmp and Like use Left and Right.
enum class TNodeKind { Const, Field, Not, And, Or, Cmp, Like, IsNull };
enum class TCmpOp { Eq, Ne, Lt, Gt, Le, Ge };

struct TFilterNode {
    TNodeKind Kind = TNodeKind::Const;
    Variant Value;  // Const
    // Index returned by the resolve callback at parse time and passed back to the fieldValue
    // callback at evaluation.
    int Field = -1;
    TCmpOp Op = TCmpOp::Eq;
    bool Negate = false;  // NOT LIKE, IS NOT NULL
    std::unique_ptr<TFilterNode> Left, Right;
    // Compiled once while parsing when the pattern is a constant. When the pattern comes from a
    // field, it stays empty and Eval builds a pattern on each evaluation.
    QRegularExpression Regex;  // LIKE with a constant pattern
    // Leaves are 1, and every parent is one more than its taller child. For example, "a=1 AND b=2"
    // gives Cmp nodes of height 2 under an And of height 3.
    int Height = 1;            // levels of the tree below and with this node
};

namespace {
enum class TTok { End, Ident, String, Number, LParen, RParen, Op, Comma };

struct TToken {
    TTok Kind = TTok::End;
    QString Text;
    int Pos = 0;
};

// Positions are 0-based inside the parser but reported 1-based: an error at the first character
// says "position 1".
[[noreturn]] void SyntaxError(const QString& text, int pos)
{
    throw EDatabaseError(QStringLiteral("Filter expression incorrectly formatted: %1 (position %2)").arg(text).arg(pos + 1));
}

// Parentheses, NOTs and chains of AND and OR a filter may nest: far beyond a hand-written filter,
// far below what the recursive parse, evaluation and freeing of the tree can take.
constexpr int kMaxFilterNesting = 500;

[[noreturn]] void TooDeep(int pos)
{
    throw EDatabaseError(QStringLiteral("Filter expression nested too deeply (position %1)").arg(pos + 1));
}

std::vector<TToken> Tokenize(const QString& s)
{
    std::vector<TToken> out;
    int i = 0;
    const int n = s.size();
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) { ++i; continue; }
        TToken t;
        t.Pos = i;
        // Both quote characters start a string literal, so "x" is text, not a field name. A
        // doubled quote inside stands for one quote: 'O''Brien' gives O'Brien.
        if (c == u'\'' || c == u'"') {
            const QChar q = c;
            ++i;
            QString v;
            for (;;) {
                if (i >= n)
                    SyntaxError(s, t.Pos);
                if (s[i] == q) {
                    if (i + 1 < n && s[i + 1] == q) { v += q; i += 2; continue; }
                    ++i;
                    break;
                }
                v += s[i++];
            }
            t.Kind = TTok::String;
            t.Text = v;
        } else if (c == u'[') {
            // Bracketed names may contain spaces and operators. The name ends at the first ']',
            // and there is no way to escape it.
            const int close = s.indexOf(u']', i);
            if (close < 0)
                SyntaxError(s, i);
            t.Kind = TTok::Ident;
            t.Text = s.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
            int j = i;
            while (j < n && (s[j].isDigit() || s[j] == u'.'))
                ++j;
            if (j < n && (s[j] == u'e' || s[j] == u'E')) {
                int k = j + 1;
                if (k < n && (s[k] == u'+' || s[k] == u'-'))
                    ++k;
                if (k < n && s[k].isDigit()) {
                    j = k;
                    while (j < n && s[j].isDigit())
                        ++j;
                }
            }
            t.Kind = TTok::Number;
            t.Text = s.mid(i, j - i);
            i = j;
        } else if (c.isLetter() || c == u'_') {
            int j = i;
            // Dots are allowed inside identifiers, so "Orders.Total" is one name passed whole to
            // the resolve callback.
            while (j < n && (s[j].isLetterOrNumber() || s[j] == u'_' || s[j] == u'.'))
                ++j;
            t.Kind = TTok::Ident;
            t.Text = s.mid(i, j - i);
            i = j;
        } else if (c == u'(') { t.Kind = TTok::LParen; ++i; }
        else if (c == u')') { t.Kind = TTok::RParen; ++i; }
        else if (c == u',') { t.Kind = TTok::Comma; ++i; }
        else if (c == u'<' || c == u'>' || c == u'=' || c == u'!') {
            t.Kind = TTok::Op;
            // Two-character operators are tried first so "<=" is not split into "<" and "=". A '!'
            // not followed by '=' is an error.
            if (i + 1 < n && (s.mid(i, 2) == u"<>" || s.mid(i, 2) == u"<=" || s.mid(i, 2) == u">=" || s.mid(i, 2) == u"!=")) {
                t.Text = s.mid(i, 2);
                i += 2;
            } else if (c == u'!') {
                SyntaxError(s, i);
            } else {
                t.Text = c;
                ++i;
            }
        } else if (c == u'-' && i + 1 < n && (s[i + 1].isDigit() || s[i + 1] == u'.')) {
            int j = i + 1;
            while (j < n && (s[j].isDigit() || s[j] == u'.'))
                ++j;
            t.Kind = TTok::Number;
            t.Text = s.mid(i, j - i);
            i = j;
        } else {
            SyntaxError(s, i);
        }
        out.push_back(t);
    }
    // The closing End token lets Peek always see a token while parsing and gives errors at the end
    // of the text a position.
    TToken end;
    end.Pos = n;
    out.push_back(end);
    return out;
}

bool IsWord(const TToken& t, const char* word)
{
    return t.Kind == TTok::Ident && t.Text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// '%' matches any run of characters and '_' matches one character, while everything else is
// escaped and matched literally. The pattern is anchored to the whole value: 'AB%' becomes
// \AAB.*\z, so "XAB" does not match.
QString LikeToRegex(const QString& pattern)
{
    QString rx = QStringLiteral("\\A");
    for (QChar c : pattern) {
        if (c == u'%')
            rx += QStringLiteral(".*");
        else if (c == u'_')
            rx += u'.';
        else
            rx += QRegularExpression::escape(QString(c));
    }
    rx += QStringLiteral("\\z");
    return rx;
}

class TParser {
public:
    TParser(const QString& text, const std::function<int(const QString&)>& resolve, bool ci)
        : FText(text), FToks(Tokenize(text)), FResolve(resolve), FCaseInsensitive(ci)
    {
    }

    std::unique_ptr<TFilterNode> Parse()
    {
        auto node = ParseOr();
        if (Peek().Kind != TTok::End)
            SyntaxError(FText, Peek().Pos);
        return node;
    }

private:
    const TToken& Peek() const { return FToks[FPos]; }
    TToken Take() { return FToks[FPos++]; }

    // Builds an And, Or, Cmp or Like node. AND and OR chains are parsed in loops, but they still
    // produce a left-deep tree. Checking the height here bounds the recursion of Eval and of
    // freeing the tree even when the parser did not recurse.
    std::unique_ptr<TFilterNode> Binary(TNodeKind kind, std::unique_ptr<TFilterNode> l, std::unique_ptr<TFilterNode> r)
    {
        auto n = std::make_unique<TFilterNode>();
        n->Kind = kind;
        n->Height = 1 + std::max(l ? l->Height : 0, r ? r->Height : 0);
        n->Left = std::move(l);
        n->Right = std::move(r);
        if (n->Height > kMaxFilterNesting)
            TooDeep(Peek().Pos);
        return n;
    }

    // Counts one level of the parser's recursion for as long as it lives.
    struct TNest {
        TParser& P;
        explicit TNest(TParser& p) : P(p)
        {
            if (P.FNesting >= kMaxFilterNesting)
                TooDeep(P.Peek().Pos);
            ++P.FNesting;
        }
        ~TNest() { --P.FNesting; }
        TNest(const TNest&) = delete;
        TNest& operator=(const TNest&) = delete;
    };
    int FNesting = 0;

    std::unique_ptr<TFilterNode> ParseOr()
    {
        auto l = ParseAnd();
        while (IsWord(Peek(), "OR")) {
            Take();
            l = Binary(TNodeKind::Or, std::move(l), ParseAnd());
        }
        return l;
    }

    std::unique_ptr<TFilterNode> ParseAnd()
    {
        auto l = ParseNot();
        while (IsWord(Peek(), "AND")) {
            Take();
            l = Binary(TNodeKind::And, std::move(l), ParseNot());
        }
        return l;
    }

    std::unique_ptr<TFilterNode> ParseNot()
    {
        if (IsWord(Peek(), "NOT")) {
            TNest nest(*this);
            Take();
            auto n = std::make_unique<TFilterNode>();
            // The height is computed here by hand because this node is not built by Binary; its
            // depth is bounded by the TNest counter.
            n->Kind = TNodeKind::Not;
            n->Left = ParseNot();
            n->Height = 1 + n->Left->Height;
            return n;
        }
        return ParseCmp();
    }

    // At most one comparison per operand pair. "a < b < c" leaves the second "<" unconsumed, and
    // Parse then reports it as a syntax error.
    std::unique_ptr<TFilterNode> ParseCmp()
    {
        auto l = ParseOperand();
        const TToken& t = Peek();
        if (t.Kind == TTok::Op) {
            const QString op = Take().Text;
            auto n = Binary(TNodeKind::Cmp, std::move(l), ParseOperand());
            if (op == u"=") n->Op = TCmpOp::Eq;
            else if (op == u"<>" || op == u"!=") n->Op = TCmpOp::Ne;
            else if (op == u"<") n->Op = TCmpOp::Lt;
            else if (op == u">") n->Op = TCmpOp::Gt;
            else if (op == u"<=") n->Op = TCmpOp::Le;
            else n->Op = TCmpOp::Ge;
            return n;
        }
        bool negate = false;
        // The lookahead is in range: t is an identifier and not the End token, so at least one
        // token follows it.
        if (IsWord(t, "NOT") && IsWord(FToks[FPos + 1], "LIKE")) {
            Take();
            negate = true;
        }
        if (IsWord(Peek(), "LIKE")) {
            Take();
            auto n = Binary(TNodeKind::Like, std::move(l), ParseOperand());
            n->Negate = negate;
            // A constant pattern is converted once here instead of once per record.
            if (n->Right->Kind == TNodeKind::Const)
                n->Regex = MakeLike(n->Right->Value.ToString());
            return n;
        }
        if (IsWord(Peek(), "IS")) {
            Take();
            auto n = std::make_unique<TFilterNode>();
            n->Kind = TNodeKind::IsNull;
            n->Height = 1 + l->Height;
            n->Left = std::move(l);
            if (IsWord(Peek(), "NOT")) {
                Take();
                n->Negate = true;
            }
            // Only "IS NULL" and "IS NOT NULL" are accepted; anything else after IS is a syntax
            // error.
            if (!IsWord(Peek(), "NULL"))
                SyntaxError(FText, Peek().Pos);
            Take();
            return n;
        }
        return l;
    }

    QRegularExpression MakeLike(const QString& pattern) const
    {
        QRegularExpression::PatternOptions o = QRegularExpression::DotMatchesEverythingOption;
        if (FCaseInsensitive)
            o |= QRegularExpression::CaseInsensitiveOption;
        return QRegularExpression(LikeToRegex(pattern), o);
    }

    std::unique_ptr<TFilterNode> ParseOperand()
    {
        const TToken t = Take();
        auto n = std::make_unique<TFilterNode>();
        switch (t.Kind) {
        case TTok::LParen: {
            TNest nest(*this);
            auto inner = ParseOr();
            if (Peek().Kind != TTok::RParen)
                SyntaxError(FText, Peek().Pos);
            Take();
            return inner;
        }
        case TTok::String:
            n->Kind = TNodeKind::Const;
            n->Value = Variant(t.Text);
            return n;
        case TTok::Number: {
            n->Kind = TNodeKind::Const;
            bool ok = false;
            // Literals that fit a 64-bit integer become integers. Any other number literal is kept
            // as an exact decimal, and a malformed one such as "1.2.3" is a syntax error.
            const qint64 i = t.Text.toLongLong(&ok);
            if (ok) {
                n->Value = Variant(static_cast<long long>(i));
            } else {
                // Kept exactly as written: decimal columns compare digit by digit.
                TBcd d;
                if (!TBcd::TryParse(t.Text, d))
                    SyntaxError(FText, t.Pos);
                n->Value = Variant(d);
            }
            return n;
        }
        case TTok::Ident: {
            if (t.Text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
                n->Kind = TNodeKind::Const;
                n->Value = Variant::Null();
                return n;
            }
            if (t.Text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0
                || t.Text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
                // TRUE and FALSE are treated as field names when such a field exists; only
                // otherwise are they boolean constants.
                const int idx = FResolve(t.Text);
                if (idx < 0) {
                    n->Kind = TNodeKind::Const;
                    n->Value = Variant(t.Text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0);
                    return n;
                }
            }
            const int idx = FResolve(t.Text);
            // Unknown field names raise while parsing, so a filter that parses refers only to
            // existing indexes.
            if (idx < 0)
                throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(t.Text));
            n->Kind = TNodeKind::Field;
            n->Field = idx;
            return n;
        }
        default:
            SyntaxError(FText, t.Pos);
        }
    }

    QString FText;
    std::vector<TToken> FToks;
    int FPos = 0;
    const std::function<int(const QString&)>& FResolve;
    bool FCaseInsensitive;
};

// Booleans and dates count as numbers. Strings are read with "." first and then with the locale's
// rules through TryStrToFloat.
bool AsNumber(const Variant& v, long double& out)
{
    if (v.IsNumeric() || v.IsDate() || v.Type() == TVarType::Boolean) {
        out = v.ToExtended();
        return true;
    }
    if (v.IsString()) {
        bool ok = false;
        const double d = v.RawString().trimmed().toDouble(&ok);  // literals use "."
        if (ok) {
            out = d;
            return true;
        }
        return TryStrToFloat(v.RawString(), out);
    }
    return false;
}

bool AsBcd(const Variant& v, TBcd& out)
{
    // Infinite and NaN floats cannot become decimals, so such values skip the decimal comparison
    // and go on to the later cases.
    if ((v.Type() == TVarType::Double || v.Type() == TVarType::Extended) && !std::isfinite(v.RawFloat()))
        return false;
    if (v.IsNumeric() || v.Type() == TVarType::Boolean) {
        out = v.ToBcd();
        return true;
    }
    // Text is tried with "." first and then with the locale's decimal separator, so both "1.5" and
    // a localized "1,5" can match.
    if (v.IsString())
        return TBcd::TryParse(v.RawString(), out) || TBcd::TryParse(v.RawString(), out, FormatSettings().DecimalSeparator);
    return false;
}

bool AsDate(const Variant& v, long double& out)
{
    if (v.IsDate() || v.IsNumeric()) {
        out = v.ToExtended();
        return true;
    }
    if (v.IsString()) {
        TDateTime dt;
        // ISO dates and date-times first (what the "d" and "dt" literals write): they read the same
        // under every locale, and a date-time keeps its time.
        const QString t = v.RawString().trimmed();
        // Only the trimmed text is parsed, so surrounding spaces do not stop a date literal from
        // matching.
        if (TryISO8601ToDate(t, dt)) {
            out = dt.Val;
            return true;
        }
        if (TryStrToDateTime(t, dt)) {
            out = dt.Val;
            return true;
        }
    }
    return false;
}

Variant Eval(const TFilterNode& n, const std::function<Variant(int)>& fv, bool ci);

// Only non-zero numbers and true are true. Null, empty and any string are false.
bool Truth(const Variant& v)
{
    if (v.IsNullOrEmpty())
        return false;
    if (v.Type() == TVarType::Boolean || v.IsNumeric())
        return v.ToExtended() != 0;
    return false;
}

Variant Eval(const TFilterNode& n, const std::function<Variant(int)>& fv, bool ci)
{
    switch (n.Kind) {
    case TNodeKind::Const: return n.Value;
    case TNodeKind::Field: return fv(n.Field);
    case TNodeKind::Not: {
        const Variant v = Eval(*n.Left, fv, ci);
        // Negating a Null gives false, not true, so both "Flag" and "NOT Flag" reject a record
        // whose Flag is Null.
        if (v.IsNullOrEmpty())
            return Variant(false);
        return Variant(!Truth(v));
    }
    // The right side is not evaluated when the left side already decides the result.
    case TNodeKind::And: return Variant(Truth(Eval(*n.Left, fv, ci)) && Truth(Eval(*n.Right, fv, ci)));
    case TNodeKind::Or: return Variant(Truth(Eval(*n.Left, fv, ci)) || Truth(Eval(*n.Right, fv, ci)));
    case TNodeKind::IsNull: {
        const bool isNull = Eval(*n.Left, fv, ci).IsNullOrEmpty();
        return Variant(n.Negate ? !isNull : isNull);
    }
    case TNodeKind::Like: {
        const Variant v = Eval(*n.Left, fv, ci);
        if (v.IsNullOrEmpty())
            return Variant(false);
        bool m;
        if (n.Right->Kind == TNodeKind::Const) {
            m = n.Regex.match(v.ToString()).hasMatch();
        } else {
            const Variant p = Eval(*n.Right, fv, ci);
            if (p.IsNullOrEmpty())
                return Variant(false);
            QRegularExpression::PatternOptions o = QRegularExpression::DotMatchesEverythingOption;
            if (ci)
                o |= QRegularExpression::CaseInsensitiveOption;
            m = QRegularExpression(LikeToRegex(p.ToString()), o).match(v.ToString()).hasMatch();
        }
        return Variant(n.Negate ? !m : m);
    }
    case TNodeKind::Cmp: {
        const Variant a = Eval(*n.Left, fv, ci);
        const Variant b = Eval(*n.Right, fv, ci);
        // A Null on either side makes every operator false, including "<>".
        if (a.IsNullOrEmpty() || b.IsNullOrEmpty())
            return Variant(false);
        const int c = CompareVariants(a, b, ci);
        switch (n.Op) {
        case TCmpOp::Eq: return Variant(c == 0);
        case TCmpOp::Ne: return Variant(c != 0);
        case TCmpOp::Lt: return Variant(c < 0);
        case TCmpOp::Gt: return Variant(c > 0);
        case TCmpOp::Le: return Variant(c <= 0);
        case TCmpOp::Ge: return Variant(c >= 0);
        }
    }
    }
    return Variant(false);
}
}  // namespace

// Tries the kinds of comparison in a fixed order. Nulls come first and equal each other; after
// them come dates, exact decimals, and numbers when at least one side is not a string. Byte values
// are compared with each other, and everything else is compared as text. For example, the strings
// "10" and "9" compare as text, so "10" sorts lower. The string "10" against the integer 9
// compares as numbers, so it sorts higher.
int CompareVariants(const Variant& a, const Variant& b, bool caseInsensitive)
{
    const bool an = a.IsNullOrEmpty(), bn = b.IsNullOrEmpty();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    long double x, y;
    if (a.IsDate() || b.IsDate()) {
        // If either side does not convert to a date, the code falls through to the later kinds of
        // comparison.
        if (AsDate(a, x) && AsDate(b, y))
            return x < y ? -1 : (x > y ? 1 : 0);
    }
    if ((a.IsBcd() || b.IsBcd()) && !a.IsBytes() && !b.IsBytes()) {
        // Exact decimals against numbers and number texts: digit by digit.
        TBcd p, q;
        if (AsBcd(a, p) && AsBcd(b, q))
            return TBcd::Compare(p, q);
    }
    // Two strings are never compared as numbers, and byte values never go through this branch.
    if ((!a.IsString() || !b.IsString()) && !a.IsBytes() && !b.IsBytes()) {
        if (AsNumber(a, x) && AsNumber(b, y))
            return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.IsBytes() && b.IsBytes()) {
        const int c = a.RawBytes().compare(b.RawBytes());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const int c = a.ToString().compare(b.ToString(), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TFilterExpression::TFilterExpression(const QString& text, const std::function<int(const QString&)>& resolve,
                                     bool caseInsensitive)
    : FCaseInsensitive(caseInsensitive)
{
    // Blank text leaves the tree empty, and Evaluate then accepts every record.
    if (text.trimmed().isEmpty())
        return;
    FRoot = TParser(text, resolve, caseInsensitive).Parse();
}

TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Evaluate(const std::function<Variant(int)>& fieldValue) const
{
    if (!FRoot)
        return true;
    // The root's result is reduced by Truth, so a filter made of only a field or a constant passes
    // only when that value is a non-zero number or true.
    return Truth(Eval(*FRoot, fieldValue, FCaseInsensitive));
}
