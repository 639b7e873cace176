#include "resources/picturebundle.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPictureBundle()
{
    Q_INIT_RESOURCE(image);
}

namespace PictureBundle {

void load()
{
    initPictureBundle();
}

} // namespace PictureBundle
