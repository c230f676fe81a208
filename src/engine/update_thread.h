#pragma once

#include <QThread>

struct UpdateJob;

// The one worker of an update run: IspUpdateThreadProc on a thread of its own at the highest
// priority. The window owns it and joins it when the run's completion arrives; the destructor
// joins as well, so a thread never outlives its owner.
class UpdateThread : public QThread {
    Q_OBJECT
public:
    explicit UpdateThread(UpdateJob* job, QObject* parent = nullptr);
    ~UpdateThread() override;

    // Starts the worker at QThread::HighestPriority. false when no thread could be created.
    bool begin();
    // Waits for the worker to end. Called on the UI thread, it delivers that thread's posted events
    // while it waits, so a blocking queued call of the worker (a progress position, a text) is
    // carried out instead of waited on. It does not answer a question: a box the worker waits on
    // must have been answered before (the window takes every box as closed when it goes away).
    void join();

protected:
    void run() override;

private:
    UpdateJob* m_job;
};
