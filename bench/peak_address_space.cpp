// Runs a command, optionally under an address-space limit, and reports the
// most address space it ever had mapped (VmPeak) and how it ended. The figure
// is read when the command's main thread exits, before its memory is
// released, so a peak in the last moments is not lost to polling.
//
//   peak_address_space [--as KB] -- COMMAND [ARGUMENTS...]
//
// The command's output passes through; one last line on the standard error:
//   peak: vm_peak_kb=<K> exit=<code>   (or signal=<number>)
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long VmPeakKb(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::FILE* status = std::fopen(path.c_str(), "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmPeak:", 7) == 0) kb = std::atol(line + 7);
  std::fclose(status);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  long limitKb = 0;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first)
    if (std::strcmp(argv[first], "--as") == 0 && first + 1 < argc) limitKb = std::atol(argv[++first]);
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: peak_address_space [--as KB] -- COMMAND [ARGUMENTS...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    if (limitKb > 0) {
      const rlimit limit{rlim_t(limitKb) * 1024, rlim_t(limitKb) * 1024};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
    raise(SIGSTOP);
    execvp(argv[first + 1], argv + first + 1);
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 2;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  long peak = -1;
  for (;;) {
    if (waitpid(child, &status, 0) != child) return 2;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    long deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = VmPeakKb(child);
    } else if (WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);  // the command's own signals pass through
    }
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(deliver));
  }
  if (WIFEXITED(status)) {
    std::fprintf(stderr, "peak: vm_peak_kb=%ld exit=%d\n", peak, WEXITSTATUS(status));
    return WEXITSTATUS(status);
  }
  std::fprintf(stderr, "peak: vm_peak_kb=%ld signal=%d\n", peak, WTERMSIG(status));
  return 128 + WTERMSIG(status);
}
