#pragma once

#include <QObject>
#include <QStringList>

// Qt's accessibility switched on, as a screen reader switches it, with the events it sends
// recorded, while this lives. Item views tell of their rows only while accessibility is on, and
// the offscreen platform has no screen reader to switch it: this sets the platform's own switch
// through Qt's private API, as Qt's own tests do. Without Qt's private headers it cannot (isOn()
// false).
class AccessibilityRecorder {
public:
    AccessibilityRecorder();
    ~AccessibilityRecorder();
    AccessibilityRecorder(const AccessibilityRecorder&) = delete;
    AccessibilityRecorder& operator=(const AccessibilityRecorder&) = delete;

    bool isOn() const;
    // The events sent for `object` since the last call, oldest first, each as its type and what
    // it carries ("Focus child 3", "TableModelChanged RowsInserted rows 3-3"); the others are kept.
    QStringList take(const QObject* object);
};
