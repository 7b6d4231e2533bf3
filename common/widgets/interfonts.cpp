/*
 * Registers the static library's interfonts resource so its font files can be loaded.
 */
#include "interfonts.h"

#include <QtGlobal>

void initInterFonts()
{
    Q_INIT_RESOURCE(interfonts);
}
