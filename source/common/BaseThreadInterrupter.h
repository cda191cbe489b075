// The build's user-break test, shared by every task of one build and usable
// wherever the grid library takes an interrupter.
#pragma once

#include <openvdb/util/NullInterrupter.h>

#include <atomic>

#include "source/common/Host.h"

class BaseThreadInterrupter : public openvdb::util::NullInterrupter {
 public:
  // thread: the building thread whose stop request is asked; null: never interrupted.
  explicit BaseThreadInterrupter(BaseThread* thread = nullptr) : thread_(thread) {}

  void start(const char* /*name*/ = nullptr) override {}
  void end() override {}
  // True once the host has asked the building thread to stop. The first stop
  // found is latched and reported by one console line, however many worker
  // threads find it at the same moment; the percentage is not shown.
  bool wasInterrupted(int percent = -1) override;

  // The latched flag alone, without asking the host.
  bool Stopped() const { return interrupted_.load(std::memory_order_acquire); }
  BaseThread* Thread() const { return thread_; }

 private:
  BaseThread* thread_;
  std::atomic<bool> interrupted_{false};
};
