#pragma once
// Ctrl+C and SIGTERM as an orderly stop of the run.

namespace vorda::host {

// SIGINT and SIGTERM then ask the run to stop in order: the watchdog's next
// tick (or a paused window's next frame) ends it with "interrupted". After the
// first of them a SIGTERM ends the process at once, while another SIGINT
// changes nothing: the stop work and its reports still finish.
void stop_on_interrupt();
bool interrupt_requested();

}  // namespace vorda::host
