#include "station/report_pdf.h"

#include "plans/report.h"

#include <QBuffer>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace testplan {

std::string writePdfReport(const std::string& html, const std::string& path)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        writer.setTitle("Test protocol");
        writer.setCreator("KVST");
        QTextDocument doc;
        doc.setHtml(QString::fromStdString(html));
        doc.print(&writer);
    }
    if (bytes.isEmpty())
        return path + ": the PDF writer produced nothing";
    return plans::writeNewFile(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace testplan
