/*
 * Builds the PDF in memory and hands the bytes to plans::writeNewFile, so a failure before that
 * step leaves nothing on disk. The report's HTML is laid out once as a single tall document. Each
 * page then paints that document again, shifted up by the body heights already shown and clipped
 * to its own slice. Errors come back as text that begins with the path.
 */
#include "station/report_pdf.h"

#include "plans/report.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

namespace testplan {

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

std::string writePdfReport(const plans::RunResult& r, const std::string& path)
{
    QByteArray bytes;
    {
        // The inner block ends the painter, the writer and the buffer before the bytes are looked
        // at.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle("Test protocol");
        writer.setCreator("KVST");

        QPainter painter;
        if (!painter.begin(&writer))
            return path + ": the PDF writer cannot start";
        // Painting starts at the margin corner, so just the width and height are used: 180 mm at
        // 300 dpi gives about 2126 pixels across.
        const QRectF page = writer.pageLayout().paintRectPixels(writer.resolution());

        QFont headingFont = painter.font();
        headingFont.setPointSizeF(8);
        painter.setFont(headingFont);
        const qreal headingHeight = painter.fontMetrics().height() * 2.2;

        QTextDocument doc;
        // Laid out for the writer's resolution, in its pixels, so the page
        // breaks are the ones painted.
        doc.documentLayout()->setPaintDevice(&writer);
        doc.setHtml(qs(plans::htmlReport(r, plans::HtmlForm::Print)));
        const QSizeF body(page.width(), page.height() - headingHeight);
        doc.setPageSize(body);
        // An empty layout still gives one page, numbered 1 of 1.
        const int pages = std::max(1, doc.pageCount());

        const QString heading = qs(plans::pageHeading(r));
        for (int p = 0; p < pages; ++p) {
            // begin() has already opened the first page, so a new one is asked for from the second
            // on.
            if (p > 0)
                writer.newPage();
            painter.setFont(headingFont);
            const QRectF line(0, 0, page.width(), painter.fontMetrics().height());
            painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             painter.fontMetrics().elidedText(heading, Qt::ElideMiddle, static_cast<int>(page.width() * 0.8)));
            painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, QString("page %1 of %2").arg(p + 1).arg(pages));
            painter.drawLine(QPointF(0, line.bottom() + 4), QPointF(page.width(), line.bottom() + 4));

            painter.save();
            // With a body height of 3000 and a heading of 100, page index 2 shifts by -5900, which
            // puts document row 6000 right below the heading. The clip is set after the shift and
            // so is in document coordinates; restore() undoes both for the next heading.
            painter.translate(0, headingHeight - p * body.height());
            QAbstractTextDocumentLayout::PaintContext ctx;
            ctx.clip = QRectF(0, p * body.height(), body.width(), body.height());
            painter.setClipRect(ctx.clip);
            doc.documentLayout()->draw(&painter, ctx);
            painter.restore();
        }
        painter.end();
    }
    if (bytes.isEmpty())
        return path + ": the PDF writer produced nothing";
    return plans::writeNewFile(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace testplan
