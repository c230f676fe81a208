#include "update_thread.h"

#include "update_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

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
    // After the completion the worker only returns, so this is short. Before it (a window going
    // away mid-run) the worker may be waiting for this thread.
    while (!wait(QDeadlineTimer(1)))
        QCoreApplication::sendPostedEvents();
}

void UpdateThread::run()
{
    IspUpdateThreadProc(m_job);
}
