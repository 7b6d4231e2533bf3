/*
 * Q_INIT_RESOURCE registers the compiled "ondrellayer" resources, as Qt needs for resources built
 * into a library; then the fonts are set up.
 */
#include "resources.h"

#include "interfonts.h"

#include <QtGlobal>

void initOndrelLayerResources()
{
    Q_INIT_RESOURCE(ondrellayer);
    initInterFonts();
}
