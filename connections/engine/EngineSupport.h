#pragma once
// The few services of the common library the engines use (SQL templating, pretty counts and
// times, the log), in one place.
#include "common/log/Logger.h"
#include "platform/core/Variant.h"
#include "platform/dataset/Params.h"

#include <QStringList>

QString EngineFormatSQL(const QString& fmt, const TVariantList& values);
QString EngineConcatLn(const QStringList& lines);
QString EnginePrettyValue(qint64 value, const QString& label, const QString& plural);
QString EnginePrettyTime(qint64 elapsedMs);
qint64 EngineVarToInt64(const Variant& value);
void EngineLog(const QString& text, TLogLevel level);
void EngineLogParams(const TParams& params, TLogLevel level);
