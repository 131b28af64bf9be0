#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The one thread beside the UI thread on which the application does what
// blocks: the native library's calls and the key file's reads and copies.
// The library takes no locks, so its calls must come one at a time, and
// always from the same thread is simplest: jobs run here one after the
// other, in the order given. The awaiting coroutine resumes on its own
// thread with the job's result, or its exception.
namespace WorkerThread {

// Queues the job. The thread goes with the application object: it finishes
// the jobs queued by then and ends completely (its thread-local data
// released) before the process takes its objects down.
void post(std::function<void()> job);

template <typename Job>
QCoro::Task<std::invoke_result_t<Job&>> run(Job job)
{
    using Result = std::invoke_result_t<Job&>;
    static_assert(!std::is_void_v<Result>, "a job gives a result");
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr failure;
    };
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    post([promise, job = std::move(job)]() mutable {
        Outcome outcome;
        try {
            outcome.value.emplace(job());
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    Outcome outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

} // namespace WorkerThread
