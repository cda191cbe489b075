// A depth-first walk of an object hierarchy with a callback per object.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "source/common/Host.h"

// A copyable holder of a callable taking an object and answering whether the
// walk goes on. Its state lives in a host block; every copy owns its own.
class ObjectCallback {
 public:
  enum Operation { MOVE = 0, COPY = 1, FREE = 3 };

  ObjectCallback() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same<std::decay_t<F>, ObjectCallback>::value>>
  ObjectCallback(F&& callable) {  // NOLINT: holds any callable, like std::function
    using State = std::decay_t<F>;
    void* block = HostAlloc(sizeof(State), false);
    if (!block) return;
    state_ = new (block) State(std::forward<F>(callable));
    manager_ = &ManageState<State>;
    invoker_ = [](void* state, BaseObject* object) { return (*static_cast<State*>(state))(object); };
  }
  ObjectCallback(const ObjectCallback& other) { other.Manage(COPY, this); }
  ObjectCallback(ObjectCallback&& other) noexcept { other.Manage(MOVE, this); }
  ObjectCallback& operator=(ObjectCallback other) noexcept {
    Release();
    other.Manage(MOVE, this);
    return *this;
  }
  ~ObjectCallback() { Release(); }

  explicit operator bool() const { return state_ != nullptr; }
  bool operator()(BaseObject* object) const { return state_ ? invoker_(state_, object) : false; }
  void Release() { Manage(FREE, nullptr); }

 private:
  // MOVE hands the state to target and empties this holder; COPY gives target
  // a copy of the state with this holder's manager; FREE frees the state.
  void Manage(Operation operation, ObjectCallback* target) const {
    if (manager_) manager_(const_cast<ObjectCallback*>(this), target, operation);
  }

  template <typename State>
  static void ManageState(ObjectCallback* self, ObjectCallback* target, Operation operation) {
    switch (operation) {
      case MOVE:
        target->state_ = self->state_;
        target->manager_ = self->manager_;
        target->invoker_ = self->invoker_;
        self->state_ = nullptr;
        self->manager_ = nullptr;
        self->invoker_ = nullptr;
        break;
      case COPY: {
        void* block = HostAlloc(sizeof(State), false);
        target->state_ = block ? new (block) State(*static_cast<State*>(self->state_)) : nullptr;
        if (target->state_) {
          target->manager_ = self->manager_;
          target->invoker_ = self->invoker_;
        }
        break;
      }
      case FREE:
        static_cast<State*>(self->state_)->~State();
        HostFree(self->state_);
        self->state_ = nullptr;
        self->manager_ = nullptr;
        self->invoker_ = nullptr;
        break;
    }
  }

  void* state_ = nullptr;
  void (*manager_)(ObjectCallback*, ObjectCallback*, Operation) = nullptr;
  bool (*invoker_)(void*, BaseObject*) = nullptr;
};

// Calls the callback on the object (when callOnRoot; its answer is ignored),
// then on each child in order; a child answered false ends the walk (false).
// Each child's subtree is walked with a copy of the callback; a copy that
// cannot be made (no host memory) or a subtree walk that ends early ends the
// walk too. So true means every object was visited. False for a null object
// or an empty callback holder.
bool WalkObjectHierarchy(BaseObject* object, ObjectCallback callback, bool callOnRoot);
