#pragma once

#include <QThread>

#include <functional>

struct UpdateJob;

// The one worker of an update run: IspUpdateThreadProc on a thread of its own at the highest
// priority. The window owns it and waits for it when the run's completion arrives; the destructor
// joins as well, so a thread never outlives its owner.
class UpdateThread : public QThread {
    Q_OBJECT
public:
    explicit UpdateThread(UpdateJob* job, QObject* parent = nullptr);
    ~UpdateThread() override;

    // Starts the worker at QThread::HighestPriority. false when no thread could be created.
    bool begin();
    // Waits for a worker whose run may still be under way (its window going away). Called on the
    // UI thread, it delivers that thread's posted events while it waits, so a blocking queued call
    // of the worker (a progress position, a text) is carried out instead of waited on. It does not
    // answer a question: a box the worker waits on must have been answered before (the window
    // takes every box as closed when it goes away).
    void join();
    // Waits for a worker that has posted its completion: it makes no call after that and only
    // returns, so nothing is delivered meanwhile, and nothing queued behind the completion runs
    // before the window has finished the run.
    void joinAfterCompletion();

    // For tests: runs on the worker after IspUpdateThreadProc has returned, its completion posted,
    // just before the thread ends. Empty: nothing.
    static void setReturnHook(std::function<void()> hook);

protected:
    void run() override;

private:
    UpdateJob* m_job;
};
