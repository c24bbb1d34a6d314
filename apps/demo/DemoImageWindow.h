// An image window of the MDI area: the picture with zoom, fit and
// scrolling, the document's text lines in strips above it, save and print.
#pragma once

#include "QxWinTypes.h"

#include <QImage>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <string>
#include <vector>

class QPrinter;

namespace qxw31 {

class QxPort;
class DemoOperator;

constexpr int kStripHeight = 25;
constexpr int kStripStep = 24;
constexpr int kMinZoom = 1;
constexpr int kMaxZoom = 800;

// Where a picture is drawn in fit mode: the client area shrunk to the
// picture's aspect, anchored top-left.
QRect FitRect(const QSize &client, const QSize &bitmap);

// The Save As dialog's file types; the first is offered first.
constexpr const char *kSaveAsFilters = "JPEG (*.jpg);;BMP (*.bmp);;TIFF (*.tif);;PNG (*.png)";
// The file the Save As dialog asks for: the name as typed when it ends in
// an image type the window saves, else with the chosen type's extension.
std::string SaveAsPath(const std::string &typed, const std::string &chosenFilter);

// One text line; '!' drawn in red, every other character in black.
class TextStrip : public QWidget {
    Q_OBJECT
public:
    TextStrip(const QString &text, QWidget *parent);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString text_;
};

class ImageCanvas : public QWidget {
    Q_OBJECT
public:
    ImageCanvas(const QImage &image, QWidget *parent);
    void setMode(bool fit, int zoom);
    QRect destination() const;
    const QImage &image() const { return image_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QImage image_;
    bool fit_ = true;
    int zoom_ = 100;
};

class ImageWindow : public QWidget {
    Q_OBJECT
public:
    // dib (may be null) is copied; the window frees its copy.
    ImageWindow(const std::vector<std::string> &lines, const QImage &image, HANDLE dib, bool fit,
                bool viewCodeline, QWidget *parent = nullptr);
    ~ImageWindow() override;
    QSize sizeHint() const override;
    // Room for the picture at its own size, shrunk to fit room (aspect kept),
    // and the strips above it.
    QSize contentSize(const QSize &room) const;
    // The picture's part of it (empty without a picture).
    QSize pictureSize(const QSize &room) const;

    bool fit() const { return fit_; }
    int zoom() const { return zoom_; }
    void setNormal();
    void setFit();
    // Keeps the picture point under the centre of the view where it is.
    void applyZoom(int percent);
    const std::vector<TextStrip *> &strips() const { return strips_; }
    ImageCanvas *canvas() const { return canvas_; }
    QScrollArea *scrollArea() const { return scroll_; }
    // Prints at the picture's physical size from the page's top-left corner.
    bool print(QPrinter &printer) const;
    // Through the kit's savers, chosen by the file's extension.
    int32_t save(QxPort &port, const std::string &path, int jpegQuality) const;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void relayout();
    QImage image_;
    HANDLE dib_ = nullptr;
    bool fit_;
    int zoom_ = 100;
    std::vector<TextStrip *> strips_;
    QScrollArea *scroll_;
    ImageCanvas *canvas_;
};

}  // namespace qxw31
