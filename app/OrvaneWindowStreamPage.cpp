/*
 * Builds a page that shows the current stream name and lets the person choose another. Init
 * creates two texts and three buttons, then lays them out. The page edits the window's shared
 * m_patchData directly, so a choice takes effect there at once, before the person leaves the page.
 * Button clicks and the choice sheet's answer both arrive through Message, which either posts a
 * page change or updates the record and label.
 */
#include "app/OrvaneWindowStreamPage.h"

#include "app/DidedMain.h"
#include "app/OrvaneWindow.h"
#include "system/CXLocalisedString.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIPushButton.h"

namespace {

// Passed to the sheet when it opens and matched in Message when it answers, so both uses must stay
// the same string.
constexpr const char* kChoiceCommand = "user-selected-patch-stream";

} // namespace

void OrvaneWindowStreamPage::Init()
{
    UICustomControl::Init();
    m_promptText = new UICageStaticText();
    m_promptText->Init();
    AddChild(m_promptText);
    m_promptText->SetText(CXLocalisedString("$orvane_stream_prompt"));
    m_promptText->SetWordWrapEnabled(true);
    m_promptText->SetVisibility(true);

    m_streamNameText = new UICageStaticText();
    m_streamNameText->Init();
    AddChild(m_streamNameText);
    UpdateStreamName();
    m_streamNameText->SetWordWrapEnabled(true);
    m_streamNameText->SetVisibility(true);

    // Only the label depends on the flag; a click on the button posts the same page message either
    // way.
    const char* nextKey = g_bShouldSetPatchStreamOnly ? "$orvane_stream_done" : "$orvane_stream_next";
    m_nextButton = AddPushButton(CXLocalisedString(nextKey), true);
    m_backButton = AddPushButton(CXLocalisedString("$orvane_stream_back"), false);
    m_changeButton = AddPushButton(CXLocalisedString("$orvane_stream_change_stream"), false);
    VirtualSizeChanged();
}

void OrvaneWindowStreamPage::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    // Init creates this button last, so once it is set the texts and other buttons exist too. A
    // size change arriving earlier stops here, and Init's own closing call does the first full
    // layout.
    if (!m_changeButton)
        return;
    const int w = GetVirtualWidth();
    // The numbers are edges, not sizes: at a width of 400 the text runs from 24 to 376, and from
    // 15 down to 61, leaving 7 units before the stream name at 68.
    m_promptText->SetBounds(24, 15, w - 24, 61, kAlignNear, kAlignNear);
    m_streamNameText->SetBounds(24, 68, w - 24, 114, kAlignNear, kAlignNear);
    LayOutButtonRow({m_nextButton}, {m_backButton}, {{150, {m_changeButton}}});
}

void OrvaneWindowStreamPage::UpdateStreamName()
{
    m_streamNameText->SetText(CXLocalisedString("$orvane_stream_name", m_window->m_patchData.m_streamName));
}

TextPromptSheet* OrvaneWindowStreamPage::OpenStreamChoice()
{
    const OrvaneData& record = m_window->m_patchData;
    TextPromptSheet* sheet = TextPromptSheet::ShowChoice(this, CXLocalisedString("$orvane_stream_select"),
                                                         record.m_streams, record.m_streamId, kChoiceCommand);
    if (sheet)
        sheet->SetCancelButtonTitle(CXLocalisedStringOr("$orvane_cancel", "Cancel"));
    return sheet;
}

CXResultCode OrvaneWindowStreamPage::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    // Testing the button for null as well keeps a click without a source from matching a button
    // not yet created.
    if (name == "click" && m_nextButton && message.GetSource() == m_nextButton) {
        PostPageMessage(true, OrvaneShownBy::kPerson);
        return CXResultCode::OK;
    }
    if (name == "click" && m_backButton && message.GetSource() == m_backButton) {
        PostPageMessage(false, OrvaneShownBy::kPerson);
        return CXResultCode::OK;
    }
    if (name == "click" && m_changeButton && message.GetSource() == m_changeButton) {
        if (OpenStreamChoice()) // the sheet answers through its command message
            m_window->NoteShownByPerson(); // the person asked for it: keys typed after reach it
        return CXResultCode::OK;
    }
    if (name == kChoiceCommand) {
        const auto* choice = dynamic_cast<const CXMessageStringParam*>(&message);
        OrvaneData& record = m_window->m_patchData;
        // A message of another type gives an empty id, which goes through the same lookup. An id
        // missing from m_streams leaves the record and label unchanged, though focus still moves
        // on.
        const CXString id = choice ? choice->GetStringParam(0) : CXString();
        auto found = record.m_streams.find(id);
        if (found != record.m_streams.end()) {
            // Id and name come from the same map entry so they stay a pair, and both are set
            // before the label is rebuilt from the record.
            record.m_streamId = found->first;
            record.m_streamName = found->second;
            UpdateStreamName();
        }
        // The choice is made: the keyboard goes on to the way on (Done or Next), not back to the
        // button that opened the choice, where Return would only open it again. The person chose.
        m_window->FocusMainControl(this, OrvaneShownBy::kPerson);
        return CXResultCode::OK;
    }
    return UIElement::Message(message);
}
