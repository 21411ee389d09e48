/*
 * Shows styled, read-only text through a QLabel. Create fixes what stays the same for the label's
 * life: plain format, no interaction, no frame, wrapped lines. SetAttributedStringValue then
 * writes font, colour, alignment and text into the widget, and SetFont changes only family and
 * size. The widget itself is the store for all of these, so the getters read back from it; the
 * view adds just a count of how often the text was set.
 */
#include "platform/qt/NSStaticTextCage.h"

#include "platform/qt/CageFont.h"
#include "platform/qt/CageView_qt.h"

#include <QtGui/QFont>
#include <QtGui/QPalette>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>

namespace {

using LabelWidget = CageWidget<QLabel>;

LabelWidget* Label(const CageView* view) { return static_cast<LabelWidget*>(CageViewGetWidget(view)); }

// Clamps before scaling, then rounds: 0.5 gives 127.5 and so 128, while 1.2 gives 255.
int ToChannel(float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)); }

} // namespace

NSStaticTextCage::NSStaticTextCage(CageViewPrivate* priv) : CageView(priv) {}

NSStaticTextCage* NSStaticTextCage::Create(const CageFrame& frame)
{
    auto* widget = new LabelWidget(CageViewCreationParentWidget());
    // QLabel would otherwise guess the format from the text and could render tags in it.
    widget->setTextFormat(Qt::PlainText);
    widget->setTextInteractionFlags(Qt::NoTextInteraction);
    widget->setFrameShape(QFrame::NoFrame);
    widget->setAutoFillBackground(false);
    widget->setWordWrap(true);
    widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* label = new NSStaticTextCage(new CageViewPrivate(widget, widget));
    label->SetFrame(frame);
    return label;
}

NSStaticTextCage::~NSStaticTextCage() = default;

void NSStaticTextCage::SetAttributedStringValue(const CXString& text, const Attributes& attributes)
{
    LabelWidget* widget = Label(this);
    // Counts each call, even one that sets the same text and attributes again.
    ++m_setCount;
    // Starts from the font in use, so a null attributes.font leaves family and size alone.
    QFont font = widget->font();
    if (attributes.font) {
        font.setFamily(QString::fromUtf8(attributes.font->GetFamilyName().GetCString()));
        // Qt refuses pixel sizes below 1, so a size of 0.4, which rounds to 0, becomes 1.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(attributes.font->GetSize()))));
    }
    // Set in both directions, so an underline or strikethrough from an earlier call is cleared.
    font.setUnderline(attributes.underline);
    font.setStrikeOut(attributes.strikethrough);
    widget->setFont(font);
    QPalette palette = widget->palette();
    const CXColor& c = attributes.color;
    // Without a colour group, setColor covers them all, so a disabled label keeps this colour too.
    palette.setColor(QPalette::WindowText, QColor(ToChannel(c.red), ToChannel(c.green), ToChannel(c.blue), ToChannel(c.alpha)));
    widget->setPalette(palette);
    Qt::Alignment horizontal = attributes.alignment == Attributes::kRight     ? Qt::AlignRight
                               : attributes.alignment == Attributes::kCentred ? Qt::AlignHCenter
                                                                              : Qt::AlignLeft;
    widget->setAlignment(horizontal | Qt::AlignTop);
    widget->setText(QString::fromUtf8(text.GetCString(), static_cast<qsizetype>(text.GetLength())));
}

CXString NSStaticTextCage::GetStringValue() const { return CXString(Label(this)->text().toUtf8().constData()); }

void NSStaticTextCage::SetFont(const CageFont* font)
{
    if (!font)
        return;
    LabelWidget* widget = Label(this);
    QFont qfont = widget->font();
    qfont.setFamily(QString::fromUtf8(font->GetFamilyName().GetCString()));
    qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(font->GetSize()))));
    widget->setFont(qfont);
}

bool NSStaticTextCage::IsUnderlinedForTesting() const { return Label(this)->font().underline(); }

bool NSStaticTextCage::IsStruckOutForTesting() const { return Label(this)->font().strikeOut(); }

int32_t NSStaticTextCage::GetAlignmentForTesting() const
{
    Qt::Alignment alignment = Label(this)->alignment();
    // Tests single flags, since the stored alignment also carries AlignTop; whatever is neither
    // right nor centred counts as left.
    if (alignment & Qt::AlignRight)
        return Attributes::kRight;
    if (alignment & Qt::AlignHCenter)
        return Attributes::kCentred;
    return Attributes::kLeft;
}

CXColor NSStaticTextCage::GetTextColorForTesting() const
{
    // The colour was stored in steps of 1/255, so a component set as 0.5 reads back as about
    // 0.502.
    QColor color = Label(this)->palette().color(QPalette::WindowText);
    return CXColor(static_cast<float>(color.redF()), static_cast<float>(color.greenF()), static_cast<float>(color.blueF()),
                   static_cast<float>(color.alphaF()));
}

bool NSStaticTextCage::IsPlainReadOnlyLabelForTesting() const
{
    LabelWidget* widget = Label(this);
    return widget->textFormat() == Qt::PlainText && widget->textInteractionFlags() == Qt::NoTextInteraction &&
           widget->frameShape() == QFrame::NoFrame && !widget->autoFillBackground();
}
