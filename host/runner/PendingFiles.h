// The temporary files that a signal ending the process must remove, and the
// signals that wait while written files are put in place. Every signal whose
// default ends the process (Ctrl-C, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM,
// SIGXCPU, a closed pipe on the console, an abort, the real-time signals, and
// the faults when another process sends them) removes the files, then ends the
// process as it would have. A fault the process itself causes cannot wait: it
// comes back at once from the instruction that caused it.
#pragma once

#include <sys/types.h>

#include <string>

namespace standin {

// The slot that now names temporary, for a signal to remove; -1 when none is free.
int ArmPending(const std::string& temporary);
// temporary is in place, discarded or kept on purpose.
void DisarmPending(int slot);

// From here to ReleaseEndingSignals a signal that would end the process only
// notes itself: files being put in place are never left halfway.
void HoldEndingSignals();
// Ends the hold; a signal noted meanwhile then ends the process.
void ReleaseEndingSignals();

// Removes every temporary file not yet in place, for a process that ends
// without unwinding. Async-signal-safe: it neither allocates nor locks.
void DiscardPendingFiles() noexcept;

// Under a processor time limit (ulimit -t) the system ends the process at the
// hard limit with SIGKILL, which leaves the temporary files; SIGXCPU at the
// soft limit removes them. Where soft and hard are one, lowers the soft limit a
// second, or sets a timer at half a second under a limit of one, so that
// SIGXCPU comes first. Where the caller ignores SIGXCPU (to run on past the
// soft limit), the run goes on until a second before the hard limit and then
// ends with exit 1 and one line on the standard error.
void EndByCpuSignalBeforeKill();

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, which
// the writer reports, instead of ending the process without a word. A
// handler the caller set stays.
void IgnoreFileSizeSignal();

// write(2) with SIGPIPE held on this thread: a reader that went away (a FIFO,
// a pipe) is the failure EPIPE, which the caller reports, not a silent end.
ssize_t WriteWithoutPipeSignal(int fd, const void* data, std::size_t size);

}  // namespace standin
