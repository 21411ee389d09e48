// CageTextEditInterface: what every text-entry control answers, whatever its platform view: its text
// and its selection (start and end, start <= end).
#pragma once

#include "foundation/CXString.h"

class CageTextEditInterface {
public:
    virtual ~CageTextEditInterface() = default;
    virtual void SetText(const CXString& text) = 0;
    virtual CXString GetText() = 0;
    virtual void SetTextSelection(int start, int end) = 0;
    virtual void GetTextSelection(int& start, int& end) = 0;
};
