#pragma once

// Registers Quorlin's compiled-in resources (pictures, style sheet, manifest,
// fonts) of the static libraries; call once from main and from tests.
void initQuorlinResources();

// On Linux, the application font the fixed forms were drawn for (see
// resources.cpp); elsewhere the system font stays. Call once the application
// object exists.
void applyFormFont();
