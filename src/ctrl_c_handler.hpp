#pragma once
// Ctrl-C handling of the host process: once installed, every SIGINT ends the whole process with
// exit status 2, whether a run is in progress or the interpreter is idle.

namespace tolvex {

// Installs, once per process, a SIGINT handler that only posts a semaphore, and starts the
// detached watcher thread "ctrl-c" that waits on it, flushes standard output and exits with
// status 2. The previous SIGINT disposition (usually the interpreter's) is overwritten and not
// restored. A failed signal installation or thread start is swallowed and retried by the next
// call; until then Ctrl-C keeps its earlier behaviour. A process forked after the installation
// has no watcher thread: its own first call starts one (keeping any SIGINT already received), so
// that Ctrl-C ends forked workers as well.
void install_ctrl_c_handler();

}  // namespace tolvex
