#include "app/applicationfont.h"

#include <QApplication>
#include <QFont>

namespace Startup {

void applyApplicationFont()
{
#ifndef Q_OS_WIN
    // Outside Windows the family is missing; map it to the CJK fonts the setup installs.
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"),
                               {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
#endif
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPointSize(8);
    QApplication::setFont(font);
}

} // namespace Startup
