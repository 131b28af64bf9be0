#include "utils/WorkerThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A std::thread, not a QThread: joining it waits until the thread has ended
// completely, its thread-local destructors (OpenSSL's per-thread state among
// them) included.
class Worker : public QObject
{
public:
    explicit Worker(QObject* parent)
        : QObject(parent)
        , m_thread([this] { serve(); })
    {
    }

    ~Worker() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts serving once the rest is ready
};

} // namespace

namespace WorkerThread {

void post(std::function<void()> job)
{
    // Made and reached from the UI thread only.
    static QPointer<Worker> worker;
    if (!worker)
        worker = new Worker(QCoreApplication::instance());
    worker->post(std::move(job));
}

} // namespace WorkerThread
