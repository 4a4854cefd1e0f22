#pragma once

#include <QString>

#include "ui/CJobDialog.h"

class QDragEnterEvent;
class QDropEvent;

// A window that takes the image file the operator drops on it: a drag that
// brings a local file is accepted, and the first file of a drop is handed to
// the window.
class CImageDropDialog : public CJobDialog {
    Q_OBJECT

public:
    explicit CImageDropDialog(QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // The local file of a drop, on the window thread.
    virtual void OnImageDropped(const QString& path) = 0;
};
