/*
 * Chooses the program's icon theme once per process and builds tool-bar icons and tool tips for
 * actions. UseDesktopIconTheme is guarded by a static flag. It may add the system icon directory
 * to the search paths so the program's own theme can be found. It then makes that theme either the
 * main theme or only the fallback. ThemeIcon calls it first, so callers need no set-up order, and
 * SetActionIcon joins ThemeIcon with ActionToolTip.
 */
#include "platform/ui/IconTheme.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

bool ThemeInstalled(const QString& name)
{
    for (const QString& dir : QIcon::themeSearchPaths())
        if (QFileInfo::exists(QDir(dir).filePath(name + QStringLiteral("/index.theme")))) return true;
    return false;
}

}  // namespace

void UseDesktopIconTheme()
{
    static bool done = false;
    if (done) return;
    done = true;
    const QString own = QString::fromLatin1(qtvIconThemeName);
    // Debian installs themes under /usr/share/icons; a search path list without it (an unusual
    // XDG_DATA_DIRS) would hide the theme.
    if (!ThemeInstalled(own) && QFileInfo::exists(QStringLiteral("/usr/share/icons/") + own + QStringLiteral("/index.theme")))
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
    const QString desktop = QIcon::themeName();
    // "hicolor" is treated like no theme at all, and so is a named theme with no index.theme on
    // any search path.
    if (desktop.isEmpty() || desktop.compare(QLatin1String("hicolor"), Qt::CaseInsensitive) == 0 || !ThemeInstalled(desktop))
        QIcon::setThemeName(own);
    else
        QIcon::setFallbackThemeName(own);
}

QIcon ThemeIcon(const QStringList& names)
{
    UseDesktopIconTheme();
    for (const QString& n : names)
        if (QIcon::hasThemeIcon(n)) return QIcon::fromTheme(n);
    return QIcon();
}

QString ActionToolTip(const QAction* action)
{
    QString caption = action->text();
    // "&&" is a literal ampersand; a single one marks the accelerator.
    caption.replace(QLatin1String("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
    if (caption.endsWith(QLatin1String("..."))) caption.chop(3);
    // The shortcut is shown in the platform's native spelling, for example " (Ctrl+S)".
    if (!action->shortcut().isEmpty())
        caption += QStringLiteral(" (%1)").arg(action->shortcut().toString(QKeySequence::NativeText));
    return caption;
}

void SetActionIcon(QAction* action, const QStringList& names)
{
    action->setIcon(ThemeIcon(names));
    action->setToolTip(ActionToolTip(action));
}
