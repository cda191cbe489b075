/*
 * Answers the grid library's interruption test from the host's stop request and latches the first
 * stop found.
 */
#include "source/common/BaseThreadInterrupter.h"

bool BaseThreadInterrupter::wasInterrupted(int /*percent*/) {
  if (interrupted_.load(std::memory_order_acquire)) return true;
  if (!thread_ || !HostThreadStopRequested(thread_)) return false;
  if (!interrupted_.exchange(true, std::memory_order_acq_rel)) HostPrint(String("< User Break !!! >"));
  return true;
}
