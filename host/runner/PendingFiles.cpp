// Removing the half-written files when a signal ends the process, and holding
// the signals while written files are put in place.
#include "PendingFiles.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace standin {

namespace {

// One slot per file being written (the runner writes an OBJ, its particle
// table and a picture at once, and keeps an earlier target aside while a pair
// is put in place). The handler reads only these and calls only
// async-signal-safe functions (unlink, sigaction, raise, write, _exit).
constexpr int kSlots = 8;
char gPending[kSlots][4096];
volatile std::sig_atomic_t gArmed[kSlots] = {};

// The handler may run on any thread, so these are lock-free atomics.
std::atomic<int> gHolding{0};
std::atomic<int> gHeld{0};
// The caller ignored SIGXCPU: at the soft limit the run ends with a line and exit 1.
std::atomic<int> gCpuLimitExits{0};
const char kCpuLimitLine[] = "brickles: stopped just before the processor time limit (ulimit -t) would end the run\n";

// The signals whose default action ends the process, besides the real-time
// ones. SIGKILL and SIGSTOP cannot be caught; SIGXFSZ is ignored instead (a
// write past the limit then fails).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGIO,   SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGSYS};

bool Fault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGSYS;
}

void RemovePendingAndEnd(int signal, siginfo_t* info, void*) {
  // A fault sent by kill, sigqueue or raise is a request like any other and
  // can wait; one the kernel raised for an instruction of ours cannot.
  const bool sent = info == nullptr || info->si_code <= 0;
  if (gHolding.load() && (sent || !Fault(signal))) {
    gHeld.store(signal);
    return;
  }
  DiscardPendingFiles();
  if (signal == SIGXCPU && gCpuLimitExits.load()) {
    const ssize_t written = write(STDERR_FILENO, kCpuLimitLine, sizeof(kCpuLimitLine) - 1);
    (void)written;
    _exit(1);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // ends the process as the signal would have, once the handler returns
}

void Install(int signal) {
  struct sigaction handler {};
  handler.sa_sigaction = RemovePendingAndEnd;
  handler.sa_flags = SA_RESTART | SA_SIGINFO;
  sigfillset(&handler.sa_mask);  // a second signal waits until the first has removed the files
  sigaction(signal, &handler, nullptr);
}

bool Ignored(const struct sigaction& action) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

// Our handler on every ending signal. One the caller ignores stays ignored,
// and a fault that someone else handles (a sanitizer's report) stays theirs.
void HandleEndingSignals() {
  auto install = [](int s) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) != 0 || Ignored(before)) return;
    const bool ours = (before.sa_flags & SA_SIGINFO) && before.sa_sigaction == RemovePendingAndEnd;
    const bool plainDefault = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL;
    if (Fault(s) && !ours && !plainDefault) return;
    Install(s);
  };
  for (int s : kEndingSignals) install(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
}

}  // namespace

int ArmPending(const std::string& temporary) {
  if (temporary.size() >= sizeof(gPending[0])) return -1;
  int slot = 0;
  while (slot < kSlots && gArmed[slot]) ++slot;
  if (slot == kSlots) return -1;
  std::memcpy(gPending[slot], temporary.c_str(), temporary.size() + 1);
  gArmed[slot] = 1;
  HandleEndingSignals();
  return slot;
}

void DisarmPending(int slot) {
  if (slot >= 0 && slot < kSlots) gArmed[slot] = 0;
}

void HoldEndingSignals() {
  gHeld.store(0);
  gHolding.store(1);
}

void ReleaseEndingSignals() {
  gHolding.store(0);
  if (const int signal = gHeld.exchange(0)) raise(signal);
}

void DiscardPendingFiles() noexcept {
  for (int i = 0; i < kSlots; ++i) {
    if (gArmed[i]) unlink(gPending[i]);
    gArmed[i] = 0;
  }
}

void EndByCpuSignalBeforeKill() {
  rlimit cpu {};
  if (getrlimit(RLIMIT_CPU, &cpu) != 0 || cpu.rlim_max == RLIM_INFINITY) return;
  struct sigaction before {};
  if (sigaction(SIGXCPU, nullptr, &before) == 0 && Ignored(before)) {
    // Ignored, SIGXCPU would let the run go on to the SIGKILL: it ends the
    // run a second before that instead, which is as far as it may go.
    gCpuLimitExits.store(1);
    Install(SIGXCPU);
    cpu.rlim_cur = cpu.rlim_max;
  }
  if (cpu.rlim_cur < cpu.rlim_max) return;
  if (cpu.rlim_max >= 2) {
    cpu.rlim_cur = cpu.rlim_max - 1;
    setrlimit(RLIMIT_CPU, &cpu);
    return;
  }
  // The limit counts whole seconds and leaves none below one: a timer of
  // the process's processor time sends the signal at half of it. Under a
  // limit of 0 the process ends before it could make a file.
  sigevent notice {};
  notice.sigev_notify = SIGEV_SIGNAL;
  notice.sigev_signo = SIGXCPU;
  timer_t timer;
  if (cpu.rlim_max == 0 || timer_create(CLOCK_PROCESS_CPUTIME_ID, &notice, &timer) != 0) return;
  itimerspec half {};
  half.it_value.tv_nsec = 500000000;
  timer_settime(timer, 0, &half, nullptr);
}

void IgnoreFileSizeSignal() {
  struct sigaction before {};
  if (sigaction(SIGXFSZ, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
  }
}

ssize_t WriteWithoutPipeSignal(int fd, const void* data, std::size_t size) {
  sigset_t pipe, before, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  const bool waiting = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
  const ssize_t n = write(fd, data, size);
  const int code = errno;
  // The write's own SIGPIPE is pending on this thread now: taken, it never
  // ends the process. A write cut short by the reader's going answers the
  // bytes it wrote, not EPIPE, and has sent the signal all the same.
  if (!waiting && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec now {};
    while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = code;
  return n;
}

}  // namespace standin
