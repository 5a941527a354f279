#include "bkdc/options_paint.hpp"

namespace bkdc {

// No Options page exists yet, so there is never one open to paint.
void paint_options(vorda::render::DisplayList&) {}

}  // namespace bkdc
