/*
 * Lets a plain test function call a coroutine like an ordinary one, blocking the calling thread
 * until the context runs out of work.
 */
#pragma once
// Runs one coroutine to completion on a fresh io_context and hands back its result or rethrows.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>

namespace quarnel::testing {

template <typename T>
T run_coroutine(asio::io_context& context, asio::awaitable<T> task) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) { failure = e; });
    context.run();
    // A context that ran out of work counts as stopped; without this, a later run on it would
    // return at once.
    context.restart();
    if (failure) std::rethrow_exception(failure);
  } else {
    // Optional, so that T needs no default constructor here.
    std::optional<T> result;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result = std::move(value);
    });
    context.run();
    context.restart();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

template <typename T>
T run_coroutine(asio::awaitable<T> task) {
  asio::io_context context;
  return run_coroutine(context, std::move(task));
}

}  // namespace quarnel::testing
