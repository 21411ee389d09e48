/*
 * Lays out and draws a block of text, with optional word wrap and clicks. LayOutText does the
 * shared work: it turns the text into positioned lines and asks a Measurer for the sizes it needs.
 * Draw runs it with the drawing context and paints the lines, while GetTextHeightForWidth runs it
 * without a context and reads only the position of the last line. No layout is kept between calls,
 * so a change of text, style, wrapping or size just invalidates the control.
 */
#include "widgets/UICageStaticText.h"

#include "foundation/CXStringUtils.h"
#include "ui/CXMessageNativeEvent.h"
#include "ui/CageGraf.h"

namespace {

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Measures with the style's font and the drawing context's text boxes (without a context, with the
// style's own widths).
class StyleMeasurer : public UICageStaticText::Measurer {
public:
    StyleMeasurer(const CXTextStyle& style, CageGraf* graf) : m_style(style), m_graf(graf) {}

    CXTextStyle::Metrics GetFontMetrics() override
    {
        CXTextStyle::Metrics metrics;
        (void)m_style.GetFontMetrics(metrics); // no font: all 0, and nothing to draw with anyway
        return metrics;
    }
    // A width of 0 or less must not reach the unsigned cast, where a negative one would turn huge.
    // The answer 0 makes LayOutText keep the line whole.
    unsigned long CountLengthFittingWidth(const CXStringArgument& text, int width) override
    {
        return width > 0 ? m_style.CountLengthFittingWidth(text, static_cast<unsigned>(width), 0) : 0;
    }
    int GetTextWidth(const CXStringArgument& text) override
    {
        if (!m_graf)
            return static_cast<int>(m_style.GetTextWidth(text));
        Box2f box = m_graf->GetTextDimensions(text, 0, 0, 10000, 1, m_style);
        return static_cast<int>(box.right - box.left);
    }
    CXString ReduceTextToFitMaximumWidth(const CXStringArgument& text, int width) override
    {
        return m_style.ReduceTextToFitMaximumWidth(text, width > 0 ? static_cast<unsigned>(width) : 0);
    }

private:
    // Held by reference: the style must outlive the measurer, so the callers keep it in a local
    // declared first.
    const CXTextStyle& m_style;
    CageGraf* m_graf;
};

} // namespace

UICageStaticText::UICageStaticText() { SetCompositingHint(kCompositingHintTransparentBackground); }

UICageStaticText::~UICageStaticText() = default;

void UICageStaticText::SetText(const CXString& text)
{
    // Lengths are compared first, so memcmp stays within both strings. Setting the same bytes
    // again causes neither a redraw nor an accessibility notice.
    if (text.GetLength() == m_text.GetLength() &&
        memcmp(text.GetCString(), m_text.GetCString(), text.GetLength()) == 0)
        return;
    m_text.Replace(0, m_text.GetLength(), CXStringArgument(text));
    Invalidate();
    // Comes after the replacement, so a listener that asks for the description gets the new text.
    NotifyAccessibleTextChanged();
}

bool UICageStaticText::DescribeAccessible(CageAccessibleDescription& description) const
{
    description.role = CageAccessibleRole::kLabel;
    description.text = GetText();
    return true;
}

void UICageStaticText::SetWordWrapEnabled(bool enabled)
{
    if (enabled == m_wordWrap)
        return;
    m_wordWrap = enabled;
    Invalidate();
}

// Needs no redraw, because Draw does not depend on this flag.
void UICageStaticText::SetClickEnabled(bool enabled) { m_clickEnabled = enabled; }

void UICageStaticText::SetTextStyle(const CXTextStyle& style)
{
    CXUIControl::SetTextStyle(style);
    Invalidate();
    UpdateBounds();
}

void UICageStaticText::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    // Wrapping depends on the width.
    Invalidate();
}

// Without wrapping, the size is that of the text at its own natural width. With wrapping it is 0
// by 0, as the height then depends on the width given; GetTextHeightForWidth answers that.
void UICageStaticText::GetMinimumSize(int& width, int& height) const
{
    CXTextStyle style = GetEffectiveTextStyle();
    if (style.m_size == 0)
        style.m_size = 12;
    if (style.m_fontName.GetLength() == 0)
        style.m_fontName = "System Font Regular";
    if (m_wordWrap) {
        width = 0;
        height = 0;
        return;
    }
    CXStringArgument text(m_text);
    width = static_cast<int>(style.GetTextWidth(text));
    height = static_cast<int>(style.GetTextHeight(text, width));
}

void UICageStaticText::GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const
{
    left = 8;
    top = 7;
    right = 8;
    bottom = 7;
}

int UICageStaticText::GetTextHeightForWidth(int width) const
{
    const CXTextStyle style = GetEffectiveTextStyle();
    StyleMeasurer measurer(style, nullptr);
    std::vector<Line> lines;
    // Where a line starts across does not change how many there are.
    LayOutText(CXStringArgument(m_text), width, m_wordWrap, 0, measurer, lines);
    if (lines.empty())
        return 0;
    // The last line's y already includes all the lines above it, so only the descent is added.
    // With ascent 10, descent 3 and leading 2, three lines have y 13, 28 and 43, and the height is
    // 46 plus the offset.
    return m_textOffset.y + lines.back().y + measurer.GetFontMetrics().descent;
}

// The same sum that LayOutText uses as the y of its first line; the two must change together.
int UICageStaticText::GetTextBaselineOffset() const
{
    CXTextStyle::Metrics metrics;
    (void)GetEffectiveTextStyle().GetFontMetrics(metrics); // all 0 without a font
    return metrics.ascent + metrics.descent;
}

// With clicks off the mouse region is empty, while other kinds of region still come from the base
// class.
CageRegion UICageStaticText::GetControlRegion(RegionEnum kind) const
{
    if (kind == kRegionMouse && !m_clickEnabled)
        return CageRegion();
    return UICustomControlBase::GetControlRegion(kind);
}

// Only a release inside the control counts as a click. Every other event, and any event while
// clicks are off, returns false.
bool UICageStaticText::Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    if (kind != kTrackRelease || !m_clickEnabled || !ContainsLocal(point))
        return false;
    CXMessageNativeEvent click("click", this, point, point, modifiers);
    (void)Message(click); // whoever cares has heard it
    return true;
}

// Splits at newlines first, then wraps each piece by cutting off one segment per turn until the
// rest fits. Each segment is placed across by the alignment, and y runs on through all the pieces.
void UICageStaticText::LayOutText(const CXStringArgument& text, int width, bool wordWrap, int32_t alignment,
                                  Measurer& measurer, std::vector<Line>& lines)
{
    CXTextStyle::Metrics metrics = measurer.GetFontMetrics();
    std::vector<CXString> pieces;
    Split(text, '\n', pieces);
    int y = metrics.ascent + metrics.descent;
    for (const CXString& piece : pieces) {
        CXString line = piece;
        for (;;) {
            CXString segment = line;
            bool more = false;
            unsigned long length = line.GetLength();
            if (wordWrap) {
                unsigned long n = measurer.CountLengthFittingWidth(CXStringArgument(line), width);
                // If nothing fits, the rest goes out as one line that is too wide; cutting 0 bytes
                // would loop for ever. If everything fits, no cut is needed.
                if (n > 0 && n < length) {
                    const char* bytes = line.GetCString();
                    unsigned long j = n;
                    // Searches back for a blank, starting at the first byte that does not fit, so
                    // a word ending exactly at the limit stays whole. It stops at 1, so a segment
                    // is never empty. For "hello world" with n = 7 the blank at 5 gives "hello";
                    // with no blank the word is cut at n.
                    for (unsigned long p = n; p >= 1; --p) {
                        if (IsBlank(bytes[p])) {
                            j = p;
                            break;
                        }
                    }
                    unsigned long k = j;
                    // The blanks at the break are skipped, so the next line starts with a visible
                    // character if one is left.
                    while (k < length && IsBlank(bytes[k]))
                        ++k;
                    segment = CXString(bytes, j);
                    line = CXString(bytes + k, length - k);
                    more = true;
                }
            }
            int x = 0;
            switch (alignment) {
            case 1:
                // Centred without shortening: a segment of 130 in a width of 100 gets x = -15 and
                // sticks out on both sides.
                x = (width - measurer.GetTextWidth(CXStringArgument(segment))) / 2;
                break;
            case 2: {
                segment = measurer.ReduceTextToFitMaximumWidth(CXStringArgument(segment), width);
                int w = measurer.GetTextWidth(CXStringArgument(segment));
                // Right-aligned after shortening: a segment of 60 in 100 starts at 40. A segment
                // still too wide starts at 0, so its beginning stays in place.
                x = width - w > 0 ? width - w : 0;
                break;
            }
            case 3: {
                segment = measurer.ReduceTextToFitMaximumWidth(CXStringArgument(segment), width);
                int w = measurer.GetTextWidth(CXStringArgument(segment));
                // Left-aligned while the shortened segment fits. If it is still too wide, x turns
                // negative and the end of the text stays at the right edge.
                x = w <= width ? 0 : width - w;
                break;
            }
            default:
                break;
            }
            lines.push_back(Line{x, y, segment});
            y += metrics.ascent + metrics.descent + metrics.leading;
            if (!more)
                break;
        }
    }
}

void UICageStaticText::Draw(CageGraf* graf)
{
    CXTextStyle style = GetEffectiveTextStyle();
    StyleMeasurer measurer(style, graf);
    std::vector<Line> lines;
    // Uses the current width and the same wrapping rule as GetTextHeightForWidth, so for that
    // width both get the same number of lines.
    LayOutText(CXStringArgument(m_text), GetVirtualWidth(), m_wordWrap, style.m_alignment, measurer, lines);
    for (const Line& line : lines)
        graf->DrawText(m_textOffset.x + line.x, m_textOffset.y + line.y, CXStringArgument(line.text), style);
}
