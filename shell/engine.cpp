// Calls and events: see engine.h. Call threads are detached and may outlive the window, so
// they hold the engine only weakly once their operation has returned.
#include "shell/engine.h"

#include <exception>
#include <thread>
#include <utility>
#include <variant>

#include "shell/main_loop.h"

namespace shell::detail {

// Carries page calls to the bound handlers and events to the page. A call's reply is parked under
// an id on the main thread while a detached thread runs the handler, and the posted text finds the
// reply again by that id. Events gather in a locked queue until the page is ready. startUp has to
// come before the first call, because call threads wait on the future it creates.
Dispatcher::Dispatcher(std::vector<Binding> bindings) {
    for (auto& binding : bindings) {
        paths_.push_back(binding.path);
        // A path bound twice keeps its last handler but appears twice in paths_.
        handlers_[binding.path] = std::move(binding.handler);
    }
}

std::expected<nlohmann::json, std::string> Dispatcher::invoke(
    const std::string& name, const nlohmann::json& args) const noexcept {
    try {
        auto it = handlers_.find(name);
        // An empty handler counts as unknown, since calling it would throw bad_function_call.
        if (it == handlers_.end() || !it->second) {
            return std::unexpected("unknown operation: " + name);
        }
        return it->second(args);
    } catch (const std::exception& e) {
        return std::unexpected(name + ": " + e.what());
    } catch (...) {
        return std::unexpected(name + ": failed with an unknown exception");
    }
}

Engine::Engine(std::vector<Binding> bindings) : dispatcher_(std::move(bindings)) {}

void Engine::startUp(std::function<void(ShellContext)> hook, ShellContext context) {
    std::promise<void> started;
    // Shared, so that each call thread can wait on a copy of its own.
    startupDone_ = started.get_future().share();
    std::thread([hook = std::move(hook), context, started = std::move(started)]() mutable {
        try {
            if (hook) {
                hook(context);
            }
        } catch (...) {
            // A failing hook leaves the context unset in the App; calls still run.
        }
        started.set_value();
    }).detach();
}

void Engine::attach(RunScript runScript) {
    runScript_ = std::move(runScript);
}

void Engine::receive(std::string_view text, Reply reply) {
    if (closed_) {
        return;
    }
    auto message = bridge::parseMessage(text, token_);
    if (!message) {
        if (message.error().answer) {
            reply(bridge::encodeReply(std::unexpected(message.error().text)));
        }
        return;
    }
    if (std::holds_alternative<bridge::Ready>(*message)) {
        {
            // The lock ends with this block because flushEvents takes the same non-recursive
            // mutex.
            std::lock_guard lock(eventsLock_);
            pageReady_ = true;
        }
        reply(bridge::encodeReply(nullptr));
        flushEvents();
        return;
    }
    startCall(std::get<bridge::Call>(std::move(*message)), std::move(reply));
}

void Engine::startCall(bridge::Call call, Reply reply) {
    std::uint64_t id = nextCall_++;
    // Copied because call is moved into the closure, and the error text below still needs the
    // name.
    std::string name = call.name;
    // Stored before the thread starts; the thread carries only the id, so the reply itself stays
    // on the main thread.
    pendingReplies_.emplace(id, std::move(reply));
    auto work = [weak = weak_from_this(), id, startupDone = startupDone_, call = std::move(call),
                 keep = shared_from_this()]() mutable {
        // Operations may use the context that the start-up hook stores.
        startupDone.wait();
        auto text = bridge::encodeReply(keep->dispatcher_.invoke(call.name, call.args));
        keep.reset();  // the run may end while a call is still running
        postToMain([weak, id, text = std::move(text)] {
            if (auto engine = weak.lock(); engine && !engine->closed_) {
                engine->answer(id, text);
            }
        });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        answer(id, bridge::encodeReply(std::unexpected(name + ": cannot start: " + e.what())));
    }
}

void Engine::answer(std::uint64_t id, const std::string& text) {
    auto it = pendingReplies_.find(id);
    if (it == pendingReplies_.end()) {
        return;
    }
    // Taken out and erased before it runs, so a second answer for the same id finds nothing.
    auto reply = std::move(it->second);
    pendingReplies_.erase(it);
    reply(text);
}

void Engine::pageGone() {
    std::lock_guard lock(eventsLock_);
    pageReady_ = false;
}

void Engine::emit(bridge::Event event) {
    if (closed_) {
        return;
    }
    std::lock_guard lock(eventsLock_);
    queuedEvents_.push_back(std::move(event));
    // One posted flush serves the whole queue: three events emitted before the loop gets to it
    // cost one post and arrive in one script.
    if (flushPosted_) {
        return;
    }
    flushPosted_ = true;
    postToMain([weak = weak_from_this()] {
        if (auto engine = weak.lock(); engine && !engine->closed_) {
            engine->flushEvents();
        }
    });
}

void Engine::flushEvents() {
    std::vector<bridge::Event> batch;
    {
        std::lock_guard lock(eventsLock_);
        // Cleared even when nothing can be delivered yet, or later emits would never post again.
        // The events stay queued for the flush that follows the ready message.
        flushPosted_ = false;
        if (!pageReady_ || !runScript_ || queuedEvents_.empty()) {
            return;
        }
        // Swapped out under the lock so that the script runs without it, and other threads can go
        // on emitting meanwhile.
        batch.swap(queuedEvents_);
    }
    runScript_(bridge::deliveryScript(batch));
}

void Engine::release() {
    // From here on flushEvents returns early, and a late answer finds no entry.
    runScript_ = nullptr;
    pendingReplies_.clear();
}

}  // namespace shell::detail
