/*
 * Builds the action-event message in three shapes: key, button and mouse movement. Each
 * constructor fills the members its shape uses and leaves the others at their defaults, then
 * checks the descriptor in its body. A misuse is therefore reported only once the members are set.
 * Receivers must look at the descriptor first, since it tells which of the other values mean
 * something.
 */
#include "ui/CXMessageUserActionEvent.h"

#include "foundation/CXDebug.h"

const char* const CXMessageUserActionEvent::kName = "action-event";

namespace {

void CheckNotMouseMoved(CXMessageUserActionEvent::ActionEventDescriptorKind descriptor)
{
    if (descriptor == CXMessageUserActionEvent::kADMouseMoved)
        CXDebugBreak("> This CXMessageUserActionEvent() constructor should not have the kADMouseMoved or "
                     "kADModifiersChanged descriptor.");
}

}  // namespace

CXMessageUserActionEvent::CXMessageUserActionEvent(double timestamp, CXMessageTarget* source,
                                                   ActionEventDescriptorKind descriptor, KeyDevice::KeyCodeEnum keyCode,
                                                   const KeyboardModifiers& modifiers)
    : CXMessage(kName, source), m_descriptor(descriptor), m_timestamp(timestamp),
      m_code(static_cast<uint32_t>(keyCode)), m_modifiers(modifiers)
{
    CheckNotMouseMoved(descriptor);
}

// The button number goes into the same member as a key code, so the code can only be interpreted
// together with the descriptor.
CXMessageUserActionEvent::CXMessageUserActionEvent(double timestamp, CXMessageTarget* source,
                                                   ActionEventDescriptorKind descriptor, unsigned int button,
                                                   double buttonValue, Vector2i point)
    : CXMessage(kName, source), m_descriptor(descriptor), m_buttonValue(buttonValue), m_timestamp(timestamp),
      m_code(button), m_point(point)
{
    CheckNotMouseMoved(descriptor);
}

// The code and the button value keep their default of 0 here. The check is the reverse of the one
// in the other two constructors: any descriptor but the mouse-moved one is reported.
CXMessageUserActionEvent::CXMessageUserActionEvent(double timestamp, CXMessageTarget* source,
                                                   ActionEventDescriptorKind descriptor, Vector2i movement, Vector2i point)
    : CXMessage(kName, source), m_descriptor(descriptor), m_movement(movement), m_timestamp(timestamp), m_point(point)
{
    if (descriptor != kADMouseMoved)
        CXDebugBreak("> This CXMessageUserActionEvent() constructor should have the kADMouseMoved descriptor.");
}
