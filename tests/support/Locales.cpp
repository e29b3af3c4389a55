#include "support/Locales.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <locale.h>

#ifndef QTV_TEST_LOCALE_DIR
#error "QTV_TEST_LOCALE_DIR names the build's folder of locales"
#endif

namespace {

bool Loadable(const char* name)
{
    const locale_t l = ::newlocale(LC_ALL_MASK, name, locale_t(nullptr));
    if (l == locale_t(nullptr))
        return false;
    ::freelocale(l);
    return true;
}

}  // namespace

// The C library remembers a locale it did not find in a folder, so the folder is never searched
// for one before it has been compiled there.
QString ProvideLocale(const char* name)
{
    const QString locale = QString::fromLatin1(name);
    const bool pathSet = !qEnvironmentVariableIsEmpty("LOCPATH");
    // LOCPATH's first entry when set (scripts/test sets it), else the build's folder, which
    // LOCPATH then names before the system's own.
    const QString folder =
        pathSet ? qEnvironmentVariable("LOCPATH").section(QLatin1Char(':'), 0, 0) : QStringLiteral(QTV_TEST_LOCALE_DIR);
    const QString target = QDir(folder).filePath(locale);
    if (!QFileInfo(target).isDir()) {
        // Always compiled into the folder, even where the system has the locale: once LOCPATH is
        // set, the system's locale archive is no longer searched.
        const QString source = locale.section(QLatin1Char('.'), 0, 0);
        const QString charmap = locale.section(QLatin1Char('.'), 1);
        if (charmap.isEmpty())
            return QStringLiteral("%1: a locale name with its character set is needed").arg(locale);
        if (!QFileInfo::exists(QStringLiteral("/usr/share/i18n/locales/") + source))
            return QStringLiteral("%1: the definitions of Debian's package 'locales' are missing (scripts/deps)").arg(locale);
        // Compiled apart and renamed into place: test programs running side by side may race.
        if (!QDir().mkpath(folder))
            return QStringLiteral("%1: cannot create the folder %2").arg(locale, folder);
        QTemporaryDir work(QDir(folder).filePath(QStringLiteral(".making-XXXXXX")));
        if (!work.isValid())
            return QStringLiteral("%1: cannot create a work folder in %2").arg(locale, folder);
        QProcess localedef;
        localedef.setProcessChannelMode(QProcess::MergedChannels);
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), source, QStringLiteral("-f"), charmap, work.filePath(locale)});
        if (!localedef.waitForFinished(120000) || !QFileInfo(work.filePath(locale)).isDir())
            return QStringLiteral("%1: localedef failed: %2").arg(locale, QString::fromLocal8Bit(localedef.readAll()));
        QDir().rename(work.filePath(locale), target);
    }
    if (!pathSet)
        qputenv("LOCPATH", (folder + QStringLiteral(":/usr/lib/locale")).toLocal8Bit());
    if (!Loadable(name))
        return QStringLiteral("%1: not loadable with LOCPATH=%2").arg(locale, qEnvironmentVariable("LOCPATH"));
    return QString();
}

TNumericLocaleScope::TNumericLocaleScope(const char* name)
{
    FError = ProvideLocale(name);
    if (!FError.isEmpty())
        return;
    FSaved = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, name) == nullptr)
        FError = QStringLiteral("setlocale(LC_NUMERIC, %1) failed").arg(QLatin1String(name));
    else if (std::localeconv()->decimal_point == std::string("."))
        FError = QStringLiteral("%1 writes decimals with '.': it tests nothing here").arg(QLatin1String(name));
}

TNumericLocaleScope::~TNumericLocaleScope()
{
    if (!FSaved.empty())
        std::setlocale(LC_NUMERIC, FSaved.c_str());
}
