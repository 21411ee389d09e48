#include "platform/qt/NSDatePickerCage.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QDateTimeEdit>

namespace {

using PickerWidget = CageWidget<QDateTimeEdit>;

PickerWidget* Picker(const CageView* view) { return static_cast<PickerWidget*>(CageViewGetWidget(view)); }

} // namespace

NSDatePickerCage::NSDatePickerCage(CageViewPrivate* priv) : CageView(priv) {}

NSDatePickerCage* NSDatePickerCage::Create(const CageFrame& frame)
{
    auto* widget = new PickerWidget(CageViewCreationParentWidget());
    widget->setTimeSpec(Qt::LocalTime);
    // Qt's default range starts in 1752; the platform's picker reaches far wider.
    widget->setMinimumDateTime(QDateTime(QDate(100, 1, 1), QTime(0, 0)));
    widget->setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)));
    widget->setCalendarPopup(false);
    auto* picker = new NSDatePickerCage(new CageViewPrivate(widget, widget));
    QObject::connect(widget, &QDateTimeEdit::dateTimeChanged, widget, [widget]() {
        CageNativeCallbackScope scope(widget);
        if (auto* owner = static_cast<NSDatePickerCage*>(widget->m_owner))
            owner->FireAction();
    });
    picker->SetDatePickerElements(kElementsYearMonthDay);
    picker->SetFrame(frame);
    // The field and its entry told of the first value while they were being made, and so got the
    // toolkit's interfaces.
    CageAccessibleRenewInterfaces(widget);
    return picker;
}

NSDatePickerCage::~NSDatePickerCage() { SetAction(nullptr); }

void NSDatePickerCage::SetDatePickerElements(uint32_t elements)
{
    m_elements = elements;
    QString format;
    if (elements & kElementsYearMonthDay)
        format = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (elements & kElementsHourMinute) {
        if (!format.isEmpty())
            format += QLatin1Char(' ');
        format += QStringLiteral("HH:mm");
    }
    PickerWidget* widget = Picker(this);
    // A new format re-reads the value through it: no user change, no action.
    QSignalBlocker blocker(widget);
    QDateTime value = widget->dateTime();
    widget->setDisplayFormat(format);
    widget->setDateTime(value);
}

void NSDatePickerCage::SetDateValue(int64_t secondsSince1970)
{
    PickerWidget* widget = Picker(this);
    QSignalBlocker blocker(widget);
    widget->setDateTime(QDateTime::fromSecsSinceEpoch(secondsSince1970, Qt::LocalTime));
}

int64_t NSDatePickerCage::GetDateValue() const { return Picker(this)->dateTime().toSecsSinceEpoch(); }

void NSDatePickerCage::SetAction(CXSelectorObjectiveC* action)
{
    if (action)
        action->AddReference();
    if (m_action)
        m_action->RemoveReference();
    m_action = action;
}

void NSDatePickerCage::FireAction()
{
    // The action object keeps itself alive while it fires; this view may not survive it.
    if (CXSelectorObjectiveC* action = m_action)
        action->FireSelector();
}

void NSDatePickerCage::SetEnabled(bool enabled) { Picker(this)->setEnabled(enabled); }

bool NSDatePickerCage::IsEnabled() const { return Picker(this)->isEnabled(); }

CXString NSDatePickerCage::GetDisplayFormatForTesting() const
{
    return CXString(Picker(this)->displayFormat().toUtf8().constData());
}

void NSDatePickerCage::StepUpForTesting() { Picker(this)->stepBy(1); }
