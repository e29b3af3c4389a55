#pragma once
// The script's built-in functions (texts, numbers, dates, formats), apart from the interpreter
// that calls them by name.
#include "platform/report/Script.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

using Builtin = std::function<TfsValue(QList<TfsValue>&)>;
const QHash<QString, Builtin>& Builtins();
// The most arguments a built-in function takes (the least are checked by the function itself).
int BuiltinMaxParams(const QString& name);
