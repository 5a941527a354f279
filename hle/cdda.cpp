#include "hle/cdda.hpp"

namespace vorda::hle {

CddaState cdda;

}  // namespace vorda::hle
