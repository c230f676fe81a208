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
    // Waits for the worker to end. Called on the UI thread: the worker's calls that wait for that
    // thread (progress, texts, message boxes) are carried out meanwhile, so the two never wait on
    // each other.
    void join();

protected:
    void run() override;

private:
    UpdateJob* m_job;
};
