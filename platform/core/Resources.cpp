#include "platform/core/Resources.h"

#include "platform/core/Exception.h"

#include <QDirIterator>
#include <QFile>

static void InitQtvResources()
{
    // Referencing the registration pulls the compiled resources out of their library.
    Q_INIT_RESOURCE(qtv_resources);
}

namespace {
// Resources are stored under ":/qtv/" with lower-case names.
QString PathOf(const QString& name)
{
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
    throw EResNotFound(QStringLiteral("Resource \"%1\" not found").arg(name));
}

QStringList TResources::Names()
{
    PathOf(QString());
    QStringList names;
    QDirIterator it(QStringLiteral(":/qtv"), QDir::Files);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    names.sort();
    return names;
}
