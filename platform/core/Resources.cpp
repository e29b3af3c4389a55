/*
 * Reads the resources compiled into the program from the Qt resource tree under ":/qtv/". Every
 * lookup goes through PathOf, whose one-time initialisation runs Q_INIT_RESOURCE, so the resources
 * are registered whichever function is called first. Get builds on Find and raises when a name is
 * absent, adding the guidance from SatMissingText, which is empty when the marker resource
 * "satresources" exists.
 */
#include "platform/core/Resources.h"

#include "platform/core/Exception.h"

#include <QDirIterator>
#include <QFile>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this helper stays outside the anonymous
// one.
static void InitQtvResources()
{
    // Referencing the registration pulls the compiled resources out of their library.
    Q_INIT_RESOURCE(qtv_resources);
}

namespace {
// Resources are stored under ":/qtv/" with lower-case names.
QString PathOf(const QString& name)
{
    // A function-local static runs the registration exactly once, even with concurrent first
    // callers.
    static const bool initialised = (InitQtvResources(), true);
    Q_UNUSED(initialised);
    return QStringLiteral(":/qtv/") + name.toLower();
}
}  // namespace

bool TResources::Exists(const QString& name)
{
    return !name.isEmpty() && QFile::exists(PathOf(name));
}

std::optional<QByteArray> TResources::Find(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    QFile f(PathOf(name));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

QByteArray TResources::Get(const QString& name)
{
    if (auto data = Find(name))
        return *data;
    QString message = QStringLiteral("Resource \"%1\" not found").arg(name);
    const QString sat = SatMissingText();
    if (!sat.isEmpty())
        message += QStringLiteral(". ") + sat;
    throw EResNotFound(message);
}

bool TResources::SatBuiltIn()
{
    return Exists(QStringLiteral("satresources"));
}

QString TResources::SatMissingText()
{
    if (SatBuiltIn())
        return QString();
    return QStringLiteral(
        "The SAT's schemas and transformations were not built into this program. To add them, put the SAT's "
        "public files (the www.sat.gob.mx folder, see README.md) in ../shared/sat beside the source folder, "
        "or configure with -DSAT_RESOURCES_DIR=<the folder that holds www.sat.gob.mx>, and build again.");
}

QStringList TResources::Names()
{
    // Called only for its registration side effect; the iterator alone would not trigger it.
    PathOf(QString());
    QStringList names;
    // Without the Subdirectories flag only files directly under the folder are listed, by their
    // stored lower-case names.
    QDirIterator it(QStringLiteral(":/qtv"), QDir::Files);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    names.sort();
    return names;
}
