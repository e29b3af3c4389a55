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
//  - CHAR(n) is the character n (0 to 255), NCHAR(n) the UTF-16 unit n (0 to 65535); "+" joins
//    texts; CAST('' AS VARCHAR(MAX)) and CAST(N'' AS NVARCHAR(MAX)) are empty texts;
//  - a line holding only GO (any case, blanks around it) ends a batch of sqlcmd and SSMS;
//  - an index key holds no VARCHAR(MAX) or VARBINARY(MAX) column (Msg 1919), and at most 900 bytes
//    on every version (1700 for a nonclustered index from SQL Server 2016 on; Msg 1944, 1945,
//    1946): VARCHAR(n) takes n bytes in a one-byte code page, INT 4, BIGINT 8, BIT 1, DATE 3,
//    TIME 5, DATETIME2 8, FLOAT 8, DECIMAL 5, 9, 13 or 17 by its precision; INCLUDE takes any.
#include <QList>
#include <QPair>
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
        static const QString kNCast = QStringLiteral("CAST(N'' AS NVARCHAR(MAX))");
        const bool nchar = t.mid(i, 6).compare(QLatin1String("NCHAR("), Qt::CaseInsensitive) == 0;
        if (t.mid(i, kCast.size()).compare(kCast, Qt::CaseInsensitive) == 0) {
            i += kCast.size();
        } else if (t.mid(i, kNCast.size()).compare(kNCast, Qt::CaseInsensitive) == 0) {
            i += kNCast.size();
        } else if (nchar || t.mid(i, 5).compare(QLatin1String("CHAR("), Qt::CaseInsensitive) == 0) {
            const qsizetype open = i + (nchar ? 6 : 5);
            const qsizetype close = t.indexOf(u')', i);
            bool ok = false;
            const int code = close < 0 ? -1 : t.mid(open, close - open).toInt(&ok);
            if (!ok || code < 0 || code > (nchar ? 65535 : 255)) {
                error = QStringLiteral("bad CHAR() or NCHAR() at %1 of: %2").arg(i).arg(t);
                return false;
            }
            value += QChar(char16_t(code));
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

// The string constants of a statement in order, each with whether it is a Unicode constant
// (N'...'), delimited identifiers passed over. False when a constant or a name never closes.
struct TConstant {
    bool Unicode = false;
    QString Value;
};

inline bool StringConstants(const QString& s, QList<TConstant>& constants)
{
    constants.clear();
    qsizetype i = 0;
    while (i < s.size()) {
        const bool unicode = (s[i] == u'N' || s[i] == u'n') && i + 1 < s.size() && s[i + 1] == u'\''
                             && (i == 0 || !(s[i - 1].isLetterOrNumber() || s[i - 1] == u'_'));
        if (s[i] == u'\'' || unicode) {
            TConstant constant;
            constant.Unicode = unicode;
            if (!ReadStringConstant(s, i, constant.Value))
                return false;
            constants.append(constant);
        } else if (s[i] == u'[') {
            QString ignored;
            if (!ReadBracketName(s, i, ignored))
                return false;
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

// The batches of a script as sqlcmd sends them: the text between lines that hold only GO.
inline QStringList SplitBatches(const QString& script)
{
    QStringList batches;
    QString current;
    for (const QString& line : script.split(u'\n')) {
        QString bare = line;
        if (bare.endsWith(u'\r'))
            bare.chop(1);
        if (bare.trimmed().compare(QLatin1String("GO"), Qt::CaseInsensitive) == 0) {
            batches.append(current);
            current.clear();
            continue;
        }
        current += line + u'\n';
    }
    if (!current.trimmed().isEmpty())
        batches.append(current);
    return batches;
}

// "CREATE TABLE [T] ( [a] TYPE NULL, ..., PRIMARY KEY (k) )" read back: the table, each column's
// name and type as written, and the key's columns (bracketed or not).
struct TCreateTable {
    QString Table;
    QStringList Columns;
    QStringList Types;
    QStringList Key;
};

inline bool ReadCreateTable(const QString& statement, TCreateTable& out)
{
    const QString s = statement.trimmed();
    if (!s.startsWith(QLatin1String("CREATE TABLE ")))
        return false;
    qsizetype i = 13;
    if (i >= s.size() || s[i] != u'[' || !ReadBracketName(s, i, out.Table))
        return false;
    while (i < s.size() && s[i].isSpace())
        ++i;
    QStringList items;
    if (!ReadList(s, i, items))
        return false;
    out.Columns.clear();
    out.Types.clear();
    out.Key.clear();
    for (const QString& item : items) {
        if (item.startsWith(QLatin1String("PRIMARY KEY"))) {
            qsizetype j = item.indexOf(u'(');
            QStringList keys;
            if (j < 0 || !ReadList(item, j, keys))
                return false;
            for (const QString& key : keys) {
                qsizetype k = 0;
                QString name = key;
                if (key.startsWith(u'[') && !ReadBracketName(key, k, name))
                    return false;
                out.Key.append(name);
            }
            continue;
        }
        qsizetype j = 0;
        QString name;
        if (item.isEmpty() || item[0] != u'[' || !ReadBracketName(item, j, name))
            return false;
        QString type = item.mid(j).trimmed();
        for (const char* tail : {" NOT NULL", " NULL"}) {
            if (type.endsWith(QLatin1String(tail))) {
                type.chop(qsizetype(qstrlen(tail)));
                break;
            }
        }
        out.Columns.append(name);
        out.Types.append(type.trimmed());
    }
    return true;
}

// "CREATE [UNIQUE] INDEX [n] ON [T]( [a] ASC, ... ) [INCLUDE ( [b], ... )] [WHERE ...]" read back.
struct TCreateIndex {
    QString Name;
    QString Table;
    QStringList Key;
    QStringList Included;
};

inline bool ReadCreateIndex(const QString& statement, TCreateIndex& out)
{
    const QString s = statement.trimmed();
    if (!s.startsWith(QLatin1String("CREATE ")))
        return false;
    qsizetype i = s.indexOf(QLatin1String("INDEX ["));
    if (i < 0)
        return false;
    i += 6;
    if (!ReadBracketName(s, i, out.Name) || s.mid(i, 5) != QLatin1String(" ON ["))
        return false;
    i += 4;
    if (!ReadBracketName(s, i, out.Table))
        return false;
    while (i < s.size() && s[i].isSpace())
        ++i;
    const auto names = [&](QStringList& target) {
        QStringList items;
        if (!ReadList(s, i, items))
            return false;
        target.clear();
        for (const QString& item : items) {
            qsizetype j = 0;
            QString name;
            if (item.isEmpty() || item[0] != u'[' || !ReadBracketName(item, j, name))
                return false;
            const QString rest = item.mid(j).trimmed();
            if (!rest.isEmpty() && rest != QLatin1String("ASC") && rest != QLatin1String("DESC"))
                return false;
            target.append(name);
        }
        return true;
    };
    if (!names(out.Key))
        return false;
    while (i < s.size() && s[i].isSpace())
        ++i;
    out.Included.clear();
    if (s.mid(i, 7) == QLatin1String("INCLUDE")) {
        i += 7;
        while (i < s.size() && s[i].isSpace())
            ++i;
        if (!names(out.Included))
            return false;
    }
    return true;
}

// A batch "DECLARE @v NVARCHAR(MAX) = <text expression>" followed by "EXEC (@v)": the statement
// the batch runs. False when the batch is no such pair.
inline bool ReadDeclaredExec(const QString& batch, QString& statement, QString& error)
{
    const QString s = batch.trimmed();
    static const QString kDeclare = QStringLiteral("DECLARE @");
    if (!s.startsWith(kDeclare)) {
        error = QStringLiteral("no DECLARE: ") + s.left(80);
        return false;
    }
    const qsizetype nameEnd = s.indexOf(u' ', kDeclare.size());
    const QString variable = s.mid(kDeclare.size() - 1, nameEnd - kDeclare.size() + 1);
    const QString type = QStringLiteral(" NVARCHAR(MAX) = ");
    if (nameEnd < 0 || s.mid(nameEnd, type.size()) != type) {
        error = QStringLiteral("no NVARCHAR(MAX) variable: ") + s.left(80);
        return false;
    }
    const QString exec = QStringLiteral("EXEC (") + variable + u')';
    const qsizetype lineEnd = s.indexOf(u'\n');
    if (lineEnd < 0 || s.mid(lineEnd + 1).trimmed() != exec) {
        error = QStringLiteral("the statement after the DECLARE is not ") + exec;
        return false;
    }
    bool isNull = false;
    return ReadTextExpression(s.mid(nameEnd + type.size(), lineEnd - nameEnd - type.size()), statement, isNull, error) && !isNull;
}

// The most bytes a column of the written type takes in an index key, or -1 when SQL Server takes
// it in no key (VARCHAR(MAX), VARBINARY(MAX), TEXT, IMAGE); -2 for a type this reader does not know.
inline int KeyBytesOfType(const QString& type)
{
    const QString t = type.toUpper().simplified();
    if (t.endsWith(QLatin1String("(MAX)")) || t == QLatin1String("TEXT") || t == QLatin1String("IMAGE")
        || t == QLatin1String("NTEXT") || t == QLatin1String("XML"))
        return -1;
    const qsizetype open = t.indexOf(u'(');
    const QString base = open < 0 ? t : t.left(open);
    const QString args = open < 0 ? QString() : t.mid(open + 1, t.indexOf(u')') - open - 1);
    if (base == QLatin1String("VARCHAR") || base == QLatin1String("CHAR") || base == QLatin1String("VARBINARY")
        || base == QLatin1String("BINARY"))
        return args.toInt();
    if (base == QLatin1String("NVARCHAR") || base == QLatin1String("NCHAR"))
        return 2 * args.toInt();
    if (base == QLatin1String("DECIMAL") || base == QLatin1String("NUMERIC")) {
        const int precision = args.section(u',', 0, 0).toInt();
        return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
    }
    static const QList<QPair<QString, int>> fixed = {
        {QStringLiteral("BIT"), 1},  {QStringLiteral("TINYINT"), 1}, {QStringLiteral("SMALLINT"), 2},
        {QStringLiteral("INT"), 4},  {QStringLiteral("BIGINT"), 8},  {QStringLiteral("REAL"), 4},
        {QStringLiteral("FLOAT"), 8}, {QStringLiteral("DATE"), 3},   {QStringLiteral("TIME"), 5},
        {QStringLiteral("DATETIME"), 8}, {QStringLiteral("DATETIME2"), 8}, {QStringLiteral("SMALLDATETIME"), 4},
        {QStringLiteral("UNIQUEIDENTIFIER"), 16}};
    for (const auto& [name, bytes] : fixed)
        if (base == name)
            return bytes;
    return -2;
}

} // namespace mssql_reader
