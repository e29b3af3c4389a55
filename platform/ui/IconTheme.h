#pragma once
// Tool-bar icons from the desktop's icon theme. A desktop that names a theme of its own keeps it;
// without one (a bare X server, the offscreen platform) the program uses the icon theme it depends
// on, which also fills in names the desktop's theme lacks. A button without an icon shows its text.
#include <QIcon>
#include <QStringList>

class QAction;

// The icon theme the program depends on (a Debian package installs it under /usr/share/icons).
inline constexpr const char* qtvIconThemeName = "breeze";

// Sets the theme name (or the fallback theme) once; later calls do nothing.
void UseDesktopIconTheme();
// The icon of the first name the theme has; a null icon when it has none of them.
QIcon ThemeIcon(const QStringList& names);
// The theme's icon for the action (none when the theme lacks it, so a tool button shows the
// caption) and its caption, with the shortcut, as tool tip.
void SetActionIcon(QAction* action, const QStringList& names);
// The caption of an action without its accelerator marks, with its shortcut in brackets.
QString ActionToolTip(const QAction* action);
