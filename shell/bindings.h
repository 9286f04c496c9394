// Turning C++ member functions into operations the page can call with positional JSON
// arguments. Pure C++ (no GTK), so the conversion rules are unit-tested on their own.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

/// One callable operation: takes the JSON array of arguments, returns the JSON value or the
/// error text that becomes the page's promise rejection.
using Handler = std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json&)>;

struct Binding {
    std::string path;  ///< e.g. "main.App.Greet"
    Handler handler;
};

/// Binds `method` of `object` under `path`. Arguments are checked for count and JSON type and
/// converted in order; std::optional parameters at the end may be left out (or null), so an
/// operation can grow an argument without breaking its callers; results map std::string → string,
/// bool → boolean, integers → number, std::vector → array, std::optional (absent) → null,
/// std::expected errors → rejection text, std::expected<void, …> → null on success.
template <class Object, class Result, class... Args>
Binding bind(std::string path, Object* object, Result (Object::*method)(Args...));

}  // namespace shell

// The template definitions live in bindings_impl.h, written with the shell.
#include "shell/bindings_impl.h"
