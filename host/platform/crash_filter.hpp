#pragma once
// The crash filter: a fatal signal that nothing handles (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGTRAP, SIGABRT) prints one line on stderr and writes a
// minidump into the data directory's logs folder; then the process ends by
// that signal's default action, as it would have without the filter.
//
//   crash: exception 0x0000000B at 0x55d0c0de1234 (/path/vorda + 0x1234) on thread 4242, read of 0x0
//   crash: minidump written to logs/crash-1766123456.dmp
//
// The exception code is the signal number; the address is where the faulting
// instruction lies, named by the file that holds it and the offset from its
// load base (what addr2line takes), or "?" and 0 outside every file. Memory
// faults add the access ("write" or "read"; a jump to unmapped memory is a
// read) and the data address. Only the first crash is reported: a second
// crashing thread waits quietly while the first report is written. The
// handler uses plain system calls into fixed storage only.

#include <functional>
#include <string>
#include <thread>

namespace vorda::host {

// Makes stdout unbuffered and installs the filter (with its own signal stack
// for the calling thread, so a stack overflow is reported too). The dump
// folder starts as "logs/" under the current directory.
void install_crash_filter();

// Gives the calling thread a signal stack of its own for the rest of its
// life, so that its stack overflowing is reported too (the thread that
// installed the filter has one already).
void install_crash_stack_for_thread();

// Starts a thread of ours: it takes its signal stack before it runs `body`,
// so the filter reports a crash there as on the main thread.
std::thread start_thread(std::function<void()> body);

// The dump goes into the folder of this path (the data directory's
// "logs/crash.dmp"): everything up to its last slash, or the current
// directory when there is none.
void set_crash_dump_path(const std::string& crash_dmp_path);
// The folder the dump goes into, with its trailing slash.
std::string crash_dump_folder();

// True once a crash is being reported.
bool crash_in_progress();

}  // namespace vorda::host
