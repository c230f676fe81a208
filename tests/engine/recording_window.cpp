/*
 * Stands in for the run window by appending one Event per call, in call order, to the public
 * events vector. Each event records the watched byte's value at that moment and a stamp from
 * sim::nextStamp. Message boxes take their replies from the answers queued with answer(), oldest
 * first. The query methods only filter or reshape events, so they can be called at any time
 * without changing what was recorded.
 */
#include "recording_window.h"

void RecordingWindow::sendProgressPos(int controlId, int pos)
{
    events.push_back({Kind::Progress, controlId, pos, {}, {}, 0, watchedValue(), sim::nextStamp()});
}

void RecordingWindow::setControlText(int controlId, const QString& text)
{
    events.push_back({Kind::Text, controlId, 0, text, {}, 0, watchedValue(), sim::nextStamp()});
}

int RecordingWindow::messageBox(const QString& text, const QString& caption, unsigned style)
{
    // Scripted replies are used oldest first. When none is left, the call is counted in
    // unscriptedBoxes and the box is declined: IDNO for MB_YESNO, IDOK for any other style.
    int reply;
    if (!m_answers.empty()) {
        reply = m_answers.front();
        m_answers.pop_front();
    } else {
        ++unscriptedBoxes;
        reply = style == MB_YESNO ? IDNO : IDOK;
    }
    events.push_back({Kind::Box, 0, reply, text, caption, style, watchedValue(), sim::nextStamp()});
    return reply;
}

void RecordingWindow::postUpdateComplete(bool success)
{
    // Success is stored as 1 or 0 in value, which trace() prints as "post 1" or "post 0".
    events.push_back({Kind::Post, 0, success ? 1 : 0, {}, {}, 0, watchedValue(), sim::nextStamp()});
}

std::vector<int> RecordingWindow::positions() const
{
    std::vector<int> out;
    for (const Event& e : events)
        if (e.kind == Kind::Progress)
            out.push_back(e.value);
    return out;
}

std::vector<QString> RecordingWindow::texts() const
{
    std::vector<QString> out;
    for (const Event& e : events)
        if (e.kind == Kind::Text)
            out.push_back(e.text);
    return out;
}

std::vector<RecordingWindow::Event> RecordingWindow::boxes() const
{
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.kind == Kind::Box)
            out.push_back(e);
    return out;
}

std::vector<RecordingWindow::Event> RecordingWindow::posts() const
{
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.kind == Kind::Post)
            out.push_back(e);
    return out;
}

std::vector<int> RecordingWindow::stageTrail() const
{
    std::vector<int> out;
    for (const Event& e : events) {
        // -1 stays when no byte is watched; otherwise only the low two bits are kept, and repeats
        // are collapsed. For example, watched values 0x10, 0x11, 0x11, 0x05 give bits 0, 1, 1, 1
        // and the trail {0, 1}.
        const int bits = e.watched < 0 ? -1 : (e.watched & 0x03);
        if (out.empty() || out.back() != bits)
            out.push_back(bits);
    }
    return out;
}

sim::Trace RecordingWindow::trace() const
{
    sim::Trace out;
    for (const Event& e : events) {
        std::string text;
        switch (e.kind) {
        case Kind::Progress:
            text = "pos " + std::to_string(e.value);
            break;
        case Kind::Text:
            text = "text " + e.text.toStdString();
            break;
        case Kind::Box:
            text = "box " + e.text.toStdString();
            break;
        case Kind::Post:
            text = "post " + std::to_string(e.value);
            break;
        }
        // Each line keeps its event's stamp, so the trace can be merged by stamp with other
        // traces.
        out.push_back({e.stamp, text});
    }
    return out;
}
