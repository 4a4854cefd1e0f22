#pragma once

#include <QPixmap>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QPlainTextEdit;
class QWidget;

// The states of an upgrade window's lamp, in the order of its bitmaps.
constexpr uint8_t LAMP_FAILED = 0;
constexpr uint8_t LAMP_OK = 1;
constexpr uint8_t LAMP_NEUTRAL = 2;

// What the upgrade windows do alike: their text and bitmaps, their lamp, the
// image file they take from the file dialog or a drop, and their label colours.
class CUpgradeWindowKit {
public:
    // UTF-8 bytes as a QString.
    static QString FromBytes(const std::string& text);
    // The log shows line breaks as the edit control keeps them: "\r\n" is one break.
    static QString LogText(const std::string& text);
    // A bitmap with its white ground see-through, as it is drawn on the window.
    static QPixmap WithWhiteTransparent(const QString& resource);
    // The lamp's three bitmaps, in the order of its states.
    static std::array<QPixmap, 3> LampPixmaps();
    // The child of window whose "controlId" is id; null when none has it.
    static QWidget* FindControl(const QWidget* window, int id);

    // Appends text at the end of log without moving its caret.
    static void InsertAtEnd(QPlainTextEdit* log, const std::string& text);
    // Colours a USB connection label: blue when connected, black when not,
    // whether its window is active or not.
    static void SetConnectionColour(QLabel* label, bool connected);

    // The image file the operator picks in the open dialog, starting at current;
    // none when the dialog is cancelled.
    static std::optional<QString> ChooseImageFile(const std::string& current);
    // Whether a drag brings a local file first.
    static bool IsLocalFileDrag(const QDragEnterEvent* event);
    // The first local file of a drop (only the first of several is taken).
    static std::optional<QString> DroppedFile(const QDropEvent* event);
};
