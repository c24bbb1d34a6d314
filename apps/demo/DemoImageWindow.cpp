/*
 * Builds the content of one image window: optional text strips stacked above a scroll area whose
 * canvas draws the picture, with zooming, printing and saving on top. The window holds the display
 * state, a fit flag and a zoom percentage; setNormal, setFit and applyZoom change it, and relayout
 * pushes it to the canvas and the scroll bars. The canvas derives its drawing rectangle from that
 * state at paint time. Painting and printing use the QImage, while saving prefers the window's own
 * DIB copy.
 */
#include "DemoImageWindow.h"

#include "DemoDib.h"
#include "QxPort.h"
#include "QxWin.h"

#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cctype>
#include <cstring>

namespace qxw31 {

// Height is tried first and width takes over when the result is too wide: a 2000x1000 bitmap in an
// 800x600 client gives w = 1200, so w becomes 800 and h 400. Small bitmaps are enlarged as well.
// The products are 64-bit so that large sizes don't overflow before the division.
QRect FitRect(const QSize &client, const QSize &bitmap) {
    if (bitmap.width() <= 0 || bitmap.height() <= 0 || client.isEmpty())
        return QRect();
    int h = client.height();
    int w = static_cast<int>(static_cast<int64_t>(h) * bitmap.width() / bitmap.height());
    if (w > client.width()) {
        w = client.width();
        h = static_cast<int>(static_cast<int64_t>(w) * bitmap.height() / bitmap.width());
    }
    return QRect(0, 0, w, h);
}

// ---- Save As ------------------------------------------------------------------------------------------------

namespace {

// A dot before the last slash belongs to a folder name, so "/a.b/scan" has no extension. The
// result comes without its dot.
std::string LowerExtension(const std::string &path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = path.substr(dot + 1);
    for (char &ch : ext)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

bool SavedType(const std::string &ext) {
    return ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "tif" || ext == "tiff" || ext == "png";
}

}  // namespace

// A typed name is kept when it is empty or already ends in a known type. Otherwise the filter's
// extension is appended, not substituted: "scan.v2" with the JPEG filter becomes "scan.v2.jpg".
std::string SaveAsPath(const std::string &typed, const std::string &chosenFilter) {
    if (typed.empty() || SavedType(LowerExtension(typed)))
        return typed;
    // "JPEG (*.jpg)": the extension between "*." and ")".
    const size_t star = chosenFilter.find("*.");
    // The search starts at the star because a description such as "JPEG (*.jpg)" has an earlier
    // space that would match first. With several patterns, the space after the first one ends it.
    const size_t close = chosenFilter.find_first_of(" )", star == std::string::npos ? 0 : star);
    if (star == std::string::npos || close == std::string::npos)
        return typed;
    return typed + chosenFilter.substr(star + 1, close - star - 1);
}

// ---- text strips ----------------------------------------------------------------------------------------------

TextStrip::TextStrip(const QString &text, QWidget *parent) : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("c2"));
    setFixedHeight(kStripHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    QFont f = font();
    f.setPointSize(10);
    setFont(f);
}

void TextStrip::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const QRect area = rect().adjusted(9, 3, -9, -3);
    painter.setClipRect(area);
    const QFontMetrics metrics(font());
    int x = area.left() + 32;
    // Characters are drawn one at a time because the pen colour changes per character: '!' is red,
    // the rest black. Each advance is measured alone, so there is no kerning between neighbours.
    for (const QChar ch : text_) {
        painter.setPen(ch == QLatin1Char('!') ? Qt::red : Qt::black);
        painter.drawText(x, area.top() + 2 + metrics.ascent(), QString(ch));
        x += metrics.horizontalAdvance(ch);
    }
}

// ---- the picture ----------------------------------------------------------------------------------------------

ImageCanvas::ImageCanvas(const QImage &image, QWidget *parent) : QWidget(parent), image_(image) {
    setObjectName(QStringLiteral("canvas"));
}

void ImageCanvas::setMode(bool fit, int zoom) {
    fit_ = fit;
    zoom_ = zoom;
    update();
}

// In fit mode this depends on the canvas's current size; otherwise only on the bitmap and the
// zoom. applyZoom also reads it to learn the scale on display.
QRect ImageCanvas::destination() const {
    if (fit_)
        return FitRect(size(), image_.size());
    return QRect(0, 0, image_.width() * zoom_ / 100, image_.height() * zoom_ / 100);
}

void ImageCanvas::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::gray);
    if (!image_.isNull())
        painter.drawImage(destination(), image_);
}

// ---- the window -----------------------------------------------------------------------------------------------

ImageWindow::ImageWindow(const std::vector<std::string> &lines, const QImage &image, HANDLE dib, bool fit,
                         bool viewCodeline, QWidget *parent)
    : QWidget(parent), image_(image), fit_(fit) {
    // The window copies the DIB into a block of its own, which the destructor frees; the caller's
    // handle is left as it was. If the allocation fails, dib_ stays null and save converts image_
    // instead.
    if (dib) {
        const SIZE_T size = GlobalSize(dib);
        dib_ = GlobalAlloc(GMEM_FIXED, size);
        if (dib_)
            std::memcpy(GlobalLock(dib_), GlobalLock(dib), size);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Strip height plus this spacing makes each strip take kStripStep, the figure pictureSize and
    // contentSize count with.
    layout->setSpacing(kStripStep - kStripHeight);
    if (viewCodeline) {
        for (const std::string &line : lines) {
            auto *strip = new TextStrip(QString::fromLatin1(line.c_str()), this);
            strips_.push_back(strip);
            layout->addWidget(strip);
        }
    }
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("view"));
    scroll_->setWidgetResizable(false);
    canvas_ = new ImageCanvas(image_, scroll_);
    scroll_->setWidget(canvas_);
    layout->addWidget(scroll_, 1);
    relayout();
}

QSize ImageWindow::sizeHint() const { return contentSize(QSize(960, 720)); }

// Shrinks the picture to the room left beside the frame and below the strips, but never enlarges
// it. A 1600x1200 image with 800x500 free becomes 666x500.
QSize ImageWindow::pictureSize(const QSize &room) const {
    const int frame = 2 * scroll_->frameWidth();
    const int band = static_cast<int>(strips_.size()) * kStripStep + frame;
    if (image_.isNull())
        return QSize();
    QSize picture = image_.size();
    const QSize free(qMax(1, room.width() - frame), qMax(1, room.height() - band));
    if (picture.width() > free.width() || picture.height() > free.height())
        picture.scale(free, Qt::KeepAspectRatio);
    return picture.expandedTo(QSize(1, 1));
}

QSize ImageWindow::contentSize(const QSize &room) const {
    const int frame = 2 * scroll_->frameWidth();
    const int band = static_cast<int>(strips_.size()) * kStripStep + frame;
    if (image_.isNull())
        return QSize(qMin(480, room.width()), band + kStripHeight);
    return pictureSize(room) + QSize(frame, band);
}

ImageWindow::~ImageWindow() {
    if (dib_)
        GlobalFree(dib_);
}

// Must run after every change of fit_ or zoom_, since the canvas keeps its own copy of both.
void ImageWindow::relayout() {
    canvas_->setMode(fit_, zoom_);
    if (fit_) {
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The view sizes the canvas itself whenever it changes: a size taken
        // here would be the one before the layout ran.
        scroll_->setWidgetResizable(true);
    } else {
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setWidgetResizable(false);
        canvas_->resize(image_.width() * zoom_ / 100, image_.height() * zoom_ / 100);
        // A tenth of the view per line step.
        scroll_->horizontalScrollBar()->setSingleStep(qMax(1, scroll_->viewport()->width() / 10));
        scroll_->verticalScrollBar()->setSingleStep(qMax(1, scroll_->viewport()->height() / 10));
    }
}

// In normal mode the scroll steps derive from the viewport size, so they are recomputed here.
void ImageWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ImageWindow::setNormal() {
    fit_ = false;
    zoom_ = 100;
    relayout();
}

void ImageWindow::setFit() {
    fit_ = true;
    zoom_ = 100;
    relayout();
}

// Keeps the point at the centre of the view in place. Going from 100 to 200 percent on an 800 wide
// image, with a 400 wide view scrolled to 200, cx is 400, maps to 800, and the bar is set to 600.
void ImageWindow::applyZoom(int percent) {
    const QSize view = scroll_->viewport()->size();
    // Taken before fit_ and zoom_ change, because it must describe the old scale.
    const QRect before = canvas_->destination();
    QScrollBar *h = scroll_->horizontalScrollBar();
    QScrollBar *v = scroll_->verticalScrollBar();
    const int cx = (fit_ ? 0 : h->value()) + view.width() / 2;
    const int cy = (fit_ ? 0 : v->value()) + view.height() / 2;
    fit_ = false;
    zoom_ = percent;
    // Resizes the canvas before the bars are set: setValue clamps to the bar's range, which has to
    // match the new size.
    relayout();
    const int newW = image_.width() * percent / 100;
    const int newH = image_.height() * percent / 100;
    if (before.width() > 0)
        h->setValue(static_cast<int>(static_cast<int64_t>(cx) * newW / before.width()) - view.width() / 2);
    if (before.height() > 0)
        v->setValue(static_cast<int>(static_cast<int64_t>(cy) * newH / before.height()) - view.height() / 2);
}

bool ImageWindow::print(QPrinter &printer) const {
    QPainter painter;
    if (image_.isNull() || !painter.begin(&printer))
        return false;
    // Dots per metre to dots per inch. The print keeps the image's physical size: 1600 pixels at
    // 200 dpi on a 600 dpi printer become 4800. An image without a resolution counts as 150 dpi.
    // Nothing is scaled to the page.
    const double dpiX = image_.dotsPerMeterX() * 0.0254;
    const double dpiY = image_.dotsPerMeterY() * 0.0254;
    const int w = static_cast<int>(image_.width() * printer.logicalDpiX() / (dpiX > 0 ? dpiX : 150));
    const int hgt = static_cast<int>(image_.height() * printer.logicalDpiY() / (dpiY > 0 ? dpiY : 150));
    painter.drawImage(QRect(0, 0, w, hgt), image_);
    return painter.end();
}

// The extension alone picks the format, and one that is not recognised is written as a DIB.
// Returns -1 when there is no DIB to save, otherwise the port's reply.
int32_t ImageWindow::save(QxPort &port, const std::string &path, int jpegQuality) const {
    HANDLE dib = dib_ ? dib_ : KitBitmapToDib(image_);
    if (!dib)
        return -1;
    const std::string ext = LowerExtension(path);
    int32_t reply;
    if (ext == "jpg" || ext == "jpeg")
        reply = port.QXSaveJPEG(nullptr, dib, jpegQuality, path.c_str());
    else if (ext == "tif" || ext == "tiff")
        reply = port.QXSaveTIFF(nullptr, dib, path.c_str(), 3, 0, 1);
    else if (ext == "png")
        reply = port.QXSavePNG(nullptr, dib, 6, 0, 1, path.c_str());
    else
        reply = port.QXSaveDIB(nullptr, dib, path.c_str());
    // Only a DIB converted for this call is freed; dib_ stays with the window for later saves.
    if (dib != dib_)
        GlobalFree(dib);
    return reply;
}

}  // namespace qxw31
