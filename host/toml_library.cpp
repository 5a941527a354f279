// toml++ compiled from its headers, for the builds whose sanitizers must see inside the parser.
// Its assertions are checked: under NDEBUG they are assumptions the optimiser may build on.
#undef NDEBUG
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
