/*
 * Lays out plain text with QTextDocument at a given width and reports its height and, if asked,
 * its line count.
 */
#include "platform/qt/CageQtTextDocumentYardstick.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QString>
#include <QTextBlock>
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
}

CageQtTextDocumentYardstick::~CageQtTextDocumentYardstick() = default;

void CageQtTextDocumentYardstick::SetText(const std::string& utf8)
{
    m_impl->text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

double CageQtTextDocumentYardstick::LayOut(int width, long* lines) const
{
    // A new document for each call, so no earlier layout is reused.
    QTextDocument document;
    document.setDefaultFont(m_impl->font);
    // Qt's default margin would narrow the lines and add to the height.
    document.setDocumentMargin(0);
    document.setTextWidth(width);
    document.setPlainText(m_impl->text);
    // The size asks the layout to finish: every block is laid out.
    const double height = document.size().height();
    // Sums wrapped lines over the blocks, one per paragraph: a paragraph wrapped into three lines
    // and a one-line paragraph give 4.
    if (lines) {
        long count = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            count += block.layout() ? block.layout()->lineCount() : 0;
        *lines = count;
    }
    return height;
}
