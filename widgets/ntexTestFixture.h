// Test fixture for the text view: the fake fixed-advance font, a text model shown in a view with the
// box (0, 0, 200, 100), an owner of the test's choosing, and a hand-driven clock (s_now) that starts
// where the test says.
#pragma once

#include "widgets/GTextDataTestFixture.h"
#include "widgets/ntex.h"

#include <gtest/gtest.h>

template <class Owner>
class NtexTestFixture : public ::testing::Test {
protected:
    explicit NtexTestFixture(unsigned startTime) : m_startTime(startTime) {}

    static inline unsigned s_now = 0;
    static unsigned FakeNow() { return s_now; }

    FixedFontWorld fonts;
    GTextData data;
    ntex view{Box2i(0, 0, 200, 100)};
    Owner* owner = new Owner();

    void SetUp() override
    {
        ntex::SetClockForTesting(&FakeNow);
        s_now = m_startTime;
        view.SetOwner(owner);
        view.SetTextData(&data);
    }
    void TearDown() override
    {
        view.SetTextData(nullptr);
        ntex::SetClockForTesting(nullptr);
        delete owner;
    }

private:
    unsigned m_startTime;
};
