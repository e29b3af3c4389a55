/*
 * Splits a CREATE TABLE statement into its head, its comma-separated items and its tail, and
 * rebuilds it with one item per line. It also reads a column item's name and nullability, and
 * rewrites a column item for a new field type. Every step works on a flat token list from
 * Tokenize, where a quoted string, a quoted name or a whole parenthesised group is one token.
 * Keywords are matched only on unquoted words, so text inside quotes or parentheses never counts
 * as a keyword.
 */
#include "connections/tabledefs/CreateTableText.h"

#include "connections/ddl/DDL.h"
#include "connections/tabledefs/TableDefs.h"

#include <QSet>

namespace {

// One lexical piece of an item; Kind decides whether Upper exposes it for keyword matching and
// whether Unquoted strips it.
struct TToken {
    enum TKind { kWord, kName, kString, kGroup, kOther };
    TKind Kind = kOther;
    QString Text;
    bool Spaced = false;  // whitespace stood before it
};

bool IsWordChar(QChar c)
{
    // The dot keeps a qualified name or a number such as 12.5 together as one word.
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'.';
}

// The end of a quoted part starting at i (the quote itself), a doubled closing quote inside
// standing for one; a backslash escapes in MySQL's literals.
qsizetype SkipQuoted(const QString& s, qsizetype i, QChar close, bool backslash)
{
    const qsizetype n = s.size();
    // Starts past the opening quote; an unterminated quote runs to the end and returns the text's
    // size.
    for (++i; i < n; ++i) {
        if (backslash && s[i] == u'\\') {
            ++i;
            continue;
        }
        if (s[i] == close) {
            // For example, 'it''s' is read as a single literal ending after its last quote.
            if (i + 1 < n && s[i + 1] == close) {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return n;
}

// The end of a parenthesised group starting at i, quotes inside passed over.
qsizetype SkipGroup(const QString& s, qsizetype i)
{
    const qsizetype n = s.size();
    int depth = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == u'\'') {
            i = SkipQuoted(s, i, u'\'', true);
            continue;
        }
        if (c == u'"' || c == u'`') {
            i = SkipQuoted(s, i, c, false);
            continue;
        }
        if (c == u'[') {
            i = SkipQuoted(s, i, u']', false);
            continue;
        }
        // The index moves before the depth check, so the value returned is just past the closing
        // parenthesis.
        ++i;
        if (c == u'(')
            ++depth;
        else if (c == u')' && --depth == 0)
            return i;
    }
    return n;
}

QList<TToken> Tokenize(const QString& s)
{
    QList<TToken> tokens;
    const qsizetype n = s.size();
    qsizetype i = 0;
    bool spaced = false;
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            spaced = true;
            ++i;
            continue;
        }
        TToken t;
        t.Spaced = spaced;
        spaced = false;
        // Any character not handled below becomes a one-character token of kind kOther, such as a
        // comma or an operator.
        qsizetype end = i + 1;
        if (c == u'\'') {
            t.Kind = TToken::kString;
            end = SkipQuoted(s, i, u'\'', true);
        } else if (c == u'"' || c == u'`') {
            t.Kind = TToken::kName;
            end = SkipQuoted(s, i, c, false);
        } else if (c == u'[') {
            t.Kind = TToken::kName;
            end = SkipQuoted(s, i, u']', false);
        } else if (c == u'(') {
            t.Kind = TToken::kGroup;
            end = SkipGroup(s, i);
        } else if (IsWordChar(c) || ((c == u'-' || c == u'+') && i + 1 < n && s[i + 1].isDigit())) {
            t.Kind = TToken::kWord;
            for (end = i + 1; end < n && IsWordChar(s[end]); ++end) {
            }
        }
        t.Text = s.mid(i, end - i);
        tokens.append(t);
        i = end;
    }
    return tokens;
}

QString Join(const QList<TToken>& tokens)
{
    QString text;
    for (const TToken& t : tokens) {
        // Whitespace is rebuilt as one blank only where it stood in the source, so "now()" stays
        // unspaced and "DEFAULT 0" keeps its blank.
        if (!text.isEmpty() && t.Spaced)
            text += u' ';
        text += t.Text;
    }
    return text;
}

QString Unquoted(const TToken& t)
{
    if (t.Kind != TToken::kName)
        return t.Text;
    // Strips the first and last characters and halves doubled closers, so "[a]]b]" yields a]b.
    const QChar close = t.Text[0] == u'[' ? u']' : t.Text[0];
    QString inner = t.Text.mid(1, t.Text.size() - 2);
    return inner.replace(QString(2, close), QString(close));
}

QString Upper(const TToken& t)
{
    // Strings, names and groups give an empty text, so a quoted word never equals a keyword.
    return t.Kind == TToken::kWord ? t.Text.toUpper() : QString();
}

bool IsTextKind(const QString& kind)
{
    return kind == QLatin1String("varchar") || kind == QLatin1String("text");
}

} // namespace

bool TCreateTableText::Parse(const QString& AText, TCreateTableText& AOut)
{
    // The item list: the first parenthesis outside quotes (the table's name may hold one).
    const qsizetype n = AText.size();
    qsizetype open = -1;
    // Only name quotes are skipped before the list; a string literal cannot stand before it in the
    // statement's head.
    for (qsizetype i = 0; i < n && open < 0;) {
        const QChar c = AText[i];
        if (c == u'"' || c == u'`')
            i = SkipQuoted(AText, i, c, false);
        else if (c == u'[')
            i = SkipQuoted(AText, i, u']', false);
        else if (c == u'(')
            open = i;
        else
            ++i;
    }
    if (open < 0)
        return false;
    const qsizetype end = SkipGroup(AText, open);
    // Fails when the group is never closed, because then the last character scanned is not a
    // parenthesis.
    if (end > n || AText[end - 1] != u')')
        return false;
    // Head keeps the opening parenthesis and Tail begins with the closing one, so Text can put
    // them back around the items.
    AOut.Head = AText.left(open + 1);
    AOut.Tail = AText.mid(end - 1);
    AOut.Items.clear();
    const QString inner = AText.mid(open + 1, end - open - 2);
    qsizetype start = 0;
    // The loop runs one step past the end so the last item is flushed like the others; commas
    // inside quotes or nested groups such as decimal(10,2) do not split.
    for (qsizetype i = 0; i <= inner.size();) {
        if (i == inner.size() || inner[i] == u',') {
            const QString item = inner.mid(start, i - start).trimmed();
            if (!item.isEmpty())
                AOut.Items.append(item);
            start = ++i;
            continue;
        }
        const QChar c = inner[i];
        if (c == u'\'')
            i = SkipQuoted(inner, i, u'\'', true);
        else if (c == u'"' || c == u'`')
            i = SkipQuoted(inner, i, c, false);
        else if (c == u'[')
            i = SkipQuoted(inner, i, u']', false);
        else if (c == u'(')
            i = SkipGroup(inner, i);
        else
            ++i;
    }
    return true;
}

QString TCreateTableText::Text() const
{
    return Head + QStringLiteral("\r\n  ") + Items.join(QStringLiteral(",\r\n  ")) + QStringLiteral("\r\n") + Tail;
}

QString CreateItemColumnName(const QString& AItem)
{
    const QList<TToken> tokens = Tokenize(AItem);
    if (tokens.isEmpty())
        return QString();
    static const QSet<QString> constraints = {
        QStringLiteral("CONSTRAINT"), QStringLiteral("PRIMARY"), QStringLiteral("UNIQUE"), QStringLiteral("CHECK"),
        QStringLiteral("FOREIGN"), QStringLiteral("KEY"), QStringLiteral("INDEX"), QStringLiteral("FULLTEXT"),
        QStringLiteral("SPATIAL"), QStringLiteral("PERIOD")};
    // Table-level items such as PRIMARY KEY (...) or CONSTRAINT x ... have no column name and give
    // an empty result.
    if (tokens[0].Kind == TToken::kWord && constraints.contains(Upper(tokens[0])))
        return QString();
    return Unquoted(tokens[0]);
}

bool CreateItemNotNull(const QString& AItem)
{
    const QList<TToken> tokens = Tokenize(AItem);
    // Starts after the column name, so a column literally named NOT is never read as the keyword.
    for (qsizetype i = 1; i + 1 < tokens.size(); ++i) {
        const QString word = Upper(tokens[i]);
        const QString next = Upper(tokens[i + 1]);
        if ((word == QLatin1String("NOT") && next == QLatin1String("NULL"))
            || (word == QLatin1String("PRIMARY") && next == QLatin1String("KEY")))
            return true;
    }
    return false;
}

QString ChangedColumnItem(const TDdlDialect& d, const QString& AItem, const TFieldDef& ACurrent, const TFieldDef& ATarget,
                          bool ANotNull)
{
    const QList<TToken> tokens = Tokenize(AItem);
    static const QSet<QString> attributes = {
        QStringLiteral("CONSTRAINT"), QStringLiteral("PRIMARY"), QStringLiteral("NOT"), QStringLiteral("NULL"),
        QStringLiteral("UNIQUE"), QStringLiteral("CHECK"), QStringLiteral("DEFAULT"), QStringLiteral("COLLATE"),
        QStringLiteral("REFERENCES"), QStringLiteral("GENERATED"), QStringLiteral("AS"), QStringLiteral("AUTO_INCREMENT"),
        QStringLiteral("AUTOINCREMENT"), QStringLiteral("COMMENT"), QStringLiteral("ON"), QStringLiteral("CHARACTER"),
        QStringLiteral("CHARSET"), QStringLiteral("KEY"), QStringLiteral("INVISIBLE"), QStringLiteral("IDENTITY")};
    // Skips the name and the old type's tokens, such as varchar and (40), up to the first
    // attribute keyword.
    qsizetype first = 1;
    while (first < tokens.size() && !attributes.contains(Upper(tokens[first])))
        ++first;
    const QString currentKind = FieldTypeToSchemaType(ACurrent.DataType);
    const QString targetKind = FieldTypeToSchemaType(ATarget.DataType);
    const bool sameKind = currentKind == targetKind;
    const bool texts = IsTextKind(currentKind) && IsTextKind(targetKind);

    QList<TToken> kept;
    for (qsizetype i = first; i < tokens.size();) {
        const QString word = Upper(tokens[i]);
        // Consumes up to count tokens, keeping them only when keep is true, and stops at the end
        // of the list.
        auto take = [&](qsizetype count, bool keep) {
            for (qsizetype k = 0; k < count && i < tokens.size(); ++k, ++i)
                if (keep)
                    kept.append(tokens[i]);
        };
        if (word == QLatin1String("NOT") && i + 1 < tokens.size() && Upper(tokens[i + 1]) == QLatin1String("NULL")) {
            take(2, false);
        } else if (word == QLatin1String("NULL")) {
            take(1, false);
        } else if (word == QLatin1String("DEFAULT") && i + 1 < tokens.size()) {
            // A value or a function call; a NULL default cannot stand beside NOT NULL.
            qsizetype count = 2;
            // An unspaced group after the value is its argument list, as in DEFAULT now(), and
            // goes with it.
            if (i + 2 < tokens.size() && tokens[i + 2].Kind == TToken::kGroup && !tokens[i + 2].Spaced)
                count = 3;
            const bool nullDefault = Upper(tokens[i + 1]) == QLatin1String("NULL");
            // For "`Name` varchar(40) NOT NULL DEFAULT 'x' COLLATE utf8_bin" moved to a wider
            // varchar, NOT NULL is dropped while DEFAULT 'x' and COLLATE utf8_bin are kept.
            take(count, sameKind && !(nullDefault && ANotNull));
        } else if (word == QLatin1String("ON") && i + 1 < tokens.size() && Upper(tokens[i + 1]) == QLatin1String("UPDATE")) {
            qsizetype count = 3;
            if (i + 3 < tokens.size() && tokens[i + 3].Kind == TToken::kGroup && !tokens[i + 3].Spaced)
                count = 4;
            take(count, sameKind);
        } else if (word == QLatin1String("CHARACTER") && i + 1 < tokens.size() && Upper(tokens[i + 1]) == QLatin1String("SET")) {
            take(3, texts);
        } else if (word == QLatin1String("CHARSET") || word == QLatin1String("COLLATE")) {
            take(2, texts);
        } else if (word == QLatin1String("COMMENT")) {
            take(2, true);
        } else {
            take(1, true);
        }
    }
    // The item's own name token is reused with its quoting; the target's quoted name is used only
    // when the item is empty.
    QString text = tokens.isEmpty() ? d.Quote(ATarget.Name) : tokens[0].Text;
    text += u' ' + GetFieldDefTypeStatement(d, ATarget).trimmed();
    const QString rest = Join(kept);
    if (!rest.isEmpty())
        text += u' ' + rest;
    // Nullability is always written last and explicitly, since every NOT NULL and NULL of the old
    // item was dropped above.
    text += ANotNull ? QStringLiteral(" NOT NULL") : QStringLiteral(" NULL");
    return text;
}
