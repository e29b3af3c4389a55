/*
 * Holds the helpers every driver shares: the error kind of any exception, buffering of a streamed
 * result as Variants, scanning of SQL text for ":name" markers and DELIMITER batches, and reading
 * and writing of server date and time texts. Both scanners step over quoted runs with SkipQuoted
 * and over comments with SkipComment, so the two treat them alike. Dates and times are parsed with
 * Digits and ParseTimePart into TDateTime values counted in days, with the time of day as a
 * fraction.
 */
#include "platform/db/DbDriver.h"

#include "platform/core/DateUtils.h"

#include <QSet>

TDbErrorKind DbErrorKind(const std::exception& error)
{
    // A pointer dynamic_cast gives nullptr for any exception outside the EDAError family, so such
    // errors count as Other, while EDAOutcomeUnknown keeps its own kind.
    const auto* database = dynamic_cast<const EDAError*>(&error);
    return database ? database->Kind() : TDbErrorKind::Other;
}

void TDbBufferSink::AddRow(const TDbCell* cells, int count)
{
    QList<Variant> row;
    row.reserve(count);
    for (int i = 0; i < count; ++i) {
        const TDbCell& c = cells[i];
        switch (c.Kind) {
        case TDbCell::kNull: row.append(Variant::Null()); break;
        case TDbCell::kInteger: row.append(Variant(static_cast<qint64>(c.Int))); break;
        case TDbCell::kFloat: row.append(Variant(c.Float)); break;
        // Text and blob bytes are copied into owned values because a cell's Data is only valid
        // during AddRow.
        case TDbCell::kText: row.append(Variant(QString::fromUtf8(c.Data, c.Length))); break;
        case TDbCell::kBlob: row.append(Variant(QByteArray(c.Data, c.Length))); break;
        }
    }
    Rows.append(std::move(row));
}

namespace {

bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Skips a quoted run starting at i (the opening quote); a doubled quote stays inside.
qsizetype SkipQuoted(const QString& s, qsizetype i)
{
    // Example: for 'it''s' starting at 0, the doubled quote at 3 and 4 is stepped over as a pair,
    // and 7 is returned, just past the closing quote. An unclosed quote runs to the end of s.
    const QChar q = s[i];
    ++i;
    while (i < s.size()) {
        if (s[i] == q) {
            if (i + 1 < s.size() && s[i + 1] == q) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

// Skips a comment at i when there is one; returns i unchanged otherwise.
qsizetype SkipComment(const QString& s, qsizetype i)
{
    if (s[i] == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
        qsizetype e = s.indexOf(u'\n', i);
        return e < 0 ? s.size() : e + 1;
    }
    if (s[i] == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
        qsizetype e = s.indexOf(QLatin1String("*/"), i + 2);
        return e < 0 ? s.size() : e + 2;
    }
    return i;
}

} // namespace

QList<TDbParamMarker> FindParamMarkers(const QString& sql)
{
    QList<TDbParamMarker> result;
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        // Quotes are tested before comments, so "--" or ":x" inside a string is left alone.
        if (c == u'\'' || c == u'"' || c == u'`') {
            i = SkipQuoted(sql, i);
            continue;
        }
        if (c == u'[') {  // a bracketed name ("]]" inside stands for "]")
            for (++i; i < n; ++i) {
                if (sql[i] == u']') {
                    if (i + 1 < n && sql[i + 1] == u']') {
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
            }
            continue;
        }
        qsizetype after = SkipComment(sql, i);
        if (after != i) {
            i = after;
            continue;
        }
        if (c == u':') {
            // Both colons are consumed, so in "x::int" the name after them is read as plain text
            // and gives no marker.
            if (i + 1 < n && sql[i + 1] == u':') {  // a cast, not a parameter
                i += 2;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            // A colon with no name character after it gives no marker. Example: ":id," at 5 gives
            // Name "id", Start 5, Length 3.
            if (j > i + 1)
                result.append({sql.mid(i + 1, j - i - 1), i, j - i});
            i = j;
            continue;
        }
        ++i;
    }
    return result;
}

QStringList ParamNames(const QString& sql)
{
    QStringList names;
    QSet<QString> seen;
    for (const TDbParamMarker& m : FindParamMarkers(sql)) {
        // Names are compared in upper case, so ":Id" and ":ID" count once, spelled as first seen.
        const QString key = m.Name.toUpper();
        if (!seen.contains(key)) {
            seen.insert(key);
            names.append(m.Name);
        }
    }
    return names;
}

QStringList SplitScriptBatches(const QString& script)
{
    QStringList batches;
    QString delimiter = QStringLiteral(";");
    QString current;
    bool hasCode = false;
    auto flush = [&]() {
        // A piece is dropped when it holds only spaces, ';' and comments, because those never set
        // hasCode.
        if (hasCode && !current.trimmed().isEmpty())
            batches.append(current.trimmed());
        current.clear();
        hasCode = false;
    };
    qsizetype i = 0;
    const qsizetype n = script.size();
    bool lineStart = true;
    while (i < n) {
        if (lineStart) {
            // A client-side "DELIMITER x" line changes how the rest is cut.
            qsizetype j = i;
            while (j < n && (script[j] == u' ' || script[j] == u'\t'))
                ++j;
            // The check runs only at a line start, after spaces and tabs. A "DELIMITER" line with
            // nothing after it stays ordinary text, and an accepted one is not part of any batch.
            if (script.mid(j, 10).compare(QLatin1String("DELIMITER "), Qt::CaseInsensitive) == 0) {
                qsizetype e = script.indexOf(u'\n', j);
                if (e < 0)
                    e = n;
                const QString d = script.mid(j + 10, e - j - 10).trimmed();
                if (!d.isEmpty()) {
                    flush();
                    delimiter = d;
                    i = e < n ? e + 1 : n;
                    continue;
                }
            }
            lineStart = false;
        }
        const QChar c = script[i];
        if (c == u'\'' || c == u'"' || c == u'`') {
            qsizetype e = SkipQuoted(script, i);
            current += script.mid(i, e - i);
            hasCode = true;
            i = e;
            continue;
        }
        qsizetype after = SkipComment(script, i);
        if (after != i) {
            current += script.mid(i, after - i);
            // A comment that ended with its newline leaves the next line open to a DELIMITER
            // check.
            if (script[after - 1] == u'\n')
                lineStart = true;
            i = after;
            continue;
        }
        // Under ";" nothing is cut. Example: "DELIMITER //", "BEGIN SELECT 1; END//", "DELIMITER
        // ;", "SELECT 2;" give the batches "BEGIN SELECT 1; END" and "SELECT 2;".
        if (delimiter != QLatin1String(";") && script.mid(i, delimiter.size()) == delimiter) {
            flush();
            i += delimiter.size();
            continue;
        }
        current += c;
        if (!c.isSpace() && c != u';')
            hasCode = true;
        if (c == u'\n')
            lineStart = true;
        ++i;
    }
    flush();
    return batches;
}

namespace {

inline bool Digits(const char* p, int count, int& value)
{
    value = 0;
    for (int k = 0; k < count; ++k) {
        // Only ASCII digits are accepted, and there is no sign, so "-1" fails.
        if (p[k] < '0' || p[k] > '9')
            return false;
        value = value * 10 + (p[k] - '0');
    }
    return true;
}

// "hh:nn:ss[.fraction]" at p; returns the fraction of a day.
bool ParseTimePart(const char* p, qsizetype length, double& value)
{
    int h, m, s;
    // Hours may be up to 99, so "30:00:00" gives 1.25 days. Minutes and seconds must be at most
    // 59.
    if (length < 8 || p[2] != ':' || p[5] != ':' || !Digits(p, 2, h) || !Digits(p + 3, 2, m) || !Digits(p + 6, 2, s))
        return false;
    int ms = 0;
    if (length > 8) {
        if (p[8] != '.')
            return false;
        int scale = 100;
        for (qsizetype k = 9; k < length; ++k) {
            if (p[k] < '0' || p[k] > '9')
                return false;
            // Only the first three fraction digits count, as milliseconds, and later ones are
            // checked but dropped. Example: "12:30:00.5" gives ms 500 and (43200000 + 1800000 +
            // 500) / 86400000, about 0.52084.
            if (scale > 0) {
                ms += (p[k] - '0') * scale;
                scale /= 10;
            }
        }
    }
    if (m > 59 || s > 59)
        return false;
    value = (h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms) / 86400000.0;
    return true;
}

} // namespace

bool ParseDbDateTime(const char* data, qsizetype length, TDateTime& value)
{
    // Dashes at 4 and 7 mark a date. Any other text is read as a time alone.
    if (length >= 10 && data[4] == '-' && data[7] == '-') {
        int y, mo, d;
        if (!Digits(data, 4, y) || !Digits(data + 5, 2, mo) || !Digits(data + 8, 2, d))
            return false;
        double days = 0;
        if (y == 0 && mo == 0 && d == 0) {
            // "0000-00-00" gives day 0, the same as a time without a date.
            days = 0;  // the server's zero date
        } else {
            TDateTime date;
            if (!TryEncodeDate(y, mo, d, date))
                return false;
            days = date.Val;
        }
        double time = 0;
        if (length > 10) {
            // The time may follow the date after a space or a 'T'.
            if (data[10] != ' ' && data[10] != 'T')
                return false;
            if (!ParseTimePart(data + 11, length - 11, time))
                return false;
        }
        // Dates before 1899-12-30 are negative with the time counted away from zero.
        value = TDateTime(days >= 0 ? days + time : days - time);
        return true;
    }
    double time = 0;
    if (!ParseTimePart(data, length, time))
        return false;
    value = TDateTime(time);
    return true;
}

QString FormatDbDate(TDateTime value)
{
    int y, m, d;
    DecodeDate(value, y, m, d);
    return QString::asprintf("%04d-%02d-%02d", y, m, d);
}

QString FormatDbTime(TDateTime value)
{
    int h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    // Milliseconds are written as three digits, and only when they are not zero.
    return ms ? QString::asprintf("%02d:%02d:%02d.%03d", h, n, s, ms) : QString::asprintf("%02d:%02d:%02d", h, n, s);
}

QString FormatDbDateTime(TDateTime value)
{
    // The date and the time are joined by a single space, the same form ParseDbDateTime reads
    // back.
    return FormatDbDate(value) + u' ' + FormatDbTime(value);
}
