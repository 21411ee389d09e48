/*
 * Turns a pasteboard's data and a set of allowed operations into a Qt drag, blocks until it ends
 * and reports the operation performed. Run first renders the source's drag image and hot spot and
 * publishes them through a file-level pointer, then hands over to a test's runner or to QDrag.
 * That pointer refers to a local of Run, so the running drag can be read back only from inside the
 * call.
 */
#include "platform/qt/CageDrag.h"

#include "platform/qt/CageDrag_qt.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageKeyboard.h"
#include "platform/qt/CagePasteboard_qt.h"
#include "platform/qt/CageShapeAccess.h"
#include "platform/qt/CageTrackingLoop.h"
#include "platform/qt/CageView.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QMimeData>
#include <QtGui/QDrag>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

namespace {

CageDrag::Runner& TestRunner()
{
    // Built on first use and empty until a test sets it; an empty function is what sends Run on to
    // the platform drag.
    static CageDrag::Runner runner;
    return runner;
}

struct RunningDrag {
    CageDragSource source;
    QImage image;
    QPoint hotSpot;
};

RunningDrag* s_runningDrag = nullptr;

// The view's pixels inside the box, only those of the clip showing.
QImage MakeDragImage(const CageDragSource& source)
{
    QWidget* widget = CageViewGetWidget(source.view);
    const Box2i& box = source.box;
    if (!widget || box.Width() <= 0 || box.Height() <= 0)
        return QImage();
    QPixmap pixels = widget->grab(QRect(box.left, box.top, box.Width(), box.Height()));
    QImage image(box.Width(), box.Height(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so the pixels that the clip keeps the painter from
    // touching must be cleared here to come out transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (source.clip)
        painter.setClipRegion(CageShapeAccess::Region(*source.clip));
    // The grab may come at the screen's device pixel ratio: draw it into the box's logical size.
    painter.drawPixmap(QRect(0, 0, box.Width(), box.Height()), pixels);
    painter.end();
    return image;
}

// The pointer relative to the image's top left: at the event, else where it is now.
QPoint DragHotSpot(const CageDragSource& source)
{
    Vector2i screen = source.event ? source.event->GetScreenLocation() : CageKeyboard::GetMousePosition();
    Vector2i inView = source.view->ConvertScreenPointToViewTopLeft(screen);
    // The image's top left lies at the box's corner plus the offset. For a box at (30, 40) and an
    // offset of (3, -4) that is (33, 36), so a pointer at (50, 45) in the view gives (17, 9).
    return QPoint(inView.x - (source.box.left + source.offset.x), inView.y - (source.box.top + source.offset.y));
}

}  // namespace

// The bits are mapped one by one because the two sets of values differ: kLink is 8, and kDelete is
// 4, which in Qt means LinkAction. Copy with delete (5) gives copy alone.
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

uint32_t CageDrag::Run(CagePasteboard& pasteboard, uint32_t allowedOperations, const CageDragSource* source)
{
    RunningDrag running;
    RunningDrag* outer = s_runningDrag;
    if (source && source->view) {
        running.source = *source;
        running.image = MakeDragImage(*source);
        running.hotSpot = DragHotSpot(*source);
        s_runningDrag = &running;
    }
    // Whatever road the drag takes, the running drag ends with this call.
    struct Restore {
        RunningDrag* outer;
        // Puts back the enclosing drag when drags nest. As restore is declared after running, this
        // happens before running is destroyed, so the pointer is not left on a dead local.
        ~Restore() { s_runningDrag = outer; }
    } restore{outer};
    CageTrackingLoop::Scope tracking;

    // Comes after the image is published, so a runner can read it, and before the button check, so
    // a test needs no pressed button.
    if (const Runner& runner = TestRunner())
        return runner(pasteboard, allowedOperations);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::mouseButtons() == Qt::NoButton)
        return kNone;
    Qt::DropActions actions = CageDragActionsToQt(allowedOperations);
    if (!actions)
        return kNone;
    QObject* dragSource = source ? CageViewGetWidget(source->view) : nullptr;
    if (!dragSource)
        dragSource = QGuiApplication::focusObject();
    QDrag drag(dragSource ? dragSource : app);
    drag.setMimeData(CagePasteboardCopyToMimeData(pasteboard));  // the drag owns it
    if (s_runningDrag == &running && !running.image.isNull()) {
        drag.setPixmap(QPixmap::fromImage(running.image));
        drag.setHotSpot(running.hotSpot);
    }
    return CageDragActionFromQt(drag.exec(actions));
}

bool CageDrag::GetRunningDragForTesting(CageDragSource& source, CageDragImageInfo& image)
{
    if (!s_runningDrag)
        return false;
    source = s_runningDrag->source;
    // Cleared first because the loop below only appends; a null image then leaves width 0, height
    // 0 and no pixels.
    image = CageDragImageInfo();
    const QImage picture = s_runningDrag->image.convertToFormat(QImage::Format_ARGB32);
    image.width = static_cast<uint32_t>(picture.width());
    image.height = static_cast<uint32_t>(picture.height());
    for (int y = 0; y < picture.height(); ++y) {
        // QRgb keeps blue in the low byte and red in bits 16-23, so red and blue trade places:
        // 0xFF0AC81E is stored as 0xFF1EC80A.
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            image.pixels.push_back(static_cast<uint32_t>(qRed(row[x])) | (static_cast<uint32_t>(qGreen(row[x])) << 8) |
                                   (static_cast<uint32_t>(qBlue(row[x])) << 16) |
                                   (static_cast<uint32_t>(qAlpha(row[x])) << 24));
    }
    image.hotSpot = Vector2i(s_runningDrag->hotSpot.x(), s_runningDrag->hotSpot.y());
    return true;
}

void CageDrag::SetRunnerForTesting(Runner runner)
{
    TestRunner() = std::move(runner);
}
