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
    // Raises EResNotFound "Resource \"<name>\" not found", followed by SatMissingText() when the
    // SAT's files were not built in.
    static QByteArray Get(const QString& name);
    static QStringList Names();
    // Whether the SAT's schemas and transformations were embedded at build time.
    static bool SatBuiltIn();
    // What to tell a user who needs the SAT's files when they were not built in (empty otherwise):
    // that they are missing and how to add them.
    static QString SatMissingText();
};
