#include "update_thread.h"

#include "update_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <mutex>

namespace {

std::mutex g_returnHookMutex;
std::function<void()> g_returnHook;  // guarded by g_returnHookMutex

}  // namespace

UpdateThread::UpdateThread(UpdateJob* job, QObject* parent)
    : QThread(parent)
    , m_job(job)
{
}

UpdateThread::~UpdateThread()
{
    join();
}

bool UpdateThread::begin()
{
    start(QThread::HighestPriority);
    // A failed creation leaves the thread neither running nor finished; a short run may already be over.
    return isRunning() || isFinished();
}

void UpdateThread::join()
{
    if (QThread::currentThread() == this)
        return;
    // Mid-run the worker may be waiting for this thread.
    while (!wait(QDeadlineTimer(1)))
        QCoreApplication::sendPostedEvents();
}

void UpdateThread::joinAfterCompletion()
{
    if (QThread::currentThread() == this)
        return;
    wait();
}

void UpdateThread::setReturnHook(std::function<void()> hook)
{
    std::lock_guard lock(g_returnHookMutex);
    g_returnHook = std::move(hook);
}

void UpdateThread::run()
{
    IspUpdateThreadProc(m_job);
    std::function<void()> hook;
    {
        std::lock_guard lock(g_returnHookMutex);
        hook = g_returnHook;
    }
    if (hook)
        hook();
}
