// A GCC plugin for the SH-4 cross-compiler: switches off the passes that may
// delete the TST/CMP in front of a conditional branch (sh_treg_combine2 and
// sh_treg_combine3), so that -O1 and above keep the T bit each branch tests.
// Build: g++ -shared -fPIC -fno-rtti -I$(sh4-linux-gnu-gcc -print-file-name=plugin)/include
#include "gcc-plugin.h"
#include "plugin-version.h"
#include "tree-pass.h"
#include "context.h"

int plugin_is_GPL_compatible;

namespace {

void override_gate(void* gcc_data, void*) {
  if (!current_pass || !current_pass->name) return;
  const char* name = current_pass->name;
  if (!strcmp(name, "sh_treg_combine2") || !strcmp(name, "sh_treg_combine3")) *static_cast<bool*>(gcc_data) = false;
}

}  // namespace

int plugin_init(plugin_name_args* info, plugin_gcc_version* version) {
  if (!plugin_default_version_check(version, &gcc_version)) return 1;
  register_callback(info->base_name, PLUGIN_OVERRIDE_GATE, override_gate, nullptr);
  return 0;
}
