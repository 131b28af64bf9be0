#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

// Runs a task to its end in a nested event loop and returns its result or
// rethrows its error. (QCoro::waitFor never returns when the task throws.)
namespace test_support {

namespace detail {

template<typename T>
QCoro::Task<std::optional<T>> capture(QCoro::Task<T> task, std::exception_ptr& failure)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
        co_return std::nullopt;
    }
}

inline QCoro::Task<bool> captureVoid(QCoro::Task<void> task, std::exception_ptr& failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return true;
}

} // namespace detail

template<typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::captureVoid(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result = QCoro::waitFor(detail::capture(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace test_support
