#pragma once
// Included by every generated shard: the runtime it calls. The register-pair
// and conversion helpers of the floating-point forms are sh4/helpers.hpp's,
// shared with the interpreter.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/helpers.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
