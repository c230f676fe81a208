#pragma once

#include "run_window.h"
#include "trace.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

// A run window that records every call in order and answers message boxes from a script.
// When it watches a byte (the saved UI state), each event also records that byte's value. Every
// event carries a stamp of the shared trace order, so it merges with the clock's waits and the
// devices' transfers.
class RecordingWindow : public RunWindow {
public:
    enum class Kind { Progress, Text, Box, Post };
    struct Event {
        Kind kind;
        int id = 0;          // control ID (Progress, Text)
        int value = 0;       // position (Progress), answer (Box), success (Post)
        QString text;        // Text, Box
        QString caption;     // Box
        unsigned style = 0;  // Box
        int watched = -1;    // the watched byte at the time of the call; -1 when none
        uint64_t stamp = 0;
    };

    void sendProgressPos(int controlId, int pos) override;
    void setControlText(int controlId, const QString& text) override;
    int messageBox(const QString& text, const QString& caption, unsigned style) override;
    void postUpdateComplete(bool success) override;

    void watch(const uint8_t* byte) { m_watched = byte; }
    void answer(int reply) { m_answers.push_back(reply); }  // next unanswered box gets this
    void clear() { events.clear(); }

    std::vector<int> positions() const;
    std::vector<QString> texts() const;
    std::vector<Event> boxes() const;
    std::vector<Event> posts() const;
    // Stage bits (low two bits of the watched byte) as they changed from call to call.
    std::vector<int> stageTrail() const;
    // "pos 3", "text Chip Erasing", "box <text>", "post 1".
    sim::Trace trace() const;

    std::vector<Event> events;
    int unscriptedBoxes = 0;  // boxes asked with no scripted answer left (answered IDNO / IDOK)

private:
    int watchedValue() const { return m_watched ? *m_watched : -1; }
    const uint8_t* m_watched = nullptr;
    std::deque<int> m_answers;
};
