/*
 * Thin pass-throughs from the engines to TUtil and the global logger, so that engine code depends
 * on these few signatures only.
 */
#include "connections/engine/EngineSupport.h"

#include "common/util/Util.h"

QString EngineFormatSQL(const QString& fmt, const TVariantList& values)
{
    return TUtil::FormatSQL(fmt, values);
}

QString EngineConcatLn(const QStringList& lines)
{
    return TUtil::ConcatLn(lines);
}

QString EnginePrettyValue(qint64 value, const QString& label, const QString& plural)
{
    return TUtil::PrettyValue(value, label, plural, false);
}

QString EnginePrettyTime(qint64 elapsedMs)
{
    // Milliseconds become a fraction of a day, which is the unit TDateTime counts in: 90000 ms
    // gives 90000 / 86400000 ≈ 0.00104.
    return TUtil::PrettyTime(TDateTime(static_cast<double>(elapsedMs) / 86400000.0), false);
}

qint64 EngineVarToInt64(const Variant& value)
{
    return TUtil::VarToInt64(value);
}

void EngineLog(const QString& text, TLogLevel level)
{
    // With no global logger set, the text is dropped silently.
    if (GlobalLogger)
        GlobalLogger->Log(text, level);
}

void EngineLogParams(const TParams& params, TLogLevel level)
{
    if (GlobalLogger)
        GlobalLogger->Log(&params, level);
}
