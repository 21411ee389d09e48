// Native controls for the element tests: a plain view, and a push button whose clicks arrive as
// "click" messages through the native action bridge. Only tests include this.
#pragma once

#include "platform/qt/CageView.h"
#include "platform/qt/NSButtonCage.h"
#include "ui/CXUIControl.h"

#include <string>
#include <vector>

class TestPlainControl : public CXUIControl {
public:
    void CreateCarbonViewRef() override
    {
        m_nativeNSView = CageView::Create(CageFrame(m_x, m_y, m_width, m_height));
        ++m_viewsMade;
    }
    void GainedFocus() override { m_focusJournal.push_back("+"); }
    void LostFocus() override { m_focusJournal.push_back("-"); }
    void Invalidate() override { ++m_invalidations; }
    void Invalidate(const Box2i& box) override { m_invalidatedBoxes.push_back(box); }

    int m_viewsMade = 0;
    int m_invalidations = 0;
    std::vector<Box2i> m_invalidatedBoxes;
    std::vector<std::string> m_focusJournal;
};

class TestButtonControl : public CXUIControl {
public:
    void CreateCarbonViewRef() override
    {
        NSButtonCage* button = NSButtonCage::Create(CageFrame(m_x, m_y, m_width, m_height));
        button->SetAction(AddSelector(this, "click"));
        m_nativeNSView = button;
    }
    NSButtonCage* GetButton() const { return static_cast<NSButtonCage*>(m_nativeNSView); }
};
