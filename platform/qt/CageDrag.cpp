#include "platform/qt/CageDrag.h"

#include "platform/qt/CageDrag_qt.h"
#include "platform/qt/CagePasteboard_qt.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QGuiApplication>

namespace {

CageDrag::Runner& TestRunner()
{
    static CageDrag::Runner runner;
    return runner;
}

}  // namespace

Qt::DropActions CageDragActionsToQt(uint32_t operations)
{
    Qt::DropActions actions;
    if (operations & CageDrag::kCopy)
        actions |= Qt::CopyAction;
    if (operations & CageDrag::kMove)
        actions |= Qt::MoveAction;
    if (operations & CageDrag::kLink)
        actions |= Qt::LinkAction;
    return actions;
}

uint32_t CageDragActionFromQt(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return CageDrag::kCopy;
    case Qt::MoveAction:
    case Qt::TargetMoveAction:  // the target moved the data itself: still a move for the source
        return CageDrag::kMove;
    case Qt::LinkAction:
        return CageDrag::kLink;
    default:
        return CageDrag::kNone;
    }
}

uint32_t CageDrag::Run(CagePasteboard& pasteboard, uint32_t allowedOperations)
{
    if (const Runner& runner = TestRunner())
        return runner(pasteboard, allowedOperations);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::mouseButtons() == Qt::NoButton)
        return kNone;
    Qt::DropActions actions = CageDragActionsToQt(allowedOperations);
    if (!actions)
        return kNone;
    QObject* source = QGuiApplication::focusObject();
    QDrag drag(source ? source : app);
    drag.setMimeData(CagePasteboardCopyToMimeData(pasteboard));  // the drag owns it
    return CageDragActionFromQt(drag.exec(actions));
}

void CageDrag::SetRunnerForTesting(Runner runner)
{
    TestRunner() = std::move(runner);
}
