#include "resources.h"

#include "interfonts.h"

#include <QtGlobal>

void initQuorlinResources()
{
    Q_INIT_RESOURCE(quorlin);
    initInterFonts();
}
