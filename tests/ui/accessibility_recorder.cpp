/*
 * Records Qt accessibility events while an AccessibilityRecorder lives: a plain update handler
 * appends each event's sender and a text form of it to one process-wide list. The constructor
 * clears the list, installs the handler while keeping the old one, and turns the platform switch
 * on. The destructor undoes these steps in reverse order. take() splits the list by sender,
 * returning the matching texts in order and keeping the others.
 */
#include "accessibility_recorder.h"

#include <QAccessible>
#include <QMetaEnum>

#include <utility>
#include <vector>

#ifdef KV_HAVE_QPA_ACCESSIBILITY
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#endif

namespace {

// Qt hands events to a plain function: the record is the program's one.
std::vector<std::pair<const QObject*, QString>> g_events;
// The handler found at construction, which the destructor installs again.
QAccessible::UpdateHandler g_previousHandler = nullptr;

QString describe(QAccessibleEvent* event)
{
    QString text = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Event>().valueToKey(event->type()));
    if (event->type() == QAccessible::TableModelChanged) {
        const auto* change = static_cast<QAccessibleTableModelChangeEvent*>(event);
        // Indexed by Qt's ModelChangeType in its declared order; a value outside 0-5 prints "?".
        // Kind 4 for rows 0-1 gives "TableModelChanged RowsRemoved rows 0-1".
        static const char* const kinds[] = {"ModelReset", "DataChanged", "RowsInserted", "ColumnsInserted",
                                            "RowsRemoved", "ColumnsRemoved"};
        const int kind = change->modelChangeType();
        text += QStringLiteral(" %1 rows %2-%3")
                    .arg(QLatin1String(kind >= 0 && kind < 6 ? kinds[kind] : "?"))
                    .arg(change->firstRow())
                    .arg(change->lastRow());
    } else if (event->child() >= 0) {
        text += QStringLiteral(" child %1").arg(event->child());
    }
    return text;
}

void record(QAccessibleEvent* event)
{
    g_events.emplace_back(event->object(), describe(event));
}

void setPlatformSwitch(bool on)
{
#ifdef KV_HAVE_QPA_ACCESSIBILITY
    if (QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration()) {
        if (QPlatformAccessibility* accessibility = platform->accessibility())
            accessibility->setActive(on);
    }
#else
    // Without the private headers, the switch stays as Qt set it.
    Q_UNUSED(on);
#endif
}

}  // namespace

AccessibilityRecorder::AccessibilityRecorder()
{
    g_events.clear();
    g_previousHandler = QAccessible::installUpdateHandler(&record);
    setPlatformSwitch(true);
}

AccessibilityRecorder::~AccessibilityRecorder()
{
    setPlatformSwitch(false);
    QAccessible::installUpdateHandler(g_previousHandler);
    g_events.clear();
}

bool AccessibilityRecorder::isOn() const
{
    return QAccessible::isActive();
}

// One pass moves each entry either to the result or to the kept list; the kept list then replaces
// the record with its order preserved.
QStringList AccessibilityRecorder::take(const QObject* object)
{
    QStringList taken;
    std::vector<std::pair<const QObject*, QString>> kept;
    for (auto& event : g_events) {
        if (event.first == object)
            taken << event.second;
        else
            kept.push_back(std::move(event));
    }
    g_events = std::move(kept);
    return taken;
}
