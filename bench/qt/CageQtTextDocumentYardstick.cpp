#include "bench/qt/CageQtTextDocumentYardstick.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QString>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

struct CageQtTextDocumentYardstick::Impl {
    QFont font;
    QString text;
};

CageQtTextDocumentYardstick::CageQtTextDocumentYardstick(const char* family, int pixelSize)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->font = QFont(QString::fromUtf8(family));
    m_impl->font.setPixelSize(pixelSize);
    m_impl->font.setHintingPreference(QFont::PreferNoHinting);
    m_impl->font.setKerning(false);
}

CageQtTextDocumentYardstick::~CageQtTextDocumentYardstick() = default;

void CageQtTextDocumentYardstick::SetText(const std::string& utf8)
{
    m_impl->text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

double CageQtTextDocumentYardstick::LayOut(int width, int lineHeight, long* lines) const
{
    QTextDocument document;
    document.setDefaultFont(m_impl->font);
    document.setUseDesignMetrics(true);
    document.setDocumentMargin(0);
    document.setTextWidth(width);
    // The text goes in through a cursor that carries the line height, so that every paragraph it
    // makes has it (setPlainText would give the font's own).
    QTextBlockFormat format;
    format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
    QTextCursor cursor(&document);
    cursor.setBlockFormat(format);
    cursor.insertText(m_impl->text);
    // The size asks the layout to finish: every block is laid out.
    const double height = document.size().height();
    if (lines) {
        long count = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            count += block.layout() ? block.layout()->lineCount() : 0;
        *lines = count;
    }
    return height;
}
