#pragma once
// The program's embedded resources: named byte arrays, looked up without regard to case. They are
// filled at build time from resources/ and from the SAT's tree (see resources/CMakeLists.txt).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class TResources {
public:
    static bool Exists(const QString& name);
    static std::optional<QByteArray> Find(const QString& name);
    // Raises EResNotFound "Resource \"<name>\" not found".
    static QByteArray Get(const QString& name);
    static QStringList Names();
};
