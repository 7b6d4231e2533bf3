#pragma once

// Registers Quorlin's compiled-in resources (pictures, style sheet, manifest,
// fonts) of the static libraries; call once from main and from tests.
void initQuorlinResources();
