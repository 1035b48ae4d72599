// The receive graph's picture and plots.
#include "automation/GraphRenderer.h"

#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace automation {

namespace {

// Far outside any picture, small enough that x + 1 and text extents never overflow.
constexpr int kCoordLimit = 1 << 24;

// The limits are applied in 64 bits, so the conversion to int cannot overflow.
int clampCoord(long long v)
{
    return int(std::clamp<long long>(v, -kCoordLimit, kCoordLimit));
}

// A whole number as a field of a CSV record: leading blanks, an optional sign, decimal digits,
// within 32 bits. Anything else is 0.
int fieldValue(std::string_view field)
{
    // Examples: "  -12" gives -12, while "12 " gives 0 because a trailing blank is no digit.
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    // An empty field, blanks alone or a lone sign end up here.
    if (i >= field.size())
        return 0;
    long long v = 0;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
        // Checking after each digit keeps v far from the 64-bit limit however long the field is.
        // The bound is INT_MAX + 1, so that "-2147483648" gets through; the same digits without
        // the minus are turned away after the loop.
        if (v > 2147483648LL)
            return 0;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return 0;
    return int(v);
}

// The system locale is tried first, so where the comma is the decimal sign "1,5" reads as 1.5.
std::optional<double> scaleValue(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    double v = QLocale::system().toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok); // the designed "1.0" is read in every locale
    // The parser can also yield infinity or NaN, which would make the scaled values useless.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

QColor TGraphRenderer::seriesColour(int series)
{
    switch (series) {
    case 1:
        return QColor(255, 0, 0);
    case 2:
        return QColor(0, 128, 0);
    case 3:
        return QColor(0, 0, 255);
    default:
        return QColor(0, 0, 0);
    }
}

// The picture starts plain white; the grid first appears with clear() or drawBackground().
TGraphRenderer::TGraphRenderer(const QString& title, QSize pictureSize, QObject* parent)
    : QObject(parent)
    , m_title(title)
    , m_image(pictureSize, QImage::Format_RGB32)
{
    // QImage leaves the pixels of a new picture uninitialized.
    m_image.fill(Qt::white);
    // A default optional is empty, and an empty scale would stop each record at its first field.
    for (auto& s : m_scale)
        s = 1.0;
}

TGraphRenderer::~TGraphRenderer() = default;

// The size is only stored here; it takes effect at the next drawBackground().
void TGraphRenderer::setWindowExtent(int width, int height)
{
    m_windowWidth = width;
    m_windowHeight = height;
}

void TGraphRenderer::touch()
{
    // The flag is set before the signal goes out, so a slot that calls image() at once clears it
    // again and the next change is announced too.
    if (!m_dirty) {
        m_dirty = true;
        emit changed();
    }
}

const QImage& TGraphRenderer::image()
{
    m_dirty = false;
    return m_image;
}

void TGraphRenderer::setPenColour(const QColor& colour)
{
    m_penColour = colour;
}

// The longer axis advances one pixel per step and the other is rounded to the nearest pixel,
// halves away from the start. From (0,0) to (4,2) there are n = 4 steps, painting (0,0), (1,1),
// (2,1) and (3,2). The pen moves to the end point even when nothing is painted.
void TGraphRenderer::lineTo(int x, int y)
{
    const QPoint from = m_penPos;
    m_penPos = QPoint(x, y);
    // The difference of two int coordinates may not fit an int.
    const long long dx = (long long)x - from.x();
    const long long dy = (long long)y - from.y();
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const long long n = xMajor ? std::llabs(dx) : std::llabs(dy); // steps; the end point is not painted
    if (n == 0)
        return;
    const long long major0 = xMajor ? from.x() : from.y();
    const long long minor0 = xMajor ? from.y() : from.x();
    const long long sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const long long dMinor = xMajor ? dy : dx;
    const long long aMinor = std::llabs(dMinor);
    const long long sMinor = dMinor < 0 ? -1 : 1;
    const long long majorLimit = xMajor ? m_image.width() : m_image.height();
    const long long minorLimit = xMajor ? m_image.height() : m_image.width();

    // Only the steps whose major coordinate lies inside the picture.
    long long first = sMajor > 0 ? -major0 : major0 - (majorLimit - 1);
    // Example with width 500, going left from x = 510 to 490: n is 20, first is 510 - 499 = 11 and
    // last is 19, so x runs from 499 down to 491.
    long long last = sMajor > 0 ? majorLimit - 1 - major0 : major0;
    first = std::max(first, 0LL);
    last = std::min(last, n - 1);
    if (first > last)
        return;
    const QRgb rgb = m_penColour.rgb();
    // Format_RGB32 holds one QRgb per pixel, so pixels can be written directly with the stride
    // counted in pixels. bits() detaches first, so copies of the picture taken earlier keep their
    // content.
    auto* bits = reinterpret_cast<QRgb*>(m_image.bits());
    const qsizetype stride = m_image.bytesPerLine() / qsizetype(sizeof(QRgb));
    for (long long i = first; i <= last; ++i) {
        const long long major = major0 + sMajor * i;
        const long long minor = minor0 + sMinor * ((2 * i * aMinor + n) / (2 * n));
        // A slanted line may start outside and enter later, so the step is skipped and the loop
        // goes on.
        if (minor < 0 || minor >= minorLimit)
            continue;
        const long long px = xMajor ? major : minor;
        const long long py = xMajor ? minor : major;
        bits[py * stride + px] = rgb;
    }
    touch();
}

// GraphX and the series' y values are left alone; clear() resets GraphX itself.
void TGraphRenderer::blankPicture()
{
    m_image.fill(Qt::white);
    // A new picture comes with a new pen and font colour.
    m_penColour = Qt::black;
    m_fontColour = Qt::black;
    m_penPos = QPoint(0, 0);
    touch();
}

void TGraphRenderer::drawBackground()
{
    setPenColour(gridColour());
    m_fontColour = gridColour();
    // The text goes in before the grid lines and below the lowest of them, y = 256. The font
    // colour stays light grey afterwards.
    writeText(260, 257, QStringLiteral("Graph@") + m_title);
    for (int y = 0; y <= 256; y += 32) {
        m_penPos = QPoint(0, y);
        lineTo(m_windowWidth, y);
    }
    // Vertical lines stand at x = 0, 125, 250 and 375.
    for (int x = 0; x < 500; x += 125) {
        m_penPos = QPoint(x, 0);
        lineTo(x, 256);
    }
    setPenColour(Qt::black);
    m_penPos = QPoint(0, m_windowHeight);
}

// The series keep their y values, so after a wrap their lines go on at the old height. The
// background comes last because it places the pen for the next byte.
void TGraphRenderer::clear()
{
    m_graphX = 0;
    blankPicture();
    drawBackground();
}

// GraphX counts up to 500; the following call clears the picture and plotting resumes at 0. From a
// new object the first value is therefore plotted at 1.
void TGraphRenderer::advance()
{
    if (m_graphX < kWrapX)
        ++m_graphX;
    else
        clear();
}

void TGraphRenderer::plotByte(unsigned char b)
{
    advance();
    // The line starts wherever the pen was left, normally at the previous byte. Byte 0 lies at y =
    // 255 and byte 255 at y = 0.
    lineTo(m_graphX, 255 - int(b));
}

void TGraphRenderer::setScaleText(int series, const QString& text)
{
    // Other series numbers are ignored. An unreadable text replaces the old scale with an empty
    // one.
    if (series >= 1 && series <= 4)
        m_scale[size_t(series - 1)] = scaleValue(text);
}

void TGraphRenderer::plotCsvRecord(std::string_view line)
{
    advance();
    // Starting from the old values keeps a series without a field at its height. With all scales
    // 1.0, "10,-5" moves series 1 to 245 and series 2 to 260, and the other two run flat.
    std::array<int, 4> next = m_y;
    size_t start = 0;
    bool haveField = true;
    for (size_t i = 0; i < 4 && haveField; ++i) {
        // Empty fields count as 0: "10," sends series 2 to y = 255, and an empty line does so with
        // series 1.
        const size_t comma = line.find(',', start);
        const std::string_view field
            = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!m_scale[i])
            break;
        // Example: field 5 with scale 0.5 is 2.5, rounded to 2, giving y = 253.
        const double scaled = std::nearbyint(double(fieldValue(field)) * *m_scale[i]); // halves to even
        // The double is clamped before the cast, since casting one beyond the range of long long
        // is undefined. The outer clamp is still needed because 255 minus the lower limit exceeds
        // kCoordLimit.
        next[i] = clampCoord(255 - (long long)std::clamp(scaled, -double(kCoordLimit), double(kCoordLimit)));
        if (comma == std::string_view::npos)
            haveField = false;
        else
            start = comma + 1;
    }
    // Series are painted in ascending order, so where lines coincide the higher number shows.
    for (size_t i = 0; i < 4; ++i) {
        setPenColour(seriesColour(int(i) + 1));
        m_penPos = QPoint(m_graphX, m_y[i]);
        lineTo(m_graphX + 1, next[i]);
    }
    // Stored only now, because the loop above needs the old heights as starting points.
    m_y = next;
}

void TGraphRenderer::writeText(int x, int y, const QString& text)
{
    // Fonts exist only in a GUI application (the program and --run make one); without it the
    // toolkit would abort, so the text is left out.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QPainter p(&m_image);
    p.setPen(m_fontColour);
    const QFontMetrics fm(p.font());
    // drawText takes the baseline, so the ascent is added to make y the top of the text. The pen
    // position is not touched.
    p.drawText(QPoint(clampCoord(x), clampCoord(y) + fm.ascent()), text);
    touch();
}

void TGraphRenderer::emptyPicture()
{
    blankPicture();
}

std::optional<QColor> TGraphRenderer::pointColour(std::string_view code)
{
    // Codes must match exactly; "r" or an empty code has no colour.
    if (code == "1")
        return QColor(0, 0, 0);
    if (code == "0")
        return QColor(255, 255, 255);
    if (code == "R")
        return QColor(255, 0, 0);
    if (code == "G")
        return QColor(0, 255, 0);
    if (code == "B")
        return QColor(0, 0, 255);
    return std::nullopt;
}

// A diagonal line of one step paints just its starting pixel and leaves the pen at (x + 1, y + 1).
// Clamping first keeps the + 1 from overflowing.
void TGraphRenderer::plotPoint(int x, int y)
{
    m_penPos = QPoint(clampCoord(x), clampCoord(y));
    lineTo(m_penPos.x() + 1, m_penPos.y() + 1);
}

bool TGraphRenderer::plotPoint(int x, int y, std::string_view colourCode)
{
    const std::optional<QColor> colour = pointColour(colourCode);
    if (colour)
        setPenColour(*colour);
    plotPoint(x, y);
    return colour.has_value();
}

QString TGraphRenderer::fileNameFor(const QDateTime& now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    // Fields are padded with zeros, so names sort by time. Two saves within one second share a
    // name.
    return QString::asprintf("Graph%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d.jpg", d.year(), d.month(), d.day(),
        t.hour(), t.minute(), t.second());
}

bool TGraphRenderer::save(const QDateTime& now, const QString& dir, QString* savedPath, QString* error)
{
    const QDate d = now.date();
    const QTime t = now.time();
    m_fontColour = gridColour();
    writeText(10, 257,
        QString::asprintf("%4.4d.%2.2d.%2.2d@%2.2d:%2.2d:%2.2d", d.year(), d.month(), d.day(), t.hour(),
            t.minute(), t.second()));
    const QString path = QDir(dir).filePath(fileNameFor(now));
    // Set before writing, so the caller learns the path even when the save fails.
    if (savedPath)
        *savedPath = path;
    QImageWriter writer(path, "jpg");
    writer.setQuality(100);
    // The stamp is already drawn at this point and so is part of the file. Going through image()
    // also marks the picture clean.
    if (!writer.write(image())) {
        if (error)
            *error
                = QStringLiteral("Cannot write file ") + path + QStringLiteral(": ") + writer.errorString();
        return false;
    }
    return true;
}

} // namespace automation
