// Watching udev for device events (GUdev, on the main loop) and turning each burst into one
// call, for DeviceWatch.
#pragma once

#include <functional>
#include <memory>

#include "shell/options.h"

namespace shell::detail {

class DeviceWatcher {
  public:
    /// Main thread: starts watching; `fire` runs on the main thread once per burst.
    DeviceWatcher(DeviceWatch watch, std::function<void()> fire);
    ~DeviceWatcher();  // main thread: stops watching; a pending burst is dropped
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace shell::detail
