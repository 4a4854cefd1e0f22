#include "ui/CUpgradeWindowKit.h"

#include <QBitmap>
#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QUrl>

namespace {

const QColor kConnectedColour(0, 0, 255);
const QColor kDisconnectedColour(0, 0, 0);

}  // namespace

QString CUpgradeWindowKit::FromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString CUpgradeWindowKit::LogText(const std::string& text)
{
    QString shown = FromBytes(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

QPixmap CUpgradeWindowKit::WithWhiteTransparent(const QString& resource)
{
    QPixmap pixmap(resource);
    if (!pixmap.isNull()) {
        pixmap.setMask(pixmap.createMaskFromColor(Qt::white, Qt::MaskInColor));
    }
    return pixmap;
}

std::array<QPixmap, 3> CUpgradeWindowKit::LampPixmaps()
{
    return {WithWhiteTransparent(QStringLiteral(":/trelliq/lamp145.png")),
            WithWhiteTransparent(QStringLiteral(":/trelliq/lamp146.png")),
            WithWhiteTransparent(QStringLiteral(":/trelliq/lamp147.png"))};
}

QWidget* CUpgradeWindowKit::FindControl(const QWidget* window, int id)
{
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        const QVariant controlId = widget->property("controlId");
        if (controlId.isValid() && controlId.toInt() == id) {
            return widget;
        }
    }
    return nullptr;
}

void CUpgradeWindowKit::InsertAtEnd(QPlainTextEdit* log, const std::string& text)
{
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(LogText(text));
}

void CUpgradeWindowKit::SetConnectionColour(QLabel* label, bool connected)
{
    QPalette palette = label->palette();
    const QColor colour = connected ? kConnectedColour : kDisconnectedColour;
    palette.setColor(QPalette::Active, QPalette::WindowText, colour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    label->setPalette(palette);
}

std::optional<QString> CUpgradeWindowKit::ChooseImageFile(const std::string& current)
{
    QFileDialog dialog(nullptr, QString(), QString(), QStringLiteral("Bin Files(*.bin);;ALL Files(*.*)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    if (!current.empty()) {
        dialog.selectFile(FromBytes(current));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front();
}

bool CUpgradeWindowKit::IsLocalFileDrag(const QDragEnterEvent* event)
{
    return event->mimeData()->hasUrls() && event->mimeData()->urls().front().isLocalFile();
}

std::optional<QString> CUpgradeWindowKit::DroppedFile(const QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) {
        return std::nullopt;
    }
    return urls.front().toLocalFile();
}
