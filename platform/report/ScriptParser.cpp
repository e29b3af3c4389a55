/*
 * Turns report script text into syntax trees in three steps: a Lexer reads the whole text into a
 * token list ending in one tEOF token, a Parser descends over that list, and a final pass checks
 * how deep each stored tree is. The Parser recurses once for each grammar level. TNest counts that
 * recursion so deep parentheses, unary chains or nested statements fail cleanly. Chains of binary
 * operators are read in loops without recursion, so CheckTreeDepth walks the finished trees
 * afterwards. Identifiers are stored lower-cased in Name and as written in Orig, so names match
 * without regard to case.
 */
#include "platform/report/ScriptSyntax.h"

// The tokenizer and the recursive-descent parser of the report script.

#include "platform/core/Format.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace fsSyntax {

namespace {


using NodeP = std::shared_ptr<TfsNode>;

// How deeply the parser may recurse (parentheses, unary operators, nested statements and types),
// and how deep a parsed tree may be (operator chains add a level each). Real scripts stay in the
// tens; the limits keep hostile text from running the parser or the interpreter out of stack.
constexpr int kMaxParseNesting = 500;
constexpr int kMaxTreeDepth = 1000;

// Raises when the tree under `root` is deeper than kMaxTreeDepth; walks without recursion.
void CheckTreeDepth(const TfsNode* root)
{
    if (!root) return;
    // An explicit stack of (node, depth) pairs replaces recursion, so checking a tree too deep for
    // the interpreter cannot itself run out of stack. The root counts as depth 1, so a chain of
    // 1001 nested nodes raises.
    std::vector<std::pair<const TfsNode*, int>> todo{{root, 1}};
    while (!todo.empty()) {
        const auto [n, depth] = todo.back();
        todo.pop_back();
        // The depth limit applies to every node, so the error reports the position of the first
        // node found beyond the limit.
        if (depth > kMaxTreeDepth)
            throw EfsScriptError(QStringLiteral("Expression or statement nested too deeply at line %1, column %2")
                                     .arg(n->Line).arg(n->Col));
        for (const auto& a : n->Args)
            if (a) todo.push_back({a.get(), depth + 1});
    }
}

// ---------------------------------------------------------------------------------------------
// Lexer

enum TokKind { tEOF, tIdent, tInt, tFloat, tString, tDQString, tSym, tField, tVarRef };

struct Token {
    TokKind K = tEOF;
    QString S;     // symbol, lower-case identifier, string value
    QString Raw;   // identifier as written, data-set name
    QString Field;
    qint64 I = 0;
    long double F = 0;
    int Line = 1, Col = 1;
};

// Reads the whole text in one pass, tracking line and column for error messages. Comments and
// whitespace never reach the parser.
class Lexer {
public:
    explicit Lexer(const QString& text) : T(text) {}

    // The list always ends with exactly one tEOF token, which the Parser relies on to stop at the
    // end of the text.
    QList<Token> Tokenize()
    {
        QList<Token> out;
        for (;;) {
            Token t = NextToken();
            out.append(t);
            if (t.K == tEOF) break;
        }
        return out;
    }

private:
    // A reference to the caller's text, which must outlive the Lexer. The Parser's constructor
    // tokenizes at once, so the reference is never left dangling.
    const QString& T;
    // P is the read position. LineStart is the index just after the last newline, so the column is
    // P - LineStart + 1. In "a\nbc", at 'c' P is 3 and LineStart is 2, which gives column 2.
    int P = 0, Line = 1, LineStart = 0;

    // Past the end this yields a null QChar, so look-ahead such as Ch(1) or Ch(2) needs no bounds
    // checks and every loop can stop on isNull().
    QChar Ch(int off = 0) const { return P + off < T.size() ? T[P + off] : QChar(); }
    [[noreturn]] void Fail(const QString& m) const { FailAt(m, Line, P - LineStart + 1); }
    [[noreturn]] static void FailAt(const QString& m, int line, int column)
    {
        throw EfsScriptError(QStringLiteral("%1 at line %2, column %3").arg(m).arg(line).arg(column));
    }
    // Every consumed character must pass through Advance, even inside comments and strings, or
    // later line and column numbers drift.
    void Advance()
    {
        if (Ch() == QLatin1Char('\n')) { ++Line; LineStart = P + 1; }
        ++P;
    }
    // Skips whitespace and three comment forms: // to end of line, { ... } and (* ... *). The
    // brace and star comments do not nest, so the first closing mark ends them.
    void SkipBlanks()
    {
        for (;;) {
            QChar c = Ch();
            if (c.isNull()) return;
            if (c.isSpace()) { Advance(); continue; }
            if (c == QLatin1Char('/') && Ch(1) == QLatin1Char('/')) {
                while (!Ch().isNull() && Ch() != QLatin1Char('\n')) Advance();
                continue;
            }
            // The start position is captured before any comment is consumed, so an unterminated
            // comment is reported where it opened, not at the end of the text.
            const int startLine = Line, startCol = P - LineStart + 1;
            if (c == QLatin1Char('{')) {
                while (!Ch().isNull() && Ch() != QLatin1Char('}')) Advance();
                if (Ch().isNull()) FailAt(QStringLiteral("Unterminated comment"), startLine, startCol);
                Advance();
                continue;
            }
            // The '(' is only a comment opener when '*' follows; a lone '(' is left for the symbol
            // rules in NextToken.
            if (c == QLatin1Char('(') && Ch(1) == QLatin1Char('*')) {
                Advance(); Advance();
                while (!Ch().isNull() && !(Ch() == QLatin1Char('*') && Ch(1) == QLatin1Char(')'))) Advance();
                if (Ch().isNull()) FailAt(QStringLiteral("Unterminated comment"), startLine, startCol);
                Advance(); Advance();
                continue;
            }
            return;
        }
    }
    static bool IsIdStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
    static bool IsIdChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

    // Tries the token forms in a fixed order: identifier, number, quoted or coded string,
    // double-quoted text, angle-bracket reference, two-character symbol, one-character symbol. The
    // first that fits wins.
    Token NextToken()
    {
        SkipBlanks();
        Token t;
        t.Line = Line;
        // The position is taken after blanks are skipped, so each token carries the line and
        // column of its own first character.
        t.Col = P - LineStart + 1;
        const QChar c = Ch();
        if (c.isNull()) return t;
        if (IsIdStart(c)) {
            const int s = P;
            while (IsIdChar(Ch())) Advance();
            // Page#, Line#, TotalPages#: a '#' that does not start a character code.
            if (Ch() == QLatin1Char('#') && !Ch(1).isDigit() && Ch(1) != QLatin1Char('$')) Advance();
            t.K = tIdent;
            // Raw keeps the spelling, such as "Line#", for messages and Orig fields. S is "line#",
            // used for keyword tests and lookups. With "x#13", the '#' is left in place because a
            // digit follows, and it starts a character-code string.
            t.Raw = T.mid(s, P - s);
            t.S = t.Raw.toLower();
            return t;
        }
        // A '$' only starts a number when a hex digit follows it; "$1F" yields integer 31.
        if (c.isDigit() || (c == QLatin1Char('$') && IsHex(Ch(1)))) {
            const int s = P;
            if (c == QLatin1Char('$')) {
                Advance();
                while (IsHex(Ch())) Advance();
                t.K = tInt;
                t.I = T.mid(s + 1, P - s - 1).toLongLong(nullptr, 16);
                return t;
            }
            while (Ch().isDigit()) Advance();
            bool isFloat = false;
            // A '.' joins the number only when a digit follows. So "1..5" reads as integer 1,
            // symbol "..", integer 5, and "12." reads as integer 12 followed by '.'.
            if (Ch() == QLatin1Char('.') && Ch(1).isDigit()) {
                isFloat = true;
                Advance();
                while (Ch().isDigit()) Advance();
            }
            // An exponent needs digits after 'e', with an optional sign. "1e5" and "2E-3" are
            // floats, while in "1e" the 'e' is left to become an identifier.
            if ((Ch() == QLatin1Char('e') || Ch() == QLatin1Char('E')) &&
                (Ch(1).isDigit() || ((Ch(1) == QLatin1Char('+') || Ch(1) == QLatin1Char('-')) && Ch(2).isDigit()))) {
                isFloat = true;
                Advance(); Advance();
                while (Ch().isDigit()) Advance();
            }
            const QString num = T.mid(s, P - s);
            // A whole number that does not fit in qint64, such as twenty nines, fails toLongLong
            // and falls through to the floating-point path below.
            if (!isFloat) {
                bool ok = false;
                t.I = num.toLongLong(&ok);
                if (ok) { t.K = tInt; return t; }
            }
            t.K = tFloat;
            if (!TryParseCNumber(num.toLatin1(), t.F))
                t.F = std::numeric_limits<long double>::infinity();  // digits only: too large
            return t;
        }
        // A string: quoted parts and #13 / #$0D character codes, in any sequence.
        if (c == QLatin1Char('\'') || (c == QLatin1Char('#') && (Ch(1).isDigit() || Ch(1) == QLatin1Char('$')))) {
            // Concatenates adjacent parts into a single token: 'ab'#13#10'cd' becomes one string
            // holding a, b, carriage return, line feed, c, d.
            QString s;
            while (Ch() == QLatin1Char('\'') || (Ch() == QLatin1Char('#') && (Ch(1).isDigit() || Ch(1) == QLatin1Char('$')))) {
                if (Ch() == QLatin1Char('\'')) {
                    const int startLine = Line, startCol = P - LineStart + 1;
                    Advance();
                    for (;;) {
                        if (Ch().isNull()) FailAt(QStringLiteral("Unterminated string"), startLine, startCol);
                        if (Ch() == QLatin1Char('\'')) {
                            // A doubled quote inside a quoted part stands for one quote character,
                            // so 'it''s' reads as it's.
                            if (Ch(1) == QLatin1Char('\'')) { s += QLatin1Char('\''); Advance(); Advance(); continue; }
                            Advance();
                            break;
                        }
                        s += Ch();
                        Advance();
                    }
                } else {
                    const int startLine = Line, startCol = P - LineStart + 1;
                    Advance();
                    bool ok = false;
                    int code = 0;
                    if (Ch() == QLatin1Char('$')) {
                        Advance();
                        const int st = P;
                        while (IsHex(Ch())) Advance();
                        code = T.mid(st, P - st).toInt(&ok, 16);
                    } else {
                        const int st = P;
                        while (Ch().isDigit()) Advance();
                        code = T.mid(st, P - st).toInt(&ok);
                    }
                    // The code must fit in one UTF-16 unit. "#$" with no hex digits fails toInt,
                    // so ok stays false and this raises.
                    if (!ok || code < 0 || code > 0xFFFF) FailAt(QStringLiteral("Invalid character code"), startLine, startCol);
                    s += QChar(code);
                }
            }
            t.K = tString;
            t.S = s;
            return t;
        }
        // Double-quoted text has no escapes and may span lines. It is taken as written up to the
        // next '"' and is used for field names after a data-set name.
        if (c == QLatin1Char('"')) {
            Advance();
            const int s = P;
            while (!Ch().isNull() && Ch() != QLatin1Char('"')) Advance();
            if (Ch().isNull()) FailAt(QStringLiteral("Unterminated string"), t.Line, t.Col);
            t.K = tDQString;
            t.S = T.mid(s, P - s);
            Advance();
            return t;
        }
        // When neither pattern matches at P, the '<' falls through to the symbol rules, where it
        // becomes "<", "<=" or "<>".
        if (c == QLatin1Char('<')) {
            // <DataSet."Field"> and <Variable>
            static const QRegularExpression fieldRe(QStringLiteral(R"re(\G<\s*([A-Za-z_][A-Za-z0-9_ ]*?)\s*\.\s*"([^"]*)"\s*>)re"));
            static const QRegularExpression varRe(QStringLiteral(R"re(\G<([A-Za-z_][A-Za-z0-9_]*#?)>)re"));
            // The \G anchor makes each match start exactly at P. The lazy name group with the
            // trailing \s* drops spaces before the dot, so "< Orders . "Qty" >" gives data set
            // "Orders" and field "Qty".
            auto m = fieldRe.match(T, P);
            if (m.hasMatch()) {
                t.K = tField;
                t.Raw = m.captured(1);
                t.Field = m.captured(2);
                // Advances one character at a time rather than jumping P, because \s in the
                // pattern can match newlines and Advance keeps the line count right.
                for (int n = m.capturedLength(); n > 0; --n) Advance();
                return t;
            }
            m = varRe.match(T, P);
            if (m.hasMatch()) {
                t.K = tVarRef;
                t.Raw = m.captured(1);
                t.S = t.Raw.toLower();
                for (int n = m.capturedLength(); n > 0; --n) Advance();
                return t;
            }
        }
        // Two-character symbols are tried before single ones, so ":=" is not read as ':' followed
        // by '='.
        static const char* const two[] = {":=", "<>", "<=", ">=", ".."};
        for (const char* s : two)
            if (c == QLatin1Char(s[0]) && Ch(1) == QLatin1Char(s[1])) {
                Advance(); Advance();
                t.K = tSym;
                t.S = QString::fromLatin1(s);
                return t;
            }
        // Any other character raises through Fail. Fail is [[noreturn]], which is why NextToken
        // needs no final return.
        if (QStringLiteral("+-*/=<>()[],;:.^@").contains(c)) {
            Advance();
            t.K = tSym;
            t.S = c;
            return t;
        }
        // Reported at the offending character's own position, since nothing has been consumed for
        // it.
        Fail(QStringLiteral("Unexpected character '%1'").arg(c));
    }
    // Accepts 0-9, a-f and A-F; the comparison goes through toLower so both cases match.
    static bool IsHex(QChar c) { return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')); }
};

// ---------------------------------------------------------------------------------------------
// Parser

const QSet<QString>& Keywords()
{
    // Words here can never be variable, procedure or designator names. The statement and section
    // loops stop at the first one. "out" is missing, so it is only special where ParseParams tests
    // for it.
    static const QSet<QString> k = {"begin", "end", "if", "then", "else", "case", "of", "for", "to", "downto", "do",
                                    "while", "repeat", "until", "with", "try", "except", "finally", "var", "const",
                                    "procedure", "function", "and", "or", "not", "xor", "div", "mod", "shl", "shr",
                                    "in", "is", "exit", "break", "continue", "raise", "program", "uses", "type",
                                    "on", "array"};
    return k;
}

class Parser {
public:
    // Tokenizes the whole text before any parsing. A lexical error anywhere is therefore raised
    // before any syntax error, even one that comes earlier in the text.
    explicit Parser(const QString& text) : Toks(Lexer(text).Tokenize()) {}

    // Reads an optional "program Name;" header, an optional uses clause, then any mix of var,
    // const, procedure and function sections, and finally an optional main block. Empty text
    // yields an empty Program.
    Program ParseProgram()
    {
        Program prog;
        if (IsKw("program")) {
            Next();
            ExpectIdent();
            ExpectSym(";");
        }
        // The uses list is skipped token by token up to ';' and is not stored.
        if (IsKw("uses")) {
            while (!IsSym(";") && Cur().K != tEOF) Next();
            ExpectSym(";");
        }
        // Sections may repeat and interleave; the loop ends at the first token that starts none of
        // them.
        for (;;) {
            if (IsKw("var")) {
                Next();
                ParseVarSection(prog.Globals);
            } else if (IsKw("const")) {
                Next();
                while (Cur().K == tIdent && !Keywords().contains(Cur().S)) {
                    const QString name = ExpectIdent();
                    if (IsSym(":")) { Next(); ParseType(); }
                    ExpectSym("=");
                    prog.Consts.insert(name, ParseExpr());
                    ExpectSym(";");
                }
            } else if (IsKw("procedure") || IsKw("function")) {
                Proc p = ParseProc();
                // Procedures are keyed by their lower-cased name, so script calls can find them
                // whatever case they are written in.
                prog.Procs.insert(p.Name, p);
            } else {
                break;
            }
        }
        // A trailing '.' after the main block is optional. Without a main block, only the end of
        // the text may follow the declarations.
        if (IsKw("begin")) {
            prog.Main = ParseCompound();
            if (IsSym(".")) Next();
        } else if (Cur().K != tEOF) {
            Fail(QStringLiteral("'begin' expected"));
        }
        if (Cur().K != tEOF) Fail(QStringLiteral("Unexpected text after the end of the program"));
        // Depth is checked only after the whole program is parsed, over every stored tree: global
        // and local initializers, constants, parameter defaults, bodies and the main block.
        auto checkVars = [](const QList<VarDecl>& vars) {
            for (const VarDecl& v : vars) CheckTreeDepth(v.Init.get());
        };
        checkVars(prog.Globals);
        for (const TfsExpr& c : prog.Consts) CheckTreeDepth(c.get());
        for (const Proc& p : prog.Procs) {
            checkVars(p.Locals);
            for (const Param& prm : p.Params) CheckTreeDepth(prm.Default.get());
            CheckTreeDepth(p.Body.get());
        }
        CheckTreeDepth(prog.Main.get());
        return prog;
    }

    // Parses one expression that must use up the whole text. "1 + 2 3" raises at the '3'.
    TfsExpr ParseWholeExpression()
    {
        TfsExpr e = ParseExpr();
        if (Cur().K != tEOF) Fail(QStringLiteral("Unexpected '%1' in expression").arg(TokText(Cur())));
        CheckTreeDepth(e.get());
        return e;
    }

    // function Name(const a, b: T; var c: T = 1): R
    TfsFunctionInfo ParseDeclaration()
    {
        // Reads a bare routine header, without a body, into a description of its parameters and
        // result type.
        TfsFunctionInfo info;
        const bool isFunction = IsKw("function");
        if (!isFunction && !IsKw("procedure")) Fail(QStringLiteral("'function' or 'procedure' expected"));
        Next();
        // Unlike ParseProc, the name is kept as written (Raw), not lower-cased.
        info.Name = Cur().Raw;
        ExpectIdent();
        if (IsSym("(")) {
            QList<Param> params = ParseParams();
            for (const Param& p : params) {
                info.ParamNames.append(p.Name);
                info.ParamTypes.append(p.Type);
                // Counts only the leading run of parameters without defaults. For (a, b = 1, c)
                // RequiredParams is 1: after b, the count no longer equals the index, so c is not
                // counted.
                if (!p.Default && info.RequiredParams == info.ParamNames.size() - 1) ++info.RequiredParams;
            }
        }
        if (isFunction) {
            ExpectSym(":");
            info.ResultType = ParseType();
        }
        if (IsSym(";")) Next();
        return info;
    }

private:
    // Always ends in the tEOF token from the Lexer, which Cur, Peek and Next never move past.
    QList<Token> Toks;
    int Pos = 0;
    // The current recursion depth, maintained only by TNest.
    int Nesting = 0;

    // Counts one level of the parser's recursion for as long as it lives.
    struct TNest {
        // RAII guard put at the top of ParseType, ParseStatement and ParseFactor. The destructor
        // also runs while an error unwinds the stack, so Nesting stays balanced.
        Parser& P;
        // Refuses a new level once kMaxParseNesting levels are active. For example, 500 nested
        // parentheses count one level each through ParseFactor.
        explicit TNest(Parser& p) : P(p)
        {
            if (P.Nesting >= kMaxParseNesting) P.Fail(QStringLiteral("Nested too deeply"));
            ++P.Nesting;
        }
        ~TNest() { --P.Nesting; }
        TNest(const TNest&) = delete;
        TNest& operator=(const TNest&) = delete;
    };

    // Always valid, because Next stops on the final tEOF token.
    const Token& Cur() const { return Toks[Pos]; }
    // Reads ahead past the end are clamped to the tEOF token, so Peek is valid at any position.
    const Token& Peek(int n = 1) const { return Toks[std::min<int>(Pos + n, Toks.size() - 1)]; }
    // At the last token this does nothing. Loops that rely on Next to move must therefore also
    // stop on tEOF.
    void Next() { if (Pos < Toks.size() - 1) ++Pos; }
    bool IsSym(const char* s) const { return Cur().K == tSym && Cur().S == QLatin1String(s); }
    bool IsKw(const char* s) const { return Cur().K == tIdent && Cur().S == QLatin1String(s); }
    static QString TokText(const Token& t)
    {
        switch (t.K) {
        case tEOF: return QStringLiteral("end of text");
        case tIdent: return t.Raw;
        case tString: return QLatin1Char('\'') + t.S + QLatin1Char('\'');
        case tInt: return QString::number(t.I);
        case tField: return QLatin1Char('<') + t.Raw + QStringLiteral(".\"") + t.Field + QStringLiteral("\">");
        default: return t.S;
        }
    }
    [[noreturn]] void Fail(const QString& m) const
    {
        throw EfsScriptError(QStringLiteral("%1 at line %2, column %3").arg(m).arg(Cur().Line).arg(Cur().Col));
    }
    void ExpectSym(const char* s)
    {
        if (!IsSym(s)) Fail(QStringLiteral("'%1' expected but '%2' found").arg(QLatin1String(s), TokText(Cur())));
        Next();
    }
    void ExpectKw(const char* s)
    {
        if (!IsKw(s)) Fail(QStringLiteral("'%1' expected but '%2' found").arg(QLatin1String(s), TokText(Cur())));
        Next();
    }
    QString ExpectIdent()
    {
        if (Cur().K != tIdent) Fail(QStringLiteral("Identifier expected but '%1' found").arg(TokText(Cur())));
        QString s = Cur().S;
        Next();
        return s;
    }
    // The node takes the current token's position. Callers create it before calling Next, so a
    // statement or operator node points at its keyword or symbol.
    NodeP Make(TfsKind k) const
    {
        auto n = std::make_shared<TfsNode>();
        n->Kind = k;
        n->Line = Cur().Line;
        n->Col = Cur().Col;
        return n;
    }

    // Returns a lower-cased type name. Array bounds are skipped and array element types nest:
    // "array [0..9] of array of String" gives "array of array of string".
    QString ParseType()
    {
        TNest nest(*this);
        if (IsKw("array")) {
            Next();
            if (IsSym("[")) { while (!IsSym("]") && Cur().K != tEOF) Next(); ExpectSym("]"); }
            ExpectKw("of");
            return QStringLiteral("array of ") + ParseType();
        }
        return ExpectIdent();
    }

    // Handles "a, b: Integer = 0;". Each name gets its own VarDecl, but all share the same
    // initializer tree. The loop ends at a keyword or a non-identifier.
    void ParseVarSection(QList<VarDecl>& out)
    {
        while (Cur().K == tIdent && !Keywords().contains(Cur().S)) {
            QStringList names{ExpectIdent()};
            while (IsSym(",")) { Next(); names.append(ExpectIdent()); }
            QString type;
            if (IsSym(":")) { Next(); type = ParseType(); }
            TfsExpr init;
            if (IsSym("=")) { Next(); init = ParseExpr(); }
            ExpectSym(";");
            // Names are stored lower-cased, as ExpectIdent returns them.
            for (const QString& n : names) out.append({n, type, init});
        }
    }

    // Groups are separated by ';' and a trailing ';' before ')' is accepted; "()" yields an empty
    // list. Each name in a group gets the group's type, by-reference flag and default tree.
    QList<Param> ParseParams()
    {
        QList<Param> out;
        ExpectSym("(");
        while (!IsSym(")")) {
            bool byRef = false;
            // "var" and "out" make the parameters by reference; "const" is read and dropped.
            if (IsKw("var") || IsKw("out")) { byRef = true; Next(); }
            else if (IsKw("const")) Next();
            QStringList names{ExpectIdent()};
            while (IsSym(",")) { Next(); names.append(ExpectIdent()); }
            QString type;
            if (IsSym(":")) { Next(); type = ParseType(); }
            TfsExpr def;
            if (IsSym("=")) { Next(); def = ParseExpr(); }
            for (const QString& n : names) out.append({n, type, byRef, def});
            // Without ';' the next token must be ')', or the parameter list is malformed.
            if (IsSym(";")) Next();
            else if (!IsSym(")")) Fail(QStringLiteral("')' expected but '%1' found").arg(TokText(Cur())));
        }
        ExpectSym(")");
        return out;
    }

    // Reads a routine with its parameters, var and const sections and body. The result type is
    // parsed only to be skipped.
    Proc ParseProc()
    {
        Proc p;
        p.IsFunction = IsKw("function");
        Next();
        p.Name = ExpectIdent();
        if (IsSym("(")) p.Params = ParseParams();
        if (IsSym(":")) { Next(); ParseType(); }
        ExpectSym(";");
        for (;;) {
            if (IsKw("var")) { Next(); ParseVarSection(p.Locals); }
            else if (IsKw("const")) {
                Next();
                while (Cur().K == tIdent && !Keywords().contains(Cur().S)) {
                    const QString name = ExpectIdent();
                    if (IsSym(":")) { Next(); ParseType(); }
                    ExpectSym("=");
                    // Local constants are stored as locals with an empty type and their value
                    // expression as the initializer.
                    p.Locals.append({name, QString(), ParseExpr()});
                    ExpectSym(";");
                }
            } else break;
        }
        p.Body = ParseCompound();
        // A body must be followed by ';', unlike the main block, which takes an optional '.'.
        ExpectSym(";");
        return p;
    }

    // Statements in "begin ... end" become the Args of one nCompound node, in order.
    TfsExpr ParseCompound()
    {
        NodeP n = Make(nCompound);
        ExpectKw("begin");
        ParseStatementList(n->Args, {"end"});
        ExpectKw("end");
        return n;
    }

    // The final statement before a terminator needs no ';', and extra ';' are skipped. The end of
    // the text also ends the list, so the caller's ExpectKw reports the missing terminator.
    void ParseStatementList(std::vector<TfsExpr>& out, std::initializer_list<const char*> terminators)
    {
        auto atEnd = [&] {
            for (const char* t : terminators)
                if (IsKw(t)) return true;
            return Cur().K == tEOF;
        };
        // Terminators are tested as keywords, so "end" or "until" written as an identifier
        // elsewhere still stops the list.
        while (!atEnd()) {
            if (IsSym(";")) { Next(); continue; }
            out.push_back(ParseStatement());
            if (!IsSym(";")) {
                if (!atEnd()) Fail(QStringLiteral("';' expected but '%1' found").arg(TokText(Cur())));
            } else {
                Next();
            }
        }
    }

    // Picks the statement form from its first keyword. If none matches, it falls back to an
    // assignment or an expression statement that must begin with an identifier.
    TfsExpr ParseStatement()
    {
        TNest nest(*this);
        if (IsSym(";")) return Make(nEmpty);
        if (IsKw("begin")) return ParseCompound();
        // Args are [condition, then-branch] plus an optional else-branch. The inner ParseStatement
        // takes any "else" it meets, so a dangling else belongs to the nearest if.
        if (IsKw("if")) {
            NodeP n = Make(nIf);
            Next();
            n->Args.push_back(ParseExpr());
            ExpectKw("then");
            // "if x then else y" gives an empty then-branch.
            n->Args.push_back(IsKw("else") ? Make(nEmpty) : ParseStatement());
            if (IsKw("else")) {
                Next();
                // "else;" or "else end" gives an empty else-branch.
                n->Args.push_back(IsSym(";") || IsKw("end") ? Make(nEmpty) : ParseStatement());
            }
            return n;
        }
        if (IsKw("case")) {
            // Args are the selector, one nCaseBranch per branch and optionally the else block
            // last. At the end of the text, ParseExpr raises, so the branch loop cannot spin
            // forever.
            NodeP n = Make(nCase);
            Next();
            n->Args.push_back(ParseExpr());
            ExpectKw("of");
            while (!IsKw("end") && !IsKw("else")) {
                // A branch's Args hold its labels first and its statement last. "1, 3..5: x" gives
                // [const 1, nRange(3, 5), x].
                NodeP b = Make(nCaseBranch);
                for (;;) {
                    TfsExpr v = ParseExpr();
                    if (IsSym("..")) {
                        Next();
                        NodeP r = Make(nRange);
                        r->Args = {v, ParseExpr()};
                        v = r;
                    }
                    b->Args.push_back(v);
                    if (!IsSym(",")) break;
                    Next();
                }
                ExpectSym(":");
                b->Args.push_back(IsSym(";") ? Make(nEmpty) : ParseStatement());
                n->Args.push_back(b);
                if (IsSym(";")) Next();
            }
            // The else block may hold several statements and is told apart from the branches only
            // by Op 1.
            if (IsKw("else")) {
                Next();
                NodeP e = Make(nCompound);
                // The interpreter needs Op 1 here because the else block sits in the same Args
                // list as the branches.
                e->Op = 1;  // the else branch
                ParseStatementList(e->Args, {"end"});
                n->Args.push_back(e);
            }
            ExpectKw("end");
            return n;
        }
        // Name holds the lower-cased loop variable. Args are [start, limit, body], and Op becomes
        // 1 only for "downto".
        if (IsKw("for")) {
            NodeP n = Make(nFor);
            Next();
            n->Name = ExpectIdent();
            ExpectSym(":=");
            n->Args.push_back(ParseExpr());
            // Both "to" and "downto" are consumed by the Next that follows.
            if (IsKw("downto")) n->Op = 1;
            else if (!IsKw("to")) Fail(QStringLiteral("'to' expected but '%1' found").arg(TokText(Cur())));
            Next();
            n->Args.push_back(ParseExpr());
            ExpectKw("do");
            n->Args.push_back(IsSym(";") ? Make(nEmpty) : ParseStatement());
            return n;
        }
        if (IsKw("while")) {
            NodeP n = Make(nWhile);
            Next();
            n->Args.push_back(ParseExpr());
            ExpectKw("do");
            n->Args.push_back(IsSym(";") ? Make(nEmpty) : ParseStatement());
            return n;
        }
        // Args are [body, condition]. The body is a compound built from the statements up to
        // "until".
        if (IsKw("repeat")) {
            NodeP n = Make(nRepeat);
            Next();
            NodeP body = Make(nCompound);
            ParseStatementList(body->Args, {"until"});
            ExpectKw("until");
            n->Args = {body, ParseExpr()};
            return n;
        }
        // Several objects may be listed before "do". The statement is always the last element of
        // Args.
        if (IsKw("with")) {
            NodeP n = Make(nWith);
            Next();
            for (;;) {
                n->Args.push_back(ParseExpr());
                if (!IsSym(",")) break;
                Next();
            }
            ExpectKw("do");
            n->Args.push_back(ParseStatement());
            return n;
        }
        // Args are [body, handler], each an nCompound. Op 1 marks a finally block; an except block
        // leaves Op as Make set it. A single try takes except or finally, not both.
        if (IsKw("try")) {
            NodeP n = Make(nTry);
            Next();
            NodeP body = Make(nCompound);
            ParseStatementList(body->Args, {"except", "finally"});
            NodeP handler = Make(nCompound);
            if (IsKw("except")) {
                Next();
                // "on E: Exception do" handlers are read as the plain handler.
                if (IsKw("on")) {
                    // The exception variable and class names are consumed and dropped, so the
                    // handler cannot refer to them.
                    Next();
                    ExpectIdent();
                    if (IsSym(":")) { Next(); ExpectIdent(); }
                    ExpectKw("do");
                }
                ParseStatementList(handler->Args, {"end"});
            } else {
                ExpectKw("finally");
                // Separates finally from except, since both produce the same [body, handler]
                // shape.
                n->Op = 1;
                ParseStatementList(handler->Args, {"end"});
            }
            ExpectKw("end");
            n->Args = {body, handler};
            return n;
        }
        // "exit" and "exit()" are both accepted; an argument inside the parentheses raises at the
        // missing ')'.
        if (IsKw("exit")) { Next(); if (IsSym("(")) { Next(); ExpectSym(")"); } return Make(nExit); }
        if (IsKw("break")) { Next(); return Make(nBreak); }
        if (IsKw("continue")) { Next(); return Make(nContinue); }
        if (IsKw("raise")) {
            NodeP n = Make(nRaise);
            Next();
            // The raised value is optional. It is left out when the statement ends at ';', end,
            // else or until.
            if (!IsSym(";") && !IsKw("end") && !IsKw("else") && !IsKw("until")) n->Args.push_back(ParseExpr());
            return n;
        }
        // A placeholder node that only records where the statement begins, before the designator
        // moves the cursor.
        NodeP start = Make(nEmpty);
        TfsExpr target = ParseDesignator();
        // Assignment Args are [target, value]. Both statement forms are moved to the start
        // position, not the ":=" or the end of the designator.
        if (IsSym(":=")) {
            NodeP n = Make(nAssign);
            n->Line = start->Line;
            n->Col = start->Col;
            Next();
            n->Args = {target, ParseExpr()};
            return n;
        }
        NodeP n = Make(nExprStmt);
        n->Line = start->Line;
        n->Col = start->Col;
        n->Args = {target};
        return n;
    }

    // The operator at the cursor applied to left and the operand that follows it.
    TfsExpr Binary(int op, const TfsExpr& left, TfsExpr (Parser::*operand)())
    {
        // Made before Next, so the node's position is that of the operator.
        NodeP n = Make(nBinary);
        n->Op = op;
        Next();
        n->Args = {left, (this->*operand)()};
        return n;
    }

    // Expressions, with the language's precedence: relational < additive < multiplicative < unary.
    TfsExpr ParseExpr()
    {
        // Relational operators chain from the left, so "a = b = c" parses as (a = b) = c. The
        // right side of each is one additive level, so "x + 1 = y" compares x + 1 with y.
        TfsExpr left = ParseSimple();
        for (;;) {
            int op = -1;
            if (IsSym("=")) op = fsvar::opEq;
            else if (IsSym("<>")) op = fsvar::opNe;
            else if (IsSym("<")) op = fsvar::opLt;
            else if (IsSym(">")) op = fsvar::opGt;
            else if (IsSym("<=")) op = fsvar::opLe;
            else if (IsSym(">=")) op = fsvar::opGe;
            else if (IsKw("in")) {
                // Args are [value, set expression]. The right side is one additive level.
                NodeP n = Make(nIn);
                Next();
                n->Args = {left, ParseSimple()};
                left = n;
                continue;
            } else if (IsKw("is")) {
                // Type tests read as "is assigned".
                Next();
                // The type name is consumed and ignored; "x is TFoo" becomes x <> Null.
                ExpectIdent();
                NodeP n = Make(nBinary);
                n->Op = fsvar::opNe;
                // The null constant takes the position of the token after the type name.
                NodeP nul = Make(nConst);
                nul->Value = Variant::Null();
                n->Args = {left, nul};
                left = n;
                continue;
            }
            if (op < 0) return left;
            // Chains grow in this loop rather than by recursion, so long chains pass TNest;
            // CheckTreeDepth limits them later.
            left = Binary(op, left, &Parser::ParseSimple);
        }
    }

    // One operator of a precedence level: a symbol or a keyword, and the operation it stands for.
    struct TLevelOp {
        // True when Text is a keyword such as "div" rather than a symbol such as "/".
        bool Keyword;
        const char* Text;
        int Op;
    };

    // A run of operands of the next tighter level joined by this level's operators, left to right.
    template <size_t N>
    TfsExpr ParseLevel(const TLevelOp (&ops)[N], TfsExpr (Parser::*operand)())
    {
        // Iterates rather than recursing, so operators group to the left: "1 - 2 - 3" is (1 - 2) -
        // 3, which is -4.
        TfsExpr left = (this->*operand)();
        for (;;) {
            int op = -1;
            for (const TLevelOp& o : ops)
                if (o.Keyword ? IsKw(o.Text) : IsSym(o.Text)) {
                    op = o.Op;
                    break;
                }
            if (op < 0) return left;
            // Each new node takes the tree built so far as its left operand.
            left = Binary(op, left, operand);
        }
    }

    // Additive level; "or" and "xor" bind like '+', so "a or b and c" is a or (b and c).
    TfsExpr ParseSimple()
    {
        static constexpr TLevelOp kAdditive[] = {
            {false, "+", fsvar::opAdd}, {false, "-", fsvar::opSub},
            {true, "or", fsvar::opOr},  {true, "xor", fsvar::opXor},
        };
        return ParseLevel(kAdditive, &Parser::ParseTerm);
    }

    // Multiplicative level; "and" and the shifts bind like '*'.
    TfsExpr ParseTerm()
    {
        static constexpr TLevelOp kMultiplicative[] = {
            {false, "*", fsvar::opMul},   {false, "/", fsvar::opDiv}, {true, "div", fsvar::opIntDiv},
            {true, "mod", fsvar::opMod},  {true, "and", fsvar::opAnd}, {true, "shl", fsvar::opShl},
            {true, "shr", fsvar::opShr},
        };
        return ParseLevel(kMultiplicative, &Parser::ParseFactor);
    }

    TfsExpr ParseFactor()
    {
        TNest nest(*this);
        // Unary operators apply to a single factor. "not a = b" is (not a) = b, and "-5" is a
        // negation node over constant 5, not a negative constant.
        if (IsKw("not") || IsSym("-") || IsSym("+")) {
            NodeP n = Make(nUnary);
            n->Op = IsKw("not") ? uNot : IsSym("-") ? uNeg : uPos;
            Next();
            // Recursion here is what TNest counts for chains such as "- - - x".
            n->Args = {ParseFactor()};
            return n;
        }
        const Token& t = Cur();
        switch (t.K) {
        // Number constants take no suffixes; strings below do, so 'abc'.Length becomes a member
        // node.
        case tInt: { NodeP n = Make(nConst); n->Value = Variant(t.I); Next(); return n; }
        case tFloat: { NodeP n = Make(nConst); n->Value = Variant(t.F); Next(); return n; }
        // Quoted and double-quoted text both become string constants.
        case tString: case tDQString: { NodeP n = Make(nConst); n->Value = Variant(t.S); Next(); return ParseSuffixes(n); }
        case tField: {
            NodeP n = Make(nField);
            n->Orig = t.Raw;
            n->Name2 = t.Field;
            Next();
            return n;
        }
        case tVarRef: { NodeP n = Make(nVarRef); n->Name = t.S; n->Orig = t.Raw; Next(); return n; }
        default: break;
        }
        // A parenthesized expression may be followed by members, calls or indexes, as in "(a).b".
        if (IsSym("(")) {
            Next();
            TfsExpr e = ParseExpr();
            ExpectSym(")");
            // ParseSuffixes needs a modifiable node, so the const is cast away here.
            return ParseSuffixes(std::const_pointer_cast<TfsNode>(e));
        }
        // "[1, 3..5]" gives nSet with const 1 and nRange(3, 5). "[]" is an empty set, and a
        // trailing comma before ']' is accepted.
        if (IsSym("[")) {
            NodeP n = Make(nSet);
            Next();
            while (!IsSym("]")) {
                TfsExpr v = ParseExpr();
                if (IsSym("..")) {
                    Next();
                    NodeP r = Make(nRange);
                    r->Args = {v, ParseExpr()};
                    v = r;
                }
                n->Args.push_back(v);
                if (IsSym(",")) Next();
                else if (!IsSym("]")) Fail(QStringLiteral("']' expected but '%1' found").arg(TokText(Cur())));
            }
            Next();
            return n;
        }
        // Only non-keyword identifiers start a designator; any other token raises here.
        if (t.K == tIdent && !Keywords().contains(t.S)) return ParseDesignator();
        Fail(QStringLiteral("Expression expected but '%1' found").arg(TokText(t)));
    }

    TfsExpr ParseDesignator()
    {
        // A keyword in this place, such as "end" where a statement is expected, raises here.
        if (Cur().K != tIdent || Keywords().contains(Cur().S))
            Fail(QStringLiteral("Identifier expected but '%1' found").arg(TokText(Cur())));
        NodeP n = Make(nIdent);
        n->Name = Cur().S;
        n->Orig = Cur().Raw;
        Next();
        // DataSet."Field" without the angle brackets.
        if (IsSym(".") && Peek().K == tDQString) {
            Next();
            NodeP f = Make(nField);
            f->Orig = n->Orig;
            f->Name2 = Cur().S;
            Next();
            return f;
        }
        // A plain identifier without a suffix stays nIdent.
        return ParseSuffixes(n);
    }

    TfsExpr ParseSuffixes(NodeP n)
    {
        for (;;) {
            // Suffixes chain left to right: "a.b(1)[2].c" becomes member c of index 2 of method
            // call b(1) on a.
            if (IsSym(".") && Peek().K == tIdent) {
                Next();
                NodeP m = Make(nMember);
                m->Name = Cur().S;
                m->Orig = Cur().Raw;
                Next();
                m->Args = {n};
                n = m;
            } else if (IsSym("(")) {
                NodeP c;
                // An identifier followed by "(" becomes nCall. Its Args are only the arguments.
                if (n->Kind == nIdent) {
                    c = Make(nCall);
                    c->Name = n->Name;
                    c->Orig = n->Orig;
                } else if (n->Kind == nMember) {
                    c = Make(nMethodCall);
                    c->Name = n->Name;
                    c->Orig = n->Orig;
                    c->Args.push_back(n->Args[0]);
                } else {
                    return n;
                }
                // The call takes the callee's position instead of the '(' that Make recorded.
                c->Line = n->Line;
                c->Col = n->Col;
                Next();
                while (!IsSym(")")) {
                    c->Args.push_back(ParseExpr());
                    if (IsSym(",")) Next();
                    else if (!IsSym(")")) Fail(QStringLiteral("')' expected but '%1' found").arg(TokText(Cur())));
                }
                Next();
                n = c;
            } else if (IsSym("[")) {
                // "m[i, j]" gives one nIndex whose Args are [m, i, j].
                NodeP ix = Make(nIndex);
                ix->Args.push_back(n);
                Next();
                for (;;) {
                    ix->Args.push_back(ParseExpr());
                    if (!IsSym(",")) break;
                    Next();
                }
                ExpectSym("]");
                n = ix;
            } else {
                return n;
            }
        }
    }
};

}  // namespace

// Each entry point builds a fresh Parser over the whole text, so no state is shared between calls.
Program ParseProgram(const QString& text) { return Parser(text).ParseProgram(); }

TfsExpr ParseWholeExpression(const QString& text) { return Parser(text).ParseWholeExpression(); }

TfsFunctionInfo ParseDeclaration(const QString& text) { return Parser(text).ParseDeclaration(); }

}  // namespace fsSyntax
