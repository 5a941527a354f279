#pragma once
// The game extensions' place in the shell's registry: whatever order the units' initialisers
// run in, the registry holds PracticeUnlock, Options, Fonts, Controls, Widescreen.

#include "host/extension.hpp"

namespace bkdc {

enum class ExtensionSlot : int { practice_unlock = 1, options = 2, fonts = 3, controls = 4, widescreen = 5 };

// Inserts the extension into the registry before every game extension of a later slot.
void register_extension(vorda::host::Extension* extension, ExtensionSlot slot);

void register_fonts();

}  // namespace bkdc
