// Validators of the identifiers the ERP handles: RFC, NIT, EAN-13, GUID texts, digit texts.
#include "common/util/Util.h"

#include "platform/core/Format.h"

#include <QRegularExpression>

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool AllDigits(const QString& text, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i <= to; ++i) {
        if (!IsDigit(text.at(i)))
            return false;
    }
    return true;
}

bool NoDigits(const QString& text, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i <= to; ++i) {
        if (IsDigit(text.at(i)))
            return false;
    }
    return true;
}

// Value of a character in the RFC check digit; -1 for a character outside the table.
int RfcCharValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'N')
        return 10 + (u - u'A');
    if (u == u'&')
        return 24;
    if (u >= u'O' && u <= u'Z')
        return 25 + (u - u'O');
    if (u == u' ')
        return 37;
    if (u == u'\u00D1')
        return 38;
    return -1;
}

}  // namespace

bool TUtil::IsRfcOk(const QString& ARfc)
{
    const qsizetype len = ARfc.size();
    if (len < 9)
        return false;
    // Positions are 0-based here: a company RFC has three letters before its date, a person four.
    const qsizetype letters = (len == 9 || len == 12) ? 3 : 4;
    const int month = StrToIntDef(ARfc.mid(letters + 2, 2), 0);
    const int day = StrToIntDef(ARfc.mid(letters + 4, 2), 0);
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (!NoDigits(ARfc, 0, letters - 1) || !AllDigits(ARfc, letters, letters + 5))
        return false;
    if (len != 13)
        return true;

    int sum = 0;
    for (qsizetype i = 0; i < 12; ++i) {
        // A character outside the table cannot be part of a valid RFC.
        const int value = RfcCharValue(ARfc.at(i).toUpper());
        if (value < 0)
            return false;
        sum += value * static_cast<int>(13 - i);
    }
    const int r = sum % 11;
    const QChar expected = r == 0 ? QChar(u'0') : r == 1 ? QChar(u'A') : QChar(u'0' + (11 - r));
    return ARfc.at(12) == expected;
}

bool TUtil::IsNitOk(const QString& ANit)
{
    static constexpr int Weights[] = {3, 7, 13, 17, 19, 23, 29, 37, 41, 43, 47, 53, 59, 67, 71};
    const QString digits = DeleteNonDigits(ANit);
    if (digits.isEmpty())
        return false;
    const qsizetype body = digits.size() - 1;
    // Longer numbers than the weights cover are no NIT.
    if (body > static_cast<qsizetype>(std::size(Weights)))
        return false;
    int sum = 0;
    for (qsizetype i = 0; i < body; ++i)
        sum += (digits.at(body - 1 - i).unicode() - u'0') * Weights[i];
    const int r = sum % 11;
    const int expected = r <= 1 ? r : 11 - r;
    return digits.at(body).unicode() - u'0' == expected;
}

bool TUtil::ValidateEAN13(const QString& ACode)
{
    if (ACode.size() != 13 || !AllDigits(ACode, 0, 12))
        return false;
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        const int digit = ACode.at(i).unicode() - u'0';
        // From the right, the 12th digit weighs 3, the 11th 1, and so on.
        sum += digit * ((11 - i) % 2 == 0 ? 3 : 1);
    }
    const int check = (10 - sum % 10) % 10;
    return ACode.at(12).unicode() - u'0' == check;
}

bool TUtil::IsUUIDOk(const QString& AUUID)
{
    static const QRegularExpression Pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QString text = AUUID.toLower();
    if (text.startsWith(QLatin1Char('{')))
        text = text.mid(1, text.size() - 2);
    // The whole text, not up to a final line break as "$" alone would allow.
    const QRegularExpressionMatch match = Pattern.match(text);
    return match.hasMatch() && match.capturedLength() == text.size();
}

bool TUtil::HasOnlyDigits(const QString& AText)
{
    for (QChar c : AText) {
        if (!IsDigit(c) && c != u' ' && c != u'-')
            return false;
    }
    return true;
}
