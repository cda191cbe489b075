// Opening a plug-in module and driving its entry as the host does.
#include <dlfcn.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <filesystem>

#include "HostInternal.h"

namespace standin {

namespace {

enum : Int32 { ACTION_SYSTEM_START = 1, ACTION_START = 2, ACTION_END = 3, ACTION_MESSAGE = 6 };
enum : Int32 { MSG_RESOURCES = 1, MSG_START_ACTIVITY = 1000, MSG_END_ACTIVITY = 1001 };

void* Message(Int32 id) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(id)); }

std::string DlError(const char* fallback) {
  const char* text = dlerror();
  return text ? text : fallback;
}

// Lets every worker thread of the task scheduler finish. A worker that helped
// with the module's parallel work may still be returning through the module's
// code after the work was joined (descheduled right after it signalled the
// end); unmapping the module under it crashes the process. The scheduler
// starts new workers when parallel work comes again.
void WaitForWorkers() {
  tbb::task_scheduler_handle handle{tbb::attach{}};
  tbb::finalize(handle, std::nothrow);
}

}  // namespace

PluginModule::~PluginModule() { Close(); }

bool PluginModule::Open(const std::string& modulePath) {
  Close();
  error_.clear();
  dlerror();
  void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error_ = "cannot open the plug-in module " + modulePath + ": " + DlError("unknown error");
    return false;
  }
  dlerror();
  void* entry = dlsym(handle, "c4d_main");
  if (!entry) {
    error_ = "the plug-in module " + modulePath + " has no c4d_main: " + DlError("symbol not found");
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  main_ = reinterpret_cast<Int32 (*)(Int32, void*, void*, void*)>(entry);
  path_ = modulePath;
  return true;
}

Int32 PluginModule::Call(Int32 action, void* p1, void* p2, void* p3) {
  if (!main_) {
    error_ = "no plug-in module is open";
    return 0;
  }
  try {
    return main_(action, p1, p2, p3);
  } catch (...) {
    error_ = "c4d_main threw on action " + std::to_string(action);
    return 0;
  }
}

bool PluginModule::Start() {
  if (!main_) {
    error_ = "no plug-in module is open";
    return false;
  }
  if (started_) return true;
  std::string folder = std::filesystem::path(path_).parent_path().string();
  if (folder.empty()) folder = ".";
  auto* table = const_cast<HostFunctionTable*>(Host::Get().Table());
  const Int32 answer = Call(ACTION_SYSTEM_START, table, nullptr, const_cast<char*>(folder.c_str()));
  if (answer <= 0) {
    error_ = "the plug-in refused system start (answer " + std::to_string(answer) + ")";
    return false;
  }
  started_ = true;
  if (Call(ACTION_MESSAGE, Message(MSG_RESOURCES), nullptr, nullptr) <= 0)
    error_ = "the plug-in could not load its resources";
  if (Call(ACTION_START, nullptr, nullptr, nullptr) <= 0) error_ = "the plug-in's start answered false";
  Call(ACTION_MESSAGE, Message(MSG_START_ACTIVITY), nullptr, nullptr);
  return true;
}

void PluginModule::End() {
  if (!started_) return;
  Call(ACTION_MESSAGE, Message(MSG_END_ACTIVITY), nullptr, nullptr);
  Call(ACTION_END, nullptr, nullptr, nullptr);
  started_ = false;
}

void PluginModule::Close() {
  End();
  if (!handle_) return;
  // Registrations whose allocator lives in the module would dangle once it is unmapped.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(main_), &info)) detail::ForgetRegistrationsOf(info.dli_fbase);
  WaitForWorkers();
  dlclose(handle_);
  handle_ = nullptr;
  main_ = nullptr;
}

}  // namespace standin
