#pragma once
// Reads SQL Server statement texts the way SQL Server reads them, for tests that cannot run a
// server: what a literal expression stores, which names a statement's brackets hold, where a
// script's statements end. Written from SQL Server's documented rules, not from the program's
// writers:
//  - a character string constant is 'text' or N'text'; '' inside stands for one apostrophe;
//  - a backslash right before a line break (LF, or CR LF) inside a string constant is a line
//    continuation: SQL Server drops the backslash and the line break;
//  - a delimited identifier is [name], "]]" inside standing for one "]"; an identifier is at most
//    128 characters (Msg 103);
//  - CHAR(n) is the character n; "+" joins texts; CAST('' AS VARCHAR(MAX)) is an empty text.
#include <QList>
#include <QString>
#include <QStringList>

namespace mssql_reader {

// One string constant starting at i (at the apostrophe, or at the N before it): its value as
// stored; i is left after the closing apostrophe. False when it never closes.
inline bool ReadStringConstant(const QString& s, qsizetype& i, QString& value)
{
    if (i < s.size() && (s[i] == u'N' || s[i] == u'n'))
        ++i;
    if (i >= s.size() || s[i] != u'\'')
        return false;
    value.clear();
    for (++i; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\'') {
            if (i + 1 < s.size() && s[i + 1] == u'\'') {
                value += u'\'';
                ++i;
                continue;
            }
            ++i;
            return true;
        }
        if (c == u'\\' && i + 1 < s.size() && s[i + 1] == u'\n') {
            ++i;  // line continuation: both go
            continue;
        }
        if (c == u'\\' && i + 2 < s.size() && s[i + 1] == u'\r' && s[i + 2] == u'\n') {
            i += 2;
            continue;
        }
        value += c;
    }
    return false;
}

// One delimited identifier starting at i ("["): its name; i is left after the "]".
inline bool ReadBracketName(const QString& s, qsizetype& i, QString& name)
{
    name.clear();
    for (++i; i < s.size(); ++i) {
        if (s[i] == u']') {
            if (i + 1 < s.size() && s[i + 1] == u']') {
                name += u']';
                ++i;
                continue;
            }
            ++i;
            return true;
        }
        name += s[i];
    }
    return false;
}

// The value SQL Server stores for a literal expression as the writers make them: string
// constants, CHAR(n) and CAST('' AS VARCHAR(MAX)) joined by "+", or NULL (isNull set). False with
// error set when the expression is anything else.
inline bool ReadTextExpression(const QString& expr, QString& value, bool& isNull, QString& error)
{
    value.clear();
    isNull = false;
    const QString t = expr.trimmed();
    if (t.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0) {
        isNull = true;
        return true;
    }
    qsizetype i = 0;
    bool expectTerm = true;
    while (i < t.size()) {
        if (t[i].isSpace()) {
            ++i;
            continue;
        }
        if (!expectTerm) {
            if (t[i] != u'+') {
                error = QStringLiteral("\"+\" expected at %1 of: %2").arg(i).arg(t);
                return false;
            }
            ++i;
            expectTerm = true;
            continue;
        }
        static const QString kCast = QStringLiteral("CAST('' AS VARCHAR(MAX))");
        if (t.mid(i, kCast.size()).compare(kCast, Qt::CaseInsensitive) == 0) {
            i += kCast.size();
        } else if (t.mid(i, 5).compare(QLatin1String("CHAR("), Qt::CaseInsensitive) == 0) {
            const qsizetype close = t.indexOf(u')', i);
            bool ok = false;
            const int code = close < 0 ? -1 : t.mid(i + 5, close - i - 5).toInt(&ok);
            if (!ok || code < 0 || code > 255) {
                error = QStringLiteral("bad CHAR() at %1 of: %2").arg(i).arg(t);
                return false;
            }
            value += QChar(code);
            i = close + 1;
        } else {
            QString part;
            if (!ReadStringConstant(t, i, part)) {
                error = QStringLiteral("no closed string constant at %1 of: %2").arg(i).arg(t);
                return false;
            }
            value += part;
        }
        expectTerm = false;
    }
    if (expectTerm) {
        error = QStringLiteral("the expression ends without a term: %1").arg(t);
        return false;
    }
    return true;
}

// The delimited identifiers of a statement in order, string constants passed over. False when a
// constant or a name never closes.
inline bool BracketNames(const QString& s, QStringList& names)
{
    names.clear();
    qsizetype i = 0;
    while (i < s.size()) {
        if (s[i] == u'\'' || ((s[i] == u'N' || s[i] == u'n') && i + 1 < s.size() && s[i + 1] == u'\''
                              && (i == 0 || !(s[i - 1].isLetterOrNumber() || s[i - 1] == u'_')))) {
            QString ignored;
            if (!ReadStringConstant(s, i, ignored))
                return false;
        } else if (s[i] == u'[') {
            QString name;
            if (!ReadBracketName(s, i, name))
                return false;
            names.append(name);
        } else {
            ++i;
        }
    }
    return true;
}

// The items of a parenthesised list starting at i ("("), split at top-level commas, string
// constants and brackets passed over; i is left after the ")".
inline bool ReadList(const QString& s, qsizetype& i, QStringList& items)
{
    items.clear();
    if (i >= s.size() || s[i] != u'(')
        return false;
    int depth = 0;
    QString current;
    for (++i; i < s.size();) {
        const QChar c = s[i];
        if (c == u'\'' || ((c == u'N' || c == u'n') && i + 1 < s.size() && s[i + 1] == u'\'')) {
            const qsizetype start = i;
            QString ignored;
            if (!ReadStringConstant(s, i, ignored))
                return false;
            current += s.mid(start, i - start);
            continue;
        }
        if (c == u'[') {
            const qsizetype start = i;
            QString ignored;
            if (!ReadBracketName(s, i, ignored))
                return false;
            current += s.mid(start, i - start);
            continue;
        }
        if (c == u'(')
            ++depth;
        if (c == u')') {
            if (depth == 0) {
                items.append(current.trimmed());
                ++i;
                return true;
            }
            --depth;
        }
        if (c == u',' && depth == 0) {
            items.append(current.trimmed());
            current.clear();
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    return false;
}

// "INSERT INTO [T] ([a], [b]) VALUES(x, y);" read back: the table, the columns (empty when the
// statement names none) and the value expressions. False when it is no such statement.
struct TInsert {
    QString Table;
    QStringList Columns;
    QStringList Values;
};

inline bool ReadInsert(const QString& statement, TInsert& out)
{
    const QString s = statement.trimmed();
    if (!s.startsWith(QLatin1String("INSERT INTO ")))
        return false;
    qsizetype i = 12;
    if (i >= s.size() || s[i] != u'[' || !ReadBracketName(s, i, out.Table))
        return false;
    while (i < s.size() && s[i] == u' ')
        ++i;
    out.Columns.clear();
    if (i < s.size() && s[i] == u'(') {
        QStringList quoted;
        if (!ReadList(s, i, quoted))
            return false;
        for (const QString& q : quoted) {
            qsizetype j = 0;
            QString name;
            if (q.isEmpty() || q[0] != u'[' || !ReadBracketName(q, j, name) || j != q.size())
                return false;
            out.Columns.append(name);
        }
        while (i < s.size() && s[i] == u' ')
            ++i;
    }
    if (s.mid(i, 6) != QLatin1String("VALUES"))
        return false;
    i += 6;
    if (!ReadList(s, i, out.Values))
        return false;
    return s.mid(i).trimmed() == QLatin1String(";") || s.mid(i).trimmed().isEmpty();
}

} // namespace mssql_reader
