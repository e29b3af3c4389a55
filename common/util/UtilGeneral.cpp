// Variant conversions, text tools, numbers, display formats, JSON readers, streams, picture
// sizes and address lines.
#include "common/util/Util.h"

#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"
#include "platform/core/Format.h"

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>
#include <cmath>
#include <cstring>

// Shared by every display format below. A value of 2 makes FormatDecimalDisplay give "0.00", and
// -2 gives the same, since only the absolute value is used.
int DisplayDecimals = 0;

// ---- Variant conversions ----

int TUtil::VarToInt(const Variant& AValue)
{
    if (AValue.IsNullOrEmpty())
        return 0;
    // Strings are parsed rather than converted, so text such as "abc" gives 0 instead of raising.
    if (AValue.IsString()) {
        int v;
        return TryStrToInt(AValue.RawString(), v) ? v : 0;
    }
    return AValue.ToInt();
}

qint64 TUtil::VarToInt64(const Variant& AValue)
{
    if (AValue.IsNullOrEmpty())
        return 0;
    if (AValue.IsString()) {
        qint64 v;
        return TryStrToInt64(AValue.RawString(), v) ? v : 0;
    }
    return AValue.ToInt64();
}

Extended TUtil::VarToExtended(const Variant& AValue)
{
    if (AValue.IsNullOrEmpty())
        return 0;
    // As in VarToInt, text that does not parse as a number gives 0.
    if (AValue.IsString()) {
        long double v;
        return TryStrToFloat(AValue.RawString(), v) ? v : 0;
    }
    return AValue.ToExtended();
}

TDateTime TUtil::VarToDate(const Variant& AValue)
{
    if (AValue.IsNullOrEmpty())
        return TDateTime();
    return AValue.ToDateTime();
}

bool TUtil::VarToBoolean(const Variant& AValue)
{
    if (AValue.IsNullOrEmpty())
        return false;
    return AValue.ToBool();
}

QString TUtil::VarToString(const Variant& AValue)
{
    // Byte content is decoded as UTF-8 text instead of going through the Variant's own conversion.
    if (AValue.IsBytes())
        return QString::fromUtf8(AValue.RawBytes());
    return AValue.ToString();
}

Currency TUtil::ToCurrency(const Variant& AValue)
{
    if (AValue.IsNullOrEmpty())
        return Currency();
    return AValue.ToCurrency();
}

QString TUtil::BoolToStr(bool AVal)
{
    return AVal ? QStringLiteral("True") : QStringLiteral("False");
}

// ---- Texts ----

namespace {

// Repeats the pad until text plus pad reaches the length; an empty pad cannot lengthen anything.
QString PadFor(qsizetype have, int len, const QString& pad)
{
    // Gives nothing when the text already reaches the length or the pad is empty, so the callers
    // then only trim.
    if (pad.isEmpty() || have >= len)
        return QString();
    const qsizetype missing = len - have;
    // The repeat count is rounded up, so the pad may overshoot. With 5 characters missing and pad
    // "ab", it repeats 3 times and gives 6 characters; LPad and RPad then cut the result to
    // length.
    return pad.repeated((missing + pad.size() - 1) / pad.size());
}

}  // namespace

QString TUtil::LPad(const Variant& AText, int ALen, const QString& APad)
{
    if (ALen < 0)
        ALen = 0;
    const QString text = AText.ToString();
    const QString padded = PadFor(text.size(), ALen, APad) + text;
    // Keeps the rightmost ALen characters, which also cuts a text that is already longer.
    // LPad("7", 3, "0") gives "007", and LPad("12345", 3, "0") gives "345".
    return padded.size() > ALen ? padded.right(ALen) : padded;
}

QString TUtil::RPad(const Variant& AText, int ALen, const QString& APad)
{
    if (ALen < 0)
        ALen = 0;
    const QString text = AText.ToString();
    const QString padded = text + PadFor(text.size(), ALen, APad);
    // Keeps the leftmost ALen characters instead, so RPad("12345", 3, "0") gives "123".
    return padded.size() > ALen ? padded.left(ALen) : padded;
}

QString TUtil::Join(const QString& AValue, const QString& ASeparator)
{
    QStringList pieces;
    if (ASeparator.isEmpty()) {
        // Nothing to split at: the whole text is one piece.
        if (!AValue.isEmpty())
            pieces << AValue;
    } else {
        qsizetype pos = 0;
        // Each separator ends a piece. A trailing separator adds no empty piece, because the loop
        // stops at the end of the text. A leading one does yield an empty first piece: ";a" splits
        // into "" and "a".
        while (pos < AValue.size()) {
            const qsizetype sep = AValue.indexOf(ASeparator, pos);
            if (sep < 0) {
                pieces << AValue.mid(pos);
                break;
            }
            pieces << AValue.mid(pos, sep - pos);
            pos = sep + ASeparator.size();
        }
    }
    QString result;
    for (const QString& piece : pieces) {
        if (!result.isEmpty())
            result += QLatin1Char(',');
        // Each piece becomes a quoted literal, and the literals are joined by commas: Join("a;b",
        // ";") gives "'a','b'".
        result += QLatin1Char('\'') + FixQuote(piece) + QLatin1Char('\'');
    }
    // An empty value gives " '' " rather than an empty text.
    if (result.isEmpty())
        result = QStringLiteral(" '' ");
    return result;
}

QString TUtil::ExtractString(const QString& ASeparator, QString& AValue)
{
    // An empty separator is treated as not found.
    const qsizetype pos = ASeparator.isEmpty() ? -1 : AValue.indexOf(ASeparator);
    QString result;
    // Without a separator, the whole text is returned and AValue is emptied. Otherwise AValue
    // loses the piece and the separator: "a,b,c" with "," returns "a" and leaves "b,c".
    if (pos < 0) {
        result = AValue;
        AValue.clear();
    } else {
        result = AValue.left(pos);
        AValue.remove(0, pos + ASeparator.size());
    }
    return result;
}

QString TUtil::DeleteNonDigits(const QString& AValue)
{
    QString r;
    for (QChar c : AValue) {
        if (c >= u'0' && c <= u'9')
            r += c;
    }
    return r;
}

QString TUtil::FormatCardHolder(const QString& ACardHolder)
{
    QString r = ACardHolder;
    // Each insert shifts the later characters, so indexes 4, 9 and 14 leave groups of four:
    // "1234567890123456" becomes "1234 5678 9012 3456". A text shorter than an index gets that
    // space appended at its end.
    for (int pos : {5, 10, 15})
        r.insert(qMin<qsizetype>(pos - 1, r.size()), QLatin1Char(' '));
    return r;
}

bool TUtil::StrEquals(const QString& AStr1, const QString& AStr2)
{
    return AStr1.compare(AStr2, Qt::CaseInsensitive) == 0;
}

// The needle comes first and the haystack second, and the comparison is case-sensitive.
bool TUtil::StrStartsWith(const QString& ANeedle, const QString& AHaystack)
{
    return AHaystack.startsWith(ANeedle, Qt::CaseSensitive);
}

bool TUtil::ExistsInArray(const QString& AValue, const QStringList& AArray)
{
    return AArray.contains(AValue, Qt::CaseSensitive);
}

bool TUtil::ExistsInIntegerArray(qint64 AValue, const QList<qint64>& AArray)
{
    return AArray.contains(AValue);
}

QString TUtil::DecodeString(const QString& AText)
{
    // The text is encoded with the ANSI code page, and those bytes are then read back as UTF-8.
    return QString::fromUtf8(AnsiEncode(AText));
}

QString TUtil::Unicode2UTF8(const QByteArray& ABytes)
{
    auto decode = [&](QStringDecoder::Encoding encoding, qsizetype skip) {
        QStringDecoder decoder(encoding);
        return QString(decoder.decode(QByteArrayView(ABytes).sliced(skip)));
    };
    // A leading byte-order mark picks the decoder and is skipped. Text without one is decoded with
    // the ANSI code page.
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        return decode(QStringDecoder::Utf8, 3);
    if (ABytes.startsWith("\xFF\xFE"))
        return decode(QStringDecoder::Utf16LE, 2);
    if (ABytes.startsWith("\xFE\xFF"))
        return decode(QStringDecoder::Utf16BE, 2);
    return AnsiDecode(ABytes);
}

// ---- Numbers ----

Extended TUtil::SecureDiv(Extended ADivisor, Extended ADividend)
{
    // A zero ADividend returns 0 instead of dividing, so no infinity or NaN is returned.
    if (ADividend == 0)
        return 0;
    return ADivisor / ADividend;
}

Extended TUtil::SimpleRound(Extended AToRound)
{
    // Truncates to hundredths after a nudge of 0.0001 away from zero, which absorbs binary error.
    // For 1.15, the product 1.15 * 100 is stored just under 115; the nudge lifts it past 115, so
    // it yields 1.15. 1.239 still yields 1.23.
    const Extended hundredths = AToRound >= 0 ? AToRound * 100 + 0.0001L : AToRound * 100 - 0.0001L;
    return std::trunc(hundredths) / 100;
}

QString TUtil::PrettyValue(qint64 AValue, const QString& ALabel, const QString& APlural, bool AIgnoreZeroValue)
{
    if (AValue == 0 && AIgnoreZeroValue)
        return QString();
    // The singular label is used for a value of 1, and also whenever no plural is given.
    const QString& label = (AValue == 1 || APlural.isEmpty()) ? ALabel : APlural;
    return QString::number(AValue) + label;
}

QString TUtil::PrettyTime(TDateTime ATime, bool AIgnoreZeroValue)
{
    int hour, min, sec, msec;
    DecodeTime(ATime, hour, min, sec, msec);
    // Whole days are folded into the hours, so 1.5 days gives 36 hours.
    const auto days = static_cast<qint64>(std::trunc(ATime.Val));
    const quint16 hours = static_cast<quint16>(days * 24 + hour);
    // Hours, minutes and seconds are left out when zero. Milliseconds are left out only if
    // AIgnoreZeroValue is set, so 1.5 days gives "36h 0ms" when it is false.
    return PrettyValue(hours, QStringLiteral("h "), QString(), true) + PrettyValue(min, QStringLiteral("m "), QString(), true)
           + PrettyValue(sec, QStringLiteral("s "), QString(), true)
           + PrettyValue(msec, QStringLiteral("ms"), QString(), AIgnoreZeroValue);
}

// ---- Display formats ----

namespace {

QString DisplayZeros()
{
    return QString(std::abs(DisplayDecimals), QLatin1Char('0'));
}

}  // namespace

QString TUtil::FormatIntegerDisplay()
{
    return QStringLiteral("0");
}

QString TUtil::FormatDecimalDisplay()
{
    return QStringLiteral("0.") + DisplayZeros();
}

QString TUtil::FormatNumericDisplay()
{
    return QStringLiteral("#,##0.") + DisplayZeros();
}

QString TUtil::FormatPercentageDisplay()
{
    return QStringLiteral("#,##0.") + DisplayZeros() + QStringLiteral(" %");
}

QString TUtil::FormatCurrencyDisplay()
{
    // The currency symbol is wrapped in double quotes so the pattern shows it as literal text.
    // CurrencyFormat 1 puts it after the number, 2 before it with a space, 3 after it with a
    // space, and any other value before it with no space. With "$" and two decimals, format 0
    // gives "\"$\"#,##0.00".
    const TFormatSettings& fs = FormatSettings();
    const QString symbol = QLatin1Char('"') + fs.CurrencyString + QLatin1Char('"');
    const QString number = FormatNumericDisplay();
    switch (fs.CurrencyFormat) {
    case 1: return number + symbol;
    case 2: return symbol + QLatin1Char(' ') + number;
    case 3: return number + QLatin1Char(' ') + symbol;
    default: return symbol + number;
    }
}

QString TUtil::FormatDateDisplay()
{
    return FormatSettings().ShortDateFormat;
}

QString TUtil::StrInteger(Extended AValue)
{
    return FormatFloat(FormatIntegerDisplay(), AValue);
}

QString TUtil::StrDecimal(Extended AValue)
{
    return FormatFloat(FormatDecimalDisplay(), AValue);
}

QString TUtil::StrNumeric(Extended AValue)
{
    return FormatFloat(FormatNumericDisplay(), AValue);
}

QString TUtil::StrPercentage(Extended AValue)
{
    return FormatFloat(FormatPercentageDisplay(), AValue);
}

QString TUtil::StrMoney(Extended AValue)
{
    return FormatCurr(FormatCurrencyDisplay(), Currency::FromDouble(AValue));
}

// ---- Dates and JSON ----

namespace {

int Part(const QString& digits, qsizetype from, qsizetype count)
{
    // Missing or non-numeric digits read as 0, and TryEncodeDate or TryEncodeTime then judge the
    // result.
    return StrToIntDef(digits.mid(from, count), 0);
}

}  // namespace

TDateTime TUtil::GetDateYYYYMMDD(const QString& AValue)
{
    // Dashes are dropped, so dashed and plain eight-digit forms are read alike: digits 0–3 are the
    // year, 4–5 the month and 6–7 the day. An invalid date gives the empty TDateTime.
    const QString text = QString(AValue).remove(QLatin1Char('-'));
    TDateTime d;
    if (!TryEncodeDate(Part(text, 0, 4), Part(text, 4, 2), Part(text, 6, 2), d))
        return TDateTime();
    return d;
}

TDateTime TUtil::JSONToDateTime(const QString& AValue)
{
    // Only digits count, so separators of any kind are ignored. Year-first order is tried before
    // day-month-year order, in which digits 0–1 are the day, 2–3 the month and 4–7 the year.
    const QString digits = DeleteNonDigits(AValue);
    TDateTime date;
    if (!TryEncodeDate(Part(digits, 0, 4), Part(digits, 4, 2), Part(digits, 6, 2), date)
        && !TryEncodeDate(Part(digits, 4, 4), Part(digits, 2, 2), Part(digits, 0, 2), date))
        return TDateTime();
    TDateTime time;
    // The time always comes from digit 8 onwards: hours, minutes, seconds, then three digits of
    // milliseconds. Absent digits read as 0, so a bare date gives midnight. An invalid time
    // discards the whole value.
    if (!TryEncodeTime(Part(digits, 8, 2), Part(digits, 10, 2), Part(digits, 12, 2), Part(digits, 14, 3), time))
        return TDateTime();
    return TDateTime(date.Val + time.Val);
}

Decimal TUtil::JsonToDecimal(const QString& AValue)
{
    const TFormatSettings& fs = FormatSettings();
    QString text = AValue;
    // JSON always uses "." as its decimal point. Swapping it for the locale's separator lets
    // TryStrToFloat parse the text with these settings; text that does not parse gives 0.
    text.replace(QLatin1Char('.'), fs.DecimalSeparator);
    long double v;
    return TryStrToFloat(text, v, fs) ? v : 0;
}

namespace {

template <typename Json>
QString JsonValueText(const Json* value)
{
    if (!value)
        return QString();
    // Strings give their content without quotes. Every other value gives dump()'s compact text.
    if (value->is_string())
        return QString::fromStdString(value->template get<std::string>());
    return QString::fromStdString(value->dump());
}

}  // namespace

QString TUtil::GetJSONStr(const nlohmann::json* AValue)
{
    return JsonValueText(AValue);
}

QString TUtil::GetJSONStr(const nlohmann::ordered_json* AValue)
{
    return JsonValueText(AValue);
}

std::optional<nlohmann::ordered_json> TUtil::DictionaryToJSONArray(const QString& AKeyName, const QString& AValueName,
                                                                   const QMap<QString, QString>& ADic)
{
    // An empty map gives no value at all rather than an empty array.
    if (ADic.isEmpty())
        return std::nullopt;
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    // QMap iterates in ascending key order, and that fixes the order of the array.
    for (auto it = ADic.cbegin(); it != ADic.cend(); ++it) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item[AKeyName.toStdString()] = it.key().toStdString();
        item[AValueName.toStdString()] = it.value().toStdString();
        array.push_back(std::move(item));
    }
    return array;
}

// ---- Bytes and streams ----

QByteArray TUtil::GetBytesFromFile(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    return file.readAll();
}

QByteArray TUtil::GetBytesFromStream(QIODevice* AStream)
{
    if (!AStream)
        return QByteArray();
    // Rewinds first, so the whole stream is read whatever its position. The position is left at
    // the end.
    AStream->seek(0);
    return AStream->readAll();
}

std::unique_ptr<QBuffer> TUtil::GetStreamFromBytes(const QByteArray& ABytes)
{
    auto stream = std::make_unique<QBuffer>();
    // The data is set before the buffer is opened, and the seek makes reading start at the first
    // byte.
    stream->setData(ABytes);
    stream->open(QIODevice::ReadWrite);
    stream->seek(0);
    return stream;
}

void TUtil::ReverseBytes(const void* ASource, void* ADest, qint64 ASize)
{
    const auto* src = static_cast<const unsigned char*>(ASource);
    auto* dst = static_cast<unsigned char*>(ADest);
    // Source and destination must be separate memory. With one shared buffer, the second half
    // would read bytes that the first half already overwrote.
    for (qint64 i = 0; i < ASize; ++i)
        dst[i] = src[ASize - 1 - i];
}

TPointerStream::TPointerStream(void* P, qint64 Size, QObject* parent) : QIODevice(parent)
{
    // Unbuffered makes every read and write go straight to readData and writeData, so the stream
    // never holds its own copy of the caller's bytes.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    SetPointer(P, Size);
}

void TPointerStream::SetPointer(void* Ptr, qint64 Size)
{
    FMemory = static_cast<char*>(Ptr);
    // A null pointer forces size 0, and a negative size becomes 0. This keeps readData and
    // writeData within [FMemory, FMemory + FSize).
    FSize = Ptr ? qMax<qint64>(Size, 0) : 0;
    seek(0);
}

qint64 TPointerStream::Write(const void* Buffer, qint64 Count)
{
    const qint64 position = pos();
    if (position < 0 || Count <= 0)
        return 0;
    // The whole write fails if it would pass the end; nothing is copied in part.
    if (position + Count > FSize)
        throw EStreamError(QStringLiteral("Out of memory while expanding memory stream"));
    std::memcpy(FMemory + position, Buffer, static_cast<size_t>(Count));
    // Moving through seek keeps QIODevice's own position in step with the bytes written.
    seek(position + Count);
    return Count;
}

qint64 TPointerStream::readData(char* data, qint64 maxSize)
{
    const qint64 position = pos();
    // At or past the end, n is 0, which QIODevice takes as the end of the data.
    const qint64 n = qMax<qint64>(0, qMin(maxSize, FSize - position));
    if (n > 0)
        std::memcpy(data, FMemory + position, static_cast<size_t>(n));
    return n;
}

qint64 TPointerStream::writeData(const char* data, qint64 maxSize)
{
    // The memory is fixed: a write past its end fails as a whole instead of growing it.
    const qint64 position = pos();
    if (maxSize <= 0)
        return 0;
    if (position + maxSize > FSize) {
        setErrorString(QStringLiteral("Out of memory while expanding memory stream"));
        // Returning -1 makes QIODevice::write report failure, with the error string set above.
        return -1;
    }
    std::memcpy(FMemory + position, data, static_cast<size_t>(maxSize));
    return maxSize;
}

// ---- Picture sizes ----

QPoint TUtil::GetProportionalSize(QPoint ASize, QPoint ANewBounds)
{
    QPoint r = ASize;
    // Only ever shrinks. The width is cut to the bound first, with the height scaled alike; then
    // the height is cut if it is still too tall. 400x200 into 100x100 gives 100x50.
    if (ANewBounds.x() < r.x() && r.x() != 0) {
        r.setY(static_cast<int>(std::trunc(static_cast<double>(ANewBounds.x()) / r.x() * r.y())));
        r.setX(ANewBounds.x());
    }
    if (ANewBounds.y() < r.y() && r.y() != 0) {
        r.setX(static_cast<int>(std::trunc(static_cast<double>(ANewBounds.y()) / r.y() * r.x())));
        r.setY(ANewBounds.y());
    }
    return r;
}

QPoint TUtil::GetProportionalSize2(QPoint ASize, QPoint ANewBounds)
{
    // A zero side gives no ratio to scale by.
    if (ASize.x() == 0 || ASize.y() == 0)
        return ANewBounds;
    QPoint r = ANewBounds;
    const double widthRatio = static_cast<double>(ANewBounds.x()) / ASize.x();
    // Fits the width exactly, then scales both sides so the height matches the bound. 100x50 with
    // bounds 200x100 gives widthRatio 2 and height 100; heightRatio is then 1, so the result is
    // 200x100. This can enlarge as well as shrink.
    if (widthRatio != 1)
        r.setY(static_cast<int>(std::trunc(widthRatio * ASize.y())));
    // A height truncated to 0 leaves no ratio to work with, so the bounds are returned.
    if (r.y() == 0)
        return ANewBounds;
    const double heightRatio = static_cast<double>(ANewBounds.y()) / r.y();
    if (heightRatio != 1) {
        r.setX(static_cast<int>(std::trunc(heightRatio * r.x())));
        r.setY(ANewBounds.y());
    }
    return r;
}

// ---- Address ----

QString TUtil::BuildAddress(const Variant& AStreet, const Variant& ANoExt, const Variant& ANoInt,
                            const Variant& ANeighborhood, const Variant& ACp, const Variant& ACity,
                            const Variant& AState, const Variant& ACountry)
{
    QString line1 = AStreet.ToString();
    // Each part is added with its label only when its text is non-empty. Street "S" with only
    // ANoExt "5" gives "S No. 5".
    auto addPart = [&line1](const QString& label, const Variant& value) {
        const QString text = value.ToString();
        if (!text.isEmpty())
            line1 += QLatin1Char(' ') + label + QLatin1Char(' ') + text;
    };
    addPart(QStringLiteral("No."), ANoExt);
    addPart(QStringLiteral("Int."), ANoInt);
    addPart(QStringLiteral("Col."), ANeighborhood);
    addPart(QStringLiteral("C.P."), ACp);

    QString line2;
    const QString city = ACity.ToString();
    const QString state = AState.ToString();
    if (!city.isEmpty())
        line2 += city + QStringLiteral(", ");
    if (!state.isEmpty())
        line2 += state + QStringLiteral(", ");
    line2 += ACountry.ToString();
    // Trimming removes the space of the last ", " and the chop drops the comma left behind. City
    // "C" alone gives "C.", and all three values empty give an empty second line with no period.
    line2 = line2.trimmed();
    if (line2.endsWith(QLatin1Char(',')))
        line2.chop(1);
    if (!line2.isEmpty())
        line2 += QLatin1Char('.');
    return line1 + QStringLiteral("\r\n") + line2;
}
