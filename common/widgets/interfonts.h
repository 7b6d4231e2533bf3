#pragma once

// Registers the Inter faces (":/fonts/fonts/Inter-<Weight>.ttf") of the static
// library; call once from main and from tests that load them.
void initInterFonts();
