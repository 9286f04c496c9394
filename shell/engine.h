// Calls and events between the page and the bound operations, without GTK or WebKit: the
// binding table, one thread per call whose reply comes back through the main loop, the
// start-up hook that every call waits for, and the queue that holds events until the page's
// bridge says it is ready. The web view hands it each message with its way back, and a way to
// run a script in the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bindings.h"
#include "shell/bridge.h"
#include "shell/host.h"

namespace shell::detail {

/// The bound operations by path. Invoking never throws: an unknown name or an exception
/// escaping the handler becomes an error text.
class Dispatcher {
  public:
    Dispatcher() = default;
    explicit Dispatcher(std::vector<Binding> bindings);

    std::expected<nlohmann::json, std::string> invoke(const std::string& name,
                                                      const nlohmann::json& args) const noexcept;
    const std::vector<std::string>& paths() const { return paths_; }

  private:
    std::unordered_map<std::string, Handler> handlers_;
    std::vector<std::string> paths_;
};

class Engine : public std::enable_shared_from_this<Engine> {
  public:
    /// Answers one message with a reply text; called at most once, on the main thread.
    using Reply = std::function<void(const std::string& text)>;
    /// Runs a script in the page; called on the main thread.
    using RunScript = std::function<void(const std::string& script)>;

    explicit Engine(std::vector<Binding> bindings);

    const std::string& token() const { return token_; }
    const std::vector<std::string>& paths() const { return dispatcher_.paths(); }

    /// Runs `hook` with `context` on a thread of its own; calls from the page wait until it
    /// has returned, so the page's first calls cannot overtake it.
    void startUp(std::function<void(ShellContext)> hook, ShellContext context);

    /// Main thread: events are delivered by running scripts through `runScript`.
    void attach(RunScript runScript);

    /// Main thread: one text posted by our own page, with its way back. Messages without the
    /// run's token are dropped unanswered.
    void receive(std::string_view text, Reply reply);

    /// Main thread: the page's document is gone (a new one is loading, or its process died);
    /// events wait in the queue until the next document's bridge reports ready.
    void pageGone();

    /// Any thread: queues an event for the page; deliveries keep the order of the calls.
    void emit(bridge::Event event);

    /// The window is gone: replies and events that arrive later are discarded.
    void close() { closed_ = true; }
    bool closed() const { return closed_; }

    /// Main thread, after the loop has ended: releases the page's reply channels and script
    /// runner here, whichever thread drops the last reference to the engine.
    void release();

  private:
    void startCall(bridge::Call call, Reply reply);
    void answer(std::uint64_t id, const std::string& text);
    void flushEvents();

    Dispatcher dispatcher_;
    std::string token_ = bridge::makeToken();
    std::shared_future<void> startupDone_;
    std::atomic<bool> closed_{false};

    // Main thread only.
    RunScript runScript_;
    std::map<std::uint64_t, Reply> pendingReplies_;
    std::uint64_t nextCall_ = 1;

    // Any thread, under eventsLock_.
    std::mutex eventsLock_;
    std::vector<bridge::Event> queuedEvents_;
    bool flushPosted_ = false;
    bool pageReady_ = false;
};

}  // namespace shell::detail
