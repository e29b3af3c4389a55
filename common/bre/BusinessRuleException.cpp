/*
 * Packs a business-rule error into an exception message and unpacks it again. The message is a
 * marker followed by a JSON object whose Code, Data and Msg values are all strings. Each
 * constructor builds its message through BuildMessage; those that take values first pass Msg and
 * Values through FormatParams. ParseBusinessRuleMessage finds the marker and hands the rest of the
 * text to ReadPairs. ReadPairs tries nlohmann's strict parser under a depth limit, and falls back
 * to TLenientReader for texts whose backslashes were left raw.
 */
#include "common/bre/BusinessRuleException.h"

#include "common/util/Util.h"

#include <QMap>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

// ParseBusinessRuleMessage looks for this text anywhere in a message, so a prefix that outer
// layers put in front of it does no harm.
const QString Marker = QStringLiteral("#EBusinessRuleException");

// A JSON string literal. Backslashes and control characters are escaped too, so that every
// message (a path, a text with line breaks) reads back as it was written.
QString JsonString(const QString& text)
{
    QString r;
    r.reserve(text.size() + 2);
    r += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': r += QStringLiteral("\\\""); break;
        case u'\\': r += QStringLiteral("\\\\"); break;
        case u'\b': r += QStringLiteral("\\b"); break;
        case u'\f': r += QStringLiteral("\\f"); break;
        case u'\n': r += QStringLiteral("\\n"); break;
        case u'\r': r += QStringLiteral("\\r"); break;
        case u'\t': r += QStringLiteral("\\t"); break;
        default:
            if (u < 0x20)
                r += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                r += c;
        }
    }
    r += QLatin1Char('"');
    return r;
}

using TPairs = QMap<QString, QString>;

// Reader for the messages of peers that still write the old form: only double quotes were
// escaped, so backslashes and raw control characters stand for themselves. Accepts one object of
// string, number and literal values that ends where the text ends.
class TLenientReader {
public:
    explicit TLenientReader(const QString& text) : FText(text) {}

    // Any syntax error, or text left over after the closing brace, yields nullopt rather than a
    // partial map. If a name appears twice, the later value wins, because QMap::insert overwrites.
    std::optional<TPairs> ReadObject()
    {
        TPairs pairs;
        SkipBlanks();
        if (!Take(u'{'))
            return std::nullopt;
        SkipBlanks();
        // An empty object {} skips the loop and returns an empty map, which
        // ParseBusinessRuleMessage treats as no message.
        if (!Take(u'}')) {
            for (;;) {
                SkipBlanks();
                QString name;
                if (!ReadString(name))
                    return std::nullopt;
                SkipBlanks();
                if (!Take(u':'))
                    return std::nullopt;
                SkipBlanks();
                QString value;
                if (!ReadValue(value))
                    return std::nullopt;
                pairs.insert(name, value);
                SkipBlanks();
                if (Take(u','))
                    continue;
                if (Take(u'}'))
                    break;
                return std::nullopt;
            }
        }
        SkipBlanks();
        if (FPos != FText.size())
            return std::nullopt;
        return pairs;
    }

private:
    bool AtEnd() const { return FPos >= FText.size(); }

    bool Take(char16_t c)
    {
        if (!AtEnd() && FText.at(FPos) == c) {
            ++FPos;
            return true;
        }
        return false;
    }

    void SkipBlanks()
    {
        while (!AtEnd() && (FText.at(FPos) == u' ' || FText.at(FPos) == u'\t' || FText.at(FPos) == u'\r'
                            || FText.at(FPos) == u'\n'))
            ++FPos;
    }

    // Only backslash followed by a quote is an escape. Any other backslash is kept along with the
    // character after it, so a raw path such as C:\new reads back with its backslash and n intact.
    // Returns false if the closing quote never comes, and appends to out.
    bool ReadString(QString& out)
    {
        if (!Take(u'"'))
            return false;
        while (!AtEnd()) {
            const QChar c = FText.at(FPos++);
            if (c == u'"')
                return true;
            if (c == u'\\' && !AtEnd() && FText.at(FPos) == u'"') {
                out += u'"';
                ++FPos;
                continue;
            }
            out += c;
        }
        return false;
    }

    // An unquoted value is the run of letters, digits, signs and dots. It is accepted only if the
    // run is true, false or null, or converts to a double. For example, 42 gives the text 42,
    // while a nested object or array fails here.
    bool ReadValue(QString& out)
    {
        if (!AtEnd() && FText.at(FPos) == u'"')
            return ReadString(out);
        const qsizetype start = FPos;
        while (!AtEnd()) {
            const QChar c = FText.at(FPos);
            if (!(c.isLetterOrNumber() || c == u'-' || c == u'+' || c == u'.'))
                break;
            ++FPos;
        }
        out = FText.mid(start, FPos - start);
        static const QStringList Literals = {QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("null")};
        if (Literals.contains(out))
            return true;
        bool ok = false;
        out.toDouble(&ok);
        return ok;
    }

    // This member is a reference, so the reader must not outlive the text passed to its
    // constructor; ReadPairs uses it within a single expression.
    const QString& FText;
    qsizetype FPos = 0;
};

// Returns nullopt when neither parser accepts the text or the nesting is too deep. A strictly
// valid text that is not an object, such as a bare number, gives an empty map.
std::optional<TPairs> ReadPairs(const QString& text)
{
    const std::string utf8 = text.toStdString();
    // A message is one object of plain values. Deeper nesting is no message of ours, and turning
    // such a value into text would recurse once per level; this runs on every error shown, so it
    // gives up instead of raising.
    constexpr int kMaxDepth = 64;
    bool tooDeep = false;
    // The parser calls this for each event with its current depth, and returning false stops
    // parsing, which leaves a discarded value. The flag records why parsing stopped, so that too
    // deep is told apart from malformed text, which goes on to the lenient reader.
    const auto limitDepth = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    // The third argument turns exceptions off, so invalid input yields a discarded value instead
    // of throwing.
    const nlohmann::json value = nlohmann::json::parse(utf8, limitDepth, false);
    if (tooDeep)
        return std::nullopt;
    if (value.is_discarded())
        return TLenientReader(text).ReadObject();
    TPairs pairs;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            pairs.insert(QString::fromStdString(it.key()), TUtil::GetJSONStr(&it.value()));
    }
    return pairs;
}

}  // namespace

// Code is written as a JSON string, not a number, and the keys always come in the order Code,
// Data, Msg. For example, Code 7, Msg Hi and no data give the marker followed by
// {"Code":"7","Data":"","Msg":"Hi"}.
QString EBusinessRuleException::BuildMessage(int Code, const QString& Msg, const QString& Data)
{
    return Marker + QLatin1Char('{') + JsonString(QStringLiteral("Code")) + QLatin1Char(':')
           + JsonString(QString::number(Code)) + QLatin1Char(',') + JsonString(QStringLiteral("Data")) + QLatin1Char(':')
           + JsonString(Data) + QLatin1Char(',') + JsonString(QStringLiteral("Msg")) + QLatin1Char(':') + JsonString(Msg)
           + QLatin1Char('}');
}

// Code stays 0 and Data stays empty, but the message still carries Code "0".
EBusinessRuleException::EBusinessRuleException(const QString& Msg) : Exception(BuildMessage(0, Msg, QString()))
{
}

EBusinessRuleException::EBusinessRuleException(const QString& Msg, const TVariantList& Values)
    : EBusinessRuleException(FormatParams(Msg, Values))
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const QString& Msg)
    : Exception(BuildMessage(Code, Msg, QString())), FCode(Code)
{
}

// The trailing int only tells this private overload apart from the public template, which forwards
// here with 0.
EBusinessRuleException::EBusinessRuleException(int Code, const QString& Msg, const TData& Data, int)
    : Exception(BuildMessage(Code, Msg, Data.Text)), FCode(Code), FData(Data.Text)
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const QString& Msg, const TVariantList& Values)
    : EBusinessRuleException(Code, FormatParams(Msg, Values))
{
}

EBusinessRuleException::EBusinessRuleException(int Code, const QString& Msg, const QString& AData,
                                               const TVariantList& Values)
    : EBusinessRuleException(Code, FormatParams(Msg, Values), TData(AData), 0)
{
}

TBusinessRuleException ParseBusinessRuleMessage(const QString& AMessage)
{
    TBusinessRuleException result;
    // Everything after the first marker is parsed, and both parsers reject trailing text, so the
    // object must run to the end of the message.
    const qsizetype at = AMessage.indexOf(Marker);
    if (at < 0)
        return result;
    const std::optional<TPairs> pairs = ReadPairs(AMessage.mid(at + Marker.size()));
    // An empty object counts as no message, so the result stays all-empty.
    if (!pairs || pairs->isEmpty())
        return result;
    // A missing key reads as an empty string.
    result.Code = pairs->value(QStringLiteral("Code"));
    result.Msg = pairs->value(QStringLiteral("Msg"));
    result.Data = pairs->value(QStringLiteral("Data"));
    return result;
}
