/*
 * Renders parameter lists and data-set records as log text and hands it to the logger's text Log.
 * A per-value formatter masks secret names, writes binary types as upper-case hex and formats
 * dates. An exception while reading one value is written in that value's place, so the remaining
 * values are still logged. The TLoggerFile overloads skip null or empty inputs, and any exception
 * from building the text becomes a log line of its own.
 */
#include "common/log/LogText.h"

#include "common/log/Logger.h"
#include "platform/core/Exception.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/Params.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

bool IsHexParamType(TFieldType t)
{
    switch (t) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo:
    case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftCursor: case ftADT: case ftArray:
    case ftReference: case ftDataSet:
        return true;
    default:
        return false;
    }
}

// The same list less the memo: a memo field is text.
bool IsHexFieldType(TFieldType t)
{
    return t != ftMemo && IsHexParamType(t);
}

QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QString ErrorText(const std::exception& e, const QString& separator)
{
    // Exception subclasses show their own class name; any other std::exception is labelled
    // "Exception" and followed by its what() text.
    if (const auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->ClassName() + separator + ex->Message();
    return QStringLiteral("Exception") + separator + QString::fromLocal8Bit(e.what());
}

QString ParamValue(const TParam& param)
{
    // The secret check comes before the type check, so a secret binary parameter shows the mask
    // rather than hex. A null secret is not masked.
    if (IsSecretName(param.Name) && !param.IsNull())
        return QString::fromLatin1(kMaskedSecret);
    if (IsHexParamType(param.DataType))
        return param.IsNull() ? QString() : Hex(param.AsBytes());
    return param.AsString();
}

QString FieldValue(const TField& field)
{
    // Null is tested before the secret name, so a null password field shows (NULL) and not the
    // mask.
    if (field.IsNull())
        return QStringLiteral("(NULL)");
    if (IsSecretName(field.FieldName()))
        return QString::fromLatin1(kMaskedSecret);
    switch (field.DataType()) {
    case ftDate:
        return FormatDateTime(QStringLiteral("yyyy-mm-dd"), field.AsDateTime());
    case ftTime:
        return FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), field.AsDateTime());
    case ftDateTime: case ftTimeStamp: case ftOraTimeStamp:
        return FormatDateTime(QStringLiteral("yyyy-mm-dd\"T\"hh:nn:ss.zzz"), field.AsDateTime());
    // The stored value is taken as system local time and written in ISO form with milliseconds and
    // that zone's offset at the instant.
    case ftTimeStampOffset: {
        QDateTime local = DateTimeToQDateTime(field.AsDateTime());
        local.setTimeZone(QTimeZone::systemTimeZone());
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    }
    default:
        break;
    }
    if (IsHexFieldType(field.DataType()))
        return Hex(field.AsBytes());
    QString text = field.AsString();
    // Only apostrophes are doubled; double quotes inside the text stay as they are.
    text.replace(u'\'', QStringLiteral("''"));
    return u'"' + text + u'"';
}

} // namespace

QString ParamsLogText(const TParams& AParams)
{
    QString text;
    for (int i = 0; i < AParams.Count(); ++i) {
        const TParam& param = AParams.Items(i);
        // The separator is written before every parameter but the first, so the text has no
        // trailing CR LF.
        if (i > 0)
            text += QStringLiteral("\r\n");
        text += u'[' + param.Name + QStringLiteral("]: ");
        // Only the value is guarded, so the "[name]: " prefix stays when an error text replaces
        // the value.
        try {
            text += ParamValue(param);
        } catch (const std::exception& e) {
            text += ErrorText(e, QStringLiteral(" "));
        }
    }
    return text;
}

QString DataSetLogText(const TClientDataSet& ADataSet)
{
    QString text;
    if (ADataSet.IsEmpty())
        text += QStringLiteral("Empty DataSet\r\n");
    for (int i = 0; i < ADataSet.FieldCount(); ++i) {
        const TField* field = ADataSet.Fields(i);
        text += u'{' + field->FieldName() + u'=';
        try {
            text += FieldValue(*field);
        } catch (const std::exception& e) {
            text += ErrorText(e, QStringLiteral(": "));
        }
        text += QStringLiteral("}\r\n");
    }
    return text;
}

void TLoggerFile::Log(const TParams* AParams, TLogLevel ALogLevel)
{
    try {
        // Null or empty inputs write nothing.
        if (!AParams || AParams->Count() == 0)
            return;
        Log(ParamsLogText(*AParams), ALogLevel);
    } catch (const std::exception& e) {
        // The error line is written at the same level as the text it replaces.
        Log(ErrorText(e, QStringLiteral(" ")), ALogLevel);
    }
}

void TLoggerFile::Log(const TClientDataSet* ADataSet, TLogLevel ALogLevel)
{
    try {
        if (!ADataSet || ADataSet->FieldCount() == 0)
            return;
        Log(DataSetLogText(*ADataSet), ALogLevel);
    } catch (const std::exception& e) {
        Log(ErrorText(e, QStringLiteral(": ")), ALogLevel);
    }
}
