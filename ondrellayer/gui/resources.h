#pragma once

// Registers the pictures, style sheet and fonts compiled into ondrellayer_gui.
void initOndrelLayerResources();
