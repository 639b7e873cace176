#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace Startup {

inline const QString shortcutFileName = QStringLiteral("Morvane Plandrix.lnk");

// Whether the folder lists an entry of that name, compared without case as a QDir name filter
// would, but without a pattern: QDir compiles a name filter into a regular expression, whose JIT
// costs start-up time and memory.
bool listsName(const QString &folder, const QString &name);
// Puts a shortcut to appPath on the first desktop location unless a file of that
// name is already there; an existing shortcut is never rewritten.
void ensureDesktopShortcut(const QStringList &desktopLocations, const QString &appPath);
// Sends the service calls through the proxy the system is set up with, if any (on Linux the
// http_proxy and no_proxy variables), as networks behind a company proxy need.
void useSystemProxy();
// Pins the window at 1000 x 650 and shows it.
void showMainWindow(QWidget &window);
// The whole start-up: returns the event loop's exit code.
int run(int argc, char **argv);

} // namespace Startup
