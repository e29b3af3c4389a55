#include "platform/report/Script.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"

#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <pthread.h>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Syntax tree

enum TfsKind {
    // expressions
    nConst, nIdent, nField, nVarRef, nMember, nIndex, nCall, nMethodCall, nUnary, nBinary, nSet, nRange, nIn,
    // statements
    nCompound, nAssign, nExprStmt, nIf, nCase, nCaseBranch, nFor, nWhile, nRepeat, nWith, nTry, nExit, nBreak,
    nContinue, nRaise, nEmpty
};
enum { uNeg, uNot, uPos };

struct TfsNode {
    TfsKind Kind = nEmpty;
    int Op = 0;
    Variant Value;
    QString Name;   // lower-case identifier
    QString Orig;   // identifier as written / data-set name
    QString Name2;  // field name
    std::vector<TfsExpr> Args;
    int Line = 0, Col = 0;

    TfsNode() = default;
    TfsNode(const TfsNode&) = delete;
    TfsNode& operator=(const TfsNode&) = delete;
    // A long chain (a + b + c ..., a.b.c ...) is freed by a loop: one call per level could run
    // out of stack.
    ~TfsNode()
    {
        std::vector<TfsExpr> pending = std::move(Args);
        while (!pending.empty()) {
            TfsExpr n = std::move(pending.back());
            pending.pop_back();
            if (n && n.use_count() == 1) {
                auto& args = const_cast<TfsNode&>(*n).Args;
                for (auto& a : args) pending.push_back(std::move(a));
                args.clear();
            }
        }
    }
};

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
    std::vector<std::pair<const TfsNode*, int>> todo{{root, 1}};
    while (!todo.empty()) {
        const auto [n, depth] = todo.back();
        todo.pop_back();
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

class Lexer {
public:
    explicit Lexer(const QString& text) : T(text) {}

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
    const QString& T;
    int P = 0, Line = 1, LineStart = 0;

    QChar Ch(int off = 0) const { return P + off < T.size() ? T[P + off] : QChar(); }
    [[noreturn]] void Fail(const QString& m) const { FailAt(m, Line, P - LineStart + 1); }
    [[noreturn]] static void FailAt(const QString& m, int line, int column)
    {
        throw EfsScriptError(QStringLiteral("%1 at line %2, column %3").arg(m).arg(line).arg(column));
    }
    void Advance()
    {
        if (Ch() == QLatin1Char('\n')) { ++Line; LineStart = P + 1; }
        ++P;
    }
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
            const int startLine = Line, startCol = P - LineStart + 1;
            if (c == QLatin1Char('{')) {
                while (!Ch().isNull() && Ch() != QLatin1Char('}')) Advance();
                if (Ch().isNull()) FailAt(QStringLiteral("Unterminated comment"), startLine, startCol);
                Advance();
                continue;
            }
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

    Token NextToken()
    {
        SkipBlanks();
        Token t;
        t.Line = Line;
        t.Col = P - LineStart + 1;
        const QChar c = Ch();
        if (c.isNull()) return t;
        if (IsIdStart(c)) {
            const int s = P;
            while (IsIdChar(Ch())) Advance();
            // Page#, Line#, TotalPages#: a '#' that does not start a character code.
            if (Ch() == QLatin1Char('#') && !Ch(1).isDigit() && Ch(1) != QLatin1Char('$')) Advance();
            t.K = tIdent;
            t.Raw = T.mid(s, P - s);
            t.S = t.Raw.toLower();
            return t;
        }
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
            if (Ch() == QLatin1Char('.') && Ch(1).isDigit()) {
                isFloat = true;
                Advance();
                while (Ch().isDigit()) Advance();
            }
            if ((Ch() == QLatin1Char('e') || Ch() == QLatin1Char('E')) &&
                (Ch(1).isDigit() || ((Ch(1) == QLatin1Char('+') || Ch(1) == QLatin1Char('-')) && Ch(2).isDigit()))) {
                isFloat = true;
                Advance(); Advance();
                while (Ch().isDigit()) Advance();
            }
            const QString num = T.mid(s, P - s);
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
            QString s;
            while (Ch() == QLatin1Char('\'') || (Ch() == QLatin1Char('#') && (Ch(1).isDigit() || Ch(1) == QLatin1Char('$')))) {
                if (Ch() == QLatin1Char('\'')) {
                    const int startLine = Line, startCol = P - LineStart + 1;
                    Advance();
                    for (;;) {
                        if (Ch().isNull()) FailAt(QStringLiteral("Unterminated string"), startLine, startCol);
                        if (Ch() == QLatin1Char('\'')) {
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
                    if (!ok || code < 0 || code > 0xFFFF) FailAt(QStringLiteral("Invalid character code"), startLine, startCol);
                    s += QChar(code);
                }
            }
            t.K = tString;
            t.S = s;
            return t;
        }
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
        if (c == QLatin1Char('<')) {
            // <DataSet."Field"> and <Variable>
            static const QRegularExpression fieldRe(QStringLiteral(R"re(\G<\s*([A-Za-z_][A-Za-z0-9_ ]*?)\s*\.\s*"([^"]*)"\s*>)re"));
            static const QRegularExpression varRe(QStringLiteral(R"re(\G<([A-Za-z_][A-Za-z0-9_]*#?)>)re"));
            auto m = fieldRe.match(T, P);
            if (m.hasMatch()) {
                t.K = tField;
                t.Raw = m.captured(1);
                t.Field = m.captured(2);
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
        static const char* const two[] = {":=", "<>", "<=", ">=", ".."};
        for (const char* s : two)
            if (c == QLatin1Char(s[0]) && Ch(1) == QLatin1Char(s[1])) {
                Advance(); Advance();
                t.K = tSym;
                t.S = QString::fromLatin1(s);
                return t;
            }
        if (QStringLiteral("+-*/=<>()[],;:.^@").contains(c)) {
            Advance();
            t.K = tSym;
            t.S = c;
            return t;
        }
        Fail(QStringLiteral("Unexpected character '%1'").arg(c));
    }
    static bool IsHex(QChar c) { return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')); }
};

// ---------------------------------------------------------------------------------------------
// Parser

struct VarDecl {
    QString Name;  // lower-case
    QString Type;  // lower-case
    TfsExpr Init;
};

struct Param {
    QString Name;
    QString Type;
    bool ByRef = false;
    TfsExpr Default;
};

struct Proc {
    QString Name;
    bool IsFunction = false;
    QList<Param> Params;
    QList<VarDecl> Locals;
    TfsExpr Body;
};

struct Program {
    QList<VarDecl> Globals;
    QHash<QString, TfsExpr> Consts;
    QHash<QString, Proc> Procs;
    TfsExpr Main;
};

const QSet<QString>& Keywords()
{
    static const QSet<QString> k = {"begin", "end", "if", "then", "else", "case", "of", "for", "to", "downto", "do",
                                    "while", "repeat", "until", "with", "try", "except", "finally", "var", "const",
                                    "procedure", "function", "and", "or", "not", "xor", "div", "mod", "shl", "shr",
                                    "in", "is", "exit", "break", "continue", "raise", "program", "uses", "type",
                                    "on", "array"};
    return k;
}

class Parser {
public:
    explicit Parser(const QString& text) : Toks(Lexer(text).Tokenize()) {}

    Program ParseProgram()
    {
        Program prog;
        if (IsKw("program")) {
            Next();
            ExpectIdent();
            ExpectSym(";");
        }
        if (IsKw("uses")) {
            while (!IsSym(";") && Cur().K != tEOF) Next();
            ExpectSym(";");
        }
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
                prog.Procs.insert(p.Name, p);
            } else {
                break;
            }
        }
        if (IsKw("begin")) {
            prog.Main = ParseCompound();
            if (IsSym(".")) Next();
        } else if (Cur().K != tEOF) {
            Fail(QStringLiteral("'begin' expected"));
        }
        if (Cur().K != tEOF) Fail(QStringLiteral("Unexpected text after the end of the program"));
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
        TfsFunctionInfo info;
        const bool isFunction = IsKw("function");
        if (!isFunction && !IsKw("procedure")) Fail(QStringLiteral("'function' or 'procedure' expected"));
        Next();
        info.Name = Cur().Raw;
        ExpectIdent();
        if (IsSym("(")) {
            QList<Param> params = ParseParams();
            for (const Param& p : params) {
                info.ParamNames.append(p.Name);
                info.ParamTypes.append(p.Type);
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
    QList<Token> Toks;
    int Pos = 0;
    int Nesting = 0;

    // Counts one level of the parser's recursion for as long as it lives.
    struct TNest {
        Parser& P;
        explicit TNest(Parser& p) : P(p)
        {
            if (P.Nesting >= kMaxParseNesting) P.Fail(QStringLiteral("Nested too deeply"));
            ++P.Nesting;
        }
        ~TNest() { --P.Nesting; }
        TNest(const TNest&) = delete;
        TNest& operator=(const TNest&) = delete;
    };

    const Token& Cur() const { return Toks[Pos]; }
    const Token& Peek(int n = 1) const { return Toks[std::min<int>(Pos + n, Toks.size() - 1)]; }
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
    NodeP Make(TfsKind k) const
    {
        auto n = std::make_shared<TfsNode>();
        n->Kind = k;
        n->Line = Cur().Line;
        n->Col = Cur().Col;
        return n;
    }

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
            for (const QString& n : names) out.append({n, type, init});
        }
    }

    QList<Param> ParseParams()
    {
        QList<Param> out;
        ExpectSym("(");
        while (!IsSym(")")) {
            bool byRef = false;
            if (IsKw("var") || IsKw("out")) { byRef = true; Next(); }
            else if (IsKw("const")) Next();
            QStringList names{ExpectIdent()};
            while (IsSym(",")) { Next(); names.append(ExpectIdent()); }
            QString type;
            if (IsSym(":")) { Next(); type = ParseType(); }
            TfsExpr def;
            if (IsSym("=")) { Next(); def = ParseExpr(); }
            for (const QString& n : names) out.append({n, type, byRef, def});
            if (IsSym(";")) Next();
            else if (!IsSym(")")) Fail(QStringLiteral("')' expected but '%1' found").arg(TokText(Cur())));
        }
        ExpectSym(")");
        return out;
    }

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
                    p.Locals.append({name, QString(), ParseExpr()});
                    ExpectSym(";");
                }
            } else break;
        }
        p.Body = ParseCompound();
        ExpectSym(";");
        return p;
    }

    TfsExpr ParseCompound()
    {
        NodeP n = Make(nCompound);
        ExpectKw("begin");
        ParseStatementList(n->Args, {"end"});
        ExpectKw("end");
        return n;
    }

    void ParseStatementList(std::vector<TfsExpr>& out, std::initializer_list<const char*> terminators)
    {
        auto atEnd = [&] {
            for (const char* t : terminators)
                if (IsKw(t)) return true;
            return Cur().K == tEOF;
        };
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

    TfsExpr ParseStatement()
    {
        TNest nest(*this);
        if (IsSym(";")) return Make(nEmpty);
        if (IsKw("begin")) return ParseCompound();
        if (IsKw("if")) {
            NodeP n = Make(nIf);
            Next();
            n->Args.push_back(ParseExpr());
            ExpectKw("then");
            n->Args.push_back(IsKw("else") ? Make(nEmpty) : ParseStatement());
            if (IsKw("else")) {
                Next();
                n->Args.push_back(IsSym(";") || IsKw("end") ? Make(nEmpty) : ParseStatement());
            }
            return n;
        }
        if (IsKw("case")) {
            NodeP n = Make(nCase);
            Next();
            n->Args.push_back(ParseExpr());
            ExpectKw("of");
            while (!IsKw("end") && !IsKw("else")) {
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
            if (IsKw("else")) {
                Next();
                NodeP e = Make(nCompound);
                e->Op = 1;  // the else branch
                ParseStatementList(e->Args, {"end"});
                n->Args.push_back(e);
            }
            ExpectKw("end");
            return n;
        }
        if (IsKw("for")) {
            NodeP n = Make(nFor);
            Next();
            n->Name = ExpectIdent();
            ExpectSym(":=");
            n->Args.push_back(ParseExpr());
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
        if (IsKw("repeat")) {
            NodeP n = Make(nRepeat);
            Next();
            NodeP body = Make(nCompound);
            ParseStatementList(body->Args, {"until"});
            ExpectKw("until");
            n->Args = {body, ParseExpr()};
            return n;
        }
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
                    Next();
                    ExpectIdent();
                    if (IsSym(":")) { Next(); ExpectIdent(); }
                    ExpectKw("do");
                }
                ParseStatementList(handler->Args, {"end"});
            } else {
                ExpectKw("finally");
                n->Op = 1;
                ParseStatementList(handler->Args, {"end"});
            }
            ExpectKw("end");
            n->Args = {body, handler};
            return n;
        }
        if (IsKw("exit")) { Next(); if (IsSym("(")) { Next(); ExpectSym(")"); } return Make(nExit); }
        if (IsKw("break")) { Next(); return Make(nBreak); }
        if (IsKw("continue")) { Next(); return Make(nContinue); }
        if (IsKw("raise")) {
            NodeP n = Make(nRaise);
            Next();
            if (!IsSym(";") && !IsKw("end") && !IsKw("else") && !IsKw("until")) n->Args.push_back(ParseExpr());
            return n;
        }
        NodeP start = Make(nEmpty);
        TfsExpr target = ParseDesignator();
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
        NodeP n = Make(nBinary);
        n->Op = op;
        Next();
        n->Args = {left, (this->*operand)()};
        return n;
    }

    // Expressions, with the language's precedence: relational < additive < multiplicative < unary.
    TfsExpr ParseExpr()
    {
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
                NodeP n = Make(nIn);
                Next();
                n->Args = {left, ParseSimple()};
                left = n;
                continue;
            } else if (IsKw("is")) {
                // Type tests read as "is assigned".
                Next();
                ExpectIdent();
                NodeP n = Make(nBinary);
                n->Op = fsvar::opNe;
                NodeP nul = Make(nConst);
                nul->Value = Variant::Null();
                n->Args = {left, nul};
                left = n;
                continue;
            }
            if (op < 0) return left;
            left = Binary(op, left, &Parser::ParseSimple);
        }
    }

    TfsExpr ParseSimple()
    {
        TfsExpr left = ParseTerm();
        for (;;) {
            int op = -1;
            if (IsSym("+")) op = fsvar::opAdd;
            else if (IsSym("-")) op = fsvar::opSub;
            else if (IsKw("or")) op = fsvar::opOr;
            else if (IsKw("xor")) op = fsvar::opXor;
            if (op < 0) return left;
            left = Binary(op, left, &Parser::ParseTerm);
        }
    }

    TfsExpr ParseTerm()
    {
        TfsExpr left = ParseFactor();
        for (;;) {
            int op = -1;
            if (IsSym("*")) op = fsvar::opMul;
            else if (IsSym("/")) op = fsvar::opDiv;
            else if (IsKw("div")) op = fsvar::opIntDiv;
            else if (IsKw("mod")) op = fsvar::opMod;
            else if (IsKw("and")) op = fsvar::opAnd;
            else if (IsKw("shl")) op = fsvar::opShl;
            else if (IsKw("shr")) op = fsvar::opShr;
            if (op < 0) return left;
            left = Binary(op, left, &Parser::ParseFactor);
        }
    }

    TfsExpr ParseFactor()
    {
        TNest nest(*this);
        if (IsKw("not") || IsSym("-") || IsSym("+")) {
            NodeP n = Make(nUnary);
            n->Op = IsKw("not") ? uNot : IsSym("-") ? uNeg : uPos;
            Next();
            n->Args = {ParseFactor()};
            return n;
        }
        const Token& t = Cur();
        switch (t.K) {
        case tInt: { NodeP n = Make(nConst); n->Value = Variant(t.I); Next(); return n; }
        case tFloat: { NodeP n = Make(nConst); n->Value = Variant(t.F); Next(); return n; }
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
        if (IsSym("(")) {
            Next();
            TfsExpr e = ParseExpr();
            ExpectSym(")");
            return ParseSuffixes(std::const_pointer_cast<TfsNode>(e));
        }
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
        if (t.K == tIdent && !Keywords().contains(t.S)) return ParseDesignator();
        Fail(QStringLiteral("Expression expected but '%1' found").arg(TokText(t)));
    }

    TfsExpr ParseDesignator()
    {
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
        return ParseSuffixes(n);
    }

    TfsExpr ParseSuffixes(NodeP n)
    {
        for (;;) {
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

// ---------------------------------------------------------------------------------------------
// Constants

const QHash<QString, Variant>& Constants()
{
    static const QHash<QString, Variant> c = [] {
        QHash<QString, Variant> h;
        h.insert("true", Variant(true));
        h.insert("false", Variant(false));
        h.insert("null", Variant::Null());
        h.insert("nil", Variant::Null());
        h.insert("unassigned", Variant());
        h.insert("crlf", Variant(QStringLiteral("\r\n")));
        h.insert("clblack", Variant(0x000000)); h.insert("clmaroon", Variant(0x000080));
        h.insert("clgreen", Variant(0x008000)); h.insert("clolive", Variant(0x008080));
        h.insert("clnavy", Variant(0x800000)); h.insert("clpurple", Variant(0x800080));
        h.insert("clteal", Variant(0x808000)); h.insert("clgray", Variant(0x808080));
        h.insert("clsilver", Variant(0xC0C0C0)); h.insert("clred", Variant(0x0000FF));
        h.insert("cllime", Variant(0x00FF00)); h.insert("clyellow", Variant(0x00FFFF));
        h.insert("clblue", Variant(0xFF0000)); h.insert("clfuchsia", Variant(0xFF00FF));
        h.insert("claqua", Variant(0xFFFF00)); h.insert("clwhite", Variant(0xFFFFFF));
        h.insert("clnone", Variant(0x1FFFFFFF));
        for (const char* e : {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut", "haLeft", "haRight", "haCenter",
                              "haBlock", "vaTop", "vaBottom", "vaCenter", "rfReplaceAll", "rfIgnoreCase",
                              "smDontStretch", "smActualHeight", "smMaxHeight", "ftLeft", "ftRight", "ftTop", "ftBottom"})
            h.insert(QString::fromLatin1(e).toLower(), Variant(QString::fromLatin1(e)));
        return h;
    }();
    return c;
}

// ---------------------------------------------------------------------------------------------
// Module registry

struct ModuleEntry {
    QString Name;
    TfsModuleFactory Factory;
};

QMutex& RegistryLock()
{
    static QMutex m;
    return m;
}

QList<ModuleEntry>& Registry()
{
    static QList<ModuleEntry> r;
    return r;
}

}  // namespace

void fsRegisterRTTIModule(const QString& name, TfsModuleFactory factory)
{
    QMutexLocker lock(&RegistryLock());
    for (auto& e : Registry())
        if (e.Name == name) {
            e.Factory = std::move(factory);
            return;
        }
    Registry().append({name, std::move(factory)});
}

void fsUnregisterRTTIModule(const QString& name)
{
    QMutexLocker lock(&RegistryLock());
    Registry().removeIf([&](const ModuleEntry& e) { return e.Name == name; });
}

QStringList fsRTTIModules()
{
    QMutexLocker lock(&RegistryLock());
    QStringList r;
    for (const auto& e : Registry()) r.append(e.Name);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Interpreter

enum TFlow { flNormal, flBreak, flContinue, flExit };

struct Frame {
    QHash<QString, TfsValue> Vars;
    QHash<QString, TfsValue*> Refs;  // var parameters
    TfsValue* Lookup(const QString& name)
    {
        auto r = Refs.constFind(name);
        if (r != Refs.constEnd()) return *r;
        auto it = Vars.find(name);
        return it != Vars.end() ? &*it : nullptr;
    }
};

// The lowest stack address the interpreter may reach when it starts at `here`: the thread's stack
// less a reserve for what runs below the interpreter (built-ins, the host, unwinding). A recursive
// script function with a large body runs out of stack long before a count of calls would stop it.
uintptr_t StackFloorFrom(uintptr_t here)
{
    thread_local uintptr_t low = 0;
    thread_local size_t size = 0;
    thread_local bool asked = false;
    if (!asked) {
        asked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
            pthread_attr_destroy(&attr);
        }
    }
    if (!low || here <= low || here - low > size) return here - std::min<uintptr_t>(here, 1 << 20);
    const uintptr_t reserve = std::max<uintptr_t>(256 * 1024, size / 4);
    return here - low > reserve ? low + reserve : here;
}

using Builtin = std::function<TfsValue(QList<TfsValue>&)>;
const QHash<QString, Builtin>& Builtins();
// The most arguments a built-in function takes (the least are checked by the function itself).
int BuiltinMaxParams(const QString& name);

struct TfsScript::TImpl {
    TfsScript* Q;
    Program Prog;
    Frame Globals;
    std::vector<Frame*> Stack;
    std::vector<TfsValue> WithStack;
    QString LastError;
    int Depth = 0;
    // Eval and Exec frames on the stack, and the lowest address they may reach.
    int Active = 0;
    uintptr_t StackFloor = 0;

    struct TStackGuard {
        TImpl& I;
        TStackGuard(TImpl& impl, const TfsNode* n) : I(impl)
        {
            const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            if (I.Active == 0) I.StackFloor = StackFloorFrom(here);
            else if (here < I.StackFloor) Fail(n, QStringLiteral("Stack overflow: the script nests or recurses too deeply"));
            ++I.Active;
        }
        ~TStackGuard() { --I.Active; }
        TStackGuard(const TStackGuard&) = delete;
        TStackGuard& operator=(const TStackGuard&) = delete;
    };

    explicit TImpl(TfsScript* q) : Q(q) {}

    [[noreturn]] static void Fail(const TfsNode* n, const QString& m)
    {
        if (n && n->Line > 0)
            throw EfsScriptError(QStringLiteral("%1 at line %2, column %3").arg(m).arg(n->Line).arg(n->Col));
        throw EfsScriptError(m);
    }

    static TfsValue DefaultFor(const QString& type)
    {
        if (type == QLatin1String("integer") || type == QLatin1String("int64") || type == QLatin1String("byte") ||
            type == QLatin1String("word") || type == QLatin1String("cardinal") || type == QLatin1String("longint") ||
            type == QLatin1String("smallint"))
            return Variant(0);
        if (type == QLatin1String("extended") || type == QLatin1String("double") || type == QLatin1String("real") ||
            type == QLatin1String("single") || type == QLatin1String("currency") || type == QLatin1String("tdatetime") ||
            type == QLatin1String("tdate") || type == QLatin1String("ttime"))
            return Variant(0.0);
        if (type == QLatin1String("string") || type == QLatin1String("char") || type == QLatin1String("widestring") ||
            type == QLatin1String("ansistring"))
            return Variant(QString());
        if (type == QLatin1String("boolean")) return Variant(false);
        return TfsValue();
    }

    void InitGlobals()
    {
        Globals.Vars.clear();
        Globals.Refs.clear();
        for (const VarDecl& v : Prog.Globals) Globals.Vars.insert(v.Name, v.Init ? Eval(v.Init.get()) : DefaultFor(v.Type));
    }

    Frame* Top() { return Stack.empty() ? nullptr : Stack.back(); }

    TfsValue* FindVar(const QString& name)
    {
        if (Frame* f = Top())
            if (TfsValue* v = f->Lookup(name)) return v;
        return Globals.Lookup(name);
    }

    bool FindIdent(const TfsNode* n, TfsValue& out)
    {
        const QString& name = n->Name;
        for (auto it = WithStack.rbegin(); it != WithStack.rend(); ++it)
            if (it->Obj && it->Obj->GetProp(n->Orig, out)) return true;
        if (TfsValue* v = FindVar(name)) {
            out = *v;
            return true;
        }
        auto c = Prog.Consts.constFind(name);
        if (c != Prog.Consts.constEnd()) {
            out = Eval(c->get());
            return true;
        }
        auto k = Constants().constFind(name);
        if (k != Constants().constEnd()) {
            out = *k;
            return true;
        }
        if (Q->FHost && Q->FHost->FindIdent(n->Orig, out)) return true;
        return false;
    }

    TfsValue Eval(const TfsNode* n)
    {
        TStackGuard guard(*this, n);
        switch (n->Kind) {
        case nConst: return n->Value;
        case nField: {
            if (!Q->FHost) Fail(n, QStringLiteral("Unknown data set \"%1\"").arg(n->Orig));
            return Q->FHost->GetField(n->Orig, n->Name2);
        }
        case nVarRef: {
            TfsValue v;
            if (FindIdent(n, v)) return v;
            Fail(n, QStringLiteral("Unknown variable \"%1\"").arg(n->Orig));
        }
        case nIdent: {
            TfsValue v;
            if (FindIdent(n, v)) return v;
            // A function called without parentheses.
            QList<TfsValue> none;
            if (CallByName(n, n->Name, none, v)) return v;
            Fail(n, QStringLiteral("Undeclared identifier: '%1'").arg(n->Orig));
        }
        case nMember: {
            TfsValue base = Eval(n->Args[0].get());
            if (!base.Obj) Fail(n, QStringLiteral("'%1' is not an object").arg(n->Orig));
            TfsValue v;
            if (base.Obj->GetProp(n->Orig, v)) return v;
            QList<TfsValue> none;
            if (base.Obj->CallMethod(n->Orig, none, v)) return v;
            Fail(n, QStringLiteral("Unknown property or method '%1'").arg(n->Orig));
        }
        case nMethodCall: {
            TfsValue base = Eval(n->Args[0].get());
            if (!base.Obj) Fail(n, QStringLiteral("'%1' is not an object").arg(n->Orig));
            QList<TfsValue> args;
            for (size_t i = 1; i < n->Args.size(); ++i) args.append(Eval(n->Args[i].get()));
            TfsValue v;
            if (base.Obj->CallMethod(n->Orig, args, v)) return v;
            if (args.size() == 1 && base.Obj->GetProp(n->Orig, v) && v.Obj) {
                // Items['x'] style access through a default method.
                TfsValue r;
                if (v.Obj->CallMethod(QStringLiteral("Items"), args, r)) return r;
            }
            Fail(n, QStringLiteral("Unknown method '%1'").arg(n->Orig));
        }
        case nIndex: {
            TfsValue base = Eval(n->Args[0].get());
            QList<TfsValue> idx;
            for (size_t i = 1; i < n->Args.size(); ++i) idx.append(Eval(n->Args[i].get()));
            if (base.Obj) {
                TfsValue r;
                if (base.Obj->CallMethod(QStringLiteral("Items"), idx, r)) return r;
                Fail(n, QStringLiteral("The object has no default index"));
            }
            if (base.IsSet) {
                const qint64 i = idx.value(0).V.ToInt64();
                if (i < 0 || i >= base.Items.size()) Fail(n, QStringLiteral("Index out of bounds (%1)").arg(i));
                return base.Items[i];
            }
            const QString s = base.V.ToString();
            const qint64 i = idx.value(0).V.ToInt64();
            if (i < 1 || i > s.size()) Fail(n, QStringLiteral("Index out of bounds (%1)").arg(i));
            return Variant(QString(s[i - 1]));
        }
        case nCall: {
            QList<TfsValue> args;
            TfsValue v;
            if (CallByName(n, n->Name, args, v, true)) return v;
            Fail(n, QStringLiteral("Undeclared identifier: '%1'").arg(n->Orig));
        }
        case nUnary: {
            TfsValue a = Eval(n->Args[0].get());
            if (n->Op == uNeg) return fsvar::Negate(a.V);
            if (n->Op == uNot) return fsvar::Not(a.V);
            return a;
        }
        case nBinary: {
            TfsValue a = Eval(n->Args[0].get());
            // and/or on Booleans stop as soon as the result is known.
            if (a.V.Type() == TVarType::Boolean) {
                if (n->Op == fsvar::opAnd && !a.V.RawInt()) return Variant(false);
                if (n->Op == fsvar::opOr && a.V.RawInt()) return Variant(true);
            }
            TfsValue b = Eval(n->Args[1].get());
            if ((n->Op == fsvar::opEq || n->Op == fsvar::opNe) && (a.Obj || b.Obj || a.IsSet || b.IsSet)) {
                bool eq = a.Obj == b.Obj && a.IsSet == b.IsSet;
                if (eq && a.IsSet) eq = SetEquals(a, b);
                else if (eq && !a.Obj) eq = fsvar::BinaryOp(fsvar::opEq, a.V, b.V).ToBool();
                if (!a.Obj && !a.IsSet && b.Obj) eq = false;
                return Variant(n->Op == fsvar::opEq ? eq : !eq);
            }
            if (a.IsSet && b.IsSet && (n->Op == fsvar::opAdd || n->Op == fsvar::opSub || n->Op == fsvar::opMul))
                return SetOp(n->Op, a, b);
            try {
                return fsvar::BinaryOp(static_cast<fsvar::TOp>(n->Op), a.V, b.V);
            } catch (const EfsScriptError&) {
                throw;
            } catch (const Exception& e) {
                Fail(n, e.Message());
            }
        }
        case nSet: {
            TfsValue s;
            s.IsSet = true;
            for (const auto& a : n->Args) {
                if (a->Kind == nRange) {
                    const qint64 lo = Eval(a->Args[0].get()).V.ToInt64(), hi = Eval(a->Args[1].get()).V.ToInt64();
                    if (hi - lo > 65536) Fail(a.get(), QStringLiteral("Set range too large"));
                    for (qint64 i = lo; i <= hi; ++i) s.Items.append(Variant(i));
                } else {
                    s.Items.append(Eval(a.get()).V);
                }
            }
            return s;
        }
        case nIn: {
            TfsValue x = Eval(n->Args[0].get());
            TfsValue s = Eval(n->Args[1].get());
            if (!s.IsSet) Fail(n, QStringLiteral("Set expected after 'in'"));
            for (const Variant& v : s.Items)
                if (ItemEquals(x.V, v)) return Variant(true);
            return Variant(false);
        }
        default: Fail(n, QStringLiteral("Statement used as an expression"));
        }
    }

    static bool ItemEquals(const Variant& a, const Variant& b)
    {
        if (a.IsString() && b.IsString()) return a.RawString().compare(b.RawString(), Qt::CaseInsensitive) == 0;
        return fsvar::Compare(a, b) == 0 && a.IsNull() == b.IsNull();
    }
    static bool SetEquals(const TfsValue& a, const TfsValue& b)
    {
        auto contains = [](const TfsValue& s, const Variant& v) {
            for (const Variant& x : s.Items)
                if (ItemEquals(x, v)) return true;
            return false;
        };
        for (const Variant& v : a.Items) if (!contains(b, v)) return false;
        for (const Variant& v : b.Items) if (!contains(a, v)) return false;
        return true;
    }
    static TfsValue SetOp(int op, const TfsValue& a, const TfsValue& b)
    {
        TfsValue r;
        r.IsSet = true;
        auto contains = [](const TfsValue& s, const Variant& v) {
            for (const Variant& x : s.Items)
                if (ItemEquals(x, v)) return true;
            return false;
        };
        if (op == fsvar::opAdd) {
            r.Items = a.Items;
            for (const Variant& v : b.Items) if (!contains(r, v)) r.Items.append(v);
        } else if (op == fsvar::opSub) {
            for (const Variant& v : a.Items) if (!contains(b, v)) r.Items.append(v);
        } else {
            for (const Variant& v : a.Items) if (contains(b, v)) r.Items.append(v);
        }
        return r;
    }

    // Var-parameter built-ins change their first argument in place.
    bool CallVarBuiltin(const TfsNode* n, const QString& name, TfsValue& result)
    {
        static const QSet<QString> names = {"inc", "dec", "delete", "insert"};
        if (!names.contains(name) || n->Kind != nCall || n->Args.empty()) return false;
        const TfsNode* target = name == QLatin1String("insert") ? (n->Args.size() > 1 ? n->Args[1].get() : nullptr) : n->Args[0].get();
        if (!target) Fail(n, QStringLiteral("Not enough actual parameters"));
        TfsValue cur = Eval(target);
        Variant v;
        if (name == QLatin1String("inc") || name == QLatin1String("dec")) {
            const Variant step = n->Args.size() > 1 ? Eval(n->Args[1].get()).V : Variant(1);
            v = fsvar::BinaryOp(name == QLatin1String("inc") ? fsvar::opAdd : fsvar::opSub, cur.V, step);
        } else if (name == QLatin1String("delete")) {
            if (n->Args.size() < 3) Fail(n, QStringLiteral("Not enough actual parameters"));
            QString s = cur.V.ToString();
            const qint64 i = Eval(n->Args[1].get()).V.ToInt64(), c = Eval(n->Args[2].get()).V.ToInt64();
            if (i >= 1 && i <= s.size() && c > 0) s.remove(static_cast<int>(i - 1), static_cast<int>(std::min<qint64>(c, s.size())));
            v = s;
        } else {
            if (n->Args.size() < 3) Fail(n, QStringLiteral("Not enough actual parameters"));
            QString s = cur.V.ToString();
            const QString sub = Eval(n->Args[0].get()).V.ToString();
            qint64 i = Eval(n->Args[2].get()).V.ToInt64();
            i = std::clamp<qint64>(i, 1, s.size() + 1);
            s.insert(static_cast<int>(i - 1), sub);
            v = s;
        }
        Assign(target, v);
        result = TfsValue();
        return true;
    }

    bool CallByName(const TfsNode* n, const QString& name, QList<TfsValue>& args, TfsValue& result, bool evalArgs = false)
    {
        if (evalArgs && CallVarBuiltin(n, name, result)) return true;
        auto p = Prog.Procs.constFind(name);
        if (p != Prog.Procs.constEnd()) {
            // Script procedures take var parameters by reference.
            std::vector<TfsValue*> refs;
            if (evalArgs) {
                for (size_t i = 0; i < n->Args.size(); ++i) {
                    const bool byRef = i < static_cast<size_t>(p->Params.size()) && p->Params[i].ByRef;
                    TfsValue* ref = nullptr;
                    if (byRef && n->Args[i]->Kind == nIdent) ref = FindVar(n->Args[i]->Name);
                    refs.push_back(ref);
                    args.append(ref ? *ref : Eval(n->Args[i].get()));
                }
            }
            result = Invoke(*p, args, refs, n);
            return true;
        }
        if (evalArgs)
            for (const auto& a : n->Args) args.append(Eval(a.get()));
        if (Q->FHost && (name == QLatin1String("sum") || name == QLatin1String("count") || name == QLatin1String("avg") ||
                         name == QLatin1String("min") || name == QLatin1String("max"))) {
            Variant v;
            if (Q->FHost->GetAggregate(n, v)) {
                result = v;
                return true;
            }
        }
        auto f = Q->FFunctionIndex.constFind(name);
        if (f != Q->FFunctionIndex.constEnd()) {
            const TfsFunctionInfo& info = Q->FFunctions[*f];
            TVariantList vargs;
            for (const TfsValue& a : args) vargs.append(a.IsSet ? (a.Items.isEmpty() ? Variant() : a.Items.first()) : a.V);
            if (vargs.size() > info.ParamNames.size())
                Fail(n, QStringLiteral("Too many actual parameters for '%1'").arg(info.Name));
            if (vargs.size() < info.RequiredParams)
                Fail(n, QStringLiteral("Not enough actual parameters for '%1'").arg(info.Name));
            while (vargs.size() < info.ParamNames.size()) vargs.append(Variant());
            try {
                result = info.Handler(info.Name, vargs);
            } catch (const EfsScriptError&) {
                throw;
            } catch (const Exception& e) {
                Fail(n, e.Message());
            }
            return true;
        }
        auto b = Builtins().constFind(name);
        if (b != Builtins().constEnd()) {
            if (args.size() > BuiltinMaxParams(name)) Fail(n, QStringLiteral("Too many actual parameters for '%1'").arg(n->Orig));
            try {
                result = (*b)(args);
            } catch (const EfsScriptError& e) {
                Fail(n, e.Message());
            } catch (const Exception& e) {
                Fail(n, e.Message());
            }
            return true;
        }
        if (name == QLatin1String("exceptionmessage")) {
            result = Variant(LastError);
            return true;
        }
        // Type casts such as TfrxMemoView(Sender) give back their argument.
        if (args.size() == 1 && name.startsWith(QLatin1Char('t'))) {
            result = args[0];
            return true;
        }
        return false;
    }

    TfsValue Invoke(const Proc& p, QList<TfsValue>& args, const std::vector<TfsValue*>& refs, const TfsNode* at)
    {
        if (++Depth > 256) {
            --Depth;
            Fail(at, QStringLiteral("Stack overflow in '%1'").arg(p.Name));
        }
        struct DepthGuard { int& d; ~DepthGuard() { --d; } } guard{Depth};
        if (args.size() > p.Params.size()) Fail(at, QStringLiteral("Too many actual parameters for '%1'").arg(p.Name));
        Frame f;
        for (int i = 0; i < p.Params.size(); ++i) {
            const Param& prm = p.Params[i];
            if (i < args.size()) {
                if (prm.ByRef && i < static_cast<int>(refs.size()) && refs[i]) f.Refs.insert(prm.Name, refs[i]);
                else f.Vars.insert(prm.Name, args[i]);
            } else if (prm.Default) {
                f.Vars.insert(prm.Name, Eval(prm.Default.get()));
            } else {
                Fail(at, QStringLiteral("Not enough actual parameters for '%1'").arg(p.Name));
            }
        }
        for (const VarDecl& v : p.Locals) f.Vars.insert(v.Name, v.Init ? Eval(v.Init.get()) : DefaultFor(v.Type));
        f.Vars.insert(QStringLiteral("result"), TfsValue());
        Stack.push_back(&f);
        {
            const auto pop = Finally([this] { Stack.pop_back(); });
            Exec(p.Body.get());
        }
        return f.Vars.value(QStringLiteral("result"));
    }

    void Assign(const TfsNode* target, const TfsValue& value)
    {
        switch (target->Kind) {
        case nIdent:
        case nVarRef: {
            for (auto it = WithStack.rbegin(); it != WithStack.rend(); ++it) {
                TfsValue probe;
                if (it->Obj && it->Obj->GetProp(target->Orig, probe) && it->Obj->SetProp(target->Orig, value)) return;
            }
            if (TfsValue* v = FindVar(target->Name)) {
                *v = value;
                return;
            }
            // Assigning to the function's own name sets its result.
            if (Frame* f = Top()) {
                for (auto it = Prog.Procs.constBegin(); it != Prog.Procs.constEnd(); ++it)
                    if (it.key() == target->Name && it->IsFunction) {
                        f->Vars[QStringLiteral("result")] = value;
                        return;
                    }
            }
            if (Q->FHost && Q->FHost->SetIdent(target->Orig, value)) return;
            Fail(target, QStringLiteral("Undeclared identifier: '%1'").arg(target->Orig));
        }
        case nMember: {
            TfsValue base = Eval(target->Args[0].get());
            if (!base.Obj) Fail(target, QStringLiteral("'%1' is not an object").arg(target->Orig));
            if (!base.Obj->SetProp(target->Orig, value))
                Fail(target, QStringLiteral("Cannot assign to property '%1'").arg(target->Orig));
            return;
        }
        case nIndex: {
            const TfsNode* baseNode = target->Args[0].get();
            QList<TfsValue> idx;
            for (size_t i = 1; i < target->Args.size(); ++i) idx.append(Eval(target->Args[i].get()));
            TfsValue base = Eval(baseNode);
            if (base.Obj) {
                QList<TfsValue> args = idx;
                args.append(value);
                TfsValue r;
                if (base.Obj->CallMethod(QStringLiteral("SetItems"), args, r)) return;
                Fail(target, QStringLiteral("The object has no default index"));
            }
            QString s = base.V.ToString();
            const qint64 i = idx.value(0).V.ToInt64();
            if (i < 1 || i > s.size()) Fail(target, QStringLiteral("Index out of bounds (%1)").arg(i));
            const QString c = value.V.ToString();
            s[i - 1] = c.isEmpty() ? QChar(0) : c[0];
            Assign(baseNode, Variant(s));
            return;
        }
        default: Fail(target, QStringLiteral("Left side cannot be assigned to"));
        }
    }

    TFlow ExecList(const std::vector<TfsExpr>& list)
    {
        for (const auto& s : list) {
            TFlow f = Exec(s.get());
            if (f != flNormal) return f;
        }
        return flNormal;
    }

    TFlow Exec(const TfsNode* n)
    {
        TStackGuard guard(*this, n);
        switch (n->Kind) {
        case nEmpty: return flNormal;
        case nCompound: return ExecList(n->Args);
        case nAssign: Assign(n->Args[0].get(), Eval(n->Args[1].get())); return flNormal;
        case nExprStmt: {
            const TfsNode* e = n->Args[0].get();
            if (e->Kind == nIdent) {
                // A procedure called without parentheses.
                QList<TfsValue> none;
                TfsValue r;
                if (Prog.Procs.contains(e->Name) && CallByName(e, e->Name, none, r)) return flNormal;
            }
            Eval(e);
            return flNormal;
        }
        case nIf:
            if (fsvar::ToBool(Eval(n->Args[0].get()).V)) return Exec(n->Args[1].get());
            if (n->Args.size() > 2) return Exec(n->Args[2].get());
            return flNormal;
        case nCase: {
            const TfsValue v = Eval(n->Args[0].get());
            for (size_t i = 1; i < n->Args.size(); ++i) {
                const TfsNode* b = n->Args[i].get();
                if (b->Kind == nCompound) return ExecList(b->Args);  // else
                for (size_t j = 0; j + 1 < b->Args.size(); ++j) {
                    const TfsNode* label = b->Args[j].get();
                    bool hit;
                    if (label->Kind == nRange)
                        hit = fsvar::Compare(v.V, Eval(label->Args[0].get()).V) >= 0 && fsvar::Compare(v.V, Eval(label->Args[1].get()).V) <= 0;
                    else
                        hit = fsvar::Compare(v.V, Eval(label).V) == 0;
                    if (hit) return Exec(b->Args.back().get());
                }
            }
            return flNormal;
        }
        case nFor: {
            const TfsValue from = Eval(n->Args[0].get());
            const qint64 to = Eval(n->Args[1].get()).V.ToInt64();
            TfsNode var;
            var.Kind = nIdent;
            var.Name = n->Name;
            var.Orig = n->Name;
            var.Line = n->Line;
            var.Col = n->Col;
            qint64 i = from.V.ToInt64();
            for (;;) {
                if (n->Op == 0 ? i > to : i < to) break;
                Assign(&var, Variant(i));
                TFlow f = Exec(n->Args[2].get());
                if (f == flBreak) break;
                if (f == flExit) return f;
                // The last value ends the loop before the counter could step past the type's range.
                if (i == to) break;
                i += n->Op == 0 ? 1 : -1;
            }
            return flNormal;
        }
        case nWhile:
            while (fsvar::ToBool(Eval(n->Args[0].get()).V)) {
                TFlow f = Exec(n->Args[1].get());
                if (f == flBreak) break;
                if (f == flExit) return f;
            }
            return flNormal;
        case nRepeat:
            for (;;) {
                TFlow f = Exec(n->Args[0].get());
                if (f == flBreak) break;
                if (f == flExit) return f;
                if (fsvar::ToBool(Eval(n->Args[1].get()).V)) break;
            }
            return flNormal;
        case nWith: {
            const size_t base = WithStack.size();
            for (size_t i = 0; i + 1 < n->Args.size(); ++i) {
                TfsValue o = Eval(n->Args[i].get());
                if (!o.Obj) Fail(n->Args[i].get(), QStringLiteral("Object expected in 'with'"));
                WithStack.push_back(o);
            }
            const auto pop = Finally([this, base] { WithStack.resize(base); });
            return Exec(n->Args.back().get());
        }
        case nTry: {
            if (n->Op == 1) {
                TFlow f;
                try {
                    f = Exec(n->Args[0].get());
                } catch (...) {
                    Exec(n->Args[1].get());
                    throw;
                }
                TFlow g = Exec(n->Args[1].get());
                return g != flNormal ? g : f;
            }
            const size_t withDepth = WithStack.size();
            try {
                return Exec(n->Args[0].get());
            } catch (const Exception& e) {
                WithStack.resize(withDepth);
                LastError = e.Message();
                return Exec(n->Args[1].get());
            }
        }
        case nExit: return flExit;
        case nBreak: return flBreak;
        case nContinue: return flContinue;
        case nRaise: {
            if (n->Args.empty()) throw EfsScriptError(LastError);
            const TfsNode* e = n->Args[0].get();
            // raise Exception.Create('text')
            if (e->Kind == nMethodCall && e->Name == QLatin1String("create") && e->Args.size() > 1)
                throw EfsScriptError(Eval(e->Args[1].get()).V.ToString());
            throw EfsScriptError(Eval(e).V.ToString());
        }
        default: Eval(n); return flNormal;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Built-in functions

namespace {

QString Arg(const QList<TfsValue>& a, int i) { return i < a.size() ? a[i].V.ToString() : QString(); }
qint64 IntArg(const QList<TfsValue>& a, int i, qint64 def = 0) { return i < a.size() && !a[i].V.IsEmpty() ? a[i].V.ToInt64() : def; }
long double NumArg(const QList<TfsValue>& a, int i)
{
    if (i >= a.size()) return 0;
    const Variant& v = a[i].V;
    if (v.IsNullOrEmpty()) return 0;
    if (v.IsString()) {
        long double d;
        if (TryStrToFloat(v.RawString(), d) || TryStrToFloat(v.RawString(), d, TFormatSettings::Invariant())) return d;
    }
    return v.ToExtended();
}
void Need(const QList<TfsValue>& a, int n)
{
    if (a.size() < n) throw EfsScriptError(QStringLiteral("Not enough actual parameters"));
}

// The platform's Format: %[index:][-][width][.precision]type with d u e f g n m p s x.
QString DelphiFormat(const QString& fmt, const QList<Variant>& args)
{
    QString out;
    int argIndex = 0;
    for (int i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt[i];
        if (c != QLatin1Char('%')) { out += c; continue; }
        if (i + 1 < fmt.size() && fmt[i + 1] == QLatin1Char('%')) { out += QLatin1Char('%'); ++i; continue; }
        int j = i + 1;
        auto readNum = [&](int& value) {
            int s = j;
            while (j < fmt.size() && fmt[j].isDigit()) ++j;
            if (j == s) return false;
            bool ok = false;
            value = fmt.mid(s, j - s).toInt(&ok);
            // Too many digits for an int: a size no report prints.
            if (!ok) value = std::numeric_limits<int>::max();
            return true;
        };
        int n = -1;
        const int save = j;
        if (readNum(n) && j < fmt.size() && fmt[j] == QLatin1Char(':')) { argIndex = n; ++j; } else j = save;
        bool left = false;
        if (j < fmt.size() && fmt[j] == QLatin1Char('-')) { left = true; ++j; }
        int width = 0, prec = -1;
        readNum(width);
        if (j < fmt.size() && fmt[j] == QLatin1Char('.')) { ++j; prec = 0; readNum(prec); }
        fsCheckTextSize(width, QStringLiteral("Format width"));
        fsCheckTextSize(prec, QStringLiteral("Format precision"));
        if (j >= fmt.size()) throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        const QChar type = fmt[j].toLower();
        if (argIndex >= args.size()) throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        const Variant& v = args[argIndex++];
        QString s;
        switch (type.unicode()) {
        case 'd': case 'u': {
            s = QString::number(std::llabs(v.ToInt64()));
            if (prec > s.size()) s = QString(prec - s.size(), QLatin1Char('0')) + s;
            if (v.ToInt64() < 0) s.prepend(QLatin1Char('-'));
            break;
        }
        case 'x': s = QString::number(v.ToInt64(), 16).toUpper(); if (prec > s.size()) s = QString(prec - s.size(), QLatin1Char('0')) + s; break;
        case 'f': s = FormatFloat(QStringLiteral("0.") + QString(prec < 0 ? 2 : prec, QLatin1Char('0')), v.ToExtended()); if (prec == 0) s = FormatFloat(QStringLiteral("0"), v.ToExtended()); break;
        case 'n': s = FormatFloat(prec == 0 ? QStringLiteral("#,##0") : QStringLiteral("#,##0.") + QString(prec < 0 ? 2 : prec, QLatin1Char('0')), v.ToExtended()); break;
        case 'm': {
            const TFormatSettings& fs = FormatSettings();
            const int d = prec < 0 ? fs.CurrencyDecimals : prec;
            QString num = FormatFloat(d == 0 ? QStringLiteral("#,##0") : QStringLiteral("#,##0.") + QString(d, QLatin1Char('0')), std::abs(static_cast<double>(v.ToExtended())));
            s = (v.ToExtended() < 0 ? QStringLiteral("-") : QString()) + fs.CurrencyString + num;
            break;
        }
        case 'e': s = QString::number(static_cast<double>(v.ToExtended()), 'E', prec < 0 ? 15 : prec); break;
        case 'g': s = FloatToStr(v.ToExtended()); break;
        case 'p': s = QString::number(v.ToInt64(), 16).toUpper().rightJustified(16, QLatin1Char('0')); break;
        case 's': s = v.ToString(); if (prec >= 0) s = s.left(prec); break;
        default: throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        }
        if (s.size() < width) s = left ? s.leftJustified(width) : s.rightJustified(width);
        out += s;
        i = j;
    }
    return out;
}

TDateTime DateArg(const QList<TfsValue>& a, int i)
{
    if (i >= a.size()) return TDateTime();
    const Variant& v = a[i].V;
    if (v.IsNullOrEmpty()) return TDateTime();
    if (v.IsString()) {
        TDateTime d;
        if (TryStrToDateTime(v.RawString(), d) || TryStrToDateTime(v.RawString(), d, TFormatSettings::Invariant())) return d;
    }
    return v.ToDateTime();
}

}  // namespace

QString fsFormat(const QString& format, const QList<Variant>& args) { return DelphiFormat(format, args); }

int fsCheckTextSize(qint64 size, const QString& what)
{
    if (size > fsMaxTextSize)
        throw EfsScriptError(QStringLiteral("%1 %2 is beyond the largest text a report prints (%3 characters)")
                                 .arg(what).arg(size).arg(fsMaxTextSize));
    return static_cast<int>(std::max<qint64>(size, std::numeric_limits<int>::min()));
}

int BuiltinMaxParams(const QString& name)
{
    static const QHash<QString, int> max = [] {
        QHash<QString, int> h;
        for (const char* f : {"now", "date", "time"}) h.insert(QString::fromLatin1(f), 0);
        for (const char* f : {"strtointdef", "formatfloat", "formatcurr", "formatdatetime", "format", "pos", "stringofchar",
                              "comparetext", "comparestr", "sametext", "inttohex", "power", "incday"})
            h.insert(QString::fromLatin1(f), 2);
        for (const char* f : {"copy", "iif", "encodedate"}) h.insert(QString::fromLatin1(f), 3);
        h.insert(QStringLiteral("stringreplace"), 4);
        return h;
    }();
    return max.value(name, 1);
}

const QHash<QString, Builtin>& Builtins()
{
    static const QHash<QString, Builtin> b = [] {
        QHash<QString, Builtin> h;
        h.insert("inttostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(IntToStr(a[0].V.ToInt64())); });
        h.insert("floattostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(FloatToStr(NumArg(a, 0))); });
        h.insert("currtostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(CurrToStr(Currency::FromDouble(NumArg(a, 0)))); });
        h.insert("strtoint", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToInt64(Arg(a, 0)))); });
        h.insert("strtointdef", [](QList<TfsValue>& a) { Need(a, 2); qint64 v; return TfsValue(Variant(TryStrToInt64(Arg(a, 0), v) ? v : IntArg(a, 1))); });
        h.insert("strtofloat", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToFloat(Arg(a, 0)))); });
        h.insert("strtocurr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(Currency::FromDouble(StrToFloat(Arg(a, 0))))); });
        h.insert("strtodate", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToDate(Arg(a, 0)))); });
        h.insert("strtodatetime", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToDateTime(Arg(a, 0)))); });
        h.insert("formatfloat", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(FormatFloat(Arg(a, 0), NumArg(a, 1))); });
        h.insert("formatcurr", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(FormatCurr(Arg(a, 0), Currency::FromDouble(NumArg(a, 1)))); });
        h.insert("formatdatetime", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(FormatDateTime(Arg(a, 0), DateArg(a, 1))); });
        h.insert("datetostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(DateToStr(DateArg(a, 0))); });
        h.insert("timetostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(TimeToStr(DateArg(a, 0))); });
        h.insert("datetimetostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(DateTimeToStr(DateArg(a, 0))); });
        h.insert("format", [](QList<TfsValue>& a) {
            Need(a, 1);
            QList<Variant> items = a.size() > 1 ? (a[1].IsSet ? a[1].Items : QList<Variant>{a[1].V}) : QList<Variant>{};
            return TfsValue(DelphiFormat(Arg(a, 0), items));
        });
        h.insert("copy", [](QList<TfsValue>& a) {
            Need(a, 2);
            const QString s = Arg(a, 0);
            qint64 i = IntArg(a, 1), n = a.size() > 2 ? IntArg(a, 2) : s.size();
            if (i < 1) i = 1;
            if (i > s.size() || n <= 0) return TfsValue(QString());
            return TfsValue(s.mid(static_cast<int>(i - 1), static_cast<int>(std::min<qint64>(n, s.size()))));
        });
        h.insert("pos", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(Arg(a, 1).indexOf(Arg(a, 0)) + 1)); });
        h.insert("length", [](QList<TfsValue>& a) {
            Need(a, 1);
            return TfsValue(Variant(static_cast<qint64>(a[0].IsSet ? a[0].Items.size() : a[0].V.ToString().size())));
        });
        h.insert("trim", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Arg(a, 0).trimmed()); });
        h.insert("trimleft", [](QList<TfsValue>& a) {
            Need(a, 1);
            QString s = Arg(a, 0);
            int i = 0;
            while (i < s.size() && s[i] <= QLatin1Char(' ')) ++i;
            return TfsValue(s.mid(i));
        });
        h.insert("trimright", [](QList<TfsValue>& a) {
            Need(a, 1);
            QString s = Arg(a, 0);
            int i = s.size();
            while (i > 0 && s[i - 1] <= QLatin1Char(' ')) --i;
            return TfsValue(s.left(i));
        });
        h.insert("uppercase", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Arg(a, 0).toUpper()); });
        h.insert("lowercase", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Arg(a, 0).toLower()); });
        h.insert("ansiuppercase", h.value("uppercase"));
        h.insert("ansilowercase", h.value("lowercase"));
        h.insert("stringofchar", [](QList<TfsValue>& a) {
            Need(a, 2);
            const QString c = Arg(a, 0);
            const int n = fsCheckTextSize(std::max<qint64>(0, IntArg(a, 1)), QStringLiteral("StringOfChar count"));
            return TfsValue(QString(n, c.isEmpty() ? QChar(' ') : c[0]));
        });
        h.insert("stringreplace", [](QList<TfsValue>& a) {
            Need(a, 3);
            QString s = Arg(a, 0);
            const QString from = Arg(a, 1), to = Arg(a, 2);
            bool all = false, ic = false;
            if (a.size() > 3)
                for (const Variant& f : a[3].Items) {
                    all |= f.ToString().compare(QLatin1String("rfReplaceAll"), Qt::CaseInsensitive) == 0;
                    ic |= f.ToString().compare(QLatin1String("rfIgnoreCase"), Qt::CaseInsensitive) == 0;
                }
            if (from.isEmpty()) return TfsValue(s);
            const Qt::CaseSensitivity cs = ic ? Qt::CaseInsensitive : Qt::CaseSensitive;
            if (all) return TfsValue(s.replace(from, to, cs));
            const int p = s.indexOf(from, 0, cs);
            if (p >= 0) s.replace(p, from.size(), to);
            return TfsValue(s);
        });
        h.insert("comparetext", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(QString::compare(Arg(a, 0), Arg(a, 1), Qt::CaseInsensitive))); });
        h.insert("comparestr", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(QString::compare(Arg(a, 0), Arg(a, 1), Qt::CaseSensitive))); });
        h.insert("sametext", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(QString::compare(Arg(a, 0), Arg(a, 1), Qt::CaseInsensitive) == 0)); });
        h.insert("quotedstr", [](QList<TfsValue>& a) { Need(a, 1); QString s = Arg(a, 0); s.replace(QLatin1String("'"), QLatin1String("''")); return TfsValue(QLatin1Char('\'') + s + QLatin1Char('\'')); });
        h.insert("inttohex", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(IntToHex(static_cast<quint64>(IntArg(a, 0)), fsCheckTextSize(IntArg(a, 1), QStringLiteral("IntToHex digits")))); });
        h.insert("chr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(QString(QChar(static_cast<char16_t>(IntArg(a, 0))))); });
        h.insert("ord", [](QList<TfsValue>& a) {
            Need(a, 1);
            if (a[0].V.IsString()) { const QString s = a[0].V.RawString(); return TfsValue(Variant(s.isEmpty() ? 0 : s[0].unicode())); }
            return TfsValue(Variant(a[0].V.Type() == TVarType::Boolean ? (a[0].V.RawInt() ? 1 : 0) : a[0].V.ToInt64()));
        });
        h.insert("iif", [](QList<TfsValue>& a) { Need(a, 3); return fsvar::ToBool(a[0].V) ? a[1] : a[2]; });
        h.insert("round", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(RoundBankers(NumArg(a, 0)))); });
        h.insert("trunc", [](QList<TfsValue>& a) {
            Need(a, 1);
            const long double t = std::trunc(NumArg(a, 0));
            if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) throw EfsScriptError(QStringLiteral("Integer overflow"));
            return TfsValue(Variant(static_cast<qint64>(t)));
        });
        h.insert("int", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(std::trunc(NumArg(a, 0)))); });
        h.insert("frac", [](QList<TfsValue>& a) { Need(a, 1); const long double v = NumArg(a, 0); return TfsValue(Variant(v - std::trunc(v))); });
        h.insert("abs", [](QList<TfsValue>& a) {
            Need(a, 1);
            if (a[0].V.Type() == TVarType::Integer) {
                if (a[0].V.RawInt() == std::numeric_limits<qint64>::min()) throw EfsScriptError(QStringLiteral("Integer overflow"));
                return TfsValue(Variant(std::llabs(a[0].V.RawInt())));
            }
            return TfsValue(Variant(std::fabs(NumArg(a, 0))));
        });
        h.insert("sqrt", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(std::sqrt(NumArg(a, 0)))); });
        h.insert("power", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(std::pow(NumArg(a, 0), NumArg(a, 1)))); });
        h.insert("now", [](QList<TfsValue>&) { return TfsValue(Variant(Now())); });
        h.insert("date", [](QList<TfsValue>&) { return TfsValue(Variant(Date())); });
        h.insert("time", [](QList<TfsValue>&) { return TfsValue(Variant(Time())); });
        h.insert("encodedate", [](QList<TfsValue>& a) { Need(a, 3); return TfsValue(Variant(EncodeDate(static_cast<int>(IntArg(a, 0)), static_cast<int>(IntArg(a, 1)), static_cast<int>(IntArg(a, 2))))); });
        h.insert("incday", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(IncDay(DateArg(a, 0), static_cast<int>(IntArg(a, 1, 1))))); });
        h.insert("dayofweek", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(DayOfWeek(DateArg(a, 0)))); });
        auto part = [](int which) {
            return [which](QList<TfsValue>& a) {
                Need(a, 1);
                int y, m, d;
                DecodeDate(DateArg(a, 0), y, m, d);
                return TfsValue(Variant(which == 0 ? y : which == 1 ? m : d));
            };
        };
        h.insert("yearof", part(0));
        h.insert("monthof", part(1));
        h.insert("dayof", part(2));
        h.insert("vartostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(a[0].V.ToString()); });
        h.insert("varisnull", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(a[0].V.IsNullOrEmpty())); });
        h.insert("isnull", h.value("varisnull"));
        h.insert("nulltoempty", [](QList<TfsValue>& a) { Need(a, 1); return a[0].V.IsNullOrEmpty() ? TfsValue(QString()) : a[0]; });
        h.insert("showmessage", [](QList<TfsValue>&) { return TfsValue(); });
        return h;
    }();
    return b;
}

// ---------------------------------------------------------------------------------------------
// TfsScript

TfsScript::TfsScript() : d(std::make_unique<TImpl>(this))
{
    // One instance of each registered function module per script.
    QList<ModuleEntry> modules;
    {
        QMutexLocker lock(&RegistryLock());
        modules = Registry();
    }
    for (const auto& m : modules) FModules.push_back(m.Factory(this));
}

TfsScript::~TfsScript()
{
    FModules.clear();
}

void TfsScript::AddMethod(const QString& declaration, TfsCallMethod handler, const QString& category, const QString& description)
{
    TfsFunctionInfo info = Parser(declaration).ParseDeclaration();
    info.Declaration = declaration;
    info.Category = category;
    info.Description = description;
    info.Handler = std::move(handler);
    const QString key = info.Name.toLower();
    auto it = FFunctionIndex.constFind(key);
    if (it != FFunctionIndex.constEnd()) {
        FFunctions[*it] = info;
        return;
    }
    FFunctionIndex.insert(key, FFunctions.size());
    FFunctions.append(info);
}

const TfsFunctionInfo* TfsScript::FindFunction(const QString& name) const
{
    auto it = FFunctionIndex.constFind(name.toLower());
    return it == FFunctionIndex.constEnd() ? nullptr : &FFunctions[*it];
}

QStringList TfsScript::BuiltinFunctions()
{
    QStringList r = Builtins().keys();
    r << "inc" << "dec" << "delete" << "insert" << "exceptionmessage";
    r.sort();
    return r;
}

void TfsScript::SetLines(const QString& text)
{
    Program p = Parser(text).ParseProgram();
    d->Prog = std::move(p);
    d->InitGlobals();
}

void TfsScript::Execute()
{
    d->InitGlobals();
    if (d->Prog.Main) d->Exec(d->Prog.Main.get());
}

bool TfsScript::HasProcedure(const QString& name) const
{
    return d->Prog.Procs.contains(name.toLower());
}

TfsValue TfsScript::Call(const QString& name, const QList<TfsValue>& args)
{
    TfsNode at;
    at.Kind = nCall;
    at.Name = name.toLower();
    at.Orig = name;
    QList<TfsValue> a = args;
    TfsValue r;
    if (!d->CallByName(&at, at.Name, a, r)) throw EfsScriptError(QStringLiteral("Undeclared identifier: '%1'").arg(name));
    return r;
}

TfsExpr TfsScript::ParseExpression(const QString& text) const
{
    return Parser(text).ParseWholeExpression();
}

TfsValue TfsScript::EvaluateValue(const TfsExpr& expr)
{
    return d->Eval(expr.get());
}

void TfsScript::SetVariable(const QString& name, const TfsValue& value)
{
    d->Globals.Vars.insert(name.toLower(), value);
}

bool TfsScript::GetVariable(const QString& name, TfsValue& value) const
{
    auto it = d->Globals.Vars.constFind(name.toLower());
    if (it == d->Globals.Vars.constEnd()) return false;
    value = *it;
    return true;
}

void TfsScript::ForEachCall(const TfsExpr& expr, const QStringList& names,
                            const std::function<void(const TfsNode*, const QString&, const QList<TfsExpr>&)>& fn)
{
    if (!expr) return;
    if (expr->Kind == nCall && names.contains(expr->Name, Qt::CaseInsensitive)) {
        QList<TfsExpr> args(expr->Args.begin(), expr->Args.end());
        fn(expr.get(), expr->Name, args);
        return;  // an aggregate inside an aggregate is evaluated by the outer one
    }
    for (const auto& a : expr->Args) ForEachCall(a, names, fn);
}
