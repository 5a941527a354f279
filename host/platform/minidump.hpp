#pragma once
// A minidump of this process written from inside a signal handler, in the
// layout of the Windows minidump format as Linux dump tools use it (lldb
// opens it with `lldb -c FILE`): system info with the Linux platform id,
// the crashing thread with its AMD64 register context and stack, the
// exception (the signal number as the code, si_code as the flags, the data
// address as the parameter), the ELF modules with their build ids, memory
// around the stack's pointers and the faulting code, the thread ids of the
// process, and /proc/self/maps and /proc/self/status as Linux streams.
//
// Only the crashing thread carries registers and a stack: the others are
// running on, and a signal handler cannot stop them safely.

#include <csignal>
#include <cstdint>

#include "host/platform/process_maps.hpp"

namespace vorda::host {

// Stream types beyond the standard ones, as Linux minidump readers know them.
inline constexpr uint32_t kMinidumpLinuxProcStatus = 0x47670004;
inline constexpr uint32_t kMinidumpLinuxMaps = 0x47670009;

// Writes the dump to fd; maps must have been loaded in the handler. False
// when a write failed (the file is then incomplete).
bool write_minidump(int fd, const siginfo_t* info, const ucontext_t* context, uint32_t thread_id,
                    const ProcessMaps& maps);

// Fills the system facts that cannot be read safely in a handler; called once
// when the crash filter is installed.
void prepare_minidump_system_info();

}  // namespace vorda::host
