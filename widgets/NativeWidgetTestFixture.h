// Test fixture for the native widgets: an initialised native parent whose message handler writes down
// what reaches it (name, and whether the widget under test was the source) and answers as told; checks
// that no view or widget outlives the test. Only tests include this.
#pragma once

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXMessagePost.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView.h"
#include "ui/NativeUIElement.h"
#include "ui/UITestControls.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

class NativeWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        m_mappings = NativeUIElement::CountNSViewMappings();
        m_widgets = CageView::CountWidgetsForTesting();
        m_parent = new TestPlainControl();
        m_parent->SetBounds(0, 0, 400, 300, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->Init();
        m_parent->AddMessageHandler([this](const CXMessage& message) {
            std::string name = message.GetMessage().GetCString();
            m_journal.push_back(name);
            auto answer = m_answers.find(name);
            return answer == m_answers.end() ? CXResultCode(CXResultCode::NotImplemented) : answer->second;
        });
    }
    void TearDown() override
    {
        if (m_parent)
            m_parent->Kill();
        CXMessagePostTask::KillSingleton();
        CageView::FlushDeferredDeletionsForTesting();
        EXPECT_EQ(NativeUIElement::CountNSViewMappings(), m_mappings);
        EXPECT_EQ(CageView::CountWidgetsForTesting(), m_widgets);
    }

    // Adds the widget to the parent with the box and initialises it.
    template <class W>
    W* Add(W* widget, int left = 10, int top = 10, int right = 110, int bottom = 40)
    {
        widget->SetBounds(left, top, right, bottom, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->AddChild(widget);
        widget->Init();
        return widget;
    }

    int Count(const std::string& name) const
    {
        int count = 0;
        for (const std::string& entry : m_journal)
            count += entry == name ? 1 : 0;
        return count;
    }

    TestPlainControl* m_parent = nullptr;
    std::vector<std::string> m_journal;
    std::map<std::string, CXResultCode> m_answers;
    uint64_t m_mappings = 0;
    uint64_t m_widgets = 0;
};
