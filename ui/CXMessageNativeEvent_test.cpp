/*
 * Checks how a message reports the platform event it was made under and converts its two points
 * between elements. The fixture builds a root with two children at known offsets. The test then
 * makes three messages: one on the main thread while an event is current, one on a worker thread,
 * and one with no source element. The expected points follow from the offsets, so moving an
 * element in the fixture means recomputing them.
 */
#include "ui/CXMessageNativeEvent.h"

#include "concurrency/CXThread.h"
#include "platform/qt/CageEvent.h"
#include "ui/UIElement.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class NativeEventMessageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CXThread::IsCurrentThreadMainThread());
        m_root = new UIElement();
        m_root->SetBounds(0, 0, 300, 200, UIElement::kAlignNear, UIElement::kAlignNear);
        m_child = new UIElement();
        m_child->SetBounds(10, 20, 110, 120, UIElement::kAlignNear, UIElement::kAlignNear);
        m_sibling = new UIElement();
        m_sibling->SetBounds(50, 50, 150, 150, UIElement::kAlignNear, UIElement::kAlignNear);
        m_root->AddChild(m_child);
        m_root->AddChild(m_sibling);
        m_root->Init();
        m_child->Init();
        m_sibling->Init();
    }
    void TearDown() override { m_root->Kill(); }

    UIElement* m_root = nullptr;
    UIElement* m_child = nullptr;
    UIElement* m_sibling = nullptr;
};

TEST_F(NativeEventMessageTest, PointsConvertThroughTheRootAndTheEventStaysOnTheMainThread)
{
    CageEvent* event = CageEvent::Create(CageEvent::kMouseDown, Vector2i(1, 2), KeyboardModifiers(), 0, 1, 4.0);
    // The scope must be open before the message is made, because the message is expected to report
    // the event that is current at that moment.
    CageEvent::CurrentEventScope scope(event);

    CXMessageNativeEvent message("click", m_child, Vector2i(5, 6), Vector2i(7, 8),
                                 KeyboardModifiers(KeyboardModifiers::kShift));
    EXPECT_EQ(message.GetNSEvent(), event);
    EXPECT_EQ(message.GetSource(), m_child);
    // Null: the root's (window's) coordinates; another element: its own content coordinates.
    EXPECT_EQ(message.GetAnchorPositionInUIElement(nullptr), Vector2i(15, 26));
    // The child sits at (10, 20) in the root, so its (7, 8) becomes (17, 28).
    EXPECT_EQ(message.GetMousePositionInUIElement(nullptr), Vector2i(17, 28));
    // Taken through the root: (17, 28) less the sibling's origin (50, 50) gives (-33, -22).
    EXPECT_EQ(message.GetMousePositionInUIElement(m_sibling), Vector2i(-33, -22));
    EXPECT_EQ(message.GetMousePositionInUIElement(m_child), Vector2i(7, 8));

    // Made on another thread, a message carries no platform event even while the main thread
    // handles one.
    CageEvent* seen = event;
    std::thread worker([&]() {
        CXMessageNativeEvent off("click", m_child, Vector2i(), Vector2i(), KeyboardModifiers());
        seen = off.GetNSEvent();
    });
    // The join orders the worker's write before the read below. The variable started out as the
    // event, so a null can only have come from the worker.
    worker.join();
    EXPECT_EQ(seen, nullptr);

    // Without an element both points are (0, 0) wherever they are asked for.
    CXMessageNativeEvent orphan("click", nullptr, Vector2i(5, 6), Vector2i(7, 8), KeyboardModifiers());
    EXPECT_EQ(orphan.GetMousePositionInUIElement(m_sibling), Vector2i(0, 0));
    event->RemoveReference();
}

}  // namespace
